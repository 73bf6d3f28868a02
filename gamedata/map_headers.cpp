// Reading the tile fields of map and section headers, and checking the tiles fit the entry.
#include "gamedata/map_headers.hpp"

#include <cstring>

#include "common/text.hpp"

namespace mosaico {

namespace {

std::uint32_t Little32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

std::uint32_t TntHeader::tileOffset() const { return Little32(bytes + 20); }
std::int32_t TntHeader::tileCount() const {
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
    return span;
}

}  // namespace mosaico
