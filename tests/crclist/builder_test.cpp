// The CRC list builder: records, their order, first occurrence, counts, append, failures.
#include "crclist/builder.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "packing/map_transform.hpp"
#include "tests/support/fake_archive_library.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tiles/crc64.hpp"
#include "tiles/crc_list.hpp"

namespace mosaico {
namespace {

using test::Bytes;
using test::FakeEntry;
using test::MakeTile;

// Tiles and new tiles of one archive, as archiveScanned tells them.
using Counts = std::pair<std::int64_t, std::int64_t>;

class RecordingReport : public BuildObserver {
  public:
    void phase(BuildPhase phase) override { phases.push_back(phase); }
    void entryOpened(std::string_view name) override { details.emplace_back(name); }
    void archiveScanned(std::size_t index, std::int64_t tiles, std::int64_t newTiles) override {
        if (lines.size() <= index) lines.resize(index + 1);
        lines[index] = {tiles, newTiles};
    }
    void entryUnreadable(std::string_view, std::string_view entry, std::string_view) override {
        unreadable.emplace_back(entry);
    }
    void setProgressMaximum(std::int64_t m) override { maximum = m; }
    void setProgressPosition(std::int64_t p) override { position = p; }
    void processPendingEvents() override { ++events; }

    std::vector<BuildPhase> phases;
    std::vector<std::string> details, unreadable;
    std::vector<Counts> lines;
    std::int64_t maximum = -1, position = -1;
    int events = 0;
};

std::uint64_t Crc(const Bytes& tile) {
    Crc64Init();
    return Crc64(tile.data(), tile.data() + tile.size());
}

std::vector<TileRef> ReadRecords(const std::filesystem::path& path) {
    auto bytes = test::ReadBytes(path);
    std::vector<TileRef> refs;
    for (std::size_t p = 0; p + kCrcRecordSize <= bytes.size(); p += kCrcRecordSize) {
        refs.push_back(DecodeCrcRecord(bytes.data() + p));
    }
    return refs;
}

// crc, fileIndex, tileIndex, archiveIndex of a record, for readable comparisons.
struct Rec {
    std::uint64_t crc;
    std::int32_t file, tile;
    std::uint16_t archive;
    bool operator==(const Rec&) const = default;
};
std::vector<Rec> Recs(const std::vector<TileRef>& refs) {
    std::vector<Rec> out;
    for (const auto& r : refs) out.push_back({r.crc, r.fileIndex, r.tileIndex, r.archiveIndex});
    return out;
}
void PrintTo(const Rec& r, std::ostream* os) {
    *os << "{" << std::hex << r.crc << std::dec << " f" << r.file << " t" << r.tile << " a"
        << r.archive << "}";
}

class BuilderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        workspace.programDir = dir.path();
        a = (dir / "a.hpi").string();
        b = (dir / "b.ufo").string();
        // Position 0 is a folder, so the first map sits at position 1.
        test::WriteFakeArchive(a, {
                                      {"maps", true, {}},
                                      {"maps\\One.tnt", false, test::MakeTnt({t1, t2, t1, t3})},
                                      {"readme.txt", false, {'h', 'i'}},
                                      {"maps\\rock.SCT", false, test::MakeSct({t3, t4})},
                                  });
        test::WriteFakeArchive(b, {
                                      {"Two.TNT", false, test::MakeTnt({t2, t5, zero})},
                                      {"two.tnt.bak", false, test::MakeTnt({MakeTile(99)})},
                                  });
    }

    test::TempDir dir;
    Workspace workspace;
    test::FakeArchiveLibrary library;
    RecordingReport report;
    std::string a, b;
    Bytes t1 = MakeTile(1), t2 = MakeTile(2), t3 = MakeTile(3), t4 = MakeTile(4), t5 = MakeTile(5);
    Bytes zero = test::MakeZeroCrcTile();
};

TEST_F(BuilderTest, FullBuildRecordsFirstOccurrenceInListEnumerationAndTileOrder) {
    ASSERT_EQ(Crc(zero), 0u);
    BuildCrcList({a, b}, workspace, library, report);

    std::vector<Rec> expected = {
        {Crc(t1), 1, 0, 0}, {Crc(t2), 1, 1, 0},
        {Crc(t3), 1, 3, 0}, {Crc(t4), 3, 1, 0},  // t3 in the section is known already
        {Crc(t5), 0, 1, 1}, {0, 0, 2, 1},        // a tile of CRC 0 is recorded like any other
    };
    EXPECT_EQ(Recs(ReadRecords(dir / "crclist.crc")), expected);
    EXPECT_EQ(ReadFileList(dir / "crclist.mcf"), (std::vector<std::string>{a, b}));
    EXPECT_EQ(workspace.archiveList, (std::vector<std::string>{a, b}));
    ASSERT_NE(workspace.tileIndex, nullptr);
    EXPECT_EQ(workspace.tileIndex->bucketCount(), 23);
    for (const auto& rec : expected) {
        const TileRef* ref = workspace.tileIndex->lookup(rec.crc);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ((Rec{ref->crc, ref->fileIndex, ref->tileIndex, ref->archiveIndex}), rec);
    }

    // A tile twice in one file counts twice in the number and once in "Uniqe".
    EXPECT_EQ(report.lines, (std::vector<Counts>{{6, 4}, {3, 2}}));
    EXPECT_EQ(report.phases,
              (std::vector<BuildPhase>{BuildPhase::Starting, BuildPhase::CountingFiles,
                                       BuildPhase::SearchingForTiles}));
    // Every file entry is named, whatever its kind; folders are not.
    EXPECT_EQ(report.details,
              (std::vector<std::string>{"maps\\One.tnt", "readme.txt", "maps\\rock.SCT", "Two.TNT",
                                        "two.tnt.bak"}));
    EXPECT_EQ(report.maximum, 3);
    EXPECT_EQ(report.position, 3);
    EXPECT_EQ(report.events, 4 + 2 + 3);  // once per tile
    EXPECT_EQ(library.openArchives(), 0);
    EXPECT_EQ(library.openContents(), 0);
}

// The scan reads one file ahead of the one it counts the tiles of; the name shown is always
// the one being counted: each map named once it is read, and still named while the next
// one is read. Entries that are no maps are named in their place among them.
TEST_F(BuilderTest, TheNameShownIsTheFileWhoseTilesAreBeingCounted) {
    test::WriteFakeArchive(a, {{"a.tnt", false, test::MakeTnt({t1, t2})},
                               {"notes.txt", false, {1}},
                               {"b.tnt", false, test::MakeTnt({t3})},
                               {"c.sct", false, test::MakeSct({t4})},
                               {"d.tnt", false, test::MakeTnt({t5})},
                               {"end.txt", false, {2}}});
    test::CountingArchiveLibrary counting{library};
    struct Shown : BuildObserver {
        explicit Shown(std::vector<std::string>& to) : log(to) {}
        void entryOpened(std::string_view name) override {
            log.push_back("shown " + std::string(name));
        }
        std::vector<std::string>& log;
    } shown{counting.log};
    BuildCrcList({a}, workspace, counting, shown);
    std::vector<std::string> sequence;
    for (const std::string& line : counting.log) {
        if (line.rfind("shown ", 0) == 0 || line.rfind("HPIOpenFile ", 0) == 0)
            sequence.push_back(line);
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{
                            "HPIOpenFile a.tnt", "shown a.tnt", "HPIOpenFile b.tnt",
                            "shown notes.txt", "shown b.tnt", "HPIOpenFile c.sct", "shown c.sct",
                            "HPIOpenFile d.tnt", "shown d.tnt", "shown end.txt"}));
}

// Large maps are fingerprinted on several threads while the next file is read; the records
// must come out exactly as a one-tile-at-a-time scan makes them.
TEST_F(BuilderTest, LargeMapsGiveTheSameRecordsAsTileByTile) {
    std::vector<Bytes> big, second;
    for (std::uint32_t i = 0; i < 1500; ++i) big.push_back(MakeTile(1000 + i % 1100));
    for (std::uint32_t i = 0; i < 700; ++i) second.push_back(MakeTile(1900 + i));
    test::WriteFakeArchive(a, {{"big.tnt", false, test::MakeTnt(big)},
                               {"notes.txt", false, {1}},
                               {"second.tnt", false, test::MakeTnt(second)},
                               {"last.sct", false, test::MakeSct({big[5], MakeTile(7777)})}});
    BuildCrcList({a}, workspace, library, report);
    std::vector<Rec> expected;
    for (std::int32_t i = 0; i < 1100; ++i)
        expected.push_back({Crc(big[static_cast<std::size_t>(i)]), 0, i, 0});
    for (std::int32_t i = 200; i < 700; ++i)
        expected.push_back({Crc(second[static_cast<std::size_t>(i)]), 2, i, 0});
    expected.push_back({Crc(MakeTile(7777)), 3, 1, 0});
    EXPECT_EQ(Recs(ReadRecords(dir / "crclist.crc")), expected);
    EXPECT_EQ(report.lines, (std::vector<Counts>{{1500 + 700 + 2, 1100 + 500 + 1}}));
    EXPECT_EQ(report.events, 1500 + 700 + 2);
    EXPECT_EQ(library.openContents(), 0);
}

TEST_F(BuilderTest, ArchiveThatCannotBeOpenedGetsZeroCountsAndStaysListed) {
    const std::string gone = (dir / "gone.hpi").string();
    BuildCrcList({gone, b}, workspace, library, report);
    EXPECT_EQ(report.lines, (std::vector<Counts>{{0, 0}, {3, 3}}));
    EXPECT_EQ(ReadFileList(dir / "crclist.mcf"), (std::vector<std::string>{gone, b}));
    EXPECT_EQ(report.maximum, 1);
    for (const auto& r : ReadRecords(dir / "crclist.crc")) EXPECT_EQ(r.archiveIndex, 1);
}

TEST_F(BuilderTest, HeadersThatDoNotFitTheirEntryNeverReadOutsideIt) {
    Bytes shortMap(40, 1);              // shorter than its header
    Bytes noTiles = test::MakeTnt({});  // tileCount 0
    Bytes negative = test::MakeTnt({t1});
    test::SetU32(negative, 24, 0xFFFFFFFDu);  // tileCount -3
    Bytes pastEnd = test::MakeTnt({t1, t2}, 40, 0);
    test::SetU32(pastEnd, 24, 5);  // claims 5 tiles, holds 2
    Bytes farOffset = test::MakeSct({t3});
    test::SetU32(farOffset, 12, 0xFFFFFF00u);  // tiles far beyond the end
    test::WriteFakeArchive(a, {{"s.tnt", false, shortMap},
                               {"n.tnt", false, noTiles},
                               {"m.tnt", false, negative},
                               {"p.tnt", false, pastEnd},
                               {"f.sct", false, farOffset}});
    BuildCrcList({a}, workspace, library, report);
    // The stored counts are summed as they are (0 - 3 + 5 + 1); only tiles inside are read.
    EXPECT_EQ(report.lines, (std::vector<Counts>{{3, 2}}));
    EXPECT_EQ(Recs(ReadRecords(dir / "crclist.crc")),
              (std::vector<Rec>{{Crc(t1), 3, 0, 0}, {Crc(t2), 3, 1, 0}}));
    EXPECT_EQ(report.position, 5);  // each file still moves the bar
}

TEST_F(BuilderTest, UnreadableEntryIsReportedAndTheBuildGoesOn) {
    library.unreadableEntries = {"maps\\one.tnt"};
    BuildCrcList({a}, workspace, library, report);
    EXPECT_EQ(report.unreadable, (std::vector<std::string>{"maps\\One.tnt"}));
    EXPECT_EQ(report.lines, (std::vector<Counts>{{2, 2}}));
    EXPECT_EQ(report.position, 2);
}

// Tile numbers are 16-bit: a file claiming more tiles than that is reported and left out.
TEST_F(BuilderTest, FilesClaimingMoreThan65536TilesAreReportedAndLeftOut) {
    Bytes map = test::MakeTnt({t1, t2}, 40, 0);
    test::SetU32(map, 24, 65537);
    Bytes section = test::MakeSct({t3});
    test::SetU32(section, 8, 4000000);
    Bytes largest = test::MakeTnt({t3}, 40, 0);
    test::SetU32(largest, 24, 65536);  // allowed: its one tile inside is read
    test::WriteFakeArchive(
        a, {{"big.tnt", false, map}, {"big.sct", false, section}, {"ok.tnt", false, largest}});
    BuildCrcList({a}, workspace, library, report);
    EXPECT_EQ(report.unreadable, (std::vector<std::string>{"big.tnt", "big.sct"}));
    EXPECT_EQ(report.lines, (std::vector<Counts>{{65536, 1}}));
    EXPECT_EQ(Recs(ReadRecords(dir / "crclist.crc")), (std::vector<Rec>{{Crc(t3), 2, 0, 0}}));
}

TEST_F(BuilderTest, EmptyFullBuildWritesEmptyFilesAndIndex) {
    BuildCrcList({}, workspace, library, report);
    EXPECT_TRUE(test::ReadBytes(dir / "crclist.crc").empty());
    EXPECT_TRUE(test::ReadBytes(dir / "crclist.mcf").empty());
    ASSERT_NE(workspace.tileIndex, nullptr);
    EXPECT_EQ(workspace.tileIndex->table().entryCount, 0);
    EXPECT_EQ(report.maximum, 0);
}

TEST_F(BuilderTest, AppendScansOnlyNewArchivesAndKnownTilesWin) {
    BuildCrcList({a}, workspace, library, report);
    const auto before = test::ReadBytes(dir / "crclist.crc");
    RecordingReport appendReport;
    AppendCrcList({b, a}, "crclist.crc", workspace, library, appendReport);

    auto records = Recs(ReadRecords(dir / "crclist.crc"));
    ASSERT_EQ(records.size(), 4u + 2u);
    EXPECT_EQ(std::vector<Rec>(records.begin() + 4, records.end()),
              (std::vector<Rec>{{Crc(t5), 0, 1, 1}, {0, 0, 2, 1}}));
    auto after = test::ReadBytes(dir / "crclist.crc");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));  // old records untouched
    // The archive listed again gets a new index, and every one of its tiles is known.
    EXPECT_EQ(ReadFileList(dir / "crclist.mcf"), (std::vector<std::string>{a, b, a}));
    EXPECT_EQ(appendReport.lines, (std::vector<Counts>{{3, 2}, {6, 0}}));
    EXPECT_EQ(appendReport.phases,
              (std::vector<BuildPhase>{BuildPhase::CountingFiles, BuildPhase::SearchingForTiles}));
    EXPECT_EQ(appendReport.maximum, 3);  // only the new archives are counted
    EXPECT_EQ(workspace.archiveList.size(), 3u);
    ASSERT_NE(workspace.tileIndex->lookup(Crc(t5)), nullptr);
    EXPECT_EQ(workspace.tileIndex->lookup(Crc(t5))->archiveIndex, 1);
    EXPECT_EQ(workspace.tileIndex->lookup(Crc(t1))->archiveIndex, 0);
}

TEST_F(BuilderTest, AppendToAnotherListUsesItsPairedFileListAndCreatesIt) {
    workspace.archiveList = {a};
    AppendCrcList({b}, "maps.crc", workspace, library, report);
    EXPECT_EQ(ReadFileList(dir / "maps.mcf"), (std::vector<std::string>{a, b}));
    EXPECT_EQ(Recs(ReadRecords(dir / "maps.crc")),
              (std::vector<Rec>{{Crc(t2), 0, 0, 1}, {Crc(t5), 0, 1, 1}, {0, 0, 2, 1}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "crclist.crc"));
}

TEST_F(BuilderTest, AppendAfterATrailingPieceKeepsTheNewRecordsWhole) {
    // A list cut short inside a record (a crash during an earlier append): the piece is
    // ignored when the list is loaded, so the new records must start at a record boundary.
    workspace.archiveList = {a};
    test::WriteBytes(dir / "crclist.crc", Bytes(kCrcRecordSize + 5, 0xAB));
    AppendCrcList({b}, "crclist.crc", workspace, library, report);
    auto records = Recs(ReadRecords(dir / "crclist.crc"));
    ASSERT_EQ(records.size(), 1u + 3u);
    EXPECT_EQ(std::vector<Rec>(records.begin() + 1, records.end()),
              (std::vector<Rec>{{Crc(t2), 0, 0, 1}, {Crc(t5), 0, 1, 1}, {0, 0, 2, 1}}));
    EXPECT_EQ(std::filesystem::file_size(dir / "crclist.crc"), 4 * kCrcRecordSize);
}

TEST_F(BuilderTest, AppendWithNoLinesRewritesTheFileListUnchanged) {
    BuildCrcList({a, b}, workspace, library, report);
    const auto crc = test::ReadBytes(dir / "crclist.crc");
    const auto mcf = test::ReadBytes(dir / "crclist.mcf");
    RecordingReport appendReport;
    AppendCrcList({}, "crclist.crc", workspace, library, appendReport);
    EXPECT_EQ(test::ReadBytes(dir / "crclist.crc"), crc);
    EXPECT_EQ(test::ReadBytes(dir / "crclist.mcf"), mcf);
    EXPECT_EQ(appendReport.maximum, 0);
}

TEST_F(BuilderTest, MoreArchivesThanAnIndexCanNameAreRefusedBeforeAnythingIsWritten) {
    std::vector<std::string> many(kMaxArchives + 1, (dir / "none.hpi").string());
    EXPECT_THROW(BuildCrcList(many, workspace, library, report), Error);
    EXPECT_FALSE(std::filesystem::exists(dir / "crclist.mcf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "crclist.crc"));

    workspace.archiveList.assign(kMaxArchives - 1, (dir / "none.hpi").string());
    EXPECT_THROW(AppendCrcList({a, b}, "crclist.crc", workspace, library, report), Error);
    EXPECT_EQ(workspace.archiveList.size(), kMaxArchives - 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "crclist.crc"));
}

// The last archive a list may name still serves its tiles: its index is not the one that
// stands for "unknown" when an extraction sorts its tiles.
TEST_F(BuilderTest, TheLastArchiveAListMayNameServesItsTiles) {
    std::vector<std::string> archives(kMaxArchives - 1, (dir / "none.hpi").string());
    archives.push_back(b);
    BuildCrcList(archives, workspace, library, report);
    const TileRef* ref = LookupTile(workspace.tileIndex.get(), Crc(t5));
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->archiveIndex, kMaxArchives - 1);

    const Bytes map = test::MakeTnt({t1, t5});
    RepackObserver quiet;
    PackJob pack{workspace.tileIndex.get(), quiet};
    PackMap(map.data(), map.size(), dir / "packed", pack);
    const Bytes packed = test::ReadBytes(dir / "packed");
    ASSERT_LT(packed.size(), map.size());
    TileFetchCache cache;
    UnpackJob unpack{workspace.tileIndex.get(), workspace.archiveList, cache, library, quiet};
    UnpackMap(packed.data(), packed.size(), dir / "rebuilt", unpack);
    ResetTileFetchCache(cache, library);
    EXPECT_EQ(unpack.missingCount, 0);
    EXPECT_EQ(test::ReadBytes(dir / "rebuilt"), map);
}

TEST_F(BuilderTest, AFailedWriteLeavesTheListsAndTheWorkspaceAsTheyWere) {
    BuildCrcList({a}, workspace, library, report);
    const auto crc = test::ReadBytes(dir / "crclist.crc");
    const TileIndex* index = workspace.tileIndex.get();

    // A folder where the file list should go makes its rename fail.
    std::filesystem::remove(dir / "crclist.mcf");
    std::filesystem::create_directory(dir / "crclist.mcf");
    EXPECT_THROW(BuildCrcList({b}, workspace, library, report), Error);
    EXPECT_EQ(test::ReadBytes(dir / "crclist.crc"), crc);
    EXPECT_EQ(workspace.archiveList, (std::vector<std::string>{a}));
    EXPECT_EQ(workspace.tileIndex.get(), index);

    EXPECT_THROW(AppendCrcList({b}, "crclist.crc", workspace, library, report), Error);
    EXPECT_EQ(test::ReadBytes(dir / "crclist.crc"), crc);  // the appended records are cut off
    EXPECT_EQ(workspace.archiveList, (std::vector<std::string>{a}));
    EXPECT_EQ(workspace.tileIndex->lookup(Crc(t5)), nullptr);
}

TEST_F(BuilderTest, ACrcListThatCannotTakeItsPlaceLeavesTheOldFileListToo) {
    BuildCrcList({a}, workspace, library, report);
    const auto mcf = test::ReadBytes(dir / "crclist.mcf");
    // A folder holding a file where the CRC list should go makes its rename fail, after the
    // file list has been written.
    std::filesystem::remove(dir / "crclist.crc");
    std::filesystem::create_directory(dir / "crclist.crc");
    test::WriteBytes(dir / "crclist.crc" / "keep", {1});
    EXPECT_THROW(BuildCrcList({b}, workspace, library, report), Error);
    EXPECT_EQ(test::ReadBytes(dir / "crclist.mcf"), mcf);
    EXPECT_EQ(workspace.archiveList, (std::vector<std::string>{a}));

    // With no file list before, none is left behind.
    std::filesystem::remove(dir / "crclist.mcf");
    EXPECT_THROW(BuildCrcList({b}, workspace, library, report), Error);
    EXPECT_FALSE(std::filesystem::exists(dir / "crclist.mcf"));
}

}  // namespace
}  // namespace mosaico

namespace mosaico {
namespace {

// Archives of the real library, read on several threads at once: the records and every
// report are those of a one-thread build.
TEST(BuilderThreadsTest, RecordsAndReportsAreTheSameForOneThreadAndMany) {
    test::TempDir dir;
    auto library = CreateHpiArchiveLibrary();
    ASSERT_TRUE(library->concurrentReads());
    std::vector<std::string> archives;
    std::uint32_t seed = 1;
    for (int a = 0; a < 7; ++a) {
        std::vector<FakeEntry> entries;
        for (int m = 0; m < 9; ++m) {
            // Tiles drawn from a shared pool, so later files and archives meet earlier tiles;
            // one large map per archive is fingerprinted in pieces.
            std::vector<Bytes> tiles;
            const int count = m == 4 ? 700 : 5 + m * 3;
            for (int t = 0; t < count; ++t)
                tiles.push_back(MakeTile((seed = seed * 1103515245 + 12345) % 900));
            const std::string name = "maps\\m" + std::to_string(m) + (m % 3 == 2 ? ".sct" : ".tnt");
            entries.push_back(
                {name, false, m % 3 == 2 ? test::MakeSct(tiles) : test::MakeTnt(tiles)});
            entries.push_back({"maps\\m" + std::to_string(m) + ".ota", false, {'x'}});
        }
        entries.push_back({"maps\\broken.tnt", false, {1, 2, 3}});
        const auto path = dir / ("a" + std::to_string(a) + ".hpi");
        test::WriteArchive(*library, path, entries, a % 2 == 0 ? Method::Zlib : Method::Lz77);
        archives.push_back(path.string());
    }
    archives.push_back((dir / "missing.hpi").string());

    auto build = [&](unsigned threads, RecordingReport& report) {
        const auto folder = dir / ("out" + std::to_string(threads));
        std::filesystem::create_directories(folder);
        Workspace workspace;
        workspace.programDir = folder;
        BuildCrcList(archives, workspace, *library, report, kDefaultCrcList, threads);
        return test::ReadBytes(folder / "crclist.crc");
    };
    RecordingReport one, many;
    const Bytes serial = build(1, one);
    const Bytes parallel = build(0, many);
    EXPECT_GT(serial.size(), 300 * kCrcRecordSize);
    EXPECT_EQ(parallel, serial);
    EXPECT_EQ(many.details, one.details);
    EXPECT_EQ(many.lines, one.lines);
    EXPECT_EQ(many.position, one.position);
    EXPECT_EQ(many.events, one.events);

    // Appending: the tiles the index already holds are sorted out the same way.
    const std::vector<std::string> first(archives.begin(), archives.begin() + 3);
    const std::vector<std::string> rest(archives.begin() + 3, archives.end());
    auto append = [&](unsigned threads, RecordingReport& report) {
        const auto folder = dir / ("append" + std::to_string(threads));
        std::filesystem::create_directories(folder);
        Workspace workspace;
        workspace.programDir = folder;
        BuildCrcList(first, workspace, *library, report, kDefaultCrcList, threads);
        AppendCrcList(rest, kDefaultCrcList, workspace, *library, report, threads);
        EXPECT_EQ(workspace.tileIndex->table().entryCount * kCrcRecordSize, serial.size());
        return test::ReadBytes(folder / "crclist.crc");
    };
    RecordingReport appendOne, appendMany;
    EXPECT_EQ(append(1, appendOne), serial);
    EXPECT_EQ(append(0, appendMany), serial);
    EXPECT_EQ(appendMany.lines, appendOne.lines);
    EXPECT_EQ(appendMany.events, appendOne.events);
}

}  // namespace
}  // namespace mosaico
