// Atomic files: what a failed write says, the bytes that land whatever the pieces written,
// temporary names that fit beside any name, the tidying that removes a dead writer's
// temporary file but never a live one's, and an interrupt's removal of a temporary file.
#include "common/atomic_file.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/interrupt_cleanup.hpp"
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

// Appended pieces of every size around the 1 MiB buffer's, and bytes overwritten both in
// what reached the file and in what the buffer still holds, land as a plain copy would.
TEST(AtomicFile, LandsEveryByteAsWrittenAndOverwritten) {
    test::TempDir dir;
    const auto target = dir / "out.bin";
    std::vector<std::uint8_t> expected;
    AtomicFile file(target);
    std::uint8_t next = 0;
    auto append = [&](std::size_t size) {
        std::vector<std::uint8_t> piece(size);
        for (auto& byte : piece) byte = next += 7;
        file.write(piece.data(), piece.size());
        expected.insert(expected.end(), piece.begin(), piece.end());
    };
    auto overwrite = [&](std::uint64_t offset, std::size_t size) {
        const std::vector<std::uint8_t> bytes(size, 0xEE);
        file.writeAt(offset, bytes.data(), bytes.size());
        std::copy(bytes.begin(), bytes.end(),
                  expected.begin() + static_cast<std::ptrdiff_t>(offset));
    };
    append(1000);
    for (int i = 0; i < 5; ++i) append(300000);  // crosses the buffer's end
    file.startWriteback();
    file.syncWritten();
    append(std::size_t{1} << 20);  // straight to the file
    append((std::size_t{1} << 20) + 3);
    append(10);
    overwrite(0, 16);
    append(std::size_t{1} << 20);  // straight to the file, after an overwrite far before it
    append(10);
    overwrite(expected.size() - 5, 5);  // still in the buffer
    append(20);
    overwrite(expected.size() - 30, 25);  // across the last write out
    EXPECT_EQ(file.size(), expected.size());
    file.commit();
    EXPECT_EQ(test::ReadBytes(target), expected);
    EXPECT_EQ(test::ListFolder(dir.path()), std::vector<std::string>{"out.bin"});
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

// An interrupt removes the temporary file of a write under way, and leaves a file already in
// place alone.
TEST(AtomicFile, AnInterruptRemovesOnlyTheTemporaryFileOfAWriteUnderWay) {
    test::TempDir dir;
    WriteFileAtomically(dir / "placed", "placed");
    {
        AtomicFile file(dir / "open");
        file.write("open");
        file.keepTemporary();  // only the interrupt removes it
        InterruptCleanup::RunForTest();
    }
    EXPECT_EQ(test::ListFolder(dir.path()), std::vector<std::string>{"placed"});
}

}  // namespace
}  // namespace mosaico
