// PNG encoding into memory with the stb image writer; the file is written by our own code,
// so that paths take the platform layer's road.
#include "gamedata/picture_png.hpp"

#include <algorithm>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/error.hpp"

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace mosaico {

namespace {

void AppendTo(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

}  // namespace

std::string MinimapPng(const Minimap& minimap, const Palette& palette, std::uint32_t scale) {
    scale = std::clamp<std::uint32_t>(scale, 1, kMaxPictureScale);
    const std::vector<std::uint8_t> rgb = MinimapRgb(minimap, palette, scale);
    const int width = static_cast<int>(minimap.width * scale);
    const int height = static_cast<int>(minimap.height * scale);
    std::string png;
    if (width == 0 || height == 0 ||
        stbi_write_png_to_func(AppendTo, &png, width, height, 3, rgb.data(), width * 3) == 0) {
        throw Error("the picture could not be encoded as PNG");
    }
    return png;
}

void WriteMinimapPng(const std::filesystem::path& path, const Minimap& minimap,
                     const Palette& palette, std::uint32_t scale) {
    WriteFileAtomically(path, MinimapPng(minimap, palette, scale));
}

}  // namespace mosaico
