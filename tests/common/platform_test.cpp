// The platform layer: what must hold on every system the program is built for.
#include "common/platform.hpp"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "common/atomic_file.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

namespace fs = std::filesystem;
using platform::PathFromUtf8;
using platform::PathToUtf8;

// Names beyond ASCII and beyond the Windows-1252 code page survive the way from UTF-8 text
// to the file system and back.
TEST(Platform, Utf8NamesReachTheFileSystemUnchanged) {
    test::TempDir dir;
    for (const std::string name :
         {"K\xC3\xA4rte.ufo", "\xE5\x9C\xB0\xE5\x9B\xB3 1.msq", "caf\xC3\xA9 \xE2\x9C\x93.crc"}) {
        const fs::path path = dir.path() / PathFromUtf8(name);
        WriteFileAtomically(path, "x");
        bool found = false;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            found = found || PathToUtf8(entry.path().filename()) == name;
        }
        EXPECT_TRUE(found) << name;
        EXPECT_EQ(PathToUtf8(path.filename()), name);
        const int fd = platform::OpenForReading(path);
        ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
        platform::CloseFile(fd);
    }
}

// A result renamed over a file that is still open for reading (compressing a map onto
// its own input): the rename succeeds, the new content is in place, and the reader still
// reads what it opened.
TEST(Platform, ReplacesAFileThatIsOpenForReading) {
    test::TempDir dir;
    const fs::path target = dir / "map.ufo";
    WriteFileAtomically(target, "old content");
    const int reader = platform::OpenForReading(target);
    ASSERT_GE(reader, 0);

    const fs::path result = dir / "map.ufo.part";
    WriteFileAtomically(result, "new content!");
    std::error_code ec;
    platform::RenameReplacing(result, target, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(test::ReadBytes(target).size(), 12u);
    EXPECT_FALSE(fs::exists(result));

    char bytes[16] = {};
    EXPECT_EQ(platform::ReadAt(reader, bytes, sizeof bytes, 0), 11);
    EXPECT_EQ(std::string(bytes), "old content");
    platform::CloseFile(reader);

    // Replacing through AtomicFile while the target is open goes the same way.
    const int again = platform::OpenForReading(target);
    ASSERT_GE(again, 0);
    WriteFileAtomically(target, "third");
    EXPECT_EQ(test::ReadBytes(target).size(), 5u);
    platform::CloseFile(again);
}

// Positioned reads and writes use the whole 64-bit offset and leave each other alone.
TEST(Platform, PositionedReadsAndWritesPastFourGigabytes) {
    test::TempDir dir;
    const fs::path path = dir / "sparse.bin";
    const int fd = platform::CreateNewFile(path);
    ASSERT_GE(fd, 0);
    const std::uint64_t far = (std::uint64_t{1} << 32) + 7;
    ASSERT_EQ(platform::WriteAt(fd, "far", 3, far), 3);
    ASSERT_EQ(platform::WriteAt(fd, "near", 4, 2), 4);
    ASSERT_EQ(platform::SyncFile(fd), 0);
    platform::FileStatus status;
    ASSERT_EQ(platform::StatFile(fd, status), 0);
    EXPECT_EQ(status.size, far + 3);
    EXPECT_TRUE(status.regular);
    ASSERT_EQ(platform::CloseFile(fd), 0);

    const int reader = platform::OpenForReading(path);
    ASSERT_GE(reader, 0);
    char bytes[8] = {};
    EXPECT_EQ(platform::ReadAt(reader, bytes, 3, far), 3);
    EXPECT_EQ(std::string(bytes, 3), "far");
    EXPECT_EQ(platform::ReadAt(reader, bytes, 8, 0), 8);
    EXPECT_EQ(std::string(bytes + 2, 4), "near");
    EXPECT_EQ(platform::ReadAt(reader, bytes, 8, far + 3), 0) << "the end of the file";
    platform::CloseFile(reader);
}

TEST(Platform, OpeningFailsWithTheErrorNumber) {
    test::TempDir dir;
    errno = 0;
    EXPECT_LT(platform::OpenForReading(dir / "missing"), 0);
    EXPECT_EQ(errno, ENOENT);
    WriteFileAtomically(dir / "taken", "x");
    errno = 0;
    EXPECT_LT(platform::CreateNewFile(dir / "taken"), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(platform::OpenStream(dir / "missing", "rb"), nullptr);
}

// Streams are binary: line ends and a ^Z byte pass through unchanged.
TEST(Platform, StreamsAreBinary) {
    test::TempDir dir;
    const std::string bytes(
        "a\nb\r\nc\x1A"
        "d\n",
        9);
    std::FILE* out = platform::OpenStream(dir / "bytes", "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    ASSERT_EQ(std::fclose(out), 0);
    std::FILE* append = platform::OpenStream(dir / "bytes", "ab");
    ASSERT_NE(append, nullptr);
    std::fputs("\n", append);
    std::fclose(append);
    const auto read = test::ReadBytes(dir / "bytes");
    EXPECT_EQ(std::string(read.begin(), read.end()), bytes + "\n");
}

TEST(Platform, TwoOpenFilesExcludeEachOthersLock) {
    test::TempDir dir;
    const int first = platform::OpenOrCreateForUpdate(dir / "lock");
    const int second = platform::OpenOrCreateForUpdate(dir / "lock");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(platform::TryLockFile(first), 1);
    EXPECT_EQ(platform::TryLockFile(second), 0);
    platform::CloseFile(first);
    EXPECT_EQ(platform::TryLockFile(second), 1);
    platform::CloseFile(second);
}

TEST(Platform, NativeSeparators) {
    const std::string mixed = "C:/Games/TA\\totala1.hpi";
    const std::string native = platform::ToNativeSeparators(mixed);
    if (platform::kWindows) {
        EXPECT_EQ(native, "C:\\Games\\TA\\totala1.hpi");
    } else {
        EXPECT_EQ(native, mixed);
    }
}

// Relative paths are made absolute with "." and ".." resolved; on Windows a network path and
// a \\?\ or \\.\ path are whole as given and stay exactly so (std::filesystem::absolute cuts
// "\\nas\maps" to "\nas\maps" on the current drive).
TEST(Platform, AbsolutePathKeepsNetworkAndLongForms) {
    const fs::path here = fs::current_path();
    EXPECT_EQ(platform::AbsolutePath(PathFromUtf8("a/./b/../Plain.ufo")),
              (here / "a" / "Plain.ufo").lexically_normal());
    EXPECT_TRUE(platform::AbsolutePath(PathFromUtf8("x.msq")).is_absolute());
    if (!platform::kWindows) return;
    for (const char* given :
         {"\\\\nas\\maps\\Plain.ufo", "\\\\?\\C:\\Cavedog\\TotalA\\totala2.hpi",
          "\\\\?\\UNC\\nas\\maps\\..\\x.ufo", "\\\\.\\pipe\\mosaico", "//nas/maps/Plain.ufo"}) {
        EXPECT_EQ(PathToUtf8(platform::AbsolutePath(PathFromUtf8(given))), given);
    }
    EXPECT_EQ(PathToUtf8(platform::AbsolutePath(PathFromUtf8("C:/Games/TA/../Maps/x.ufo"))),
              "C:\\Games\\Maps\\x.ufo");
}

// A file whose path is longer than the 260 characters the system's file calls take by
// default is created, read, replaced and renamed through the platform layer.
TEST(Platform, PathsOverTheOldLengthLimitWork) {
    test::TempDir dir;
    fs::path folder = dir.path();
    for (int i = 0; PathToUtf8(folder).size() < 300; ++i)
        folder /= PathFromUtf8("a folder with a long name " + std::to_string(i));
    // The folders themselves by the long form, where std::filesystem would need the
    // system's long-path setting.
    fs::create_directories(platform::kWindows ? fs::path(L"\\\\?\\" + folder.wstring()) : folder);
    const fs::path file = folder / PathFromUtf8("Tropical \xC3\x89t\xC3\xA9 2.ufo");
    ASSERT_GT(PathToUtf8(file).size(), 300u);

    const int fd = platform::CreateNewFile(file);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_TRUE(platform::WriteAll(fd, "abc", 3));
    platform::CloseFile(fd);
    std::FILE* stream = platform::OpenStream(file, "rb");
    ASSERT_NE(stream, nullptr) << std::strerror(errno);
    char read[4] = {};
    EXPECT_EQ(std::fread(read, 1, 3, stream), 3u);
    std::fclose(stream);
    EXPECT_STREQ(read, "abc");

    const fs::path other = folder / "other.ufo";
    const int fd2 = platform::CreateNewFile(other);
    ASSERT_GE(fd2, 0);
    platform::CloseFile(fd2);
    std::error_code ec;
    platform::RenameReplacing(other, file, ec);
    EXPECT_FALSE(ec) << ec.message();
    const int reopened = platform::OpenForReading(file);
    ASSERT_GE(reopened, 0);
    platform::FileStatus status;
    ASSERT_EQ(platform::StatFile(reopened, status), 0);
    EXPECT_EQ(status.size, 0u);
    platform::CloseFile(reopened);
}

}  // namespace
}  // namespace mosaico
