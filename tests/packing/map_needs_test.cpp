// What a packed map needs: the note's order, the archives a list lacks, a map's counts.
#include "packing/map_needs.hpp"

#include <gtest/gtest.h>

#include "packing/map_transform.hpp"
#include "tests/support/game_files.hpp"
#include "tiles/crc64.hpp"

namespace mosaico {
namespace {

TEST(MapNeedsTest, NeedsAreBaseNamesMostTilesFirst) {
    const std::vector<std::string> list = {"/nowhere/a/totala1.hpi", "C:\\TA\\ccmaps.ccx",
                                           "/nowhere/b/Zeta.ufo", "/nowhere/alpha.ufo"};
    // Archive 1 gave no tile; 2 and 3 gave as many, so their names decide; a count past the
    // list names no archive.
    const auto needs = NeedsOf({5, 0, 7, 7, 9}, list);
    ASSERT_EQ(needs.size(), 3u);
    EXPECT_EQ(needs[0], (hpi::NoteArchive{"Zeta.ufo", 0, 7}));
    EXPECT_EQ(needs[1], (hpi::NoteArchive{"alpha.ufo", 0, 7}));
    EXPECT_EQ(needs[2], (hpi::NoteArchive{"totala1.hpi", 0, 5}));
    EXPECT_TRUE(NeedsOf({}, list).empty());
}

TEST(MapNeedsTest, LackingArchivesMatchBaseNamesIgnoringCase) {
    const std::vector<std::string> list = {"/games/TA/TOTALA2.HPI", "D:\\Maps\\Café Pack.ufo",
                                           "/games/TA/ccmaps.ccx"};
    struct Case {
        std::vector<std::string> needed;
        std::vector<std::string> lacking;
    };
    const Case cases[] = {
        {{"totala2.hpi", "ccmaps.ccx"}, {}},
        {{"CAFÉ PACK.UFO"}, {}},  // letters of the code page fold too
        {{"ccmiss.ccx", "totala2.hpi"}, {"ccmiss.ccx"}},
        {{"ccmiss.ccx", "CCMISS.ccx", "other.ufo"}, {"ccmiss.ccx", "other.ufo"}},  // each once
        {{"TA"}, {"TA"}},  // a folder of the list is no archive of it
    };
    for (const Case& c : cases) {
        std::vector<hpi::NoteArchive> needs;
        for (const auto& name : c.needed) needs.push_back({name, 1, 1});
        EXPECT_EQ(LackingArchives(needs, list), c.lacking) << c.needed.front();
    }
    EXPECT_EQ(LackingArchives({{"x.hpi", 1, 1}}, {}), std::vector<std::string>{"x.hpi"});
}

TEST(MapNeedsTest, AMapIsCountedRecordByRecord) {
    // tiles 1, 2 raw, 3 known, 4 unknown: a packed map made against an index of tile 3 only.
    TileIndex index(4);
    const auto tiles = test::Tiles(10, 5);
    const std::uint64_t known = Crc64(tiles[3].data(), tiles[3].data() + kTileSize);
    const std::uint64_t unknown = Crc64(tiles[4].data(), tiles[4].data() + kTileSize);
    index.insert({known, 0, 3, 0});
    test::Bytes packed = test::MakeTnt({tiles[0]}, 40, 0);
    for (int raw : {1, 2}) {
        test::AppendU64(packed, 0);
        test::Append(packed, tiles[static_cast<std::size_t>(raw)]);
    }
    test::AppendU64(packed, known);
    test::AppendU64(packed, unknown);
    test::SetU32(packed, 24, 5);  // tileCount
    test::Append(packed, test::Bytes(30, 'f'));

    struct Case {
        const char* what;
        const test::Bytes& map;
        std::size_t archives;
        MapReport expected;
    };
    const test::Bytes whole = test::MakeTnt(tiles);
    const Case cases[] = {
        {"packed", packed, 1, {"m.tnt", 5, 2, 3, true, 1, 1}},
        {"packed, its record's archive not in the list", packed, 0, {"m.tnt", 5, 2, 3, true, 0, 2}},
        {"whole", whole, 1, {"m.tnt", 5, 0, 5, false, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MapReport got = InspectMap("m.tnt", c.map.data(), c.map.size(), &index, c.archives);
        EXPECT_EQ(got.tiles, c.expected.tiles);
        EXPECT_EQ(got.fingerprints, c.expected.fingerprints);
        EXPECT_EQ(got.raw, c.expected.raw);
        EXPECT_EQ(got.packed, c.expected.packed);
        EXPECT_EQ(got.known, c.expected.known);
        EXPECT_EQ(got.missing, c.expected.missing);
    }
}

}  // namespace
}  // namespace mosaico
