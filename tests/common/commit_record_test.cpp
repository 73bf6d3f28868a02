// Files replaced together: killed at every step of the commit, the next recovery finds every
// file old or every file new, and no temporary file is left.
#include "common/commit_record.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

namespace fs = std::filesystem;

int g_killAt = -1;
void KillAtStep(int step) {
    if (step == g_killAt) ::raise(SIGKILL);
}

std::string Text(const fs::path& path) {
    const auto bytes = test::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Replaces a.mcf and a.crc together in a child process that is killed at `step`; true when
// the child was killed there (false: it got past the last step).
bool CommitInChildKilledAt(const fs::path& dir, int step) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        g_killAt = step;
        SetCommitStepHook(KillAtStep);
        AtomicFile list(dir / "a.mcf");
        AtomicFile records(dir / "a.crc");
        list.write("new list");
        records.write("new records");
        CommitTogether(dir, {&list, &records});
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(CommitRecord, AKillAtAnyStepLeavesBothOldOrBothNewAfterRecovery) {
    int step = 0;
    for (;; ++step) {
        SCOPED_TRACE(step);
        test::TempDir dir;
        test::WriteBytes(dir / "a.mcf", {'o', 'l', 'd'});
        test::WriteBytes(dir / "a.crc", {'O', 'L', 'D'});
        const bool killed = CommitInChildKilledAt(dir.path(), step);
        RecoverCommit(dir.path());
        const std::pair<std::string, std::string> pair{Text(dir / "a.mcf"), Text(dir / "a.crc")};
        // The record is in place from step 2 on: from there the new pair wins.
        if (killed && step < 2) {
            EXPECT_EQ(pair, (std::pair<std::string, std::string>{"old", "OLD"}));
        } else {
            EXPECT_EQ(pair, (std::pair<std::string, std::string>{"new list", "new records"}));
        }
        EXPECT_EQ(test::ListFolder(dir.path()), (std::vector<std::string>{"a.crc", "a.mcf"}));
        if (!killed) break;
    }
    EXPECT_EQ(step, 6);  // before, finished, record, two renames, record gone
}

TEST(CommitRecord, AFolderInATargetsPlaceFailsBeforeAnythingMoves) {
    test::TempDir dir;
    test::WriteBytes(dir / "a.mcf", {'o'});
    fs::create_directory(dir / "a.crc");
    {
        AtomicFile list(dir / "a.mcf");
        AtomicFile records(dir / "a.crc");
        list.write("new");
        records.write("new");
        EXPECT_THROW(CommitTogether(dir.path(), {&list, &records}), Error);
    }
    EXPECT_EQ(Text(dir / "a.mcf"), "o");
    EXPECT_EQ(test::ListFolder(dir.path()), (std::vector<std::string>{"a.crc", "a.mcf"}));
}

// Recovery removes only the temporary files of lists and records, and leaves a record that
// is not whole (never put in place) without acting on it.
TEST(CommitRecord, RecoveryRemovesOnlyLeftoverListTemporaries) {
    test::TempDir dir;
    for (const char* name :
         {".crclist.crc.0123456789abcdef.part", ".maps.MCF.00ff.part", ".mosaico.commit.0a.part",
          ".user.msq.0123456789ab.part", "crclist.crc", ".crclist.crc.notahex.part", "x.part"}) {
        test::WriteBytes(dir / name, {1});
    }
    test::WriteBytes(dir / ".m.crc.00.part", {'n', 'e', 'w'});
    const std::string torn = std::string("mosaico commit 1") + '\0' + ".m.crc.00.part" + '\0';
    test::WriteBytes(dir / kCommitRecordName, std::vector<std::uint8_t>(torn.begin(), torn.end()));
    RecoverCommit(dir.path());
    EXPECT_EQ(test::ListFolder(dir.path()),
              (std::vector<std::string>{".crclist.crc.notahex.part", ".user.msq.0123456789ab.part",
                                        "crclist.crc", "x.part"}));
}

}  // namespace
}  // namespace mosaico
