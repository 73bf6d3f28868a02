// Reading the tile fields of map and section headers, and checking the tiles fit the entry.
#include "gamedata/map_headers.hpp"

#include <algorithm>
#include <cstring>

#include "common/text.hpp"

namespace mosaico {

// Takes tile offsets and counts from raw header bytes and works out where the tiles lie.
// LocateTiles copies the header of the given kind and judges whether all its tiles, 1024 bytes
// each, fit in the entry. PackedRecordsEnd takes such a span and steps through a packed map's
// records to find their end.
std::uint32_t TntHeader::tileOffset() const { return Little32(bytes + 20); }
std::int32_t TntHeader::tileCount() const {
    // A stored count with its top bit set comes out negative, which the tests for at least 1 tile
    // then reject.
    return static_cast<std::int32_t>(Little32(bytes + 24));
}
std::int32_t SctHeader::tileCount() const { return static_cast<std::int32_t>(Little32(bytes + 8)); }
std::uint32_t SctHeader::tileOffset() const { return Little32(bytes + 12); }

GameFileKind KindOfName(std::string_view name) {
    if (EndsWithNoCase(name, ".tnt")) return GameFileKind::Map;
    if (EndsWithNoCase(name, ".sct")) return GameFileKind::Section;
    return GameFileKind::None;
}

std::optional<TileSpan> LocateTiles(GameFileKind kind, const std::uint8_t* data, std::size_t size) {
    TileSpan span;
    std::uint64_t headerSize;
    if (kind == GameFileKind::Map) {
        TntHeader header;
        if (data == nullptr || size < sizeof header.bytes) return std::nullopt;
        std::memcpy(header.bytes, data, sizeof header.bytes);
        span.offset = header.tileOffset();
        span.count = header.tileCount();
        headerSize = sizeof header.bytes;
    } else if (kind == GameFileKind::Section) {
        SctHeader header;
        if (data == nullptr || size < sizeof header.bytes) return std::nullopt;
        std::memcpy(header.bytes, data, sizeof header.bytes);
        span.offset = header.tileOffset();
        span.count = header.tileCount();
        headerSize = sizeof header.bytes;
    } else {
        return std::nullopt;
    }
    // offset < 2^32 and count < 2^31, so offset + 1024 * count stays far below 2^64.
    span.inside = size >= headerSize && span.count >= 1 &&
                  span.offset + 1024u * static_cast<std::uint64_t>(span.count) <= size;
    // The span is returned even when inside is false: a packed map is often too short for its full
    // tile area, yet PackedRecordsEnd still needs its offset and count.
    return span;
}

std::optional<std::uint64_t> PackedRecordsEnd(const std::uint8_t* data, std::size_t size,
                                              const TileSpan& span) {
    constexpr std::uint64_t kTile = 1024;
    if (span.count < 1 || span.offset + kTile > size) return std::nullopt;
    std::uint64_t at = span.offset + kTile;
    // Starts at 1 because tile 0 is stored in full before the records. With offset 64 and 3 tiles,
    // at begins at 1088; an 8-byte record moves it to 1096 and a raw one of 1032 bytes to 2128.
    for (std::int64_t i = 1; i < span.count; ++i) {
        // The subtraction cannot wrap, since at never exceeds size: the test before the loop and
        // the one below see to it.
        const bool raw = size - at >= 8 && std::all_of(data + at, data + at + 8,
                                                       [](std::uint8_t b) { return b == 0; });
        const std::uint64_t length = raw ? 8 + kTile : 8;
        if (size - at < length) return std::nullopt;
        at += length;
    }
    return at;
}

}  // namespace mosaico
