// CRC list records, the file list format and pairing rule, and loading a list into TileIndex.
#include "tiles/crc_list.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/platform.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// Tests the 18-byte CRC record, the text file list that is paired with a CRC list, and the loading
// of CRC lists into a TileIndex with and without a filter. MakeList builds list bytes from CrcOf
// and EncodeCrcRecord; the loading tests write them into a TempDir and look up the same CrcOf
// values afterwards. RecordingObserver keeps the callbacks of a load so that phases, positions and
// event counts can be compared. The local ReadBytes and WriteBytes work on strings, which lets
// expected file contents stand as literals.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before a loader opens it.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Records what LoadTileIndex tells.
struct RecordingObserver : LoadObserver {
    std::vector<LoadPhase> phases;
    std::vector<std::int64_t> positions;
    // Stays at -1 until setProgressMaximum is called, which tells a missing call from a reported
    // maximum of 0.
    std::int64_t maximum = -1;
    int events = 0;
    void phase(LoadPhase phase) override { phases.push_back(phase); }
    void setProgressMaximum(std::int64_t m) override { maximum = m; }
    void setProgressPosition(std::int64_t p) override { positions.push_back(p); }
    void processPendingEvents() override { ++events; }
};

// The product does not overflow 64 bits for the indexes used here, so distinct indexes give
// distinct CRCs. They also stay far from small values such as 0, 12345 and 0xDEAD, which the tests
// use as CRCs that no list contains.
std::uint64_t CrcOf(int i) { return 0xA5A5A5A500000000ULL ^ (std::uint64_t(i) * 2654435761ULL); }

// A CRC list of `records` distinct records followed by `extra` stray bytes.
std::string MakeList(int records, int extra = 0) {
    std::string bytes;
    for (int i = 0; i < records; ++i) {
        // The three fields follow different patterns, so mixing them up shows in the lookups:
        // record 300 holds file index 300, tile index 44 and archive index 6.
        CrcRecord r =
            EncodeCrcRecord(TileRef{CrcOf(i), i, i % 256, static_cast<std::uint16_t>(i % 7)});
        bytes.append(reinterpret_cast<const char*>(r.data()), r.size());
    }
    bytes.append(static_cast<std::size_t>(extra), '\x55');
    return bytes;
}

TEST(CrcRecordTest, LayoutAndRoundTrip) {
    CrcRecord r = EncodeCrcRecord(TileRef{0x50DEEB834D9CEADCULL, 3, 17, 2});
    // The CRC takes eight bytes, the file index four, the tile index four and the archive index
    // two, each with its low byte first: 3, 17 and 2 appear as 03 00 00 00, 11 00 00 00 and 02 00.
    const CrcRecord expected = {0xdc, 0xea, 0x9c, 0x4d, 0x83, 0xeb, 0xde, 0x50, 0x03,
                                0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x02, 0x00};
    EXPECT_EQ(r, expected);

    // Values at the limits show that the two indexes keep their sign over 32 bits and that the
    // archive index uses all 16 bits without one.
    TileRef extreme{0xFFFFFFFFFFFFFFFFULL, -1, INT32_MIN, 65535};
    TileRef back = DecodeCrcRecord(EncodeCrcRecord(extreme).data());
    EXPECT_EQ(back.crc, extreme.crc);
    EXPECT_EQ(back.fileIndex, -1);
    EXPECT_EQ(back.tileIndex, INT32_MIN);
    EXPECT_EQ(back.archiveIndex, 65535);
}

TEST(FileListTest, PairedName) {
    // The last four characters are cut, whatever they are, and ".mcf" is added: "list.crc1" keeps
    // "list." and becomes "list..mcf", and a name of four characters or fewer loses everything.
    // The cut counts characters rather than bytes, so the last case loses seven bytes and keeps
    // its "x".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"crclist.crc", "crclist.mcf"},
        {"maps.crc", "maps.mcf"},
        {"MAPS.CRC", "MAPS.mcf"},
        {"list.crc1", "list..mcf"},
        {"abcd", ".mcf"},
        {"abc", ".mcf"},
        {"", ".mcf"},
        {"karten\xC3\xA4.crc", "karten\xC3\xA4.mcf"},
        // Four characters, six bytes: the whole name is replaced, no half character stays.
        {"x\xC3\x84\xC3\x96\xC3\x9C"
         "b",
         "x.mcf"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(PairedFileListName(in), out) << in;
}

TEST(FileListTest, SplitAtEveryKindOfLineEnd) {
    using Lines = std::vector<std::string>;
    // A line end closes a line instead of separating two, so "a\r\n" is one line and "\r\n" is one
    // empty line. CR LF counts as a single end, while a lone CR or LF is an end of its own:
    // "\r\r\n" is a CR followed by a CR LF and gives two empty lines.
    const std::vector<std::pair<std::string, Lines>> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc\r\n", {"a", "b", "c"}},
        {"\r\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {"a\n\r", {"a", ""}},  // LF then a lone CR: two line ends
        {"\r\r\n", {"", ""}},
        {"a\n\nb\r\rc", {"a", "", "b", "", "c"}},
        {"C:\\TA\\totala2.hpi\r\nD:\\x y.ufo", {"C:\\TA\\totala2.hpi", "D:\\x y.ufo"}},
    };
    for (const auto& [bytes, lines] : cases) EXPECT_EQ(SplitFileList(bytes), lines) << bytes;
}

TEST(FileListTest, WriteUsesCrLfAndReadsBack) {
    TempDir dir;
    const fs::path path = dir / "crclist.mcf";
    const std::vector<std::string> lines = {"/games/ta/totala2.hpi", "", "/maps/x y.ufo"};
    WriteFileList(path, lines);
    // The empty entry is written as a bare CR LF instead of being dropped, so the entries after it
    // keep their positions.
    EXPECT_EQ(ReadBytes(path), "/games/ta/totala2.hpi\r\n\r\n/maps/x y.ufo\r\n");
    EXPECT_EQ(ReadFileList(path), lines);

    // An empty list must give a file of zero bytes, since even one line end would read back as an
    // empty entry.
    WriteFileList(path, {});
    EXPECT_EQ(ReadBytes(path), "");
    EXPECT_TRUE(ReadFileList(path).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file is left beside the list";
}

TEST(FileListTest, PathWithLineBreakIsRefusedAndOldListKept) {
    TempDir dir;
    const fs::path path = dir / "crclist.mcf";
    WriteFileList(path, {"a.hpi"});
    // Either character inside a path would split it into two entries on reading, so the write has
    // to fail.
    for (const char* bad : {"b\n.hpi", "b\r.hpi"}) {
        try {
            WriteFileList(path, {"a.hpi", bad});
            ADD_FAILURE() << "accepted a line break";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ReadBytes(path), "a.hpi\r\n");
}

TEST(FileListTest, UnreadableListIsAnErrorNamingIt) {
    TempDir dir;
    fs::create_directories(dir / "folder.mcf");
    std::vector<fs::path> paths = {dir / "gone.mcf", dir / "folder.mcf"};
    if (!platform::kWindows) {
        // Neither a FIFO (no writer: reading would wait for ever) nor an endless device is read.
        ASSERT_EQ(test::MakeFifo(dir / "fifo.mcf"), 0);
        // The device is also reached through a link with an ordinary list name, so the refusal
        // must depend on what the link points to.
        fs::create_symlink("/dev/zero", dir / "zero.mcf");
        paths.insert(paths.end(), {dir / "fifo.mcf", dir / "zero.mcf", fs::path("/dev/zero")});
    }
    for (const fs::path& path : paths) {
        try {
            ReadFileList(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
    }
}

TEST(LoadTileIndexTest, ProgressAndEntries) {
    struct Case {
        int records, extra;
        std::int64_t maximum;
        std::vector<std::int64_t> positions;  // after the initial 0
        int chains;
    };
    // The maximum is the file size divided by 18000, one step per 1000 records of 18 bytes: 999
    // records are 17982 bytes and give 0, while 2001 records and 5 stray bytes are 36023 bytes and
    // give 2. Trailing bytes that do not fill a record add no entry.
    const std::vector<Case> cases = {
        // Chains: the table is sized from the file, one chain per record, and never grows.
        {0, 0, 0, {}, 11},          {0, 17, 0, {}, 11},    {2, 1, 0, {}, 11},  // 37 bytes
        {111, 0, 0, {}, 197},       {999, 0, 0, {}, 1237}, {1000, 0, 1, {1}, 1237},
        {2001, 5, 2, {1, 2}, 2477},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.records) + " records + " + std::to_string(c.extra));
        const fs::path path = dir / "list.crc";
        WriteBytes(path, MakeList(c.records, c.extra));
        auto index = std::make_unique<TileIndex>(20);
        index->insert(TileRef{0xDEAD, 0, 0, 0});  // the old index is replaced, not extended
        RecordingObserver progress;
        LoadTileIndex(path, index, progress);
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(index->bucketCount(), c.chains);
        EXPECT_EQ(index->table().entryCount, c.records);
        EXPECT_EQ(index->lookup(0xDEAD), nullptr);
        EXPECT_EQ(progress.maximum, c.maximum);
        std::vector<std::int64_t> positions = {0};
        positions.insert(positions.end(), c.positions.begin(), c.positions.end());
        EXPECT_EQ(progress.positions, positions);
        // Pending events are processed once per 1000 records, along with the position; the initial
        // position 0 comes without such a call.
        EXPECT_EQ(progress.events, static_cast<int>(c.positions.size()));
        EXPECT_EQ(progress.phases, (std::vector<LoadPhase>{LoadPhase::Loading, LoadPhase::Done}));
        for (int i = 0; i < c.records; ++i) {
            const TileRef* ref = index->lookup(CrcOf(i));
            ASSERT_NE(ref, nullptr) << i;
            EXPECT_EQ(ref->fileIndex, i);
            EXPECT_EQ(ref->tileIndex, i % 256);
            EXPECT_EQ(ref->archiveIndex, i % 7);
        }
    }
}

TEST(LoadTileIndexTest, ListLargerThanTheReadBuffer) {
    // 70001 records and a stray byte cross the loader's read buffer.
    TempDir dir;
    const fs::path path = dir / "big.crc";
    const int records = 70001;
    WriteBytes(path, MakeList(records, 1));
    // The pointer starts out null here, so the loader has to create the index itself.
    std::unique_ptr<TileIndex> index;
    RecordingObserver progress;
    LoadTileIndex(path, index, progress);
    EXPECT_EQ(index->table().entryCount, records);
    // The file holds 70001 * 18 + 1 = 1260019 bytes, which gives 70 whole steps, matching the 70
    // event calls below.
    EXPECT_EQ(progress.maximum, (records * 18 + 1) / 18000);
    EXPECT_EQ(progress.events, 70);
    for (int i = 0; i < records; ++i) {
        const TileRef* ref = index->lookup(CrcOf(i));
        ASSERT_NE(ref, nullptr) << i;
        ASSERT_EQ(ref->fileIndex, i);
    }
}

TEST(LoadTileIndexTest, AFilteredLoadKeepsOnlyTheWantedRecordsAndAnswersTheSame) {
    TempDir dir;
    const fs::path path = dir / "list.crc";
    // Long enough to be read in several pieces, with wanted records on both sides of their
    // boundaries (every 65536 records).
    const int records = 140000;
    WriteBytes(path, MakeList(records, 3));
    std::unique_ptr<TileIndex> whole;
    RecordingObserver wholeProgress;
    LoadTileIndex(path, whole, wholeProgress);

    // Records 65535 and 65536 lie on either side of the first piece boundary, and 139999 is the
    // last record of the file. Record 17 is requested twice, and the values 0 and 12345 match no
    // record.
    std::vector<std::uint64_t> wanted = {CrcOf(0),     CrcOf(139999), CrcOf(17), CrcOf(17),
                                         CrcOf(65535), CrcOf(65536),  0,         12345};
    for (int i = 1000; i < 1100; ++i) wanted.push_back(CrcOf(i));
    auto index = std::make_unique<TileIndex>(20);
    index->insert(TileRef{0xDEAD, 0, 0, 0});
    RecordingObserver progress;
    LoadTileIndexFor(path, wanted, index, progress);
    // Five distinct records from the first group and the hundred from 1000 to 1099 make 105; the
    // repeated request and the two unmatched values add nothing.
    EXPECT_EQ(index->table().entryCount, 105);
    EXPECT_EQ(index->lookup(0xDEAD), nullptr);
    for (std::uint64_t crc : wanted) {
        const TileRef* got = index->lookup(crc);
        const TileRef* expected = whole->lookup(crc);
        // Both indexes must agree on whether the CRC exists. The assertion ends the test on a
        // mismatch, so `expected` is not null wherever `got` is not.
        ASSERT_EQ(got == nullptr, expected == nullptr) << crc;
        if (got != nullptr) {
            EXPECT_EQ(got->fileIndex, expected->fileIndex);
            EXPECT_EQ(got->tileIndex, expected->tileIndex);
            EXPECT_EQ(got->archiveIndex, expected->archiveIndex);
        }
    }
    // Record 18 is in the file but was not requested, so finding it would mean that the filter had
    // let it through.
    EXPECT_EQ(index->lookup(CrcOf(18)), nullptr);
    // Progress follows the reading of the file and not the number of records kept, so both loads
    // must report the same positions.
    EXPECT_EQ(progress.positions, wholeProgress.positions);
    EXPECT_EQ(progress.phases, wholeProgress.phases);

    // Nothing wanted, or no list: an empty index either way.
    LoadTileIndexFor(path, {}, index, progress);
    EXPECT_EQ(index->table().entryCount, 0);
    EXPECT_THROW(LoadTileIndexFor(dir / "missing.crc", wanted, index, progress), Error);
    EXPECT_EQ(index->table().entryCount, 0);
}

TEST(LoadTileIndexTest, UnreadableListNamesFileAndLeavesEmptyIndex) {
    TempDir dir;
    fs::create_directories(dir / "folder.crc");
    std::vector<fs::path> paths = {dir / "missing.crc", dir / "folder.crc"};
    if (!platform::kWindows) {
        ASSERT_EQ(test::MakeFifo(dir / "fifo.crc"), 0);
        paths.insert(paths.end(), {dir / "fifo.crc", fs::path("/dev/zero")});
    }
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.string());
        auto index = std::make_unique<TileIndex>(20);
        // The earlier entry shows whether a failed load really discards the old contents.
        index->insert(TileRef{1, 0, 0, 0});
        RecordingObserver progress;
        try {
            LoadTileIndex(path, index, progress);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
        ASSERT_NE(index, nullptr);
        // Eleven chains is also the size that a load of an empty file gives in ProgressAndEntries,
        // so a failure must leave the same state as an empty list.
        EXPECT_EQ(index->bucketCount(), 11);
        EXPECT_EQ(index->table().entryCount, 0);
        // A load may fail before it reports any phase, but once it has reported one, the last must
        // be Done, so that an observer is not left in the loading state.
        if (!progress.phases.empty()) {
            EXPECT_EQ(progress.phases.back(), LoadPhase::Done);
        }
    }
}

}  // namespace
}  // namespace mosaico
