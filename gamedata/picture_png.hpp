// A map's picture as a PNG file: one pixel per minimap pixel, or squares of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "gamedata/minimap.hpp"
#include "gamedata/palette.hpp"

namespace mosaico {

// The PNG file (8-bit RGB) of the minimap in the palette's colours, each pixel a square of
// scale x scale (scale from 1 to kMaxPictureScale, other values taken as the nearest).
std::string MinimapPng(const Minimap& minimap, const Palette& palette, std::uint32_t scale = 1);

// Writes MinimapPng to `path` atomically; throws Error when it cannot be written.
void WriteMinimapPng(const std::filesystem::path& path, const Minimap& minimap,
                     const Palette& palette, std::uint32_t scale = 1);

}  // namespace mosaico
