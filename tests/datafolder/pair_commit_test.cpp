// A build or an append killed at every step of replacing the pair: the next use of the folder
// finds exactly the old pair or exactly the new one, and nothing of the killed job.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/commit_record.hpp"
#include "datafolder/data_folder.hpp"
#include "tests/support/fake_archive_library.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

int g_killAt = -1;
void KillAtStep(int step) {
    if (step == g_killAt) ::raise(SIGKILL);
}

struct Pair {
    Bytes fileList, crcList;
    bool operator==(const Pair&) const = default;
};

Pair PairIn(const fs::path& dir) {
    return {test::ReadBytes(dir / "crclist.mcf"), test::ReadBytes(dir / "crclist.crc")};
}

class PairCommitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        a = (archives / "a.hpi").string();
        b = (archives / "b.hpi").string();
        test::WriteFakeArchive(a, {{"a.tnt", false, test::MakeTnt(test::Tiles(1, 6))}});
        test::WriteFakeArchive(b, {{"b.tnt", false, test::MakeTnt(test::Tiles(4, 9))}});
    }

    // Runs `job` on a data folder holding the pair built from `a` in a child process killed
    // at commit step `step`; true when it was killed there.
    template <typename Job>
    bool RunKilledAt(const fs::path& dir, int step, Job job) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            g_killAt = step;
            SetCommitStepHook(KillAtStep);
            DataFolder folder(dir);
            test::FakeArchiveLibrary library;
            BuildObserver quiet;
            job(folder, library, quiet);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // A folder with the old pair (built from a alone).
    void OldPairIn(const fs::path& dir) {
        DataFolder folder(dir);
        folder.Build({a}, library, quiet);
    }

    template <typename Job>
    void KillAtEveryStep(Job job) {
        test::TempDir reference;
        OldPairIn(reference.path());
        const Pair before = PairIn(reference.path());
        ASSERT_FALSE(RunKilledAt(reference.path(), -1, job));
        const Pair after = PairIn(reference.path());
        ASSERT_NE(before, after);

        int step = 0;
        for (;; ++step) {
            SCOPED_TRACE(step);
            test::TempDir dir;
            OldPairIn(dir.path());
            const bool killed = RunKilledAt(dir.path(), step, job);
            // The next use: a job's hold, which reads the pair as it then is.
            DataFolder next(dir.path());
            {
                DataFolder::Hold hold(next);
                const Pair seen = PairIn(dir.path());
                // Once the commit record is in place (step 2) the new pair wins.
                EXPECT_EQ(seen, killed && step < 2 ? before : after);
                next.ReadArchiveList("crclist.crc");
                EXPECT_EQ(next.archiveList().size(), killed && step < 2 ? 1u : 2u);
            }
            EXPECT_EQ(test::ListFolder(dir.path()),
                      (std::vector<std::string>{"crclist.crc", "crclist.mcf", "mosaico.lock"}));
            if (!killed) break;
        }
        EXPECT_EQ(step, 6);  // every step of the commit was reached
    }

    test::TempDir archives;
    std::string a, b;
    test::FakeArchiveLibrary library;
    BuildObserver quiet;
};

TEST_F(PairCommitTest, ABuildKilledAtAnyStepLeavesTheOldPairOrTheNewOne) {
    KillAtEveryStep([this](DataFolder& folder, ArchiveLibrary& library, BuildObserver& quiet) {
        folder.Build({b, a}, library, quiet);
    });
}

TEST_F(PairCommitTest, AnAppendKilledAtAnyStepLeavesTheOldPairOrTheNewOne) {
    KillAtEveryStep([this](DataFolder& folder, ArchiveLibrary& library, BuildObserver& quiet) {
        DataFolder::Hold hold(folder);
        folder.ReadArchiveList("crclist.crc");
        LoadObserver load;
        folder.LoadCrcList("crclist.crc", load);
        folder.Append("crclist.crc", {b}, library, quiet);
    });
}

}  // namespace
}  // namespace mosaico
