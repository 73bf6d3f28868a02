// PackMap and UnpackMap: the packed map's bytes, raw tiles, the option, degenerate maps,
// missing and truncated records, and the fetch order.
#include "packing/map_transform.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "crclist/builder.hpp"
#include "gamedata/minimap.hpp"
#include "tests/packing/observer.hpp"
#include "tests/support/fake_archive_library.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tiles/crc64.hpp"

namespace mosaico {
namespace {

using test::Append;
using test::AppendU64;
using test::Bytes;
using test::MakeTile;

std::uint64_t Crc(const Bytes& tile) {
    Crc64Init();
    return Crc64(tile.data(), tile.data() + tile.size());
}

Bytes Slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
}

class MapTransformTest : public ::testing::Test {
  protected:
    Bytes Pack(const Bytes& map, const TileIndex* index) {
        PackJob job{index, observer};
        PackMap(map.data(), map.size(), dir / "staged", job);
        uniqueCount = job.uniqueCount;
        return test::ReadBytes(dir / "staged");
    }
    Bytes Unpack(const Bytes& packed, const TileIndex* index,
                 const std::vector<std::string>& archives, ArchiveLibrary& archiveLibrary) {
        UnpackJob job{index, archives, cache, archiveLibrary, observer};
        job.missingCount = missingCount;
        UnpackMap(packed.data(), packed.size(), dir / "rebuilt", job);
        missingCount = job.missingCount;
        return test::ReadBytes(dir / "rebuilt");
    }

    test::TempDir dir;
    test::RecordingObserver observer;
    test::FakeArchiveLibrary library;
    TileFetchCache cache;
    std::int32_t uniqueCount = 0;
    std::int32_t missingCount = 0;
    Bytes t0 = MakeTile(10), t1 = MakeTile(11), t2 = MakeTile(12), zero = test::MakeZeroCrcTile();
};

TEST_F(MapTransformTest, PackedMapHoldsHeadRecordsAndTailByteForByte) {
    TileIndex index(11);
    index.insert({Crc(t0), 0, 0, 0});
    index.insert({Crc(t1), 0, 1, 0});
    const Bytes map = test::MakeTnt({t0, t1, t2, zero, t1});
    const std::size_t T = 64 + 40;

    Bytes expected =
        Slice(map, 0, T + 1024);  // header, map data and tile 0, which is never replaced
    AppendU64(expected, Crc(t1));
    AppendU64(expected, 0);
    Append(expected, t2);
    AppendU64(expected, 0);  // CRC 0 is always raw
    Append(expected, zero);
    AppendU64(expected, Crc(t1));
    Append(expected, Slice(map, T + 5 * 1024, map.size()));

    const Bytes packed = Pack(map, &index);
    EXPECT_EQ(packed, expected);
    // T + 1024 + 8 (C - 1) + 1024 R + (S - T - 1024 C)
    EXPECT_EQ(packed.size(), T + 1024 + 8 * 4 + 1024 * 2 + (map.size() - T - 1024 * 5));
    EXPECT_EQ(uniqueCount, 2);
    EXPECT_EQ(observer.unique, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(observer.tiles, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(observer.maximums, (std::vector<std::int64_t>{5}));
    EXPECT_EQ(observer.positions, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(observer.events, 4);
}

TEST_F(MapTransformTest, PackedMapShowsTheSameMinimap) {
    TileIndex index(11);
    index.insert({Crc(t1), 0, 1, 0});
    const Bytes minimap = test::MakeMinimap(252, 252, 252, 126);
    struct Case {
        const char* what;
        Bytes map;
    };
    const std::vector<Case> cases = {
        {"known, raw and CRC-0 tiles", test::MakeTntWithMinimap({t0, t1, t2, zero, t1}, minimap)},
        {"one tile: no records", test::MakeTntWithMinimap({t0}, minimap)},
        {"no tiles: kept as it was", test::MakeTntWithMinimap({}, minimap)},
    };
    for (const Case& c : cases) {
        const auto plain = ReadMinimap(c.map.data(), c.map.size(), MapLayout::Whole);
        ASSERT_TRUE(plain) << c.what;
        EXPECT_EQ(plain->height, 126u) << c.what;
        const Bytes packed = Pack(c.map, &index);
        EXPECT_EQ(ReadMinimap(packed.data(), packed.size(), MapLayout::Packed), plain) << c.what;
    }
    // A packed map whose minimap offset lies in its original tile area has none.
    Bytes map = test::MakeTntWithMinimap({t0, t1, t2}, minimap);
    test::SetU32(map, 40, 64 + 40 + 1024);
    const Bytes packed = Pack(map, &index);
    EXPECT_FALSE(ReadMinimap(packed.data(), packed.size(), MapLayout::Packed));
}

TEST_F(MapTransformTest, OptionOffReplacesEveryTileButThoseOfCrcZero) {
    observer.keepUnique = [] { return false; };
    const Bytes packed = Pack(test::MakeTnt({t0, t1, t2, zero}), nullptr);
    const std::size_t head = 64 + 40 + 1024;
    EXPECT_EQ(test::GetU64(packed, head), Crc(t1));
    EXPECT_EQ(test::GetU64(packed, head + 8), Crc(t2));
    EXPECT_EQ(test::GetU64(packed, head + 16), 0u);
    EXPECT_EQ(observer.unique, (std::vector<std::int32_t>{1}));
}

TEST_F(MapTransformTest, OptionIsReadAnewForEveryTile) {
    int calls = 0;
    observer.keepUnique = [&calls] { return ++calls == 1; };  // on for tile 1, off afterwards
    const Bytes packed = Pack(test::MakeTnt({t0, t1, t2}), nullptr);
    const std::size_t head = 64 + 40 + 1024;
    EXPECT_EQ(test::GetU64(packed, head), 0u);  // tile 1 raw
    EXPECT_EQ(test::GetU64(packed, head + 8 + 1024), Crc(t2));
    EXPECT_EQ(calls, 2);
}

TEST_F(MapTransformTest, WithNoIndexEveryTileIsRawAndTheMapGrowsByEightPerTile) {
    const Bytes map = test::MakeTnt({t0, t1, t2, t1});
    EXPECT_EQ(Pack(map, nullptr).size(), map.size() + 8 * 3);
    EXPECT_EQ(uniqueCount, 3);
}

TEST_F(MapTransformTest, OneTileMapIsCopiedWholeAndTwoTilesGiveOneRecord) {
    const Bytes one = test::MakeTnt({t0});
    EXPECT_EQ(Pack(one, nullptr), one);
    observer.keepUnique = [] { return false; };
    const Bytes two = test::MakeTnt({t0, t1});
    EXPECT_EQ(Pack(two, nullptr).size(), two.size() - 1024 + 8);
}

// Maps whose header does not place tiles inside them pass through both transforms as they are.
TEST_F(MapTransformTest, DegenerateMapsPassThroughBothTransformsUnchanged) {
    struct Case {
        const char* what;
        Bytes map;
    };
    Bytes negative = test::MakeTnt({t0, t1});
    test::SetU32(negative, 24, 0xFFFFFFFFu);
    Bytes headPastEnd = test::MakeTnt({t0, t1});
    test::SetU32(headPastEnd, 20, static_cast<std::uint32_t>(headPastEnd.size() - 1000));
    Bytes hugeOffset = test::MakeTnt({t0});
    test::SetU32(hugeOffset, 20, 0xFFFFFC00u);
    const Case cases[] = {
        {"empty", {}},
        {"shorter than its header", Bytes(63, 7)},
        {"no tiles", test::MakeTnt({})},
        {"negative tile count", negative},
        {"tile 0 past the end", headPastEnd},
        {"tile offset near 4 GiB", hugeOffset},
    };
    TileIndex index(11);
    index.insert({Crc(t0), 0, 0, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Pack(c.map, &index), c.map);
        EXPECT_EQ(Unpack(c.map, &index, {}, library), c.map);
    }
    EXPECT_EQ(missingCount, 0);
}

// Nothing marks a packed map, so extraction reads a map whose tiles run past its end as
// packed. When its bytes would read as tile records, packing refuses it (extraction would
// rebuild another map, or miss tiles for ever); otherwise both keep it as it is.
TEST_F(MapTransformTest, MapWithTilesPastItsEndIsRefusedWhenItWouldReadAsPacked) {
    TileIndex index(11);
    index.insert({Crc(t1), 0, 0, 0});
    Bytes damaged = test::MakeTnt({t0, t1, t2}, 40, 0);
    test::SetU32(damaged, 24, 4);  // one tile more than the entry holds
    try {
        Pack(damaged, &index);
        ADD_FAILURE() << "a damaged map was packed";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("damaged"), std::string::npos) << error.what();
    }

    Bytes kept = test::MakeTnt({t0}, 40, 0);  // no room after tile 0 for a record
    test::SetU32(kept, 24, 2);
    EXPECT_EQ(Pack(kept, &index), kept);
    EXPECT_EQ(Unpack(kept, &index, {}, library), kept);
    EXPECT_EQ(missingCount, 0);
}

// Tile numbers are 16-bit: a map claiming more tiles is refused by both transforms, cheaply
// (the small entry claiming two billion tiles allocates nothing); 65536 tiles still pack.
TEST_F(MapTransformTest, MapsOfMoreThan65536TilesAreRefused) {
    for (std::uint32_t claimed : {65537u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(claimed);
        Bytes bomb = test::MakeTnt({t0, t1}, 40, 0);
        test::SetU32(bomb, 24, claimed);
        for (bool packing : {true, false}) {
            try {
                packing ? Pack(bomb, nullptr) : Unpack(bomb, nullptr, {}, library);
                ADD_FAILURE() << "accepted by " << (packing ? "PackMap" : "UnpackMap");
            } catch (const Error& error) {
                EXPECT_NE(std::string(error.what()).find(std::to_string(claimed) + " tiles"),
                          std::string::npos)
                    << error.what();
            }
        }
    }
    TileIndex index(11);
    index.insert({Crc(t1), 0, 0, 0});
    const Bytes largest = test::MakeTnt(std::vector<Bytes>(65536, t1), 40, 0);
    EXPECT_EQ(Pack(largest, &index).size(), 64 + 40 + 1024 + 8 * 65535u);
}

class UnpackTest : public MapTransformTest {
  protected:
    void SetUp() override {
        // The user's own archives: a game archive with a map and a section.
        game = (dir / "game.hpi").string();
        other = (dir / "other.hpi").string();
        test::WriteFakeArchive(game, {{"maps", true, {}},
                                      {"maps\\a.tnt", false, test::MakeTnt({t0, t1, t2})},
                                      {"s\\b.sct", false, test::MakeSct({g1, g2}, 100)}});
        test::WriteFakeArchive(other, {{"c.tnt", false, test::MakeTnt({g3})}});
        workspace.programDir = dir.path();
        test::FakeArchiveLibrary builderLibrary;
        BuildObserver quiet;
        BuildCrcList({game, other}, workspace, builderLibrary, quiet);
    }

    std::string game, other;
    Workspace workspace;
    Bytes g1 = MakeTile(21), g2 = MakeTile(22), g3 = MakeTile(23), own = MakeTile(99);
};

TEST_F(UnpackTest, RoundTripRebuildsTheMapToTheByte) {
    const Bytes map = test::MakeTnt({own, g3, g1, t2, own, zero, g2, t0, g3}, 40, 333);
    const Bytes packed = Pack(map, workspace.tileIndex.get());
    ASSERT_LT(packed.size(), map.size());
    test::CountingArchiveLibrary counting(library);
    EXPECT_EQ(Unpack(packed, workspace.tileIndex.get(), workspace.archiveList, counting), map);
    EXPECT_EQ(missingCount, 0);
    // Sorted by archive and file: game's map, game's section, then other's map, each opened
    // once and read once (each is one piece).
    std::vector<std::string> opened;
    for (const auto& line : counting.log) {
        if (line.rfind("HPIOpen ", 0) == 0) opened.push_back(line);
        if (line.rfind("HPIReadFileRange ", 0) == 0)
            opened.push_back(line.substr(0, line.find(' ', 17)));
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"HPIOpen " + game, "HPIReadFileRange maps\\a.tnt",
                                                "HPIReadFileRange s\\b.sct", "HPIOpen " + other,
                                                "HPIReadFileRange c.tnt"}));
    EXPECT_EQ(observer.tiles.back(), 7);  // n counts the 8 slots in sorted order
}

TEST_F(UnpackTest, AnIndexOfTheCollectedFingerprintsGivesTheSameJobs) {
    const Bytes map = test::MakeTnt({own, g3, g1, t2, own, zero, g2, t0, g3}, 40, 333);
    auto collected = [](const Bytes& content, JobKind kind) {
        std::vector<std::uint64_t> crcs;
        CollectMapCrcs(content.data(), content.size(), kind, crcs);
        return crcs;
    };
    auto indexOf = [&](const std::vector<std::uint64_t>& crcs) {
        auto index = std::make_unique<TileIndex>(11);
        for (std::uint64_t crc : crcs) {
            if (const TileRef* ref = workspace.tileIndex->lookup(crc)) index->insert(*ref);
        }
        return index;
    };
    const std::vector<std::uint64_t> packCrcs = collected(map, JobKind::Compress);
    EXPECT_EQ(packCrcs.size(), 8u);  // tiles 1..8; tile 0 is never looked up
    const Bytes packed = Pack(map, workspace.tileIndex.get());
    EXPECT_EQ(Pack(map, indexOf(packCrcs).get()), packed);

    // Extraction looks up exactly the records packing wrote: g3, g1, t2, g2, t0, g3.
    const std::vector<std::uint64_t> unpackCrcs = collected(packed, JobKind::Extract);
    EXPECT_EQ(unpackCrcs,
              (std::vector<std::uint64_t>{Crc(g3), Crc(g1), Crc(t2), Crc(g2), Crc(t0), Crc(g3)}));
    EXPECT_EQ(Unpack(packed, indexOf(unpackCrcs).get(), workspace.archiveList, library), map);
    EXPECT_EQ(missingCount, 0);
    // A map either transform keeps as it is asks for nothing.
    EXPECT_TRUE(collected(Bytes(30, 1), JobKind::Compress).empty());
    EXPECT_TRUE(collected(Bytes(30, 1), JobKind::Extract).empty());
}

TEST_F(UnpackTest, AllRawMapRebuildsWithoutAnyFetch) {
    const Bytes map = test::MakeTnt({own, MakeTile(98), MakeTile(97)});
    const Bytes packed = Pack(map, nullptr);
    observer.unique.clear();
    test::CountingArchiveLibrary counting(library);
    EXPECT_EQ(Unpack(packed, workspace.tileIndex.get(), workspace.archiveList, counting), map);
    EXPECT_EQ(counting.calls.total(), 0);
    EXPECT_TRUE(observer.unique.empty());
    EXPECT_TRUE(observer.missing.empty());
}

TEST_F(UnpackTest, MissingTilesAreCountedAcrossMapsAndFilledWithZeros) {
    observer.keepUnique = [] { return false; };
    const Bytes map = test::MakeTnt({own, MakeTile(98), g1, MakeTile(97)});
    const Bytes packed = Pack(map, nullptr);
    Bytes rebuilt = Unpack(packed, workspace.tileIndex.get(), workspace.archiveList, library);
    EXPECT_EQ(missingCount, 2);
    EXPECT_EQ(rebuilt.size(), map.size());
    EXPECT_EQ(Slice(rebuilt, 104 + 2048, 104 + 3072), g1);
    EXPECT_EQ(Slice(rebuilt, 104 + 1024, 104 + 2048), Bytes(1024, 0));
    // The second map carries the count on.
    observer.missing.clear();
    Unpack(packed, nullptr, workspace.archiveList, library);
    EXPECT_EQ(missingCount, 5);
    EXPECT_EQ(observer.missing, (std::vector<std::int32_t>{3, 4, 5}));
}

TEST_F(UnpackTest, RecordsRunningPastTheEndLeaveTheMapUnchangedWithoutReadingOutside) {
    const Bytes map = test::MakeTnt({own, g1, MakeTile(98), g2}, 40, 0);
    const Bytes packed = Pack(map, workspace.tileIndex.get());
    const std::size_t head = 64 + 40 + 1024;
    // Cut inside the first record, inside the raw tile, after the raw tile's marker, and
    // inside the last record.
    for (std::size_t keep : {head + 5, head + 8 + 8 + 500, head + 8 + 3, head + 8 + 1032 + 7}) {
        SCOPED_TRACE(keep);
        // A copy of exactly that size, so that a read past it is caught.
        Bytes cut = Slice(packed, 0, keep);
        missingCount = 0;
        test::CountingArchiveLibrary counting(library);
        EXPECT_EQ(Unpack(cut, workspace.tileIndex.get(), workspace.archiveList, counting), cut);
        EXPECT_EQ(missingCount, 0);
        EXPECT_EQ(counting.calls.total(), 0);  // nothing is fetched for it
    }
}

TEST_F(UnpackTest, AMapOfOneTileHasNoRecords) {
    const Bytes map = test::MakeTnt({own}, 40, 99);
    EXPECT_EQ(Unpack(map, workspace.tileIndex.get(), workspace.archiveList, library), map);
}

TEST(CompareTileSlotsTest, OrdersByArchiveAsSigned16BitThenByFile) {
    auto slot = [](std::int16_t archive, std::int32_t file) {
        return TileSlot{1, archive, 0, file};
    };
    struct Case {
        TileSlot a, b;
        int sign;
    };
    const Case cases[] = {
        {slot(-1, 5), slot(-1, 9), 0},  // raw and missing slots are all equal
        {slot(-1, 0), slot(0, 0), -1},  // ... and come before archive 0
        {slot(0, 9), slot(1, 0), -1},   // archive first
        {slot(2, 3), slot(2, 1), 1},    // then the file's position
        {slot(2, 4), slot(2, 4), 0},
        {slot(static_cast<std::int16_t>(40000), 0), slot(-1, 0), -1},  // 40000 reads as negative
        {slot(3, INT32_MAX), slot(3, INT32_MIN), 1},  // no overflow for far-apart files
    };
    for (const auto& c : cases) {
        const std::int32_t r = CompareTileSlots(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.archiveIndex << "/" << c.a.fileIndex << " vs "
                                             << c.b.archiveIndex << "/" << c.b.fileIndex;
    }
}

}  // namespace
}  // namespace mosaico
