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

TEST(RangeRead, EqualsTheSliceOfTheWholeFileForEveryMethodCipherAndBoundary) {
    const Bytes big = test::MixedContent(3 * 65536 + 100, 5);
    const Bytes one = test::MixedContent(65536, 6);  // exactly one chunk
    const std::size_t n = big.size();
    struct Range {
        std::uint64_t offset;
        std::size_t length;
    };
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
                    Bytes got(r.length + 1, 0xEE);
                    archive.readRange(bigAt, r.offset, r.length, got.data());
                    EXPECT_TRUE(std::equal(got.begin(), got.end() - 1,
                                           big.begin() + static_cast<std::ptrdiff_t>(r.offset)))
                        << r.offset << "+" << r.length;
                    EXPECT_EQ(got.back(), 0xEE) << "wrote past the range";
                }
                Bytes tail(100);
                archive.readRange(oneAt, 65436, 100, tail.data());
                EXPECT_TRUE(std::equal(tail.begin(), tail.end(), one.end() - 100));
                Bytes scratch(4);
                EXPECT_THROW(archive.readRange(bigAt, n - 1, 2, scratch.data()), Error);
                EXPECT_THROW(archive.readRange(bigAt, n + 1, 0, scratch.data()), Error);
            }
        }
    }
}

// A root folder of `count` files that all point at one file record.
Bytes SharedRecordArchive(std::uint32_t count) {
    const std::size_t names = 28 + 9 * std::size_t{count};
    const std::size_t record = names + 6 * std::size_t{count};
    Bytes bytes(record + 9 + 5000);
    SetU32(bytes, 0, 0x49504148);
    SetU32(bytes, 4, 0x10000);
    SetU32(bytes, 8, static_cast<std::uint32_t>(record + 9));
    SetU32(bytes, 16, 20);
    SetU32(bytes, 20, count);
    SetU32(bytes, 24, 28);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t name = names + 6 * std::size_t{i};
        SetU32(bytes, 28 + 9 * i, static_cast<std::uint32_t>(name));
        SetU32(bytes, 28 + 9 * i + 4, static_cast<std::uint32_t>(record));
        std::snprintf(reinterpret_cast<char*>(&bytes[name]), 6, "%05u", i);
    }
    SetU32(bytes, record, static_cast<std::uint32_t>(record + 9));
    SetU32(bytes, record + 4, 5000);  // stored, 5000 bytes
    return bytes;
}

std::string OpenError(const Bytes& bytes) {
    try {
        Archive::FromBytes(bytes, "bomb.hpi");
    } catch (const Error& error) {
        return error.what();
    }
    return "(opened)";
}

TEST(Budgets, EntriesThatShareOrOverlapTheirDataAreRefusedNamingTheEntry) {
    // 20,000 names for one record: staging each would cost 20,000 times its data.
    EXPECT_EQ(OpenError(SharedRecordArchive(20000)),
              "bomb.hpi: 00001: shares its data (offset 300037) with 00000");

    const Bytes clean = WriteArchiveToMemory(
        {{"a.tnt", {}, test::RandomBytes(3000, 1)}, {"b.tnt", {}, test::RandomBytes(3000, 2)}},
        WriteOptions{Method::Stored});
    Archive archive = Archive::FromBytes(clean);
    const std::uint32_t b = archive.entries()[1].dataOffset;
    // a's record moved 100 bytes into b's data... and b's record onto a's.
    Bytes overlapping = clean;
    for (std::size_t at = 0; at + 8 <= overlapping.size(); ++at) {
        if (GetU32(overlapping, at) == b && GetU32(overlapping, at + 4) == 3000) {
            SetU32(overlapping, at, b - 2900);  // b now starts 100 bytes into a's data
        }
    }
    EXPECT_NE(OpenError(overlapping).find("a.tnt: its data at offset"), std::string::npos)
        << OpenError(overlapping);
    EXPECT_NE(OpenError(overlapping).find("overlaps the data of b.tnt"), std::string::npos);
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
    EXPECT_LE(archive.readCalls(), 8u) << "for a directory of " << bytes.size() << " bytes";
}

}  // namespace
}  // namespace mosaico::hpi
