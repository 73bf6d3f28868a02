// The data folder's rule: beside the executable only for a portable copy, else the user's.
#include "datafolder/program_dir.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "common/platform.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

namespace fs = std::filesystem;

// Points the per-user data folder at a folder of the test for its lifetime.
class UserDataFolderAt {
  public:
    // The members are initialised in the order they are declared, so variable_ is set before
    // saved_ reads the environment through it. The old value must be taken before the body
    // overwrites it, or the destructor would put the test's own folder back.
    explicit UserDataFolderAt(const fs::path& base)
        : variable_(platform::kWindows ? "LOCALAPPDATA" : "XDG_DATA_HOME"),
          saved_(platform::GetEnvironment(variable_)) {
        test::SetEnvironment(variable_, platform::PathToUtf8(base));
    }
    ~UserDataFolderAt() { test::SetEnvironment(variable_, saved_); }
    // A copy would restore the variable a second time, at the end of its own lifetime, and could
    // undo a setting made in between.
    UserDataFolderAt(const UserDataFolderAt&) = delete;
    UserDataFolderAt& operator=(const UserDataFolderAt&) = delete;

  private:
    const char* variable_;
    std::optional<std::string> saved_;
};

void Touch(const fs::path& path) { test::WriteBytes(path, {}); }

// One layout of the executable's folder and the verdict expected for it. A name ending in a slash
// is created as a folder, any other as an empty file; names must not be empty, since the loop
// looks at their last character.
struct Case {
    const char* what;
    std::vector<std::string> files;  // beside the executable
    bool portable;
};

TEST(ProgramDir, BesideTheExecutableOnlyForAPortableCopy) {
    // A pair needs both halves under one stem: Maps.CRC with Maps.mcf counts, while crclist.crc
    // beside other.mcf does not.
    const std::vector<Case> cases = {
        {"nothing beside it", {}, false},
        {"the marker", {"portable"}, true},
        {"the default pair", {"crclist.crc", "crclist.mcf"}, true},
        {"another pair, any letter case", {"Maps.CRC", "Maps.mcf"}, true},
        {"a CRC list without its file list", {"crclist.crc", "other.mcf"}, false},
        {"a file list alone", {"crclist.mcf"}, false},
        {"a folder named like the marker", {"portable/"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh folder, so neither files nor a user's folder made by an earlier
        // case can sway the checks below.
        test::TempDir dir;
        const fs::path exeDir = dir / "Mosaico \xC3\xA9t\xC3\xA9";
        fs::create_directories(exeDir);
        for (const std::string& name : c.files) {
            if (name.back() == '/') {
                fs::create_directories(exeDir / name);
            } else {
                Touch(exeDir / platform::PathFromUtf8(name));
            }
        }
        // Declared after dir and so destroyed before it: the variable is restored while the folder
        // it names still exists. The base itself is not created here, which lets the last check
        // see whether choosing made it.
        UserDataFolderAt user(dir / "user data");
        EXPECT_EQ(IsPortableCopy(exeDir), c.portable);
        const ProgramDirChoice choice = ChooseProgramDir(exeDir);
        EXPECT_FALSE(choice.portableFolderReadOnly);
        EXPECT_EQ(choice.dir, c.portable ? exeDir : dir / "user data" / "Mosaico");
        EXPECT_TRUE(fs::is_directory(choice.dir));
        EXPECT_EQ(fs::exists(dir / "user data" / "Mosaico"), !c.portable)
            << "the user's folder is made only when it is used";
    }
}

TEST(ProgramDir, SystemFoldersAreNeverPortable) {
    if (platform::kWindows) GTEST_SKIP() << "no system folders by path there";
    // The folders exist and may even hold a pair (a copy once run as root): still the user's.
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/opt/mosaico", "/bin"}) {
        EXPECT_FALSE(IsPortableCopy(folder)) << folder;
    }
}

TEST(ProgramDir, AReadOnlyPortableCopyUsesTheUsersFolder) {
    test::TempDir dir;
    const fs::path exeDir = dir / "copy";
    fs::create_directories(exeDir);
    Touch(exeDir / kPortableMarker);
    fs::permissions(exeDir,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Probed while the write bits are off, because some users can write regardless; the result
    // decides below whether the expectations apply.
    const bool writable = platform::IsWritableFolder(exeDir);
    UserDataFolderAt user(dir / "user");
    const ProgramDirChoice choice = ChooseProgramDir(exeDir);
    // Write permission comes back before the skip or any check, since the marker inside could not
    // be deleted with the folder otherwise.
    fs::permissions(exeDir, fs::perms::owner_write, fs::perm_options::add);
    if (writable) GTEST_SKIP() << "this user may write in a read-only folder (root)";
    EXPECT_TRUE(choice.portableFolderReadOnly);
    EXPECT_EQ(choice.dir, dir / "user" / "Mosaico");
}

// Without a writable executable folder the data folder is the user's own (never the
// temporary folder), created when missing.
TEST(ProgramDir, FallsBackToTheUsersDataFolder) {
    test::TempDir dir;
    const char* variable = platform::kWindows ? "LOCALAPPDATA" : "XDG_DATA_HOME";
    const auto saved = platform::GetEnvironment(variable);
    const std::string base =
        platform::PathToUtf8(dir.path() / platform::PathFromUtf8("d\xC3\xA4ta"));
    test::SetEnvironment(variable, base);
    EXPECT_EQ(platform::GetEnvironment(variable), base);
    // The empty path gives no executable folder to consider, so the result must come from the
    // variable set above.
    const fs::path resolved = ResolveProgramDir(fs::path());
    // Restored before the checks on the result; those use the saved base string and do not need
    // the variable.
    test::SetEnvironment(variable, saved);
    EXPECT_EQ(resolved, platform::PathFromUtf8(base) / "Mosaico");
    EXPECT_TRUE(fs::is_directory(resolved));
    EXPECT_TRUE(platform::IsWritableFolder(resolved));
    EXPECT_TRUE(fs::is_empty(resolved)) << "the writability probe is left behind";
}

}  // namespace
}  // namespace mosaico
