// The game's palette, where it is looked for, and the PNG picture of a minimap in it.
#include "gamedata/palette.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "gamedata/picture_png.hpp"
#include "tests/support/fake_archive_library.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/temp_dir.hpp"

#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace mosaico {
namespace {

using test::Bytes;

// A palette file whose entry i is (i, 255 - i, 3i mod 256) and `unused`.
Bytes PaletteFile(std::uint8_t unused = 0x7F) {
    Bytes bytes;
    for (int i = 0; i < 256; ++i) {
        // Four bytes for each entry, the third cut to 8 bits: entry 100 is (100, 155, 44), as 300
        // - 256 = 44. Channels that mostly differ make a wrong channel order visible.
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(3 * i), unused});
    }
    return bytes;
}

// Another palette, each colour's channels rotated, to tell the two sources apart.
Bytes OtherPaletteFile() {
    Bytes bytes = PaletteFile();
    // Steps over whole entries and swaps their first two bytes, so entry 0 is (255, 0, 0) where
    // PaletteFile has (0, 255, 0).
    for (std::size_t i = 0; i < bytes.size(); i += 4) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

TEST(PaletteTest, ParsedFromExactlyItsSize) {
    const Bytes file = PaletteFile();
    const auto palette = ParsePalette(file.data(), file.size());
    ASSERT_TRUE(palette);
    EXPECT_TRUE(palette->fromGame);
    for (std::size_t i = 0; i < 256; ++i) {
        // The colour is the first three bytes of each group of four; the fourth has no place in
        // the result.
        EXPECT_EQ(palette->colours[i],
                  (std::array<std::uint8_t, 3>{file[4 * i], file[4 * i + 1], file[4 * i + 2]}));
    }
    // The size must match exactly: one byte less and one byte more are both refused.
    EXPECT_FALSE(ParsePalette(file.data(), file.size() - 1));
    Bytes longer = file;
    longer.push_back(0);
    EXPECT_FALSE(ParsePalette(longer.data(), longer.size()));
    // The size is right here, so it must be the null pointer that is refused.
    EXPECT_FALSE(ParsePalette(nullptr, kPaletteFileSize));

    const Palette grey = GreyPalette();
    EXPECT_FALSE(grey.fromGame);
    for (std::size_t i = 0; i < 256; ++i) {
        const auto g = static_cast<std::uint8_t>(i);
        EXPECT_EQ(grey.colours[i], (std::array<std::uint8_t, 3>{g, g, g}));
    }
}

// Gives each test its own folders: archives in "game" have to be found by searching that folder,
// while those in "lists" are handed over by path.
class LoadPaletteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "game");
        std::filesystem::create_directory(dir / "lists");
    }
    // Writes an archive with one palette entry and returns its path. Tests pass another entry name
    // to get an archive that opens but lacks the palette.
    std::string Archive(const std::string& relative, const Bytes& palette,
                        const std::string& entry = "palettes\\PALETTE.PAL") {
        const auto path = dir / relative;
        test::WriteFakeArchive(path, {{"palettes", true, {}}, {entry, false, palette}});
        return path.string();
    }
    Palette Load(const std::vector<std::string>& archives) {
        return LoadPalette(library, (dir / "game").string(), archives);
    }
    test::TempDir dir;
    test::FakeArchiveLibrary library;
    const Bytes game = PaletteFile(), other = OtherPaletteFile();
};

TEST_F(LoadPaletteTest, GameFolderFirstInAnyCase) {
    // Both the archive's name and the entry's are spelled in unusual case, so either lookup fails
    // if it compares exactly.
    Archive("game/TotalA1.HPI", game, "PALETTES\\palette.pal");
    // Holds a different palette, so the colours show which of the two sources was used.
    const std::string listed = Archive("lists/other.hpi", other);
    const Palette palette = Load({listed});
    EXPECT_EQ(palette.colours, ParsePalette(game.data(), game.size())->colours);
    EXPECT_EQ(library.openArchives(), 0);
}

TEST_F(LoadPaletteTest, ThenTheFirstListedArchiveThatHoldsIt) {
    Archive("game/totala1.hpi", Bytes(1000, 1));  // of the wrong size: passed over
    const std::string wrongName = Archive("lists/a.hpi", game, "palettes\\other.pal");
    const std::string holds = Archive("lists/b.hpi", other);
    const std::string later = Archive("lists/c.hpi", game);
    // The search must get past a missing file and an archive without the entry, then stop at the
    // first that holds it. The last archive has other colours, so going on too far would show.
    const Palette palette = Load({(dir / "lists/missing.hpi").string(), wrongName, holds, later});
    EXPECT_TRUE(palette.fromGame);
    EXPECT_EQ(palette.colours, ParsePalette(other.data(), other.size())->colours);
    EXPECT_EQ(library.openArchives(), 0);
}

TEST_F(LoadPaletteTest, GreyWhenNoneHoldsIt) {
    // The game folder is empty in this test and the listed archive has the palette under another
    // name, so both places come up without one.
    const std::string without = Archive("lists/a.hpi", game, "palettes\\other.pal");
    EXPECT_EQ(Load({without}).colours, GreyPalette().colours);
    EXPECT_FALSE(Load({without}).fromGame);
    // With nowhere to look, the result is still a usable grey palette and not an error.
    EXPECT_FALSE(LoadPalette(library, "", {}).fromGame);
}

// The RGB pixels of a PNG file; fails the test when it does not decode.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};
Decoded DecodePng(const std::string& png) {
    Decoded d;
    int channels = 0;
    // The final 0 asks for the channels as stored, so the check for 3 below proves that the file
    // is RGB without alpha.
    stbi_uc* pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                              static_cast<int>(png.size()), &d.width, &d.height, &channels, 0);
    EXPECT_NE(pixels, nullptr) << "not a PNG file";
    EXPECT_EQ(channels, 3);
    // EXPECT_NE does not stop the function, so a failed decode reaches this point and returns with
    // no pixels.
    if (pixels != nullptr) {
        // The pixels are copied because the decoder's buffer is released on the next line.
        d.rgb.assign(pixels, pixels + std::size_t(d.width) * std::size_t(d.height) * 3);
        stbi_image_free(pixels);
    }
    return d;
}

TEST(PicturePngTest, PixelsAreThePaletteColoursOfTheMinimapIndices) {
    Minimap minimap{7, 5, {}};
    for (std::uint32_t i = 0; i < 35; ++i) minimap.pixels.push_back(test::MinimapPattern(i, i / 7));
    // Puts the lowest and highest index at the two corners, so both ends of the palette are looked
    // up.
    minimap.pixels[0] = 0;
    minimap.pixels[34] = 255;
    const Bytes file = PaletteFile();
    const Palette game = *ParsePalette(file.data(), file.size());
    for (const Palette& palette : {game, GreyPalette()}) {
        for (std::uint32_t scale : {1u, 3u}) {
            const Decoded png = DecodePng(MinimapPng(minimap, palette, scale));
            // The size has to be right before the loops, which index the decoded bytes by the
            // expected width.
            ASSERT_EQ(png.width, int(7 * scale));
            ASSERT_EQ(png.height, int(5 * scale));
            for (std::uint32_t y = 0; y < 5 * scale; ++y) {
                for (std::uint32_t x = 0; x < 7 * scale; ++x) {
                    // Integer division maps each block of scale x scale pixels back to one minimap
                    // pixel: at scale 3, columns 18 to 20 all come from column 6.
                    const auto& colour = palette.colours[minimap.at(x / scale, y / scale)];
                    // Three bytes for each pixel in rows of 7 * scale: at scale 3, pixel (2, 1)
                    // starts at (21 + 2) * 3 = 69.
                    const std::size_t at = (std::size_t(y) * 7 * scale + x) * 3;
                    ASSERT_EQ((std::array<std::uint8_t, 3>{png.rgb[at], png.rgb[at + 1],
                                                           png.rgb[at + 2]}),
                              colour)
                        << "scale " << scale << " at " << x << "," << y;
                }
            }
        }
    }
    // A scale out of range is brought to the nearest limit and not refused: 1000 becomes
    // kMaxPictureScale, and 0 on the next line becomes 1.
    EXPECT_EQ(DecodePng(MinimapPng(minimap, game, 1000)).width, int(7 * kMaxPictureScale));
    EXPECT_EQ(DecodePng(MinimapPng(minimap, game, 0)).width, 7);
}

TEST(PicturePngTest, WrittenToAFile) {
    test::TempDir dir;
    const Minimap minimap{2, 1, {3, 4}};
    WriteMinimapPng(dir / "map.png", minimap, GreyPalette(), 2);
    const Bytes bytes = test::ReadBytes(dir / "map.png");
    const Decoded png = DecodePng(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(png.width, 4);
    // In the grey palette a colour's channels equal its index, so the minimap's 3 and 4 can be
    // read straight from the bytes.
    EXPECT_EQ(png.rgb[0], 3);
    // Byte 9 is the first channel of pixel 3, the last in the row; at scale 2 it comes from
    // minimap pixel 3 / 2 = 1.
    EXPECT_EQ(png.rgb[3 * 3], 4);
    // The folder "no" does not exist; writing must throw and not lose the picture silently.
    EXPECT_THROW(WriteMinimapPng(dir / "no" / "map.png", minimap, GreyPalette()), Error);
}

}  // namespace
}  // namespace mosaico
