// A job interrupted (SIGINT) at several points of its work, in another process: it ends at
// once, and neither the data folder nor the output's folder keeps any of its files.
#include <csignal>
#include <gtest/gtest.h>
#include <sstream>

#include "common/interrupt_cleanup.hpp"
#include "common/platform.hpp"
#include "datafolder/data_folder.hpp"
#include "tests/support/child_role.hpp"
#include "tests/support/fake_archive_library.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

namespace fs = std::filesystem;

// Interrupts the process at the chosen point of a map job: a tile number of the reading, or
// the start of the writing.
class InterruptingObserver : public RepackObserver {
  public:
    explicit InterruptingObserver(std::string point) : point_(std::move(point)) {}
    void phase(RepackPhase phase) override {
        if (phase == RepackPhase::Writing && point_ == "writing") std::raise(SIGINT);
    }
    void tileProcessed(std::int64_t n) override {
        if (point_ == "tile " + std::to_string(n)) std::raise(SIGINT);
    }

  private:
    std::string point_;
};

// The other process: lines "compress" or "extract", the point, the data folder, the input
// and the output. Reports 0 when no interrupt came.
[[maybe_unused]] const bool kJob =
    test::PlayRoleIfAsked("interrupted-job", [](const std::string& argument) {
        std::istringstream lines(argument);
        std::string job, point, dir, input, output;
        for (std::string* line : {&job, &point, &dir, &input, &output}) std::getline(lines, *line);
        InterruptCleanup::Install();
        test::FakeArchiveLibrary library;
        DataFolder folder(platform::PathFromUtf8(dir));
        DataFolder::Hold hold(folder);
        folder.ReadArchiveList("crclist.crc");
        LoadObserver quiet;
        folder.LoadCrcList("crclist.crc", quiet);
        InterruptingObserver observer(point);
        const fs::path in = platform::PathFromUtf8(input), out = platform::PathFromUtf8(output);
        if (job == "compress") {
            folder.Compress(in, out, library, observer);
        } else {
            folder.Extract(in, out, library, observer);
        }
        return 0;
    });

TEST(Interrupt, AnInterruptedJobLeavesNoneOfItsFiles) {
    test::TempDir dir;
    const fs::path prog = dir / "prog", out = dir / "out";
    fs::create_directories(prog);
    fs::create_directories(out);
    const std::string game = (dir / "game.hpi").string();
    test::WriteFakeArchive(game, {{"g.tnt", false, test::MakeTnt(test::Tiles(1, 30))}});
    test::FakeArchiveLibrary library;
    BuildObserver quiet;
    DataFolder folder(prog);
    folder.Build({game}, library, quiet);
    const fs::path map = dir / "user.ufo", packed = dir / "user.msq";
    std::vector<test::FakeEntry> entries;
    for (int e = 0; e < 6; ++e) {
        entries.push_back({"maps\\m" + std::to_string(e) + ".tnt", false,
                           test::MakeTnt(test::Tiles(static_cast<std::uint32_t>(1 + e), 10))});
        entries.push_back({"n" + std::to_string(e) + ".txt", false, test::Bytes(100, 1)});
    }
    test::WriteFakeArchive(map, entries);
    RepackObserver plain;
    ASSERT_TRUE(folder.Compress(map, packed, library, plain).outputWritten);
    const auto progBefore = test::ListFolder(prog);

    const struct {
        const char* job;
        const char* point;
        std::string input, output;
    } cases[] = {
        {"compress", "tile 3", map.string(), (out / "a.msq").string()},
        {"compress", "writing", map.string(), (out / "a.msq").string()},
        {"extract", "tile 5", packed.string(), (out / "a.ufo").string()},
        {"extract", "writing", packed.string(), (out / "a.ufo").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.job) + " " + c.point);
        test::TempDir scratch;
        const int status =
            test::RunSelfAs("interrupted-job",
                            std::string(c.job) + "\n" + c.point + "\n" +
                                platform::PathToUtf8(prog) + "\n" + c.input + "\n" + c.output,
                            scratch.path());
        EXPECT_NE(status, 0);
        EXPECT_EQ(test::ListFolder(prog), progBefore);
        EXPECT_TRUE(test::ListFolder(out).empty());
    }
}

}  // namespace
}  // namespace mosaico
