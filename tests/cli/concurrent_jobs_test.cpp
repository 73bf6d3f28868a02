// Two mosaico-cli jobs started at once in one data folder, many times over: every output is
// the one the job gives alone, and a job that finds the folder taken says so and waits.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "common/folder_lock.hpp"
#include "common/platform.hpp"
#include "gamedata/archive_library.hpp"
#include "tests/support/fake_archive_library.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tiles/crc_list.hpp"

namespace mosaico {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Tiles;

std::vector<Bytes> Concat(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Success when the run exited with status 0; else a failure that says how it ended and what it
// wrote on standard error.
::testing::AssertionResult Succeeded(const test::ProgramRun& run) {
    if (run.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << run;
}

// A mosaico-cli run in its own process, waited for on a thread of its own; its output goes
// to files in a folder of its own.
class Job {
  public:
    explicit Job(std::vector<std::string> args)
        : thread_([this, args = std::move(args)] {
              run_ = test::RunProgram(MOSAICO_CLI_PATH, args, scratch_.path());
              ended_ = true;
          }) {}
    ~Job() {
        if (thread_.joinable()) thread_.join();
    }
    // The run, once the process has ended.
    const test::ProgramRun& wait() {
        if (thread_.joinable()) thread_.join();
        return run_;
    }
    bool ended() const { return ended_; }
    std::string errorsSoFar() const { return test::ReadText(scratch_ / "stderr"); }

  private:
    test::TempDir scratch_;
    test::ProgramRun run_{-1, {}, {}, {}};
    std::atomic<bool> ended_{false};
    std::thread thread_;  // last: it uses the members above
};

class ConcurrentJobsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        library = CreateHpiArchiveLibrary();
        prog = dir / "prog";
        fs::create_directory(prog);
        for (int g = 0; g < 3; ++g) {
            games.push_back(dir / ("game" + std::to_string(g) + ".hpi"));
            test::WriteArchive(*library, games.back(),
                               {{"maps\\g.tnt", false,
                                 test::MakeTnt(Tiles(1000 * static_cast<std::uint32_t>(g), 300))}});
        }
        // Two user maps, each with many entries so that two jobs overlap in their staging,
        // and tiles from every game archive.
        for (int u = 0; u < 2; ++u) {
            std::vector<test::FakeEntry> entries;
            for (int e = 0; e < 40; ++e) {
                entries.push_back(
                    {"maps\\m" + std::to_string(e) + ".tnt", false,
                     test::MakeTnt(
                         Concat(Concat(Tiles(50000 + 100 * u + e, 3), Tiles(7 * e, 20)),
                                Concat(Tiles(1000 + 7 * e + u, 20), Tiles(2000 + 5 * e, 10))))});
                entries.push_back({"notes\\n" + std::to_string(e) + ".txt", false,
                                   Bytes(3000 + e, static_cast<std::uint8_t>('a' + u))});
            }
            users.push_back(dir / ("user" + std::to_string(u) + ".ufo"));
            test::WriteArchive(*library, users.back(), entries);
        }
    }

    std::vector<std::string> Args(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--dir", prog.string(), "--quiet"});
        return args;
    }
    ::testing::AssertionResult RunAlone(const std::vector<std::string>& args) {
        return Succeeded(test::RunProgram(MOSAICO_CLI_PATH, Args(args), dir.path()));
    }
    // Starts both jobs before waiting for either; both must succeed.
    void RunTogether(const std::vector<std::string>& first,
                     const std::vector<std::string>& second) {
        Job a(Args(first));
        Job b(Args(second));
        EXPECT_TRUE(Succeeded(a.wait()));
        EXPECT_TRUE(Succeeded(b.wait()));
    }
    void ExpectNoStagingFiles() {
        for (const auto& name : test::ListFolder(prog))
            EXPECT_EQ(name.find("~splittTMP"), std::string::npos) << name;
    }

    test::TempDir dir;
    std::unique_ptr<ArchiveLibrary> library;
    fs::path prog;
    std::vector<fs::path> games, users;
};

TEST_F(ConcurrentJobsTest, TwoJobsAtOnceInOneFolderGiveWhatEachGivesAlone) {
    ASSERT_TRUE(RunAlone({"build", games[0].string(), games[1].string(), games[2].string()}));
    // What each job gives alone.
    std::vector<Bytes> packed, rebuilt;
    for (int u = 0; u < 2; ++u) {
        const fs::path msq = dir / ("alone" + std::to_string(u) + ".msq");
        ASSERT_TRUE(RunAlone({"compress", users[u].string(), "-o", msq.string(), "-f"}));
        packed.push_back(test::ReadBytes(msq));
        const fs::path ufo = dir / ("alone" + std::to_string(u) + ".ufo");
        ASSERT_TRUE(RunAlone({"extract", msq.string(), "-o", ufo.string(), "-f"}));
        rebuilt.push_back(test::ReadBytes(ufo));
        ASSERT_EQ(rebuilt.back(), test::ReadBytes(users[u]));
    }

    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const auto msq = [&](int u) { return (dir / ("c" + std::to_string(u) + ".msq")).string(); };
        const auto ufo = [&](int u) { return (dir / ("e" + std::to_string(u) + ".ufo")).string(); };
        RunTogether({"compress", users[0].string(), "-o", msq(0), "-f"},
                    {"compress", users[1].string(), "-o", msq(1), "-f"});
        EXPECT_EQ(test::ReadBytes(msq(0)), packed[0]);
        EXPECT_EQ(test::ReadBytes(msq(1)), packed[1]);

        RunTogether({"extract", msq(0), "-o", ufo(0), "-f"},
                    {"extract", msq(1), "-o", ufo(1), "-f"});
        EXPECT_EQ(test::ReadBytes(ufo(0)), rebuilt[0]);
        EXPECT_EQ(test::ReadBytes(ufo(1)), rebuilt[1]);

        // A long extraction beside a short compression.
        RunTogether({"extract", msq(0), "-o", ufo(0), "-f"},
                    {"compress", users[1].string(), "-o", msq(1), "-f"});
        EXPECT_EQ(test::ReadBytes(ufo(0)), rebuilt[0]);
        EXPECT_EQ(test::ReadBytes(msq(1)), packed[1]);
        ExpectNoStagingFiles();
    }
}

// Jobs of three data folders extract one map into one output at once, many times over: two
// folders know every tile, one lacks an archive. The folder that cannot rebuild the map says
// so and leaves the output alone; of the others the last to finish wins, and each reports
// the size of its own archive. No job's temporary files are left, nor taken by another.
TEST_F(ConcurrentJobsTest, JobsOfOtherFoldersRacingForOneOutputEachTellTheTruth) {
    const fs::path part = dir / "part", full2 = dir / "full2", out = dir / "out";
    for (const auto& folder : {part, full2, out}) fs::create_directory(folder);
    const std::vector<std::string> all = {games[0].string(), games[1].string(), games[2].string()};
    ASSERT_TRUE(RunAlone({"build", all[0], all[1], all[2]}));
    ASSERT_TRUE(Succeeded(test::RunProgram(
        MOSAICO_CLI_PATH, {"--dir", full2.string(), "--quiet", "build", all[0], all[1], all[2]},
        dir.path())));
    ASSERT_TRUE(Succeeded(test::RunProgram(
        MOSAICO_CLI_PATH, {"--dir", part.string(), "--quiet", "build", all[0], all[1]},
        dir.path())));
    const fs::path msq = dir / "m1.msq", ufo = out / "m1.ufo";
    ASSERT_TRUE(RunAlone({"compress", users[0].string(), "-o", msq.string()}));
    const Bytes whole = test::ReadBytes(users[0]);
    const std::string saysWhole = "(" + std::to_string(whole.size()) + " bytes)";
    auto in = [&](const fs::path& folder) {
        // Not quiet: each job says the size it wrote.
        return std::vector<std::string>{"--dir", folder.string(), "extract", msq.string(),
                                        "-o",    ufo.string(),    "-f"};
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        fs::remove(ufo);
        Job a(in(prog));
        Job b(in(part));
        Job c(in(full2));
        for (Job* job : {&a, &c}) {
            EXPECT_TRUE(Succeeded(job->wait()));
            EXPECT_NE(job->wait().out.find(saysWhole), std::string::npos) << job->wait().out;
        }
        EXPECT_EQ(b.wait().status, 3) << b.wait();
        EXPECT_NE(b.wait().err.find("was not written"), std::string::npos) << b.wait().err;
        EXPECT_EQ(test::ReadBytes(ufo), whole);
        EXPECT_EQ(test::ListFolder(out), (std::vector<std::string>{"m1.ufo"}));
    }
}

bool RunningAsRoot() {
#ifdef _WIN32
    return false;
#else
    return ::geteuid() == 0;
#endif
}

// A data folder the user may only read, with a lock file another user left or with none,
// still serves compress and extract: their staging goes to a folder of the job's own (gone
// afterwards), and the data folder is left as it was. As root, the jobs run as "nobody".
TEST_F(ConcurrentJobsTest, AReadOnlyDataFolderServesCompressAndExtract) {
    if (platform::kWindows) GTEST_SKIP() << "no file permissions to take away under wine";
    std::vector<std::string> asUser;
    if (RunningAsRoot()) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root, and no setpriv to drop it";
        asUser = {"--reuid=65534", "--regid=65534", "--clear-groups", MOSAICO_CLI_PATH};
    }
    ASSERT_TRUE(RunAlone({"build", games[0].string(), games[1].string(), games[2].string()}));
    const fs::path out = dir / "out";
    fs::create_directory(out);
    using fs::perms;
    fs::permissions(dir.path(), perms::owner_all | perms::group_read | perms::group_exec |
                                    perms::others_read | perms::others_exec);
    fs::permissions(out, perms::all);
    auto run = [&](std::vector<std::string> args) {
        args = Args(std::move(args));
        if (!asUser.empty()) args.insert(args.begin(), asUser.begin(), asUser.end());
        return test::RunProgram(asUser.empty() ? MOSAICO_CLI_PATH : "/usr/bin/setpriv", args,
                                dir.path());
    };
    for (const bool lockFile : {true, false}) {
        SCOPED_TRACE(lockFile ? "a lock file of another user" : "no lock file");
        fs::permissions(prog, perms::all);
        if (!lockFile) fs::remove(prog / FolderLock::kLockFileName);
        fs::permissions(prog, perms::owner_read | perms::owner_exec | perms::group_read |
                                  perms::group_exec | perms::others_read | perms::others_exec);
        const auto before = test::ListFolder(prog);
        const fs::path msq = out / "m.msq", ufo = out / "m.ufo";
        test::ProgramRun r = run({"compress", users[0].string(), "-o", msq.string()});
        EXPECT_TRUE(Succeeded(r));
        r = run({"extract", msq.string(), "-o", ufo.string()});
        EXPECT_TRUE(Succeeded(r));
        EXPECT_EQ(test::ReadBytes(ufo), test::ReadBytes(users[0]));
        EXPECT_LT(fs::file_size(msq) * 2, fs::file_size(ufo));
        EXPECT_EQ(test::ListFolder(prog), before);
        EXPECT_EQ(test::ListFolder(out), (std::vector<std::string>{"m.msq", "m.ufo"}));
        fs::remove(msq);
        fs::remove(ufo);
    }
    fs::permissions(prog, perms::all);
}

// Two appends at once: both archives end up in the file list, each record names the archive
// that holds its tile (a map using tiles of every archive comes back whole).
TEST_F(ConcurrentJobsTest, TwoAppendsAtOnceKeepBothArchivesAndTheirRecords) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        fs::remove(prog / "crclist.crc");
        fs::remove(prog / "crclist.mcf");
        ASSERT_TRUE(RunAlone({"build", games[0].string()}));
        RunTogether({"append", games[1].string()}, {"append", games[2].string()});
        std::vector<std::string> listed = ReadFileList(prog / "crclist.mcf");
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_EQ(listed[0], games[0].string());
        std::sort(listed.begin() + 1, listed.end());
        EXPECT_EQ(listed[1], games[1].string());
        EXPECT_EQ(listed[2], games[2].string());
        EXPECT_EQ(fs::file_size(prog / "crclist.crc"), 900 * kCrcRecordSize);

        const fs::path msq = dir / "all.msq", ufo = dir / "all.ufo";
        ASSERT_TRUE(RunAlone({"compress", users[0].string(), "-o", msq.string(), "-f"}));
        ASSERT_LT(fs::file_size(msq) * 2, fs::file_size(users[0]));
        ASSERT_TRUE(RunAlone({"extract", msq.string(), "-o", ufo.string(), "-f"}));
        EXPECT_EQ(test::ReadBytes(ufo), test::ReadBytes(users[0]));
    }
}

// A job that finds the folder taken says so once on standard error, waits, and then runs.
TEST_F(ConcurrentJobsTest, AJobWaitsForTheFolderAndSaysSo) {
    ASSERT_TRUE(RunAlone({"build", games[0].string()}));
    auto held = FolderLock::TryLock(prog);
    ASSERT_TRUE(held.has_value());
    Job job(Args({"compress", users[0].string(), "-o", (dir / "w.msq").string(), "-f"}));
    // The message comes while the lock is held: wait until it is there (and let go of the
    // lock when it does not come, so that the job can end).
    std::string err;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((err = job.errorsSoFar()).find('\n') == std::string::npos && !job.ended() &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (err.find('\n') == std::string::npos) {
        held.reset();
        FAIL() << "no word from the waiting job: " << job.wait().err;
    }
    EXPECT_EQ(err, "mosaico-cli: waiting for another job using " + prog.string() + " to finish\n");
    EXPECT_FALSE(fs::exists(dir / "w.msq"));
    held.reset();
    EXPECT_TRUE(Succeeded(job.wait()));
    err = job.wait().err;
    EXPECT_EQ(err.find("waiting", err.find('\n')), std::string::npos) << err;  // said once
    EXPECT_TRUE(fs::exists(dir / "w.msq"));
}

}  // namespace
}  // namespace mosaico
