// Synthetic game files for tests: tiles, maps (.tnt) and sections (.sct).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mosaico::test {

using Bytes = std::vector<std::uint8_t>;

// A 1024-byte tile whose content depends only on seed; distinct seeds give distinct tiles.
Bytes MakeTile(std::uint32_t seed);
// A 1024-byte tile whose CRC-64 is 0 (its last 8 bytes cancel the register).
Bytes MakeZeroCrcTile(std::uint32_t seed = 0);

// A map file: 64-byte header (version 0x2000, tileOffset = 64 + gapBytes, tileCount), then
// gapBytes of map data, the tiles back to back, and tailBytes of feature and minimap data.
Bytes MakeTnt(const std::vector<Bytes>& tiles, std::size_t gapBytes = 40,
              std::size_t tailBytes = 77);
// A minimap of the game's size, width x height: the picture `Pattern(x, y)` in its top-left
// part (pictureWidth x pictureHeight), the rest the padding index 0xDD.
Bytes MakeMinimap(std::uint32_t width, std::uint32_t height, std::uint32_t pictureWidth,
                  std::uint32_t pictureHeight);
// The index MakeMinimap puts at (x, y) of the picture: never 0xDD.
std::uint8_t MinimapPattern(std::uint32_t x, std::uint32_t y);
// A map made as MakeTnt makes it, whose tail holds 77 bytes of features and then `minimap`
// (as MakeMinimap gives it), the header's minimap offset at 40 pointing there.
Bytes MakeTntWithMinimap(const std::vector<Bytes>& tiles, const Bytes& minimap);

// A section file: 28-byte header (version 3, tileCount at 8, tileOffset at 12 = 28 + gapBytes),
// then gapBytes, the tiles and tailBytes.
Bytes MakeSct(const std::vector<Bytes>& tiles, std::size_t gapBytes = 16,
              std::size_t tailBytes = 50);

// Tiles made with MakeTile(first), MakeTile(first + 1), ...
std::vector<Bytes> Tiles(std::uint32_t first, std::size_t count);

void SetU32(Bytes& bytes, std::size_t offset, std::uint32_t value);
std::uint64_t GetU64(const Bytes& bytes, std::size_t offset);
// Appends the 8 little-endian bytes of value.
void AppendU64(Bytes& bytes, std::uint64_t value);
void Append(Bytes& bytes, const Bytes& more);

}  // namespace mosaico::test
