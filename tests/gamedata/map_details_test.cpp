// What shows a map: its minimap against hostile headers, the TDF reader, and the pictures and
// descriptions of an archive's maps.
#include "gamedata/map_details.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include "gamedata/tdf.hpp"
#include "tests/support/fake_archive_library.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

using test::Bytes;
using test::MakeMinimap;
using test::MakeTile;
using test::MakeTntWithMinimap;
using test::MinimapPattern;

// The minimap of `map`; a whole map is also read piece by piece, which must give the same
// and never ask for bytes outside the entry.
std::optional<Minimap> Read(const Bytes& map, MapLayout layout = MapLayout::Whole) {
    auto minimap = ReadMinimap(map.data(), map.size(), layout);
    // Only the whole layout has a second reader that works by pieces; a packed map goes through
    // ReadMinimap alone.
    if (layout == MapLayout::Whole) {
        const auto pieces = ReadWholeMapMinimap(
            map.size(), [&](std::uint64_t offset, std::uint64_t length, std::uint8_t* to) {
                // The offset is compared first so that the subtraction cannot go below zero, and
                // nothing is added that could wrap 64 bits. In an entry of 100 bytes, a read of 8
                // at 96 is refused because 100 - 96 = 4 is less than 8.
                if (offset > map.size() || map.size() - offset < length) {
                    ADD_FAILURE() << "read of " << length << " bytes at " << offset
                                  << " in an entry of " << map.size();
                    // ADD_FAILURE does not stop the lambda, so returning here is what keeps copy_n
                    // inside the buffer.
                    return false;
                }
                std::copy_n(map.begin() + static_cast<std::ptrdiff_t>(offset), length, to);
                return true;
            });
        // Two empty results are equal too, so the readers must also agree on which maps they
        // refuse.
        EXPECT_EQ(pieces, minimap);
    }
    return minimap;
}

// The tiles are the same in every map built here, so tests that use it differ only in the minimap
// they pass.
Bytes TwoTileMap(const Bytes& minimap) {
    return MakeTntWithMinimap({MakeTile(1), MakeTile(2)}, minimap);
}

TEST(MinimapTest, PictureIsCutToWhatIsNotPadding) {
    struct Case {
        const char* what;
        std::uint32_t width, height, pictureWidth, pictureHeight;
        std::uint32_t shownWidth, shownHeight;  // 0 x 0: no picture
    };
    // Each row gives the stored size, then the part filled with picture, then the size expected
    // back. A 252 x 252 minimap with 126 filled rows must come back as 252 x 126. A side of 252 is
    // accepted and one of 253 is refused, even with no padding at all.
    const std::vector<Case> cases = {
        {"252 x 252, all of it picture", 252, 252, 252, 252, 252, 252},
        {"a wide map: trailing rows of padding", 252, 252, 252, 126, 252, 126},
        {"a tall map: trailing columns of padding", 252, 252, 126, 252, 126, 252},
        {"stored as 252 x 126", 252, 126, 252, 126, 252, 126},
        {"3 x 2", 3, 2, 3, 2, 3, 2},
        {"0 x 0", 0, 0, 0, 0, 0, 0},
        {"252 x 0", 252, 0, 0, 0, 0, 0},
        {"only padding", 252, 252, 0, 0, 0, 0},
        {"253 wide", 253, 4, 253, 4, 0, 0},
        {"253 high", 4, 253, 4, 253, 0, 0},
    };
    for (const Case& c : cases) {
        const auto minimap =
            Read(TwoTileMap(MakeMinimap(c.width, c.height, c.pictureWidth, c.pictureHeight)));
        // Testing the width is enough because the rows without a picture give both shown sides as
        // 0.
        if (c.shownWidth == 0) {
            EXPECT_FALSE(minimap) << c.what;
            continue;
        }
        ASSERT_TRUE(minimap) << c.what;
        EXPECT_EQ(minimap->width, c.shownWidth) << c.what;
        EXPECT_EQ(minimap->height, c.shownHeight) << c.what;
        // The pixel count must be right before the loop calls at() for every position.
        ASSERT_EQ(minimap->pixels.size(), std::size_t{c.shownWidth} * c.shownHeight) << c.what;
        // Checking each position catches a cut that keeps the stored row length. In the tall map,
        // row 1 starts at stored pixel 252, while the rows of the result are only 126 wide.
        for (std::uint32_t y = 0; y < minimap->height; ++y) {
            for (std::uint32_t x = 0; x < minimap->width; ++x)
                ASSERT_EQ(minimap->at(x, y), MinimapPattern(x, y))
                    << c.what << " " << x << "," << y;
        }
    }
}

TEST(MinimapTest, PaddingInsideThePictureStays) {
    Bytes minimap = MakeMinimap(252, 252, 10, 10);
    // The pixels follow 8 bytes of width and height, and rows are as long as the stored width, not
    // the picture's: 8 + 9 * 252 + 5 = 2281.
    minimap[8 + 9 * 252 + 5] = kMinimapPadding;  // (5, 9): in the picture's last row
    const auto read = Read(TwoTileMap(minimap));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, 10u);
    // One padding pixel does not make row 9 a padding row, so the height stays 10 and does not
    // drop to 9.
    EXPECT_EQ(read->height, 10u);
    EXPECT_EQ(read->at(5, 9), kMinimapPadding);
}

TEST(MinimapTest, HostileHeadersGiveNoPicture) {
    const Bytes good = TwoTileMap(MakeMinimap(16, 16, 16, 16));
    // The minimap is the last thing in the map: 8 bytes of sizes and 256 pixels. This is therefore
    // where its width lies, with the height 4 bytes later.
    const std::uint32_t at = static_cast<std::uint32_t>(good.size() - 8 - 16 * 16);
    // The unspoilt map has to give a picture, or the refusals below would prove nothing about the
    // spoilt fields.
    ASSERT_TRUE(Read(good));
    struct Case {
        const char* what;
        // Takes the map by reference because some cases change its length and not just a field.
        std::function<void(Bytes&)> spoil;
    };
    // Byte 40 is where the header keeps the minimap's offset. An offset of size - 4 leaves 4 of
    // the 8 bytes that width and height need, and pop_back removes just the last pixel.
    const std::vector<Case> cases = {
        {"another game's version", [](Bytes& b) { test::SetU32(b, 0, 0x1000); }},
        {"minimap offset at the end",
         [](Bytes& b) { test::SetU32(b, 40, std::uint32_t(b.size())); }},
        {"minimap offset past the end",
         [](Bytes& b) { test::SetU32(b, 40, std::uint32_t(b.size() + 100)); }},
        {"minimap offset 2^32 - 1", [](Bytes& b) { test::SetU32(b, 40, 0xFFFFFFFF); }},
        {"width and height cut off",
         [](Bytes& b) { test::SetU32(b, 40, std::uint32_t(b.size() - 4)); }},
        {"pixels run past the end", [](Bytes& b) { b.pop_back(); }},
        {"width 2^32 - 1", [at](Bytes& b) { test::SetU32(b, at, 0xFFFFFFFF); }},
        {"width x height wraps 32 bits",
         [at](Bytes& b) {
             // 0x10000 * 0x10000 is 2^32, which is 0 in 32 bits, so a size check in that width
             // would find that no pixels are needed and let the map through.
             test::SetU32(b, at, 0x10000);
             test::SetU32(b, at + 4, 0x10000);
         }},
        {"shorter than the header", [](Bytes& b) { b.resize(63); }},
        {"empty", [](Bytes& b) { b.clear(); }},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so damage does not add up from one case to the next.
        Bytes map = good;
        c.spoil(map);
        // With the whole layout, Read also runs the reader by pieces, so this line covers both and
        // checks that neither asks for bytes outside the entry.
        EXPECT_FALSE(Read(map, MapLayout::Whole)) << c.what;
        EXPECT_FALSE(Read(map, MapLayout::Packed)) << c.what;
    }
    // A cleared vector may still have a non-null data(), so the null pointer needs a call of its
    // own.
    EXPECT_FALSE(ReadMinimap(nullptr, 0, MapLayout::Packed));
}

TEST(TdfTest, GlobalHeaderAmongCommentsNestedSectionsAndOddCase) {
    // Holds several decoys for the same keys: a missionname in an earlier section, another nested
    // two levels down, one in a second global header, a SIZE inside a comment and a nested planet
    // that comes before the real one.
    const std::string ota =
        "// Two Rivers, written by hand\r\n"
        "[Schema]{missionname=Not this one;}\r\n"
        "[GLOBALHEADER]\r\n"
        "\t{\r\n"
        "\tMissionName=Two Rivers;   // the title\r\n"
        "\tmissiondescription=Rivers cross the map. Hold both fords!;\r\n"
        "\tNumPlayers= 2, 4 ;\r\n"
        "\t/* an old size: SIZE=1 x 1; */\r\n"
        "\tSIZE=10 x 12;\r\n"
        "\t[Schema 0]\r\n"
        "\t\t{\r\n"
        "\t\tType=Network 1;\r\n"
        "\t\tplanet=Moon;\r\n"
        "\t\t[specials]{[special0]{missionname=deeper;}}\r\n"
        "\t\t}\r\n"
        "\tPlanet=Green Planet\r\n"
        "\t}\r\n"
        "[globalheader]{missionname=A second one;}\r\n";
    const auto description = ReadMapDescription(ota);
    ASSERT_TRUE(description);
    // Only keys directly inside the first global header count, whatever their case. Blanks around
    // a value are dropped, so " 2, 4 " gives "2, 4", and Planet, which has no semicolon, ends at
    // its line break.
    EXPECT_EQ(*description, (MapDescription{"Two Rivers", "Rivers cross the map. Hold both fords!",
                                            "2, 4", "10 x 12", "Green Planet"}));
}

TEST(TdfTest, BrokenAndOddTexts) {
    struct Case {
        const char* what;
        std::string text;
        // No value means that the section was not found; an empty map means that it was found but
        // holds no usable key.
        std::optional<std::map<std::string, std::string>> keys;
    };
    using Keys = std::map<std::string, std::string>;
    // Keys come back in lower case, which is why A and a are the same key and the first value, 1,
    // is kept. A line with no name before its = is dropped, while a key with nothing after it is
    // kept with an empty value. A section still open at the end of the text keeps what was read so
    // far.
    const std::vector<Case> cases = {
        {"empty", "", std::nullopt},
        {"no such section", "[Other]{a=1;}", std::nullopt},
        {"only nested in another", "[Other]{[GlobalHeader]{a=1;}}", std::nullopt},
        {"a name without a body", "[GlobalHeader]", std::nullopt},
        {"empty section", "[ GlobalHeader ]{}", Keys{}},
        {"never closed", "[GlobalHeader]{a=1;b=two", Keys{{"a", "1"}, {"b", "two"}}},
        {"a key given twice keeps the first", "[GlobalHeader]{A=1;a=2;}", Keys{{"a", "1"}}},
        {"lines without = or ;", "[GlobalHeader]{junk\nb\n=x;c=3;}", Keys{{"c", "3"}}},
        {"a value ends at its line", "[GlobalHeader]{a=1\nb=2;}", Keys{{"a", "1"}, {"b", "2"}}},
        {"stray closing braces first", "}}[GlobalHeader]{a=1;}", Keys{{"a", "1"}}},
        {"comment to the end of the text", "[GlobalHeader]{a=1;// no end", Keys{{"a", "1"}}},
        {"block comment never closed", "[GlobalHeader]{a=1;/* b=2;}", Keys{{"a", "1"}}},
        {"empty value", "[GlobalHeader]{a=;}", Keys{{"a", ""}}},
    };
    // The section is asked for in lower case although the texts write GlobalHeader, so every match
    // here also depends on ignoring case.
    for (const Case& c : cases) EXPECT_EQ(ReadTdfSection(c.text, "globalheader"), c.keys) << c.what;
}

TEST(TdfTest, TextIsBounded) {
    // Ten bytes over the limit: the value must be cut to its first kMaxTdfValueBytes bytes, and
    // neither dropped nor returned whole.
    const std::string longValue(kMaxTdfValueBytes + 10, 'x');
    const auto keys = ReadTdfSection("[GlobalHeader]{a=" + longValue + ";}", "GlobalHeader");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->at("a"), longValue.substr(0, kMaxTdfValueBytes));

    // The blanks fill the whole limit, so the section starts at the first byte that is no longer
    // read and must not be found.
    const std::string far = std::string(kMaxTdfBytes, ' ') + "[GlobalHeader]{a=1;}";
    EXPECT_FALSE(ReadTdfSection(far, "GlobalHeader"));
}

TEST(TdfTest, DescriptionIsTurnedIntoUtf8) {
    const auto description = ReadMapDescription("[GlobalHeader]{missionname=Caf\xE9 \x80;}");
    ASSERT_TRUE(description);
    // The text is read as Windows-1252: 0xE9 becomes the two bytes C3 A9, and 0x80 becomes the
    // euro sign, E2 82 AC. In Latin-1, 0x80 would be a control character instead.
    EXPECT_EQ(description->title, "Caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(description->planet, "") << "a key the file lacks";
    // A text without the global header gives no description at all, not one with empty fields.
    EXPECT_FALSE(ReadMapDescription("[Other]{missionname=x;}"));
}

TEST(MapDetailsTest, EveryMapWithItsPictureAndDescription) {
    test::TempDir dir;
    const Bytes ota = {'[', 'G', 'l', 'o', 'b', 'a', 'l', 'H', 'e', 'a', 'd', 'e', 'r', ']',
                       '{', 'p', 'l', 'a', 'n', 'e', 't', '=', 'M', 'o', 'o', 'n', ';', '}'};
    const Bytes picture = TwoTileMap(MakeMinimap(252, 252, 30, 20));
    const auto path = dir / "maps.ufo";
    // A.tnt and a.OTA differ in case but belong together. Broken.tnt has 40 bytes, fewer than the
    // 64 of a map header, and readme.txt holds a valid description that no map may pick up.
    test::WriteFakeArchive(path, {
                                     {"maps", true, {}},
                                     {"maps\\A.tnt", false, picture},
                                     {"maps\\a.OTA", false, ota},
                                     {"maps\\NoOta.TNT", false, picture},
                                     {"maps\\Broken.tnt", false, Bytes(40, 1)},
                                     {"maps\\Broken.ota", false, ota},
                                     {"maps\\Unreadable.tnt", false, picture},
                                     {"maps\\EmptyOta.tnt", false, picture},
                                     {"maps\\EmptyOta.ota", false, {}},
                                     {"readme.txt", false, ota},
                                 });
    test::FakeArchiveLibrary library;
    library.unreadableEntries = {"maps\\unreadable.tnt"};
    const auto maps = ReadMapDetails(library, path.string(), MapLayout::Whole);
    const auto minimap = Read(picture);
    const MapDescription moon{"", "", "", "", "Moon"};
    // Every map is listed, in the archive's order, even when a part of it is missing. Picture and
    // description are read independently, so Broken.tnt keeps its planet. An empty .ota counts as
    // no description.
    EXPECT_EQ(maps, (std::vector<MapDetails>{
                        {"maps\\A.tnt", minimap, moon},
                        {"maps\\NoOta.TNT", minimap, std::nullopt},
                        {"maps\\Broken.tnt", std::nullopt, moon},
                        {"maps\\Unreadable.tnt", std::nullopt, std::nullopt},
                        {"maps\\EmptyOta.tnt", minimap, std::nullopt},
                    }));
    // The unreadable and broken entries above must not leave an archive or its contents open.
    EXPECT_EQ(library.openArchives(), 0);
    EXPECT_EQ(library.openContents(), 0);

    // An archive that does not exist gives an empty list and does not throw.
    EXPECT_TRUE(ReadMapDetails(library, (dir / "none.ufo").string(), MapLayout::Whole).empty());
    // The new extension is in lower case whatever the map's was, so finding a.OTA for A.tnt relies
    // on a lookup that ignores case.
    EXPECT_EQ(DescriptionNameOf("maps\\X.TNT"), "maps\\X.ota");
}

}  // namespace
}  // namespace mosaico
