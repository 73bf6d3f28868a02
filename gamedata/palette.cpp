// Finding and reading the game's palette, and colouring a minimap with it.
#include "gamedata/palette.hpp"

#include <algorithm>

#include "common/platform.hpp"
#include "common/text.hpp"
#include "gamedata/game_dir.hpp"

namespace mosaico {

namespace {

// The palette inside the archive at `path`, when it holds one.
std::optional<Palette> PaletteIn(ArchiveLibrary& library, const std::string& path) {
    const HpiHandle archive = library.HPIOpen(path);
    if (archive == 0) return std::nullopt;
    std::optional<Palette> palette;
    std::string name;
    std::int32_t type = 0;
    std::int32_t size = 0;
    // Only a file of the right size is read, so a damaged archive costs no large read.
    for (std::int32_t next = library.HPIGetFiles(archive, 0, name, type, size); next != 0;
         next = library.HPIGetFiles(archive, next, name, type, size)) {
        // HPIGetFiles puts the archive's own spelling into name, and that spelling is what the
        // read below asks for.
        if (type != kEntryFile || !EqualsNoCase(name, kPaletteEntry)) continue;
        if (size == static_cast<std::int32_t>(kPaletteFileSize)) {
            std::uint8_t bytes[kPaletteFileSize];
            if (library.HPIReadFileRange(archive, name, 0, sizeof bytes, bytes))
                palette = ParsePalette(bytes, sizeof bytes);
        }
        // The first file of that name settles the matter: with a wrong size or a failed read,
        // palette stays empty and no later duplicate is tried. Leaving by break still reaches
        // HPIClose.
        break;
    }
    library.HPIClose(archive);
    return palette;
}

}  // namespace

Palette GreyPalette() {
    Palette palette;
    for (std::size_t i = 0; i < palette.colours.size(); ++i) {
        const auto grey = static_cast<std::uint8_t>(i);
        palette.colours[i] = {grey, grey, grey};
    }
    return palette;
}

std::optional<Palette> ParsePalette(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size != kPaletteFileSize) return std::nullopt;
    Palette palette;
    palette.fromGame = true;
    // Each colour takes four bytes, of which the fourth is skipped: colour 2 comes from bytes 8, 9
    // and 10, and byte 11 is ignored.
    for (std::size_t i = 0; i < palette.colours.size(); ++i)
        palette.colours[i] = {data[4 * i], data[4 * i + 1], data[4 * i + 2]};
    return palette;
}

// The archive in the game folder goes first, then the given ones in their order, and the first
// palette that reads wins. The grey fallback means callers always get a usable palette.
Palette LoadPalette(ArchiveLibrary& library, const std::string& gameFolder,
                    const std::vector<std::string>& archives) {
    if (!gameFolder.empty()) {
        if (const auto first = FindFileIgnoringCase(gameFolder, "totala1.hpi")) {
            if (auto palette = PaletteIn(library, platform::PathToUtf8(*first))) return *palette;
        }
    }
    for (const std::string& archive : archives) {
        if (auto palette = PaletteIn(library, archive)) return *palette;
    }
    return GreyPalette();
}

std::vector<std::uint8_t> MinimapRgb(const Minimap& minimap, const Palette& palette,
                                     std::uint32_t scale) {
    // A scale of 0 acts as 1, and one above the limit is lowered to it, so callers must size the
    // picture by the clamped scale.
    scale = std::clamp<std::uint32_t>(scale, 1, kMaxPictureScale);
    // One widened row is built and then repeated. A 2 x 1 minimap at scale 2 needs a row of 2 * 2
    // * 3 = 12 bytes, added twice, which makes 24 bytes for a 4 x 2 picture.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(minimap.width) * scale * 3);
    std::vector<std::uint8_t> rgb;
    rgb.reserve(row.size() * minimap.height * scale);
    for (std::uint32_t y = 0; y < minimap.height; ++y) {
        // Restarting at the front is enough to reuse the buffer, as the loop below overwrites
        // every byte of the row.
        auto out = row.begin();
        for (std::uint32_t x = 0; x < minimap.width; ++x) {
            const auto& colour = palette.colours[minimap.at(x, y)];
            for (std::uint32_t i = 0; i < scale; ++i)
                out = std::copy(colour.begin(), colour.end(), out);
        }
        for (std::uint32_t i = 0; i < scale; ++i) rgb.insert(rgb.end(), row.begin(), row.end());
    }
    return rgb;
}

}  // namespace mosaico
