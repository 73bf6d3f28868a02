// The two header fields of the game's map (.tnt) and section (.sct) files that locate tiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mosaico {

// The unaligned little-endian 32-bit number at p, as the game's files store them.
inline std::uint32_t Little32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// The first 64 bytes of a map file: version at 0, tileOffset at 20, tileCount at 24, the
// minimap's offset at 40.
struct TntHeader {
    std::uint8_t bytes[64];
    std::uint32_t version() const { return Little32(bytes); }
    std::uint32_t minimapOffset() const { return Little32(bytes + 40); }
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

// Where the tile records of the packed map `data` (size bytes, tiles at `span`) end, that is
// where the original map's bytes after its tile area begin: after the head (everything up to
// the end of tile 0) and count - 1 records, each 8 bytes, or 8 zero bytes and a raw tile.
// nullopt when tileCount is below 1, tile 0 lies past the end or a record runs past it: no
// packed map looks so (compression keeps such a map as it was). Ends within size / 8 steps.
std::optional<std::uint64_t> PackedRecordsEnd(const std::uint8_t* data, std::size_t size,
                                              const TileSpan& span);

}  // namespace mosaico
