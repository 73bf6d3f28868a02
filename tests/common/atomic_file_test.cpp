// Atomic files: what a failed write says, temporary names that fit beside any name, and the
// tidying that removes a dead writer's temporary file but never a live one's.
#include "common/atomic_file.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/platform.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

TEST(AtomicFile, AWriteIntoAMissingFolderNamesTheFileAndTheFolder) {
    test::TempDir dir;
    const auto target = dir / "gone" / "crclist.crc";
    try {
        WriteFileAtomically(target, "x");
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot write " + target.string() + ": the folder " +
                                                 (dir / "gone").string() + " does not exist");
    }
    EXPECT_TRUE(test::ListFolder(dir.path()).empty());
}

// The longest name a file system takes, in one-byte and in two-byte characters (a cut may
// not split one), gets its file and a temporary name beside it that is no longer.
TEST(AtomicFile, AnyLegalNameCanBeWrittenAtomically) {
    test::TempDir dir;
    std::string twoByte;
    while (twoByte.size() + 2 <= 255) twoByte += "\xc3\xa9";
    for (const std::string& name : {std::string(255, 'n'), twoByte + "x"}) {
        SCOPED_TRACE(name.size());
        const auto target = dir.path() / platform::PathFromUtf8(name);
        AtomicFile file(target);
        const std::string temp = platform::PathToUtf8(file.temporaryPath().filename());
        EXPECT_LE(temp.size(), 255u);
        EXPECT_EQ(TargetOfTemporaryName(temp), ShortenedForTemporaryName(name));
        file.write("x");
        file.commit();
        EXPECT_TRUE(std::filesystem::exists(target));
    }
}

// A tidying job removes the temporary files of a target whose writers are gone (never locked,
// or closed by a killed writer), and leaves a live writer's file, and other targets', alone.
TEST(AtomicFile, TidyingRemovesOnlyDeadWritersTemporaryFiles) {
    test::TempDir dir;
    const auto target = dir / "m.ufo";
    for (const char* name : {".m.ufo.0123456789abcdef.part", ".other.ufo.0123456789abcdef.part"})
        test::WriteBytes(dir / name, {1});
    std::filesystem::path live;
    const int fd = CreateTemporaryBeside(target, live);
    ASSERT_GE(fd, 0);
    {
        AtomicFile writer(target);
        RemoveDeadTemporaries(dir.path(), "m.ufo");
        const auto names = test::ListFolder(dir.path());
        EXPECT_EQ(names.size(), 3u);
        EXPECT_TRUE(std::filesystem::exists(live));
        EXPECT_TRUE(std::filesystem::exists(writer.temporaryPath()));
        EXPECT_TRUE(std::filesystem::exists(dir / ".other.ufo.0123456789abcdef.part"));
        writer.write("new");
        writer.commit();
    }
    platform::CloseFile(fd);  // as a kill would
    RemoveDeadTemporaries(dir.path(), "m.ufo");
    EXPECT_EQ(test::ListFolder(dir.path()),
              (std::vector<std::string>{".other.ufo.0123456789abcdef.part", "m.ufo"}));
}

}  // namespace
}  // namespace mosaico
