// Reading and cropping a map's minimap; in a packed map, finding where its tail went.
#include "gamedata/minimap.hpp"

#include <algorithm>
#include <cstring>

#include "gamedata/map_headers.hpp"

namespace mosaico {

namespace {

// The picture of width x height pixels without its trailing rows and columns of padding;
// nullopt when nothing is left.
std::optional<Minimap> Cropped(std::uint32_t width, std::uint32_t height,
                               const std::uint8_t* pixels) {
    auto row = [&](std::uint32_t y) { return pixels + static_cast<std::size_t>(y) * width; };
    std::uint32_t shownHeight = height;
    while (shownHeight > 0 && std::all_of(row(shownHeight - 1), row(shownHeight - 1) + width,
                                          [](std::uint8_t p) { return p == kMinimapPadding; })) {
        --shownHeight;
    }
    std::uint32_t shownWidth = shownHeight == 0 ? 0 : width;
    auto columnIsPadding = [&](std::uint32_t x) {
        for (std::uint32_t y = 0; y < shownHeight; ++y) {
            if (row(y)[x] != kMinimapPadding) return false;
        }
        return true;
    };
    while (shownWidth > 0 && columnIsPadding(shownWidth - 1)) --shownWidth;
    if (shownWidth == 0 || shownHeight == 0) return std::nullopt;

    Minimap minimap;
    minimap.width = shownWidth;
    minimap.height = shownHeight;
    minimap.pixels.reserve(static_cast<std::size_t>(shownWidth) * shownHeight);
    for (std::uint32_t y = 0; y < shownHeight; ++y)
        minimap.pixels.insert(minimap.pixels.end(), row(y), row(y) + shownWidth);
    return minimap;
}

// Whether sides are a minimap of the game's whose pixels fit in the `room` bytes left.
bool Fits(std::uint32_t width, std::uint32_t height, std::uint64_t room) {
    return width <= kMaxMinimapSide && height <= kMaxMinimapSide &&
           std::uint64_t{width} * height <= room;
}

// The minimap whose sides lie at `at` in a map entry of `size` bytes that `read` hands out.
std::optional<Minimap> MinimapAt(std::uint64_t size, std::uint64_t at, const ReadFileRange& read) {
    if (at > size || size - at < 8) return std::nullopt;
    std::uint8_t sides[8];
    if (!read(at, sizeof sides, sides)) return std::nullopt;
    const std::uint32_t width = Little32(sides);
    const std::uint32_t height = Little32(sides + 4);
    if (!Fits(width, height, size - at - 8)) return std::nullopt;
    const std::uint64_t area = std::uint64_t{width} * height;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(area));
    if (area > 0 && !read(at + 8, area, pixels.data())) return std::nullopt;
    return Cropped(width, height, pixels.data());
}

}  // namespace

std::optional<Minimap> ReadMinimap(const std::uint8_t* data, std::size_t size, MapLayout layout) {
    const auto span = LocateTiles(GameFileKind::Map, data, size);
    if (!span) return std::nullopt;
    TntHeader header;
    std::memcpy(header.bytes, data, sizeof header.bytes);
    if (header.version() != kTntVersion) return std::nullopt;
    std::uint64_t at = header.minimapOffset();
    if (layout == MapLayout::Packed) {
        if (const auto tail = PackedRecordsEnd(data, size, *span)) {
            // The minimap lies after the tiles; the tail moved by what packing took away.
            const std::uint64_t originalTail = span->end();
            if (at < originalTail) return std::nullopt;
            at = at - originalTail + *tail;
        }
    }
    return MinimapAt(size, at, [&](std::uint64_t offset, std::uint64_t length, std::uint8_t* to) {
        std::memcpy(to, data + offset, static_cast<std::size_t>(length));
        return true;
    });
}

std::optional<Minimap> ReadWholeMapMinimap(std::uint64_t size, const ReadFileRange& read) {
    TntHeader header;
    if (size < sizeof header.bytes || !read(0, sizeof header.bytes, header.bytes))
        return std::nullopt;
    if (header.version() != kTntVersion) return std::nullopt;
    return MinimapAt(size, header.minimapOffset(), read);
}

}  // namespace mosaico
