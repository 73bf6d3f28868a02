// mosaico-cli build, append, compress and extract, run as a program on generated archives.
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "common/platform.hpp"
#include "gamedata/archive_library.hpp"
#include "tests/support/fake_archive_library.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/process.hpp"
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
        args.insert(args.begin(), {"--dir", prog.string()});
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
    ProgramRun r = Run({"--dir", prog.string(), "build", "game1.hpi", "game2.ufo"}, dir.path());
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

    r = Cli({"extract", packed.string(), "-o", (dir / "back.ufo").string()});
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
    EXPECT_NE(r.err.find("Cannot read \\\\nas\\maps\\Plain.ufo:"), std::string::npos) << r.err;
    r = Cli({"build", "\\\\?\\C:\\Cavedog\\TotalA\\totala2.hpi"});
    EXPECT_NE(r.err.find("Cannot read \\\\?\\C:\\Cavedog\\TotalA\\totala2.hpi:"), std::string::npos)
        << r.err;

    const std::string long1 = "\\\\?\\" + platform::PathToUtf8(game1);
    const std::string longUser = "\\\\?\\" + platform::PathToUtf8(user);
    r = Cli({"build", long1});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileList(prog / "crclist.mcf"), std::vector<std::string>{long1});
    r = Cli({"compress", longUser, "-o", "\\\\?\\" + platform::PathToUtf8(dir / "user.msq")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Compressed " + longUser), std::string::npos) << r.out;
    r = Cli({"extract", "\\\\?\\" + platform::PathToUtf8(dir / "user.msq"), "-o",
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
    r = Cli({"extract", (dir / "user.msq").string(), "-o", (dir / "back.ufo").string()});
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
    r = Cli({"extract", (dir / "user.msq").string(), "-o", (dir / "back.ufo").string()});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("You are missing 4 tiles"), std::string::npos) << r.err;

    // A second list, named with --crc, with its own file list.
    r = Cli({"--crc", "mine.crc", "append", game1.string(), game2.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileList(prog / "mine.mcf"),
              (std::vector<std::string>{game1.string(), game2.string()}));
    r = Cli({"--crc", "mine.crc", "compress", user.string(), "-o", (dir / "kept.msq").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Cli({"extract", (dir / "kept.msq").string(), "--crc=mine.crc", "--output",
             (dir / "back.ufo").string()});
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
            ProgramRun r = Cli({command, user.string(), "-o", (dir / "out").string()});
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

// Each refusal names the file and the real cause; usage errors name what is wrong with
// the command line.
TEST_F(CliMapTest, FailuresSayWhatFailedAndLeaveNothingBehind) {
    test::WriteBytes(dir / "junk.ufo", Bytes(100, 'j'));
    test::WriteBytes(dir / "junk.msq", Bytes{'o', 'l', 'd'});
    test::WriteBytes(dir / "text.ufo", Bytes(100, 't'));
    fs::create_directory(dir / "old.ufo");
    const std::string g1 = game1.string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"compress", (dir / "text.ufo").string()}, 1, "text.ufo is no HPI archive"},
        {{"compress", (dir / "junk.ufo").string()},
         1,
         (dir / "junk.msq").string() + " already exists; use --force to replace it"},
        {{"extract", (dir / "nothing.msq").string()}, 1, "nothing.msq: it does not exist"},
        {{"compress", (dir / "old.ufo").string()}, 1, "old.ufo: it is a folder"},
        {{"build", (dir / "nothing.hpi").string()}, 1, "nothing.hpi: it does not exist"},
        {{"compress", user.string(), "--output-dir", (dir / "none").string()},
         1,
         "none as the output folder: it does not exist"},
        {{"compress"}, 2, "compress needs at least one map archive"},
        {{"extract", "-o", "x.ufo", "a.msq", "b.msq"}, 2, "-o names the output of a single input"},
        {{"compress", user.string(), "-o", "a.msq", "--output-dir", "d"}, 2, "exclude each other"},
        {{"list", "--force", g1}, 2, "--force does not apply to list"},
        {{"compress", "--frobnicate", g1}, 2, "unknown option --frobnicate"},
        {{"compress", "-o"}, 2, "-o needs a value"},
        {{"compress", "--force=yes", g1}, 2, "--force takes no value"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
    };
    for (const auto& c : cases) {
        ProgramRun r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(test::ReadBytes(dir / "junk.msq"), (Bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(fs::exists(dir / "text.msq"));
    ExpectNoStagingFiles();
}

// The names --crc takes: a file name ending in .crc, with a name before it.
TEST_F(CliMapTest, CrcListNamesEndInCrc) {
    for (const char* bad : {"../x.crc", "abc", ".crc", "crclist.mcf", "sub/x.crc", ""}) {
        for (const char* command : {"append", "compress", "build"}) {
            ProgramRun r = Cli({"--crc", bad, command, game1.string()});
            EXPECT_EQ(r.status, 2) << bad << ' ' << command;
            EXPECT_NE(r.err.find("--crc takes a file name ending in .crc"), std::string::npos)
                << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(prog / ".mcf"));
    EXPECT_FALSE(fs::exists(prog / "crclist.mcf"));
    ProgramRun r = Cli({"build", "--crc", "Maps.CRC", game1.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileList(prog / PairedFileListName("Maps.CRC")),
              std::vector<std::string>{game1.string()});
}

TEST_F(CliMapTest, WithoutACrcListCompressionKeepsEveryTileAndSaysSo) {
    ProgramRun r = Cli({"compress", user.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("mosaico-cli build"), std::string::npos) << r.err;
    r = Cli({"extract", (dir / "user.msq").string(), "-o", (dir / "back.ufo").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadBytes(dir / "back.ufo"), test::ReadBytes(user));
}

// Every name is an input, as with the usual compressors: a shell glob over two maps gives
// two packed maps and changes neither map; nothing that exists is replaced without --force.
TEST_F(CliMapTest, SeveralInputsGiveOneOutputEachAndReplaceNothingUnasked) {
    ASSERT_EQ(Cli({"build", game1.string(), game2.string()}).status, 0);
    const fs::path second = dir / "second.ufo";
    fs::copy_file(user, second);
    const Bytes map = test::ReadBytes(user);
    ProgramRun r = Cli({"compress", user.string(), second.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadBytes(user), map);
    EXPECT_EQ(test::ReadBytes(second), map);
    const Bytes packed = test::ReadBytes(dir / "user.msq");
    EXPECT_EQ(test::ReadBytes(dir / "second.msq"), packed);
    EXPECT_LT(packed.size(), map.size());

    // Again: both outputs exist and are kept, each named.
    test::WriteBytes(dir / "user.msq", Bytes{'m', 'i', 'n', 'e'});
    r = Cli({"compress", user.string(), second.string()});
    EXPECT_EQ(r.status, 1);
    for (const char* name : {"user.msq", "second.msq"}) {
        EXPECT_NE(r.err.find((dir / name).string() + " already exists; use --force to replace it"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(test::ReadBytes(dir / "user.msq"), (Bytes{'m', 'i', 'n', 'e'}));
    r = Cli({"compress", "--force", user.string(), second.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadBytes(dir / "user.msq"), packed);

    // One input that fails does not stop the others; the status is the worst one.
    fs::create_directory(dir / "out");
    r = Cli({"compress", (dir / "gone.ufo").string(), user.string(), "--output-dir",
             (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("gone.ufo: it does not exist"), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadBytes(dir / "out" / "user.msq"), packed);

    // Options anywhere, --opt=value, and -- before a name that starts with a dash.
    fs::copy_file(user, dir / "-dash.ufo");
    r = Run({"compress", "--dir=" + prog.string(), "-q", "--", "-dash.ufo"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");  // -q: nothing but errors
    EXPECT_EQ(r.err, "");
    // -v: what was read, and how long each step took.
    r = Cli({"compress", "-v", "-f", user.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("CRC list crclist.crc read for " + user.string() + " in "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("compress of " + user.string() + " took "), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadBytes(dir / "-dash.msq"), packed);
    r = Cli({"extract", "-fo", (dir / "back.ufo").string(), (dir / "-dash.msq").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadBytes(dir / "back.ufo"), map);

    // The old form "compress IN OUT" reads OUT as an input, and says how to name an output.
    r = Cli({"compress", user.string(), (dir / "named.msq").string(), "-f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("to name the output, use -o FILE"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "named.msq"));
}

// The output is never the input, whatever the spelling and even with --force; nor another
// input of the same command, nor the output of an earlier one.
TEST_F(CliMapTest, TheOutputIsNeverAnInput) {
    fs::create_directory(dir / "sub");
    std::vector<std::string> spellings = {user.string(),
                                          (dir / "sub" / ".." / "user.ufo").string()};
    std::error_code noLinks;
    fs::create_symlink(user, dir / "link.ufo", noLinks);
    if (!noLinks) spellings.push_back((dir / "link.ufo").string());
    const Bytes map = test::ReadBytes(user);
    for (const std::string& output : spellings) {
        for (const char* command : {"compress", "extract"}) {
            ProgramRun r = Cli({command, user.string(), "-o", output, "--force"});
            EXPECT_EQ(r.status, 1) << command << ' ' << output;
            EXPECT_NE(r.err.find("it is the input itself"), std::string::npos) << r.err;
            EXPECT_EQ(test::ReadBytes(user), map);
        }
    }
    const fs::path packed = dir / "user.msq";
    ASSERT_EQ(Cli({"compress", user.string()}).status, 0);
    const Bytes packedBytes = test::ReadBytes(packed);
    // user.ufo would become user.msq, which is read as the other input.
    ProgramRun r = Cli({"extract", "-f", packed.string(), (dir / "user.ufo").string()});
    EXPECT_NE(r.err.find("it is another input of this command"), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadBytes(packed), packedBytes);
    EXPECT_EQ(test::ReadBytes(user), map);
    // Two inputs of one name into one folder: the second is refused, the first written.
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "o");
    fs::copy_file(user, dir / "a" / "user.ufo");
    r = Cli({"compress", "-f", "--output-dir", (dir / "o").string(), user.string(),
             (dir / "a" / "user.ufo").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it is the output of " + user.string() + " too"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(dir / "o" / "user.msq"));
}

// A map listed in the sender's own CRC list (here under a link's name) keeps its own tiles,
// so a receiver with only the game archives rebuilds it; without "keep uniqe" the sender is
// told of the tiles nobody's archives hold.
TEST_F(CliMapTest, AMapInTheSendersListStillRebuildsWithoutIt) {
    std::error_code noLinks;
    fs::create_symlink(user, dir / "mine.ufo", noLinks);
    const fs::path listed = noLinks ? user : dir / "mine.ufo";
    ASSERT_EQ(Cli({"build", game1.string(), game2.string(), listed.string()}).status, 0);
    ProgramRun r = Cli({"compress", user.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 uniqe tiles kept whole"), std::string::npos) << r.out;

    const fs::path receiver = dir / "receiver";
    ASSERT_EQ(Run({"--dir", receiver.string(), "build", game1.string(), game2.string()}).status, 0);
    r = Run({"--dir", receiver.string(), "extract", (dir / "user.msq").string(), "-o",
             (dir / "back.ufo").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadBytes(dir / "back.ufo"), test::ReadBytes(user));

    r = Cli({"compress", "--no-keep-unique", user.string(), "-o", (dir / "bare.msq").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0 uniqe tiles kept whole"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("4 tiles were replaced although none of your archives holds them: the "
                         "receiver can rebuild the map only if their own archives hold those "
                         "tiles."),
              std::string::npos)
        << r.err;
}

// Compressing a packed map, or extracting a plain one, is said to be that, with status 4,
// and writes nothing.
TEST_F(CliMapTest, PackedAndPlainMapsAreToldApart) {
    ASSERT_EQ(Cli({"build", game1.string(), game2.string()}).status, 0);
    ASSERT_EQ(Cli({"compress", user.string()}).status, 0);
    ProgramRun r = Cli({"compress", (dir / "user.msq").string()});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("user.msq is already a packed map; use 'mosaico-cli extract'"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "user.msq.msq"));
    r = Cli({"extract", user.string(), "-o", (dir / "plain.ufo").string()});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("user.ufo holds no packed map"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("missing"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "plain.ufo"));
    ExpectNoStagingFiles();
}

// Lists hold archives, once each: a file that is no archive is refused and not listed, one
// listed already is skipped; a folder stands for its archives in name order; build with no
// archive takes the game's own.
TEST_F(CliMapTest, ListsHoldOnlyArchivesAndEachOnce) {
    test::WriteBytes(dir / "x.ufo", Bytes(64, 'x'));
    ASSERT_EQ(Cli({"build", game1.string()}).status, 0);
    ProgramRun r = Cli({"append", (dir / "x.ufo").string(), game1.string(), game2.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((dir / "x.ufo").string() + " is no HPI archive"), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find(game1.string() + " is in the CRC list already; skipped"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFileList(prog / "crclist.mcf"),
              (std::vector<std::string>{game1.string(), game2.string()}));
    r = Cli({"append", (dir / "sub" / ".." / "game2.ufo").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("is in the CRC list already"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFileList(prog / "crclist.mcf").size(), 2u);

    // A folder: its archives in name order, other files left alone.
    const fs::path game = dir / "game";
    fs::create_directory(game);
    fs::copy_file(game2, game / "CCMISS.CCX");
    fs::copy_file(game1, game / "TotalA2.hpi");
    test::WriteBytes(game / "readme.txt", Bytes(10, 'r'));
    r = Cli({"build", game.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileList(prog / "crclist.mcf"),
              (std::vector<std::string>{(game / "CCMISS.CCX").string(),
                                        (game / "TotalA2.hpi").string()}));
    // No archive named: the game's own, in the order the desktop program lists them.
    test::SetEnvironment("MOSAICO_GAME_DIR", game.string());
    r = Cli({"build"});
    test::SetEnvironment("MOSAICO_GAME_DIR", std::nullopt);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileList(prog / "crclist.mcf"),
              (std::vector<std::string>{(game / "TotalA2.hpi").string(),
                                        (game / "CCMISS.CCX").string()}));
}

// The terminal manners: help and version on standard output, each command's own usage.
TEST_F(CliMapTest, HelpAndVersionAnswerOnStandardOutput) {
    for (const char* word : {"--version", "-V"}) {
        ProgramRun r = Run({word});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("mosaico-cli ", 0), 0u) << r.out;
    }
    ProgramRun r = Run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* part :
         {"compress MAP.ufo...", "--output-dir DIR", "-f, --force", "-V, --version"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    for (const char* command : {"compress", "extract", "build", "append", "list", "pack"}) {
        r = Run({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out.rfind(std::string("Usage: mosaico-cli [OPTIONS] ") + command, 0), 0u)
            << r.out;
        EXPECT_EQ(r.err, "");
    }
    // Only the options a command takes are in its usage.
    r = Run({"list", "--help"});
    EXPECT_EQ(r.out.find("--force"), std::string::npos) << r.out;
    r = Run({"compress", "--help"});
    EXPECT_NE(r.out.find("--no-keep-unique"), std::string::npos) << r.out;
}

// True when `text` holds `part`; the message shows both.
::testing::AssertionResult Holds(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << part << "\" in:\n" << text;
}

TEST_F(CliMapTest, TheReceiverLearnsWhichArchivesTheMapNeeds) {
    ASSERT_EQ(Cli({"build", game1.string(), game2.string()}).status, 0);
    // The sender's summary, most tiles first, left out under --quiet.
    const fs::path packed = dir / "user.msq";
    ProgramRun r = Run({"--dir", prog.string(), "compress", user.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Holds(r.out, "\nThe receiver needs: game1.hpi (25 tiles), game2.ufo (10)\n"));
    r = Cli({"-q", "compress", user.string(), "-o", (dir / "quiet.msq").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    // A receiver whose list holds game1 only: info names game2, and its counts are the
    // extraction's.
    const fs::path receiver = dir / "receiver";
    ProgramRun built = Run({"--dir", receiver.string(), "--quiet", "build", game1.string()});
    ASSERT_EQ(built.status, 0) << built.err;
    r = Run({"--dir", receiver.string(), "info", packed.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Holds(r.out, "Map maps\\User.tnt: 40 tiles, 35 fingerprints, 5 raw\n"));
    EXPECT_TRUE(Holds(r.out, "Needs: game1.hpi (25 tiles, "));
    EXPECT_TRUE(Holds(r.out, ": 25 fingerprints known, 10 missing\n"));
    EXPECT_TRUE(Holds(r.out, "\nNot in the CRC list: game2.ufo\n"));
    r = Run({"--dir", receiver.string(), "info", packed.string(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Holds(r.out,
                      "\"maps\":[{\"name\":\"maps\\\\User.tnt\",\"tiles\":40,"
                      "\"fingerprints\":35,\"raw\":5,"));
    EXPECT_TRUE(Holds(r.out, "\"needs\":[{\"archive\":\"game1.hpi\",\"size\":" +
                                 std::to_string(fs::file_size(game1)) +
                                 ",\"tiles\":25},{\"archive\":\"game2.ufo\",\"size\":" +
                                 std::to_string(fs::file_size(game2)) + ",\"tiles\":10}]"));
    EXPECT_TRUE(Holds(r.out, "\"known\":25,\"missing\":10,\"lacking\":[\"game2.ufo\"]}\n"));
    r = Run({"--dir", receiver.string(), "--quiet", "extract", packed.string(), "-o",
             (dir / "back.ufo").string()});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Holds(r.err, "You are missing 10 tiles\n"));
    EXPECT_TRUE(Holds(r.err, "They come from game2.ufo, which is not in your CRC list: add it"));

    // The same archive under another folder and letter case is no longer lacking.
    fs::create_directory(dir / "copy");
    fs::copy_file(game2, dir / "copy" / "GAME2.UFO");
    ASSERT_EQ(Run({"--dir", receiver.string(), "--quiet", "append",
                   (dir / "copy" / "GAME2.UFO").string()})
                  .status,
              0);
    r = Run({"--dir", receiver.string(), "info", packed.string(), "--json"});
    EXPECT_TRUE(Holds(r.out, "\"known\":35,\"missing\":0,\"lacking\":[]}"));
    r = Run({"--dir", receiver.string(), "--quiet", "extract", packed.string(), "-o",
             (dir / "back.ufo").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The note stays in the .msq: the rebuilt archive is the original to the byte.
    EXPECT_EQ(test::ReadBytes(dir / "back.ufo"), test::ReadBytes(user));

    // A whole map is all raw and a .ufo carries no note.
    r = Cli({"info", "--json", user.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Holds(r.out, "\"tiles\":40,\"fingerprints\":0,\"raw\":40,\"packed\":false"));
    EXPECT_TRUE(Holds(r.out, "\"note\":\"absent\",\"needs\":null,"));
}

TEST_F(CliMapTest, AMsqWithoutANoteOrWithADamagedOneStillExtracts) {
    ASSERT_EQ(Cli({"build", game1.string(), game2.string()}).status, 0);
    ASSERT_EQ(Cli({"compress", user.string()}).status, 0);
    // The length field of the note made wrong: the block is ignored, and said to be.
    Bytes damaged = test::ReadBytes(dir / "user.msq");
    damaged[damaged.size() - 36 - 2] ^= 0x40;
    test::WriteBytes(dir / "damaged.msq", damaged);
    // A .msq written before there were notes, of the same map.
    const fs::path old = fs::path(MOSAICO_TESTDATA_DIR) / "msq" / "user-before-note.msq";

    struct Case {
        fs::path file;
        const char* text;
        const char* json;
    };
    const Case cases[] = {
        {old, "Needs: not noted", "\"note\":\"absent\",\"needs\":null,"},
        {dir / "damaged.msq", "Needs: the note of this file is damaged and was ignored (",
         "\"note\":\"damaged\",\"noteProblem\":\"its length field says "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        ProgramRun r = Cli({"info", c.file.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Holds(r.out, c.text));
        EXPECT_TRUE(Holds(r.out, ": 35 fingerprints known, 0 missing\n"));
        r = Cli({"info", "--json", c.file.string()});
        EXPECT_TRUE(Holds(r.out, c.json));
        EXPECT_TRUE(Holds(r.out, "\"needs\":null,"));
        EXPECT_TRUE(Holds(r.out, "\"lacking\":[]}"));
        fs::remove(dir / "back.ufo");
        r = Cli({"extract", c.file.string(), "-o", (dir / "back.ufo").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(test::ReadBytes(dir / "back.ufo"), test::ReadBytes(user));
    }

    // Without a note, a failed extraction says what it always said.
    const fs::path receiver = dir / "receiver";
    ASSERT_EQ(Run({"--dir", receiver.string(), "--quiet", "build", game1.string()}).status, 0);
    ProgramRun r = Run({"--dir", receiver.string(), "--quiet", "extract", old.string(), "-o",
                        (dir / "none.ufo").string()});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Holds(r.err, "You are missing 10 tiles\n"));
    EXPECT_EQ(r.err.find("They come from"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace mosaico
