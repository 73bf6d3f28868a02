// Finding the game's folder: the installers' records in a Wine prefix, the folder that
// counts, the override.
#include "gamedata/game_dir.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "common/platform.hpp"
#include "gamedata/wine_registry.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

namespace fs = std::filesystem;

// Builds small Wine prefixes in temporary folders and checks which game folder the lookup finds in
// them. A table row supplies the registry text and the files; FakePrefix writes them to disk,
// WineRegistry reads them back, and FindGameFolder and FindTADirectory must agree on the result.
// Further tests take the pieces one at a time: choosing the prefix, finding files in any letter
// case, and parsing values and paths. Tests that need Wine's registry files are skipped on
// Windows, and the one that reads the real registry runs only there.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A Wine prefix with drive C: and the given system.reg (none when empty).
struct FakePrefix {
    // Calling path() here is fine although dir is declared last: members are initialised before
    // the constructor's body runs.
    explicit FakePrefix(const std::string& systemReg) {
        fs::create_directories(path() / "drive_c");
        fs::create_directories(path() / "dosdevices");
        // The link target is relative to the folder that holds the link, so ../drive_c leads from
        // dosdevices to the prefix's own drive_c.
        fs::create_directory_symlink("../drive_c", path() / "dosdevices" / "c:");
        if (!systemReg.empty()) {
            // Puts the usual file header before the records, so the parser has to get past lines
            // that are neither keys nor values.
            WriteText(
                path() / "system.reg",
                "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n" + systemReg);
        }
    }
    fs::path path() const { return dir / "prefix"; }
    // A file on drive C:, e.g. "Games/TA/totala1.hpi".
    void add(const std::string& file) const { WriteText(path() / "drive_c" / file, "HAPI"); }
    // The folder as the lookup finds it: through the drive letter.
    std::string onDriveC(const std::string& folder) const {
        // For Games/TA this gives the prefix followed by dosdevices/c:/Games/TA. The path goes
        // through the link and not through drive_c, and results are compared as text, so the two
        // spellings are not interchangeable.
        return (path() / "dosdevices" / "c:" / folder).string();
    }
    mosaico::test::TempDir dir;
};

// Four backslashes here are two in the file, which is how Wine writes a single one: the value
// means C:\CAVEDOG\TOTALA. The number after the key, the #time line and the CDKey value must not
// get in the way of finding Directory.
constexpr const char* kCdRecord =
    "[Software\\\\Wow6432Node\\\\Cavedog Entertainment\\\\Total Annihilation\\\\1.0] "
    "1700000000\n#time=1d9b2c3e4f5a6b7\n\"CDKey\"=\"x\"\n"
    "\"Directory\"=\"C:\\\\CAVEDOG\\\\TOTALA\"\n\n";

// One row of the table: the text goes into system.reg, the files are created below drive C:, and
// expected is relative to that drive, spelled as on disk.
struct Case {
    const char* what;
    std::string systemReg;
    std::vector<std::string> files;
    std::string expected;  // on drive C:, empty for no folder
};

TEST(GameDir, FindsTheFolderThatEachInstallerRecords) {
    if (platform::kWindows) GTEST_SKIP() << "a Wine prefix stands for the registry on Linux only";
    // What counts is totala1.hpi in any letter case; totala2.hpi alone does not make a game
    // folder. The file may be in the recorded folder or one level below it, as in GOG
    // Games/TA/Total Annihilation, but not two levels below, as in GOG/Extras/a. Where both the CD
    // and the store record lead to the game, the CD record is taken, and the program-files folder
    // serves when a recorded folder lacks the game.
    const Case cases[] = {
        // Recorded in upper case, written otherwise: Windows paths ignore letter case.
        {"CD installer, 64-bit prefix",
         kCdRecord,
         {"Cavedog/TotalA/TOTALA1.HPI"},
         "Cavedog/TotalA"},
        {"CD installer, 32-bit prefix, trailing backslash",
         "[Software\\\\Cavedog Entertainment\\\\Total Annihilation\\\\1.0]\n"
         "\"Directory\"=\"C:\\\\Games\\\\TA\\\\\"\n",
         {"Games/TA/totala1.hpi"},
         "Games/TA"},
        {"store, the game in the recorded folder",
         "[Software\\\\Wow6432Node\\\\GOG.com\\\\Games\\\\1207658880]\n"
         "\"gameID\"=\"1207658880\"\n\"path\"=\"C:\\\\GOG Games\\\\Total Annihilation\"\n",
         {"GOG Games/Total Annihilation/totala1.hpi"},
         "GOG Games/Total Annihilation"},
        {"store, the game one folder further down",
         "[Software\\\\GOG.com\\\\Games\\\\1207658879]\n\"PATH\"=\"C:\\\\GOG Games\\\\TA\"\n",
         {"GOG Games/TA/Manuals/manual.pdf", "GOG Games/TA/Total Annihilation/TotalA1.hpi"},
         "GOG Games/TA/Total Annihilation"},
        {"the first record that holds the game wins",
         std::string(kCdRecord) +
             "[Software\\\\GOG.com\\\\Games\\\\1207658880]\n\"path\"=\"C:\\\\GOG\"\n",
         {"Cavedog/TotalA/totala1.hpi", "GOG/totala1.hpi"},
         "Cavedog/TotalA"},
        {"a recorded folder without the game: the program-files folder",
         kCdRecord,
         {"Cavedog/TotalA/totala2.hpi", "Program Files (x86)/Total Annihilation/totala1.hpi"},
         "Program Files (x86)/Total Annihilation"},
        {"program-files folder as the registry names it",
         "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion]\n"
         "\"ProgramFilesDir\"=\"C:\\\\Programme\"\n",
         {"Programme/Total Annihilation/totala1.hpi"},
         "Programme/Total Annihilation"},
        {"none: the game where nothing records it",
         "[Software\\\\Cavedog Entertainment\\\\Other Game\\\\1.0]\n"
         "\"Directory\"=\"C:\\\\Games\\\\TA\"\n",
         {"Games/TA/totala1.hpi"},
         ""},
        {"none: the store's folder without the game, also one folder down",
         "[Software\\\\GOG.com\\\\Games\\\\1207658880]\n\"path\"=\"C:\\\\GOG\"\n",
         {"GOG/readme.txt", "GOG/Extras/a/totala1.hpi"},
         ""},
        {"none: no registry file", "", {"Program Files/Total Annihilation/TOTALA2.HPI"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new prefix per row, so files from one row cannot satisfy the next.
        FakePrefix prefix(c.systemReg);
        for (const std::string& file : c.files) prefix.add(file);
        // No folder is reported as an empty string, so an empty expectation must not be turned
        // into the path of drive C: itself.
        const std::string expected = c.expected.empty() ? "" : prefix.onDriveC(c.expected);
        EXPECT_EQ(FindGameFolder(WineRegistry(prefix.path())), expected);
        // The override is taken as given, whatever the prefix records.
        EXPECT_EQ(FindTADirectory("/games/ta/", WineRegistry(prefix.path())), "/games/ta");
        // An empty override means none was given, and the answer is then the same as that of
        // FindGameFolder.
        EXPECT_EQ(FindTADirectory("", WineRegistry(prefix.path())), expected);
    }
}

TEST(GameDir, ThePrefixIsWineprefixElseTheHomeFolders) {
    EXPECT_EQ(WinePrefix("/p", "/home/u"), fs::path("/p"));
    // An empty first argument counts as not set, so the prefix is .wine in the home folder.
    EXPECT_EQ(WinePrefix("", "/home/u"), fs::path("/home/u/.wine"));
    EXPECT_EQ(WinePrefix(nullptr, nullptr), fs::path());
    // Without a prefix the lookup must find nothing, rather than search paths relative to the
    // current folder.
    EXPECT_EQ(FindGameFolder(WineRegistry(fs::path())), "");
}

// A system.reg that is a FIFO or a device is no registry: nothing is found, and nothing
// waits on it.
TEST(GameDir, ARegistryThatIsNoRegularFileIsPassedOver) {
    if (platform::kWindows) GTEST_SKIP() << "Windows has no FIFOs or device files";
    test::TempDir prefix;
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A lookup
    // that simply opened the file would hang the test.
    ASSERT_EQ(test::MakeFifo(prefix / "system.reg"), 0);
    EXPECT_EQ(FindGameFolder(WineRegistry(prefix.path())), "");
    // The name must be free again, as create_symlink fails when something is already there.
    fs::remove(prefix / "system.reg");
    // Reading /dev/zero never reaches an end. It is placed behind a link, so it is the type of the
    // link's target that matters.
    fs::create_symlink("/dev/zero", prefix / "system.reg");
    EXPECT_EQ(FindGameFolder(WineRegistry(prefix.path())), "");
}

TEST(GameDir, FindsFilesInAnyLetterCase) {
    mosaico::test::TempDir dir;
    WriteText(dir / "CCMISS.CCX", "x");
    WriteText(dir / "ccmaps.ccx", "x");
    fs::create_directories(dir / "totala2.hpi");  // a folder is no archive
    // The result carries the name as it is on disk, not as it was asked for, so it can be opened
    // on a file system that tells letter case apart.
    EXPECT_EQ(FindFileIgnoringCase(dir.path(), "ccmiss.ccx"), dir / "CCMISS.CCX");
    EXPECT_EQ(FindFileIgnoringCase(dir.path(), "ccmaps.ccx"), dir / "ccmaps.ccx");
    EXPECT_EQ(FindFileIgnoringCase(dir.path(), "totala2.hpi"), std::nullopt);
    // A folder that does not exist gives no result instead of an exception.
    EXPECT_EQ(FindFileIgnoringCase(dir / "gone", "ccmaps.ccx"), std::nullopt);
}

TEST(GameDir, ParsesRegistryValuesWithTheirEscapes) {
    if (platform::kWindows) GTEST_SKIP() << "a Wine prefix stands for the registry on Linux only";
    // Key and value name are given in lower case and still match. The escaped backslashes of the
    // file come back as single ones.
    EXPECT_EQ(ReadWineRegistryValue(kCdRecord,
                                    "software\\wow6432node\\cavedog entertainment\\total "
                                    "annihilation\\1.0",
                                    "directory"),
              "C:\\CAVEDOG\\TOTALA");
    // The record is below Wow6432Node, and the reader does not look there by itself. Trying both
    // places is up to the caller.
    EXPECT_EQ(
        ReadWineRegistryValue(kCdRecord, "Software\\Cavedog Entertainment\\Total Annihilation\\1.0",
                              "Directory"),
        std::nullopt);
    // Covers the less common forms together: CR LF line ends, @ for a key's default value, the
    // str(2) prefix before the quoted text, and \x00e4, which must come back as the two UTF-8
    // bytes C3 A4.
    const char* text =
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\TotalA.exe]\r\n"
        "@=str(2):\"D:\\\\Spiele\\\\Tot\\x00e4l\\\\TotalA.exe\"\r\n";
    EXPECT_EQ(ReadWineRegistryValue(
                  text, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\TotalA.exe", "@"),
              "D:\\Spiele\\Tot\xC3\xA4l\\TotalA.exe");
    // Without a drive letter there is no link in dosdevices to go through, so nothing is returned.
    EXPECT_EQ(MapWinePath("/p", "relative\\path"), std::nullopt);
    // The drive letter is lowered to match the link's name, d:, and backslashes become slashes;
    // the rest keeps its letter case.
    EXPECT_EQ(MapWinePath("/p", "D:\\Games\\TA"), fs::path("/p/dosdevices/d:/Games/TA"));
}

// On Windows the records come from the registry itself: a key of our own below
// HKEY_LOCAL_MACHINE, written with the system's reg tool in both views (a 32-bit installer's
// write lands below WOW6432Node, where the lookup names it).
TEST(GameDir, ReadsStringValuesOfThisSystemsRegistry) {
    if (!platform::kWindows) GTEST_SKIP() << "the registry itself is read on Windows only";
    const auto root = platform::GetEnvironment("SystemRoot");
    ASSERT_TRUE(root.has_value());
    const std::string reg = *root + "\\System32\\reg.exe";
    // A random number in the name keeps runs apart, including from a key that an interrupted run
    // left behind.
    const std::string name = "Mosaico test " + std::to_string(std::random_device{}());
    const std::string key = "HKLM\\Software\\" + name;
    mosaico::test::TempDir scratch;
    auto run = [&](std::vector<std::string> args) {
        return test::RunProcess(platform::PathFromUtf8(reg), args, {}, scratch / "out",
                                scratch / "err");
    };
    // The view decides which half of the registry is written, and /f keeps reg from waiting for an
    // answer when the value exists.
    auto add = [&](const char* view, const char* value, const char* type, const char* data) {
        return run({"add", key, "/v", value, "/t", type, "/d", data, "/f", view});
    };
    // The first write doubles as a test of the account's rights: if it fails, the test is skipped,
    // not failed.
    if (add("/reg:64", "Directory", "REG_SZ", "C:\\Games\\Total Annihilation") != 0) {
        GTEST_SKIP() << "no right to write below HKEY_LOCAL_MACHINE";
    }
    // Deletes the key on any return from here on, including a failed ASSERT. It is declared after
    // run, key and scratch, so it is destroyed before them and can still use them.
    struct Removal {
        std::function<void()> run;
        ~Removal() { run(); }
    } removal{[&] {
        for (const char* view : {"/reg:64", "/reg:32"}) run({"delete", key, "/f", view});
    }};
    ASSERT_EQ(add("/reg:64", "Installed", "REG_EXPAND_SZ", "%SystemRoot%\\TA"), 0);
    ASSERT_EQ(add("/reg:64", "Count", "REG_DWORD", "1"), 0);
    ASSERT_EQ(add("/reg:32", "Directory", "REG_SZ", "D:\\TA"), 0);

    const auto registry = SystemRegistry();
    EXPECT_EQ(registry->ReadString("SOFTWARE\\" + name, "directory"),
              "C:\\Games\\Total Annihilation");
    // The value was stored with %SystemRoot% in it, so ReadString has to expand variables in this
    // type of value.
    EXPECT_EQ(registry->ReadString("Software\\" + name, "Installed"), *root + "\\TA");
    EXPECT_EQ(registry->ReadString("Software\\WOW6432Node\\" + name, "Directory"), "D:\\TA");
    // A number is not converted to text: it reads the same as a value that does not exist.
    EXPECT_EQ(registry->ReadString("Software\\" + name, "Count"), std::nullopt);
    EXPECT_EQ(registry->ReadString("Software\\" + name, "Missing"), std::nullopt);
    EXPECT_EQ(registry->ReadString("Software\\" + name + " missing", "Directory"), std::nullopt);
    // On Windows a recorded path is already a local one, so it comes back unchanged, with no
    // prefix or drive link involved.
    EXPECT_EQ(registry->LocalPath("C:\\Games\\TA"), fs::path(L"C:\\Games\\TA"));
}

}  // namespace
}  // namespace mosaico
