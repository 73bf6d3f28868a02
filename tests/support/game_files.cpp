// Builders of synthetic tiles, maps and sections.
#include "tests/support/game_files.hpp"

#include "tiles/crc64.hpp"

namespace mosaico::test {

namespace {

// Builds byte buffers shaped as tiles, maps, minimaps and sections whose contents depend only on
// the arguments, so a test can build the same data twice and compare. MakeTile supplies 1024-byte
// blocks, and MakeTnt and MakeSct place them behind a header whose fields SetU32 fills in, with
// patterned filler around them on request. Tile noise comes from this xorshift step, which updates
// its state in place and must not start at zero, since zero maps to itself.
std::uint32_t Next(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

Bytes Filler(std::size_t n, std::uint8_t base) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(base + i * 7);
    return b;
}

}  // namespace

Bytes MakeTile(std::uint32_t seed) {
    Bytes tile(1024);
    // The multiplier is odd, so different seeds give different states; exactly one seed gives
    // zero, which is replaced by 1.
    std::uint32_t state = seed * 2654435761u + 0x9E3779B9u;
    if (state == 0) state = 1;
    for (auto& b : tile) b = static_cast<std::uint8_t>(Next(state));
    // The seed itself, so that two seeds never collide.
    for (int i = 0; i < 4; ++i)
        tile[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seed >> (8 * i));
    return tile;
}

Bytes MakeZeroCrcTile(std::uint32_t seed) {
    Crc64Init();
    Bytes tile = MakeTile(seed ^ 0xC0FFEEu);
    // Covers the first 1016 bytes only; the last 8 of the 1024 are then overwritten with the
    // register.
    std::uint64_t reg = Crc64(tile.data(), tile.data() + 1016);
    // Feeding a reflected CRC its own register, least significant byte first, empties it.
    for (int i = 0; i < 8; ++i)
        tile[1016 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(reg >> (8 * i));
    return tile;
}

Bytes MakeTnt(const std::vector<Bytes>& tiles, std::size_t gapBytes, std::size_t tailBytes) {
    Bytes out(64, 0);
    SetU32(out, 0, 0x2000);
    SetU32(out, 4, 2);
    SetU32(out, 8, 2);
    SetU32(out, 12, 64);
    // The tiles start after the header and the gap: a gap of 16 bytes gives 80.
    SetU32(out, 20, static_cast<std::uint32_t>(64 + gapBytes));
    SetU32(out, 24, static_cast<std::uint32_t>(tiles.size()));
    SetU32(out, 44, 1);
    Append(out, Filler(gapBytes, 0x11));
    for (const auto& t : tiles) Append(out, t);
    Append(out, Filler(tailBytes, 0x55));
    return out;
}

std::uint8_t MinimapPattern(std::uint32_t x, std::uint32_t y) {
    const auto index = static_cast<std::uint8_t>((x * 7 + y * 13) % 255);
    // 0xDD is kept out of the picture because MakeMinimap fills the area around it with that
    // value. At x = 0, y = 17 the sum is 221, which is 0xDD, so the result is 0xDE.
    return index == 0xDD ? 0xDE : index;
}

Bytes MakeMinimap(std::uint32_t width, std::uint32_t height, std::uint32_t pictureWidth,
                  std::uint32_t pictureHeight) {
    Bytes out(8, 0);
    SetU32(out, 0, width);
    SetU32(out, 4, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            out.push_back(x < pictureWidth && y < pictureHeight ? MinimapPattern(x, y) : 0xDD);
        }
    }
    return out;
}

Bytes MakeTntWithMinimap(const std::vector<Bytes>& tiles, const Bytes& minimap) {
    Bytes out = MakeTnt(tiles);
    // Taken before the append, so the field holds the offset of the minimap's first byte.
    SetU32(out, 40, static_cast<std::uint32_t>(out.size()));
    Append(out, minimap);
    return out;
}

Bytes MakeSct(const std::vector<Bytes>& tiles, std::size_t gapBytes, std::size_t tailBytes) {
    Bytes out(28, 0);
    SetU32(out, 0, 3);
    SetU32(out, 8, static_cast<std::uint32_t>(tiles.size()));
    SetU32(out, 12, static_cast<std::uint32_t>(28 + gapBytes));
    SetU32(out, 16, 1);
    SetU32(out, 20, 1);
    Append(out, Filler(gapBytes, 0x22));
    for (const auto& t : tiles) Append(out, t);
    Append(out, Filler(tailBytes, 0x66));
    return out;
}

std::vector<Bytes> Tiles(std::uint32_t first, std::size_t count) {
    std::vector<Bytes> tiles;
    for (std::size_t i = 0; i < count; ++i)
        tiles.push_back(MakeTile(first + static_cast<std::uint32_t>(i)));
    return tiles;
}

// Overwrites in place and never grows the buffer, so offset + 4 must not exceed its size.
void SetU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t GetU64(const Bytes& bytes, std::size_t offset) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= std::uint64_t{bytes[offset + static_cast<std::size_t>(i)]} << (8 * i);
    return v;
}

void AppendU64(Bytes& bytes, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The two arguments must be different vectors, because insert may not take iterators into its own
// container.
void Append(Bytes& bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

}  // namespace mosaico::test
