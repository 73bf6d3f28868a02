// The game's 256 colours, which the pixels of maps, tiles and minimaps index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gamedata/archive_library.hpp"
#include "gamedata/minimap.hpp"

namespace mosaico {

// Where the game keeps its colours, inside its first archive.
inline constexpr const char* kPaletteEntry = "palettes\\PALETTE.PAL";
inline constexpr std::size_t kPaletteFileSize = 1024;
// A picture is enlarged at most this many times (252 x 16 = 4032 pixels a side).
inline constexpr std::uint32_t kMaxPictureScale = 16;

struct Palette {
    // Red, green and blue of each index.
    std::array<std::array<std::uint8_t, 3>, 256> colours{};
    // False for the grey ramp that stands in when the game's colours were not found.
    bool fromGame = false;
};

// Index i shown as the grey (i, i, i).
Palette GreyPalette();

// The colours of a palette file: 256 entries of red, green, blue and an unused byte.
// nullopt unless it is exactly kPaletteFileSize bytes.
std::optional<Palette> ParsePalette(const std::uint8_t* data, std::size_t size);

// The game's colours: kPaletteEntry from totala1.hpi in `gameFolder` (any letter case;
// empty: none), else from the first archive of `archives` that holds it, else the grey ramp.
// Archives that cannot be opened are passed over.
Palette LoadPalette(ArchiveLibrary& library, const std::string& gameFolder,
                    const std::vector<std::string>& archives);

// The minimap as red, green, blue bytes, row by row, each pixel a square of scale x scale
// (scale from 1 to kMaxPictureScale, other values taken as the nearest).
std::vector<std::uint8_t> MinimapRgb(const Minimap& minimap, const Palette& palette,
                                     std::uint32_t scale = 1);

}  // namespace mosaico
