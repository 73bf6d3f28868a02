// Range reads against whole reads, and the budgets that keep small hostile archives cheap:
// shared or overlapping data, oversized files, directories read in few reads.
#include <gtest/gtest.h>

#include "hpi/reader.hpp"
#include "hpi/writer.hpp"
#include "tests/hpi/support.hpp"

namespace mosaico::hpi {
namespace {

using test::Bytes;
using test::GetU32;
using test::SetU32;

// Builds archives with the writer, opens them through Archive and compares what comes back with
// the bytes that went in. The range test goes through files on disk and needs Archive::Open to
// find the archive rewritten for that combination of options. The later tests patch finished
// archives, changing a 32-bit field or a stored name in place, because the odd layouts they need
// do not come from the writer's input. OpenError turns a refusal into text, so accepted and
// refused archives are compared the same way.
TEST(RangeRead, EqualsTheSliceOfTheWholeFileForEveryMethodCipherAndBoundary) {
    // Four chunks, the last of 100 bytes, so n is 196708 and ranges can end inside a short final
    // chunk.
    const Bytes big = test::MixedContent(3 * 65536 + 100, 5);
    const Bytes one = test::MixedContent(65536, 6);  // exactly one chunk
    const std::size_t n = big.size();
    struct Range {
        std::uint64_t offset;
        std::size_t length;
    };
    // Picked around the 65536-byte chunk boundaries: {65535, 2} takes one byte from either side,
    // {65530, 65548} ends at 131078 and so needs 6 bytes of chunk 0, the whole of chunk 1 and 6
    // bytes of chunk 2, and {n - 101, 101} starts on the last byte of chunk 2. {n, 0} is an empty
    // range at the very end, which is allowed.
    const Range ranges[] = {{0, 0},         {0, 1},         {0, n},
                            {1000, 1024},   {65535, 2},     {65536, 65536},
                            {65530, 65548}, {65536, 1},     {2 * 65536 - 1, 1},
                            {n - 1, 1},     {n - 101, 101}, {n, 0}};
    test::ScratchDir dir;
    for (Method method : {Method::Stored, Method::Lz77, Method::Zlib}) {
        for (std::uint32_t key : {0u, 0x5Au}) {
            for (bool chunkCipher : {false, true}) {
                WriteOptions options;
                options.method = method;
                options.headerKey = key;
                options.encipherChunks = chunkCipher;
                options.zlibLevel = 1;
                const auto path = dir / "range.hpi";
                WriteArchive(path, {{"big.tnt", {}, big}, {"one.sct", {}, one}}, options);
                const Archive archive = Archive::Open(path);
                const std::size_t bigAt = *archive.find("big.tnt");
                const std::size_t oneAt = *archive.find("one.sct");
                SCOPED_TRACE(::testing::Message()
                             << "method " << static_cast<int>(method) << " key " << key
                             << " chunk cipher " << chunkCipher);
                ASSERT_EQ(archive.read(bigAt), big);
                for (const Range& r : ranges) {
                    // One byte more than asked for, as a sentinel: it must still be 0xEE
                    // afterwards. It also keeps the buffer non-empty for ranges of length 0.
                    Bytes got(r.length + 1, 0xEE);
                    archive.readRange(bigAt, r.offset, r.length, got.data());
                    EXPECT_TRUE(std::equal(got.begin(), got.end() - 1,
                                           big.begin() + static_cast<std::ptrdiff_t>(r.offset)))
                        << r.offset << "+" << r.length;
                    EXPECT_EQ(got.back(), 0xEE) << "wrote past the range";
                }
                Bytes tail(100);
                // 65436 + 100 is 65536, so this range ends exactly where the file's single chunk
                // does, with no second chunk to go on to.
                archive.readRange(oneAt, 65436, 100, tail.data());
                EXPECT_TRUE(std::equal(tail.begin(), tail.end(), one.end() - 100));
                Bytes scratch(4);
                // The first range starts inside the file and ends one byte past it. The second
                // asks for nothing, but its start is already out of range, so a length of 0 does
                // not excuse a bad offset.
                EXPECT_THROW(archive.readRange(bigAt, n - 1, 2, scratch.data()), Error);
                EXPECT_THROW(archive.readRange(bigAt, n + 1, 0, scratch.data()), Error);
            }
        }
    }
}

// Returns the message of a refusal, or "(opened)". An exception of a type other than Error is not
// caught here and fails the test.
std::string OpenError(const Bytes& bytes) {
    try {
        Archive::FromBytes(bytes, "bomb.hpi");
    } catch (const Error& error) {
        return error.what();
    }
    return "(opened)";
}

// Entries that share or overlap their data are read as each says: what a total budget on
// the jobs, not the reader, keeps within bounds.
TEST(Budgets, EntriesThatShareOrOverlapTheirDataReadAsEachSays) {
    Archive shared = Archive::FromBytes(test::SharedRecordArchive(20000), "shared.hpi");
    ASSERT_EQ(shared.entries().size(), 20000u);
    // The first and last entries stand for the rest: at 5000 bytes an entry, reading 20000 of them
    // would produce 100,000,000 bytes.
    for (std::size_t i : {0u, 19999u}) EXPECT_EQ(shared.read(i), test::MixedContent(5000, 7));

    const Bytes a = test::RandomBytes(3000, 1), b = test::RandomBytes(3000, 2);
    const Bytes clean =
        WriteArchiveToMemory({{"a.tnt", {}, a}, {"b.tnt", {}, b}}, WriteOptions{Method::Stored});
    const std::uint32_t bAt = Archive::FromBytes(clean).entries()[1].dataOffset;
    // b's record moved to start 100 bytes into a's data.
    Bytes overlapping = clean;
    // Steps one byte at a time because the record need not be aligned; the bound keeps both 4-byte
    // fields inside the archive.
    for (std::size_t at = 0; at + 8 <= overlapping.size(); ++at) {
        // The data offset followed directly by the size 3000 identifies b's record. a's 3000 bytes
        // lie just before b's, so bAt - 2900 is 100 bytes into a.
        if (GetU32(overlapping, at) == bAt && GetU32(overlapping, at + 4) == 3000)
            SetU32(overlapping, at, bAt - 2900);
    }
    Archive archive = Archive::FromBytes(overlapping);
    // 2900 bytes from a, then the first 100 of b, which makes up the 3000 bytes b's record still
    // declares.
    Bytes expected(a.begin() + 100, a.end());
    expected.insert(expected.end(), b.begin(), b.begin() + 100);
    EXPECT_EQ(archive.read("a.tnt"), a);
    EXPECT_EQ(archive.read("b.tnt"), expected);
}

// Two entries of one folder that the game cannot tell apart (names equal ignoring letter
// case, or equal) are refused at open, naming both; the same names in two folders are not.
TEST(Budgets, NamesEqualIgnoringCaseInOneFolderAreRefusedNamingBoth) {
    const struct {
        const char* what;
        std::vector<std::string> names;
        std::string from, to;
        const char* message;
    } cases[] = {
        {"files",
         {"A.txt", "B.txt"},
         "B.txt",
         "a.txt",
         "bomb.hpi: A.txt and a.txt: two entries in one folder whose names differ only in "
         "letter case"},
        {"one name twice",
         {"A.txt", "B.txt"},
         "B.txt",
         "A.txt",
         "bomb.hpi: A.txt and A.txt: two entries of one name in one folder"},
        {"folders",
         {"D\\x.txt", "E\\y.txt"},
         "E",
         "d",
         "bomb.hpi: D and d: two entries in one folder whose names differ only in letter case"},
        {"one name in two folders", {"D\\x.txt", "E\\y.txt"}, "y.txt", "X.txt", "(opened)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PackSource> files;
        for (const auto& name : c.names) files.push_back({name, {}, test::ToBytes(name)});
        Bytes bytes = WriteArchiveToMemory(files, WriteOptions{Method::Stored});
        // The archive is written with distinct names and the clash is patched in afterwards. The
        // old and new names are equally long in each case, so no offset has to move.
        test::PatchStoredName(bytes, c.from, c.to);
        EXPECT_EQ(OpenError(bytes), c.message);
    }
}

TEST(Budgets, ADirectoryIsReadInAFewReadsWhateverItsHeaderSays) {
    std::vector<PackSource> files;
    for (int i = 0; i < 20000; ++i) files.push_back({"f" + std::to_string(i), {}, Bytes{}});
    Bytes bytes = WriteArchiveToMemory(files, WriteOptions{Method::Stored});
    SetU32(bytes, 8, 20);  // "directory end" says the directory is empty
    test::ScratchDir dir;
    test::WriteAll(dir / "many.hpi", bytes);
    const Archive archive = Archive::Open(dir / "many.hpi");
    EXPECT_EQ(archive.entries().size(), 20000u);
    // Taken after opening and listing, before file contents are read. One read per entry would
    // come to 20000.
    EXPECT_LE(archive.readCalls(), 8u) << "for a directory of " << bytes.size() << " bytes";
}

}  // namespace
}  // namespace mosaico::hpi
