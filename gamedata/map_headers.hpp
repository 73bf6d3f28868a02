// The two header fields of the game's map (.tnt) and section (.sct) files that locate tiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mosaico {

// The first 64 bytes of a map file: tileOffset at 20, tileCount at 24.
struct TntHeader {
    std::uint8_t bytes[64];
    std::uint32_t tileOffset() const;
    std::int32_t tileCount() const;
};

// The first 28 bytes of a section file: tileCount at 8, tileOffset at 12.
struct SctHeader {
    std::uint8_t bytes[28];
    std::int32_t tileCount() const;
    std::uint32_t tileOffset() const;
};

// A map's tile numbers are 16-bit, so no map or section of the game can use more tiles.
inline constexpr std::int64_t kMaxTilesPerFile = 65536;

enum class GameFileKind { None = 0, Map = 1, Section = 2 };

// Map when the last four characters are ".tnt" in any case, Section for ".sct", else None.
GameFileKind KindOfName(std::string_view name);
inline bool IsMapName(std::string_view name) { return KindOfName(name) == GameFileKind::Map; }

// Where a file's tiles lie. Computed with 64-bit arithmetic from the header, which is
// attacker-controlled. `inside` is true only when the header fits in the entry, tileCount
// is at least 1, and every tile lies within the entry.
struct TileSpan {
    std::uint64_t offset = 0;  // tileOffset
    std::int64_t count = 0;    // tileCount as stored (may be 0 or negative)
    bool inside = false;

    // Byte offset of tile i; only meaningful when inside and 0 <= i < count.
    std::uint64_t tileAt(std::int64_t i) const {
        return offset + 1024u * static_cast<std::uint64_t>(i);
    }
    // End of the tile area, offset + 1024 * count; only meaningful when inside.
    std::uint64_t end() const { return offset + 1024u * static_cast<std::uint64_t>(count); }
};

// Reads the header of kind `kind` from an entry of `size` bytes. nullopt when the entry is
// shorter than the header or kind is None.
std::optional<TileSpan> LocateTiles(GameFileKind kind, const std::uint8_t* data, std::size_t size);

}  // namespace mosaico
