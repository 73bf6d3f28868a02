// Fuzz target: any bytes as a map entry, read for its minimap as a map and as a packed map,
// and as the text of a map description. The picture must keep within its bounds and have no
// trailing row or column of padding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gamedata/map_details.hpp"
#include "gamedata/minimap.hpp"
#include "gamedata/tdf.hpp"

namespace {

using namespace mosaico;

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckPicture(const std::optional<Minimap>& minimap) {
    if (!minimap) return;
    const std::uint32_t w = minimap->width, h = minimap->height;
    Check(w >= 1 && h >= 1 && w <= kMaxMinimapSide && h <= kMaxMinimapSide);
    Check(minimap->pixels.size() == std::size_t{w} * h);
    bool lastRowPadding = true, lastColumnPadding = true;
    for (std::uint32_t x = 0; x < w; ++x)
        lastRowPadding &= minimap->at(x, h - 1) == kMinimapPadding;
    for (std::uint32_t y = 0; y < h; ++y)
        lastColumnPadding &= minimap->at(w - 1, y) == kMinimapPadding;
    Check(!lastRowPadding && !lastColumnPadding);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckPicture(ReadMinimap(data, size, MapLayout::Whole));
    CheckPicture(ReadMinimap(data, size, MapLayout::Packed));
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto keys = ReadTdfSection(text, "GlobalHeader")) {
        for (const auto& [key, value] : *keys) {
            Check(!key.empty() && value.size() <= kMaxTdfValueBytes);
            Check(
                std::none_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
        }
    }
    (void)ReadMapDescription(text);
    return 0;
}
