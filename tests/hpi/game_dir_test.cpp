// Finding the game's folder: the override, a Wine prefix's record, nothing.
#include "gamedata/game_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>

#include "tests/hpi/support.hpp"

namespace mosaico {
namespace {

namespace fs = std::filesystem;

// Passes the override, the Wine prefix and the home folder to FindTADirectory as arguments, so the
// results do not depend on the environment of the machine. A scratch folder plays the prefix, with
// its drive link and registry text, and is changed step by step, so the order of the checks
// matters. The registry parser and the path mapping are also called directly for the forms a
// prefix on disk does not cover.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The first section has a "Dir" of its own, which catches a search that ignores section headings.
// Backslashes are doubled once for C++ and once for the registry format, so four here mean one in
// the path.
const char* kSystemReg =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "[Software\\\\Cavedog Entertainment\\\\Other Game] 1700000000\n"
    "\"Dir\"=\"C:\\\\Wrong\"\n"
    "\n"
    "[Software\\\\Cavedog Entertainment\\\\Total Annihilation] 1700000000\n"
    "#time=1d9b2c3e4f5a6b7\n"
    "\"CDKey\"=\"x\"\n"
    "\"Dir\"=\"C:\\\\Cavedog\\\\TOTALA\\\\\"\n";

TEST(GameDir, TheOverrideComesFirst) {
    EXPECT_EQ(FindTADirectory("/games/ta/", "/nonexistent", "/nonexistent"), "/games/ta");
    EXPECT_EQ(FindTADirectory("/games/ta", nullptr, nullptr), "/games/ta");
    // An empty override counts as none.
    EXPECT_EQ(FindTADirectory("", nullptr, nullptr), "");
    EXPECT_EQ(FindTADirectory(nullptr, nullptr, nullptr), "");
}

TEST(GameDir, ReadsTheWinePrefixsRecordOfTheInstallation) {
    hpi::test::ScratchDir dir;
    const fs::path prefix = dir / "prefix";
    fs::create_directories(prefix / "drive_c" / "Cavedog" / "TotalA");
    fs::create_directories(prefix / "dosdevices");
    // The link is relative, so it still works after the whole prefix is renamed below.
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    // No record yet.
    EXPECT_EQ(FindTADirectory(nullptr, prefix.c_str(), nullptr), "");
    WriteText(prefix / "system.reg", kSystemReg);
    // The record's letter case differs from the folder's; Windows paths ignore it.
    EXPECT_EQ(FindTADirectory(nullptr, prefix.c_str(), nullptr),
              (prefix / "dosdevices" / "c:" / "Cavedog" / "TotalA").string());
    // ~/.wine when WINEPREFIX is unset.
    fs::create_directories(dir / "home");
    fs::rename(prefix, dir / "home" / ".wine");
    EXPECT_EQ(FindTADirectory(nullptr, nullptr, (dir / "home").c_str()),
              (dir / "home" / ".wine" / "dosdevices" / "c:" / "Cavedog" / "TotalA").string());
    // A record of a folder that is gone gives nothing.
    fs::remove_all(dir / "home" / ".wine" / "drive_c" / "Cavedog");
    EXPECT_EQ(FindTADirectory(nullptr, nullptr, (dir / "home").c_str()), "");
}

TEST(GameDir, ParsesRegistryValuesWithTheirEscapes) {
    // Section and value names match regardless of letter case.
    EXPECT_EQ(ReadWineRegistryValue(kSystemReg,
                                    "software\\cavedog entertainment\\total annihilation", "dir"),
              "C:\\Cavedog\\TOTALA\\");
    EXPECT_EQ(ReadWineRegistryValue(kSystemReg,
                                    "Software\\Cavedog Entertainment\\Total Annihilation", "Path"),
              std::nullopt);
    // Covers CRLF line ends, the default value "@", a typed str(2) string and a \x00e4 escape,
    // which must come out as the UTF-8 bytes C3 A4.
    const char* text =
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\TotalA.exe]\r\n"
        "@=str(2):\"D:\\\\Spiele\\\\Tot\\x00e4l\\\\TotalA.exe\"\r\n";
    EXPECT_EQ(ReadWineRegistryValue(
                  text, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\TotalA.exe", "@"),
              "D:\\Spiele\\Tot\xC3\xA4l\\TotalA.exe");
    // Without a drive letter there is no dosdevices link to go through.
    EXPECT_EQ(MapWinePath("/p", "relative\\path"), std::nullopt);
    EXPECT_EQ(MapWinePath("/p", "D:\\Games\\TA"), fs::path("/p/dosdevices/d:/Games/TA"));
}

}  // namespace
}  // namespace mosaico
