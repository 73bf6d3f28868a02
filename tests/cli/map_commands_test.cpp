// mosaico-cli build, append, compress and extract, run as a program on generated archives.
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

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
using test::FakeEntry;
using test::MakeTile;
using test::Tiles;

using test::ProgramRun;
using test::ReadText;

std::vector<Bytes> Concat(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CliMapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        library = CreateHpiArchiveLibrary();
        prog = dir / "prog";
        game1 = dir / "game1.hpi";
        game2 = dir / "game2.ufo";
        test::WriteArchive(*library, game1,
                           {{"maps\\a.tnt", false, test::MakeTnt(Tiles(1, 30))},
                            {"sections\\s.sct", false, test::MakeSct(Tiles(31, 10))},
                            {"readme.txt", false, Bytes(500, 'r')}});
        test::WriteArchive(*library, game2, {{"B.TNT", false, test::MakeTnt(Tiles(41, 20))}});
        user = dir / "user.ufo";
        // Tiles from both game archives, and five of the user's own.
        userEntries = {
            {"maps", true, {}},
            {"maps\\User.tnt", false,
             test::MakeTnt(Concat(Concat(Tiles(500, 2), Tiles(3, 25)),
                                  Concat(Tiles(45, 10), Tiles(502, 3))))},
            {"maps\\User.ota", false, Bytes(300, 'o')},
            {"maps\\Mine.sct", false, test::MakeSct(Tiles(600, 2))},
        };
        test::WriteArchive(*library, user, userEntries);
    }

    ProgramRun Run(const std::vector<std::string>& args, const fs::path& cwd = {}) {
        return test::RunProgram(MOSAICO_CLI_PATH, args, dir.path(), cwd);
    }
    ProgramRun Cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--dir", prog.string(), "--quiet"});
        return Run(args);
    }

    // No staging file is left behind in the data folder.
    void ExpectNoStagingFiles() {
        for (const auto& name : test::ListFolder(prog))
            EXPECT_EQ(name.find("~splittTMP"), std::string::npos) << name;
    }

    test::TempDir dir;
    std::unique_ptr<ArchiveLibrary> library;
    fs::path prog, game1, game2, user;
    std::vector<FakeEntry> userEntries;
};

TEST_F(CliMapTest, BuildCompressExtractGivesTheArchiveBackToTheByte) {
    // Relative paths are stored absolute.
    ProgramRun r =
        Run({"--dir", prog.string(), "--quiet", "build", "game1.hpi", "game2.ufo"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(game1.string() + "     |     Number of tiles: 40     |     Uniqe: 40"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(game2.string() + "     |     Number of tiles: 20     |     Uniqe: 20"),
              std::string::npos);
    EXPECT_EQ(ReadFileList(prog / "crclist.mcf"),
              (std::vector<std::string>{game1.string(), game2.string()}));
    EXPECT_EQ(fs::file_size(prog / "crclist.crc"), 60 * kCrcRecordSize);

    r = Cli({"compress", user.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path packed = dir / "user.msq";
    ASSERT_TRUE(fs::exists(packed));
    EXPECT_LT(fs::file_size(packed) * 4, fs::file_size(user)) << r.out;
    EXPECT_NE(r.out.find("4 uniqe tiles"), std::string::npos) << r.out;  // tile 0 is in the head

    r = Cli({"extract", packed.string(), (dir / "back.ufo").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadBytes(dir / "back.ufo"), test::ReadBytes(user));
    // Both end as the game needs to mount them.
    for (const fs::path& written : {packed, dir / "back.ufo"}) {
        Bytes bytes = test::ReadBytes(written);
        EXPECT_TRUE(std::string(bytes.end() - 36, bytes.end()) ==
                    "Copyright 1997 Cavedog Entertainment")
            << written;
    }
    ExpectNoStagingFiles();

    // The default output of extract is the input's proposed name.
    fs::remove(user);
    r = Cli({"extract", packed.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadBytes(user), test::ReadBytes(dir / "back.ufo"));
}

// Windows: a network path and a \\?\ path are used and shown as given, by every command
// (the current drive is never put in front of them).
TEST_F(CliMapTest, NetworkAndLongPathFormsAreKeptAsGiven) {
    if (!platform::kWindows) GTEST_SKIP() << "these forms are Windows paths";
    ProgramRun r = Cli({"compress", "\\\\nas\\maps\\Plain.ufo"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Cannot find \\\\nas\\maps\\Plain.ufo:"), std::string::npos) << r.err;
    r = Cli({"build", "\\\\?\\C:\\Cavedog\\TotalA\\totala2.hpi"});
    EXPECT_NE(r.err.find("Cannot find the archive \\\\?\\C:\\Cavedog\\TotalA\\totala2.hpi:"),
              std::string::npos)
        << r.err;

    const std::string long1 = "\\\\?\\" + platform::PathToUtf8(game1);
    const std::string longUser = "\\\\?\\" + platform::PathToUtf8(user);
    r = Cli({"build", long1});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileList(prog / "crclist.mcf"), std::vector<std::string>{long1});
    r = Cli({"compress", longUser, "\\\\?\\" + platform::PathToUtf8(dir / "user.msq")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Compressed " + longUser), std::string::npos) << r.out;
    r = Cli({"extract", "\\\\?\\" + platform::PathToUtf8(dir / "user.msq"),
             "\\\\?\\" + platform::PathToUtf8(dir / "back.ufo")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadBytes(dir / "back.ufo"), test::ReadBytes(user));
    r = Cli({"list", longUser});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("User.tnt"), std::string::npos) << r.out;
}

TEST_F(CliMapTest, AppendExtendsTheListSoThatMoreTilesAreFound) {
    ASSERT_EQ(Cli({"build", game1.string()}).status, 0);
    ProgramRun r = Cli({"--no-keep-unique", "compress", user.string()});
    ASSERT_EQ(r.status, 0) << r.err;

    // game2's ten tiles and four of the user's own (the fifth is tile 0) cannot be found.
    r = Cli({"extract", (dir / "user.msq").string(), (dir / "back.ufo").string()});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("Couldn't find all tiles\nYou are missing 14 tiles"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "back.ufo"));
    ExpectNoStagingFiles();

    r = Cli({"append", game2.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileList(prog / "crclist.mcf"),
              (std::vector<std::string>{game1.string(), game2.string()}));
    EXPECT_EQ(fs::file_size(prog / "crclist.crc"), 60 * kCrcRecordSize);
    r = Cli({"extract", (dir / "user.msq").string(), (dir / "back.ufo").string()});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("You are missing 4 tiles"), std::string::npos) << r.err;

    // A second list, named with --crc, with its own file list.
    r = Cli({"--crc", "mine.crc", "append", game1.string(), game2.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileList(prog / "mine.mcf"),
              (std::vector<std::string>{game1.string(), game2.string()}));
    r = Cli({"--crc", "mine.crc", "compress", user.string(), (dir / "kept.msq").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Cli(
        {"--crc", "mine.crc", "extract", (dir / "kept.msq").string(), (dir / "back.ufo").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadArchive(*library, dir / "back.ufo").size(), userEntries.size());
}

// A listed archive that is gone, or is no regular file any more, makes the list outdated.
TEST_F(CliMapTest, OutdatedListIsRefused) {
    const fs::path copy = dir / "copy.ufo";
    for (bool becomesFolder : {false, true}) {
        SCOPED_TRACE(becomesFolder ? "folder" : "removed");
        fs::copy_file(game2, copy);
        ASSERT_EQ(Cli({"build", game1.string(), copy.string()}).status, 0);
        fs::remove(copy);
        if (becomesFolder) fs::create_directory(copy);
        for (const char* command : {"compress", "extract"}) {
            ProgramRun r = Cli({command, user.string(), (dir / "out").string()});
            EXPECT_EQ(r.status, 1) << command;
            EXPECT_NE(r.err.find("CRC list is outdated, scanned map files are missing."),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(copy.string()), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir / "out"));
        }
        fs::remove(copy);
    }
}

// A file list whose CRC list is gone names archives without records: append starts anew.
TEST_F(CliMapTest, AppendWithoutTheCrcListStartsANewList) {
    ASSERT_EQ(Cli({"build", game1.string()}).status, 0);
    fs::remove(prog / "crclist.crc");
    ProgramRun r = Cli({"append", game2.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileList(prog / "crclist.mcf"), (std::vector<std::string>{game2.string()}));
    const Bytes records = test::ReadBytes(prog / "crclist.crc");
    ASSERT_EQ(records.size(), 20 * kCrcRecordSize);
    for (std::size_t at = 0; at < records.size(); at += kCrcRecordSize)
        EXPECT_EQ(DecodeCrcRecord(records.data() + at).archiveIndex, 0);
}

TEST_F(CliMapTest, FailuresSayWhatFailedAndLeaveNothingBehind) {
    test::WriteBytes(dir / "junk.ufo", Bytes(100, 'j'));
    test::WriteBytes(dir / "junk.msq", Bytes{'o', 'l', 'd'});
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"compress", (dir / "junk.ufo").string()}, 1, "Not a valid HAPI file"},
        {{"extract", (dir / "nothing.msq").string()}, 1, "Cannot find"},
        {{"build", (dir / "nothing.hpi").string()}, 1, "Cannot find the archive"},
        {{"compress"}, 2, "IN"},
        {{"extract", "a", "b", "c"}, 2, "IN"},
        {{"build"}, 2, "archive"},
        {{"--crc", "../x.crc", "append", game1.string()}, 2, "--crc"},
    };
    for (const auto& c : cases) {
        ProgramRun r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(test::ReadBytes(dir / "junk.msq"), (Bytes{'o', 'l', 'd'}));
    ExpectNoStagingFiles();
}

TEST_F(CliMapTest, WithoutACrcListCompressionKeepsEveryTileAndSaysSo) {
    ProgramRun r = Cli({"compress", user.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("mosaico-cli build"), std::string::npos) << r.err;
    r = Cli({"extract", (dir / "user.msq").string(), (dir / "back.ufo").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadBytes(dir / "back.ufo"), test::ReadBytes(user));
}

}  // namespace
}  // namespace mosaico
