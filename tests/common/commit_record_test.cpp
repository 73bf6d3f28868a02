// Files replaced together: killed at every step of the commit, the next recovery finds every
// file old or every file new, and no temporary file is left.
#include "common/commit_record.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "common/error.hpp"
#include "common/platform.hpp"
#include "tests/support/child_role.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

namespace fs = std::filesystem;

std::string Text(const fs::path& path) {
    const auto bytes = test::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The other process: replaces a.mcf and a.crc of the folder together and dies at the
// commit's step given before the folder ("3 /tmp/x"): it ends at once, as a killed job does,
// and reports 9. It reports 0 when it got past the last step.
int g_dieAt = -1;
[[maybe_unused]] const bool kCommitter =
    test::PlayRoleIfAsked("commit-and-die", [](const std::string& argument) {
        const auto space = argument.find(' ');
        g_dieAt = std::stoi(argument.substr(0, space));
        const fs::path dir = platform::PathFromUtf8(argument.substr(space + 1));
        SetCommitStepHook([](int step) {
            if (step == g_dieAt) std::_Exit(9);
        });
        AtomicFile list(dir / "a.mcf");
        AtomicFile records(dir / "a.crc");
        list.write("new list");
        records.write("new records");
        CommitTogether(dir, {&list, &records});
        return 0;
    });

// True when the other process died at `step` (false: it got past the last step).
bool CommitInChildKilledAt(const fs::path& dir, int step) {
    test::TempDir scratch;
    const int status = test::RunSelfAs(
        "commit-and-die", std::to_string(step) + " " + platform::PathToUtf8(dir), scratch.path());
    EXPECT_TRUE(status == 0 || status == 9)
        << "status " << status << ": " << test::ReadText(scratch / "err");
    return status == 9;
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

// Recovery removes only the temporary files of lists and records.
TEST(CommitRecord, RecoveryRemovesOnlyLeftoverListTemporaries) {
    test::TempDir dir;
    for (const char* name :
         {".crclist.crc.0123456789abcdef.part", ".maps.MCF.00ff.part", ".mosaico.commit.0a.part",
          ".user.msq.0123456789ab.part", "crclist.crc", ".crclist.crc.notahex.part", "x.part"}) {
        test::WriteBytes(dir / name, {1});
    }
    RecoverCommit(dir.path());
    EXPECT_EQ(test::ListFolder(dir.path()),
              (std::vector<std::string>{".crclist.crc.notahex.part", ".user.msq.0123456789ab.part",
                                        "crclist.crc", "x.part"}));
}

// A record that is there but cannot be read (cut short, emptied, damaged) or that names
// anything but a pair file and its own temporary file stops the recovery with a message
// naming it; nothing is renamed or removed.
TEST(CommitRecord, ADamagedOrForeignRecordStopsTheRecoveryAndKeepsEverything) {
    const std::string head = std::string("mosaico commit 1") + '\0';
    auto pair = [](const char* temporary, const char* target) {
        return std::string(temporary) + '\0' + target + '\0';
    };
    const std::string good = pair(".m.crc.00.part", "m.crc");
    const std::string end = std::string("end") + '\0';
    const struct {
        const char* what;
        std::string record;
    } cases[] = {
        {"empty", ""},
        {"cut short", head + ".m.crc.00.part" + '\0'},
        {"without its end", head + good},
        {"a lock file as target", head + pair(".mosaico.lock.00.part", "mosaico.lock") + end},
        {"another file's temporary", head + pair(".other.crc.00.part", "m.crc") + end},
        {"a map as target", head + good + pair(".user.msq.00.part", "user.msq") + end},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        for (const char* name : {".m.crc.00.part", ".other.crc.00.part", ".user.msq.00.part",
                                 ".mosaico.lock.00.part", "m.crc", "mosaico.lock", "user.msq"})
            test::WriteBytes(dir / name, {1});
        test::WriteBytes(dir / kCommitRecordName,
                         std::vector<std::uint8_t>(c.record.begin(), c.record.end()));
        const auto before = test::ListFolder(dir.path());
        try {
            RecoverCommit(dir.path());
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find((dir / kCommitRecordName).string()),
                      std::string::npos)
                << error.what();
        }
        EXPECT_EQ(test::ListFolder(dir.path()), before);
    }
}

}  // namespace
}  // namespace mosaico
