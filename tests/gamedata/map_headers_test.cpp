// Map and section names, header fields, and where tiles lie against hostile headers.
#include "gamedata/map_headers.hpp"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace mosaico {
namespace {

// Writes the lowest byte first: 0x01020304 is stored as 04 03 02 01. The caller must leave room
// for four bytes from `at`.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An entry of `size` bytes whose header of `kind` holds offset and count.
std::vector<std::uint8_t> Entry(GameFileKind kind, std::size_t size, std::uint32_t offset,
                                std::int32_t count) {
    std::vector<std::uint8_t> bytes(size, 0xEE);
    bool map = kind == GameFileKind::Map;
    // The two fields end at byte 28 in a map and at byte 16 in a section. A shorter entry keeps
    // only its filler, as writing them would run past the vector.
    if (size >= (map ? 28u : 16u)) {
        Put32(bytes, map ? 20 : 12, offset);
        // The cast keeps the bits of a negative count, so -1 is stored as four bytes of FF.
        Put32(bytes, map ? 24 : 8, static_cast<std::uint32_t>(count));
    }
    return bytes;
}

TEST(MapHeadersTest, KindOfName) {
    // Only the end of the name decides, in any case, and the dot is required: ".tnt" alone is a
    // map, while "tnt" and "x.tnt.bak" are nothing.
    const std::vector<std::pair<std::string, GameFileKind>> cases = {
        {"maps\\Coast To Coast.TNT", GameFileKind::Map},
        {"maps/x.tnt", GameFileKind::Map},
        {".tnt", GameFileKind::Map},
        {"features\\rocks.ScT", GameFileKind::Section},
        {"a.SCT", GameFileKind::Section},
        {"x.tnt.bak", GameFileKind::None},
        {"x.tntx", GameFileKind::None},
        {"xtnt", GameFileKind::None},
        {"tnt", GameFileKind::None},
        {"", GameFileKind::None},
        {"x.ota", GameFileKind::None},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(KindOfName(name), kind) << name;
    EXPECT_TRUE(IsMapName("A.Tnt"));
    EXPECT_FALSE(IsMapName("a.sct"));
}

TEST(MapHeadersTest, FieldPositions) {
    TntHeader tnt;
    // Each byte holds its own position, so a value shows where it was read from: 0x17161514 can
    // only be bytes 20 to 23, lowest first.
    for (int i = 0; i < 64; ++i) tnt.bytes[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(tnt.tileOffset(), 0x17161514u);
    EXPECT_EQ(tnt.tileCount(), 0x1B1A1918);
    EXPECT_EQ(tnt.version(), 0x03020100u);
    EXPECT_EQ(tnt.minimapOffset(), 0x2B2A2928u);
    SctHeader sct;
    // A section has the count at 8 and the offset at 12, the reverse of the order in a map, where
    // the offset comes first.
    for (int i = 0; i < 28; ++i) sct.bytes[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(sct.tileCount(), 0x0B0A0908);
    EXPECT_EQ(sct.tileOffset(), 0x0F0E0D0Cu);
    std::memset(sct.bytes + 8, 0xFF, 4);
    EXPECT_EQ(sct.tileCount(), -1) << "tileCount is signed";
    std::memset(tnt.bytes + 20, 0xFF, 4);
    EXPECT_EQ(tnt.tileOffset(), 0xFFFFFFFFu) << "tileOffset is unsigned";
}

TEST(MapHeadersTest, LocateTiles) {
    const auto Map = GameFileKind::Map;
    const auto Sct = GameFileKind::Section;
    struct Case {
        const char* name;
        GameFileKind kind;
        std::size_t size;
        std::uint32_t offset;
        std::int32_t count;
        bool inside;
    };
    // A tile takes 1024 bytes, so two tiles at 64 end at 2112, exactly the size of the first
    // entry. In the last case 0xFFFFFC00 + 4 * 1024 would wrap to 3072 in 32 bits and seem to fit
    // in 4096.
    const std::vector<Case> cases = {
        {"map, exact fit", Map, 64 + 2048, 64, 2, true},
        {"map, one byte short", Map, 64 + 2047, 64, 2, false},
        {"map, tiles over the header", Map, 1024, 0, 1, true},
        {"map, no tiles", Map, 4096, 64, 0, false},
        {"map, negative count", Map, 4096, 64, -1, false},
        {"map, most negative count", Map, 4096, 64, INT_MIN, false},
        {"map, huge count", Map, 4096, 64, INT_MAX, false},
        {"map, huge offset", Map, 4096, 0xFFFFFFFF, 1, false},
        {"map, huge offset and count", Map, 4096, 0xFFFFFFFF, INT_MAX, false},
        // 1024 x count wraps to 1024 in 32 bits: only 64-bit arithmetic sees it is too many.
        {"map, count wrapping 32 bits", Map, 4096, 64, (1 << 22) + 1, false},
        {"map, offset at the end", Map, 4096, 4096, 1, false},
        {"section, exact fit", Sct, 28 + 1024 * 3, 28, 3, true},
        {"section, one tile too many", Sct, 28 + 1024 * 3, 28, 4, false},
        {"section, offset wraps 32 bits", Sct, 4096, 0xFFFFFC00, 4, false},
    };
    for (const Case& c : cases) {
        auto bytes = Entry(c.kind, c.size, c.offset, c.count);
        auto span = LocateTiles(c.kind, bytes.data(), bytes.size());
        // Tiles that do not fit still give a span with the header's raw values; only `inside` says
        // whether they may be read.
        ASSERT_TRUE(span.has_value()) << c.name;
        EXPECT_EQ(span->offset, c.offset) << c.name;
        EXPECT_EQ(span->count, c.count) << c.name;
        EXPECT_EQ(span->inside, c.inside) << c.name;
        // The positions are checked only for tiles that fit, since a count such as -1 has no
        // meaningful end.
        if (span->inside) {
            EXPECT_LE(span->end(), c.size) << c.name;
            // Tile 1 starts 1024 bytes after tile 0. With a count of 1 this is just the end of the
            // tiles, not a tile to read.
            EXPECT_EQ(span->tileAt(1), std::uint64_t{c.offset} + 1024) << c.name;
        }
    }
}

TEST(MapHeadersTest, LocateTilesNeedsAWholeHeader) {
    // Exact-size blocks: reading a byte past the header would trip AddressSanitizer.
    for (auto [kind, headerSize] :
         {std::pair{GameFileKind::Map, 64}, {GameFileKind::Section, 28}}) {
        // One byte less than a header must give no span, whereas tiles that do not fit give a span
        // that is not inside.
        auto shortEntry = Entry(kind, headerSize - 1, 0, 0);
        EXPECT_FALSE(LocateTiles(kind, shortEntry.data(), shortEntry.size()).has_value());
        EXPECT_FALSE(LocateTiles(kind, nullptr, 0).has_value());
        // The header is complete but nothing follows it: the offset equals the size, so the one
        // tile has no room.
        auto bare = Entry(kind, headerSize, static_cast<std::uint32_t>(headerSize), 1);
        auto span = LocateTiles(kind, bare.data(), bare.size());
        ASSERT_TRUE(span.has_value());
        EXPECT_FALSE(span->inside);
    }
    // The entry is long enough for either header, so only the kind can be the reason for the
    // refusal.
    auto entry = Entry(GameFileKind::Map, 2048, 0, 1);
    EXPECT_FALSE(LocateTiles(GameFileKind::None, entry.data(), entry.size()).has_value());
}

}  // namespace
}  // namespace mosaico
