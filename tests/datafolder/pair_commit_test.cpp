// A build or an append killed at every step of replacing the pair: the next use of the folder
// finds exactly the old pair or exactly the new one, and nothing of the killed job.
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

#include "common/commit_record.hpp"
#include "common/platform.hpp"
#include "datafolder/data_folder.hpp"
#include "tests/support/child_role.hpp"
#include "tests/support/fake_archive_library.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// The two jobs, on a data folder holding the pair built from archive a.
void BuildFromBThenA(DataFolder& folder, const std::string& a, const std::string& b) {
    test::FakeArchiveLibrary library;
    BuildObserver quiet;
    folder.Build({b, a}, library, quiet);
}

void AppendB(DataFolder& folder, const std::string&, const std::string& b) {
    test::FakeArchiveLibrary library;
    BuildObserver quiet;
    DataFolder::Hold hold(folder);
    folder.ReadArchiveList("crclist.crc");
    LoadObserver load;
    folder.LoadCrcList("crclist.crc", load);
    folder.Append("crclist.crc", {b}, library, quiet);
}

// The other process: runs the job named on the first line ("build" or "append") on the folder
// of the second line with the archives of the next two, and dies at the commit step of the
// job's line ("build 3"): it ends at once, as a killed job does, and reports 9. It reports 0
// when it got past the last step.
int g_dieAt = -1;
[[maybe_unused]] const bool kJob =
    test::PlayRoleIfAsked("job-and-die", [](const std::string& argument) {
        std::istringstream lines(argument);
        std::string job, dir, a, b;
        lines >> job >> g_dieAt;
        lines.ignore(1);
        std::getline(lines, dir);
        std::getline(lines, a);
        std::getline(lines, b);
        SetCommitStepHook([](int step) {
            if (step == g_dieAt) std::_Exit(9);
        });
        DataFolder folder(platform::PathFromUtf8(dir));
        (job == "build" ? BuildFromBThenA : AppendB)(folder, a, b);
        return 0;
    });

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

    // Runs `job` in another process on a data folder holding the pair built from `a`, that
    // process dying at commit step `step`; true when it died there.
    bool RunKilledAt(const fs::path& dir, int step, const char* job) {
        test::TempDir scratch;
        const int status = test::RunSelfAs("job-and-die",
                                           std::string(job) + " " + std::to_string(step) + "\n" +
                                               platform::PathToUtf8(dir) + "\n" + a + "\n" + b,
                                           scratch.path());
        EXPECT_TRUE(status == 0 || status == 9) << "status " << status;
        return status == 9;
    }

    // A folder with the old pair (built from a alone).
    void OldPairIn(const fs::path& dir) {
        DataFolder folder(dir);
        folder.Build({a}, library, quiet);
    }

    void KillAtEveryStep(const char* job) {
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
    KillAtEveryStep("build");
}

TEST_F(PairCommitTest, AnAppendKilledAtAnyStepLeavesTheOldPairOrTheNewOne) {
    KillAtEveryStep("append");
}

}  // namespace
}  // namespace mosaico
