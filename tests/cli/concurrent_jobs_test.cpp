// Two mosaico-cli jobs started at once in one data folder, many times over: every output is
// the one the job gives alone, and a job that finds the folder taken says so and waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/folder_lock.hpp"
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

// A mosaico-cli run in its own process; standard error goes to `err` (a file, or a pipe).
class Job {
  public:
    Job(const std::vector<std::string>& args, const fs::path& out, int err) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            std::vector<char*> argv{const_cast<char*>(MOSAICO_CLI_PATH)};
            for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(MOSAICO_CLI_PATH, argv.data());
            ::_exit(127);
        }
    }
    // The exit status, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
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
    int RunAlone(const std::vector<std::string>& args) {
        return test::RunProgram(MOSAICO_CLI_PATH, Args(args), dir.path()).status;
    }
    // Starts both jobs before waiting for either; both must succeed.
    void RunTogether(const std::vector<std::string>& first,
                     const std::vector<std::string>& second) {
        const int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        Job a(Args(first), dir / "out1", err);
        Job b(Args(second), dir / "out2", err);
        const int statusA = a.wait();
        const int statusB = b.wait();
        ::close(err);
        EXPECT_EQ(statusA, 0) << test::ReadText(dir / "stderr");
        EXPECT_EQ(statusB, 0) << test::ReadText(dir / "stderr");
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
    ASSERT_EQ(RunAlone({"build", games[0].string(), games[1].string(), games[2].string()}), 0);
    // What each job gives alone.
    std::vector<Bytes> packed, rebuilt;
    for (int u = 0; u < 2; ++u) {
        const fs::path msq = dir / ("alone" + std::to_string(u) + ".msq");
        ASSERT_EQ(RunAlone({"compress", users[u].string(), msq.string()}), 0);
        packed.push_back(test::ReadBytes(msq));
        const fs::path ufo = dir / ("alone" + std::to_string(u) + ".ufo");
        ASSERT_EQ(RunAlone({"extract", msq.string(), ufo.string()}), 0);
        rebuilt.push_back(test::ReadBytes(ufo));
        ASSERT_EQ(rebuilt.back(), test::ReadBytes(users[u]));
    }

    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const auto msq = [&](int u) { return (dir / ("c" + std::to_string(u) + ".msq")).string(); };
        const auto ufo = [&](int u) { return (dir / ("e" + std::to_string(u) + ".ufo")).string(); };
        RunTogether({"compress", users[0].string(), msq(0)},
                    {"compress", users[1].string(), msq(1)});
        EXPECT_EQ(test::ReadBytes(msq(0)), packed[0]);
        EXPECT_EQ(test::ReadBytes(msq(1)), packed[1]);

        RunTogether({"extract", msq(0), ufo(0)}, {"extract", msq(1), ufo(1)});
        EXPECT_EQ(test::ReadBytes(ufo(0)), rebuilt[0]);
        EXPECT_EQ(test::ReadBytes(ufo(1)), rebuilt[1]);

        // A long extraction beside a short compression.
        RunTogether({"extract", msq(0), ufo(0)}, {"compress", users[1].string(), msq(1)});
        EXPECT_EQ(test::ReadBytes(ufo(0)), rebuilt[0]);
        EXPECT_EQ(test::ReadBytes(msq(1)), packed[1]);
        ExpectNoStagingFiles();
    }
}

// Two appends at once: both archives end up in the file list, each record names the archive
// that holds its tile (a map using tiles of every archive comes back whole).
TEST_F(ConcurrentJobsTest, TwoAppendsAtOnceKeepBothArchivesAndTheirRecords) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        fs::remove(prog / "crclist.crc");
        fs::remove(prog / "crclist.mcf");
        ASSERT_EQ(RunAlone({"build", games[0].string()}), 0);
        RunTogether({"append", games[1].string()}, {"append", games[2].string()});
        std::vector<std::string> listed = ReadFileList(prog / "crclist.mcf");
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_EQ(listed[0], games[0].string());
        std::sort(listed.begin() + 1, listed.end());
        EXPECT_EQ(listed[1], games[1].string());
        EXPECT_EQ(listed[2], games[2].string());
        EXPECT_EQ(fs::file_size(prog / "crclist.crc"), 900 * kCrcRecordSize);

        const fs::path msq = dir / "all.msq", ufo = dir / "all.ufo";
        ASSERT_EQ(RunAlone({"compress", users[0].string(), msq.string()}), 0);
        ASSERT_LT(fs::file_size(msq) * 2, fs::file_size(users[0]));
        ASSERT_EQ(RunAlone({"extract", msq.string(), ufo.string()}), 0);
        EXPECT_EQ(test::ReadBytes(ufo), test::ReadBytes(users[0]));
    }
}

// A job that finds the folder taken says so once on standard error, waits, and then runs.
TEST_F(ConcurrentJobsTest, AJobWaitsForTheFolderAndSaysSo) {
    ASSERT_EQ(RunAlone({"build", games[0].string()}), 0);
    auto held = FolderLock::TryLock(prog);
    ASSERT_TRUE(held.has_value());
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    Job job(Args({"compress", users[0].string(), (dir / "w.msq").string()}), dir / "out", pipe[1]);
    ::close(pipe[1]);
    // The message comes while the lock is held: read until it is there.
    std::string err;
    char buffer[256];
    while (err.find('\n') == std::string::npos) {
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0) << err;
        err.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(err, "mosaico-cli: waiting for another job using " + prog.string() + " to finish\n");
    EXPECT_FALSE(fs::exists(dir / "w.msq"));
    held.reset();
    EXPECT_EQ(job.wait(), 0);
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    EXPECT_EQ(err.find("waiting", err.find('\n')), std::string::npos) << err;  // said once
    EXPECT_TRUE(fs::exists(dir / "w.msq"));
}

}  // namespace
}  // namespace mosaico
