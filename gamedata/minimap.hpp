// A map's small picture (the minimap in its .tnt), read from a map as it is or as packed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace mosaico {

// The version field of this game's maps; other values are another game's format.
inline constexpr std::uint32_t kTntVersion = 0x2000;
// No minimap of the game is larger on either side.
inline constexpr std::uint32_t kMaxMinimapSide = 252;
// The index the game pads a minimap with beyond the map's picture (its transparent blue).
inline constexpr std::uint8_t kMinimapPadding = 0xDD;

// How a map entry holds its tiles: whole, as in a .ufo, or packed, as compression writes
// them into a .msq (the header and everything after the tile area kept as they were).
enum class MapLayout { Whole, Packed };

// A minimap: width x height palette indices, row by row, without its padding.
struct Minimap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
        return pixels[static_cast<std::size_t>(y) * width + x];
    }
    friend bool operator==(const Minimap&, const Minimap&) = default;
};

// The minimap of the map entry `data` (size bytes) laid out as `layout` says, its trailing rows and
// columns of only kMinimapPadding cut off. nullopt, "no picture", when the header is not this
// game's (version), when the minimap does not lie inside the entry, when a side is above
// kMaxMinimapSide, and when nothing is left after the cut. A packed map that compression kept
// as it was (too short for its head, no tiles, records past its end) is read as it is.
// At most kMaxMinimapSide squared bytes are allocated, whatever the entry holds.
std::optional<Minimap> ReadMinimap(const std::uint8_t* data, std::size_t size, MapLayout layout);

// Reads `length` bytes of a file from `offset` into `destination`; false when it cannot.
using ReadFileRange =
    std::function<bool(std::uint64_t offset, std::uint64_t length, std::uint8_t* destination)>;

// The minimap of a whole map entry of `size` bytes, as ReadMinimap gives it for
// MapLayout::Whole, reading only the header and the minimap through `read`: a preview of a
// large map costs what the picture costs, not the map.
std::optional<Minimap> ReadWholeMapMinimap(std::uint64_t size, const ReadFileRange& read);

}  // namespace mosaico
