// mosaico-cli info: each map's title, players, size and planet, the same in JSON, and the
// first map's picture as a PNG file in the game's colours or in greys.
#include <gtest/gtest.h>

#include "common/platform.hpp"
#include "gamedata/archive_library.hpp"
#include "gamedata/minimap.hpp"
#include "gamedata/palette.hpp"
#include "tests/support/fake_archive_library.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace mosaico {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::MakeTile;

// Runs mosaico-cli as a child process on small generated archives and checks what its info command
// prints and draws. The fixture writes a game archive and a user archive into a temporary folder.
// Each test then drives the program through Cli, which passes the same --dir on each call, so a
// list made by build or append is there for the calls that follow. Text output is checked by
// substring. Pictures are decoded from the PNG and compared pixel by pixel with the minimap read
// straight from the fixture's map bytes.
bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Index i is (255 - i, i, 5i mod 256).
Bytes PaletteFile() {
    Bytes bytes;
    // Four bytes per entry, the last one 0, make 1024 in all. The cast wraps the third value:
    // index 52 gives (203, 52, 4), since 260 - 256 = 4. Red and blue differ at every index, so a
    // picture with those two swapped cannot pass.
    for (int i = 0; i < 256; ++i) {
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i),
                                   static_cast<std::uint8_t>(5 * i), 0});
    }
    return bytes;
}

class CliInfoPictureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        library = CreateHpiArchiveLibrary();
        fs::create_directory(dir / "game");
        // Kept as a member because ExpectPicture reads the expected minimap back from these same
        // bytes.
        map = test::MakeTntWithMinimap({MakeTile(1), MakeTile(2), MakeTile(900), MakeTile(3)},
                                       test::MakeMinimap(252, 252, 252, 126));
        test::WriteArchive(*library, dir / "game" / "totala2.hpi",
                           {{"maps\\Coast.tnt", false, test::MakeTnt(test::Tiles(1, 10))}});
        // The .ota differs from its .tnt in letter case and must still be matched. The planet
        // inside the nested [Schema 0] block comes before the map's own, so a reader that ignores
        // nesting would report Moon. Bare.tnt has neither an .ota nor a picture.
        test::WriteArchive(*library, dir / "user.ufo",
                           {{"maps\\Rivers.tnt", false, map},
                            {"maps\\RIVERS.OTA", false,
                             Text("// a map\r\n[GLOBALHEADER]\r\n{\r\nMissionName=Two Rivers;\r\n"
                                  "missiondescription=Caf\xE9 \"by\" the river.;\r\n"
                                  "NumPlayers=2, 4;\r\nsize=10 x 5;\r\n[Schema 0]{planet=Moon;}"
                                  "\r\nplanet=Green Planet;\r\n}\r\n")},
                            {"maps\\Bare.tnt", false, test::MakeTnt({MakeTile(4)})}});
    }
    test::ProgramRun Cli(std::vector<std::string> args) {
        // The options go in front of the command. Results of info are still expected on standard
        // output under --quiet.
        args.insert(args.begin(), {"--dir", platform::PathToUtf8(dir / "prog"), "--quiet"});
        return test::RunProgram(MOSAICO_CLI_PATH, args, dir.path());
    }
    // The decoded RGB pixels of a PNG file, with its width and height.
    std::vector<std::uint8_t> Decode(const fs::path& png, int& width, int& height) {
        int channels = 0;
        const Bytes bytes = test::ReadBytes(png);
        // The last argument asks for three channels whatever the file stores, so the result is RGB
        // triples; channels receives the file's own count and is not used.
        stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()),
                                                &width, &height, &channels, 3);
        EXPECT_NE(pixels, nullptr);
        // ASSERT_NE cannot be used in a function that returns a value, so a failed decode is
        // recorded above and leaves here with no pixels.
        if (pixels == nullptr) return {};
        // Widening width first makes the whole product std::size_t. The pixels are copied so that
        // the decoder's buffer can be freed before returning.
        std::vector<std::uint8_t> rgb(pixels, pixels + std::size_t(width) * height * 3);
        stbi_image_free(pixels);
        return rgb;
    }
    // A failed ASSERT here ends this helper, not the test that called it.
    void ExpectPicture(const fs::path& png, const Palette& palette, std::uint32_t scale) {
        const Minimap minimap = *ReadMinimap(map.data(), map.size(), MapLayout::Whole);
        int width = 0, height = 0;
        const auto rgb = Decode(png, width, height);
        ASSERT_EQ(width, int(252 * scale));
        ASSERT_EQ(height, int(126 * scale));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Integer division maps each scale x scale block to one minimap pixel: at scale 3,
                // columns 0 to 2 read minimap column 0 and column 755 reads 251.
                const auto& c = palette.colours[minimap.at(x / scale, y / scale)];
                // Rows follow each other without padding: at width 756, the pixel x = 1, y = 1
                // starts at (756 + 1) * 3 = 2271.
                const std::size_t at = (std::size_t(y) * width + x) * 3;
                // One fatal check for all three channels stops at the first wrong pixel instead of
                // reporting thousands.
                ASSERT_TRUE(rgb[at] == c[0] && rgb[at + 1] == c[1] && rgb[at + 2] == c[2])
                    << png << " at " << x << "," << y;
            }
        }
    }

    test::TempDir dir;
    std::unique_ptr<ArchiveLibrary> library;
    Bytes map;
};

TEST_F(CliInfoPictureTest, TitleAndPictureOfEachMapFromTheUfoAndItsMsq) {
    // The list must exist before compress runs; without one, compress keeps every tile whole.
    ASSERT_EQ(Cli({"build", platform::PathToUtf8(dir / "game" / "totala2.hpi")}).status, 0);
    ASSERT_EQ(Cli({"compress", platform::PathToUtf8(dir / "user.ufo")}).status, 0);
    for (const char* file : {"user.ufo", "user.msq"}) {
        SCOPED_TRACE(file);
        test::ProgramRun r = Cli({"info", platform::PathToUtf8(dir / file)});
        ASSERT_EQ(r.status, 0) << r.err;
        // The line breaks inside the expected text pin whole, adjacent lines, and Green Planet
        // shows that the nested Moon was passed over.
        EXPECT_TRUE(Holds(r.out,
                          "\n  Title: Two Rivers\n  Players 2, 4, size 10 x 5, planet "
                          "Green Planet\n  Picture: 252 x 126\n"))
            << r.out;
        EXPECT_TRUE(Holds(r.out, "Map maps\\Bare.tnt: ")) << r.out;
        EXPECT_TRUE(Holds(r.out, "\n  No description (no .ota beside the map)\n  Picture: none\n"))
            << r.out;
        r = Cli({"info", "--json", platform::PathToUtf8(dir / file)});
        ASSERT_EQ(r.status, 0) << r.err;
        // The single byte E9 of the .ota must come out as the UTF-8 pair C3 A9, and the quotes
        // escaped.
        EXPECT_TRUE(Holds(r.out,
                          ",\"title\":\"Two Rivers\",\"description\":\"Caf\xC3\xA9 "
                          "\\\"by\\\" the river.\",\"players\":\"2, 4\",\"size\":\"10 x "
                          "5\",\"planet\":\"Green Planet\",\"picture\":{\"width\":252,"
                          "\"height\":126}}"))
            << r.out;
        // A map without an .ota gives null for each field, not an empty string.
        EXPECT_TRUE(Holds(r.out,
                          ",\"title\":null,\"description\":null,\"players\":null,"
                          "\"size\":null,\"planet\":null,\"picture\":null}"))
            << r.out;
    }
}

TEST_F(CliInfoPictureTest, PictureInTheGameColoursElseInGreys) {
    const Bytes paletteFile = PaletteFile();
    // This archive lies in the game folder but is not given to build below, so the first picture
    // can take its colours from the folder alone.
    test::WriteArchive(*library, dir / "game" / "TOTALA1.HPI",
                       {{"palettes\\palette.pal", false, paletteFile}});
    ASSERT_EQ(Cli({"build", platform::PathToUtf8(dir / "game" / "totala2.hpi")}).status, 0);
    ASSERT_EQ(Cli({"compress", platform::PathToUtf8(dir / "user.ufo")}).status, 0);
    const Palette game = *ParsePalette(paletteFile.data(), paletteFile.size());

    test::SetEnvironment("MOSAICO_GAME_DIR", platform::PathToUtf8(dir / "game"));
    test::ProgramRun r = Cli({"info", platform::PathToUtf8(dir / "user.msq"), "--picture",
                              platform::PathToUtf8(dir / "rivers.png"), "--picture-scale", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Holds(r.out, "Picture of maps\\Rivers.tnt written to ")) << r.out;
    // An empty error stream also means that no "uncoloured" note was given.
    EXPECT_EQ(r.err, "");
    ExpectPicture(dir / "rivers.png", game, 3);

    // No game folder and no archive of the list holds the palette: greys, and said so.
    test::SetEnvironment("MOSAICO_GAME_DIR", platform::PathToUtf8(dir / "nowhere"));
    // Without --picture-scale the picture has the minimap's own size, hence scale 1 in the check
    // below. A missing palette is a note, not a failure: the status stays 0.
    r = Cli({"info", "--json", platform::PathToUtf8(dir / "user.ufo"), "--picture",
             platform::PathToUtf8(dir / "grey.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Holds(r.err, "the picture is uncoloured")) << r.err;
    EXPECT_EQ(r.out.find("Picture of"), std::string::npos) << "JSON alone on standard output";
    ExpectPicture(dir / "grey.png", GreyPalette(), 1);

    // The list's own archives are searched too.
    ASSERT_EQ(Cli({"append", platform::PathToUtf8(dir / "game" / "TOTALA1.HPI")}).status, 0);
    // MOSAICO_GAME_DIR still names the missing folder, so the colours can come only from the
    // archive just appended to the list.
    r = Cli({"info", platform::PathToUtf8(dir / "user.ufo"), "--picture",
             platform::PathToUtf8(dir / "listed.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectPicture(dir / "listed.png", game, 1);

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const std::string ufo = platform::PathToUtf8(dir / "user.ufo"),
                      png = platform::PathToUtf8(dir / "x.png");
    // 0 and 17 lie just outside the accepted range, and 2x must not be read as 2. Bad usage gives
    // status 2, while an output folder that does not exist gives status 1.
    const std::vector<Case> cases = {
        {{"info", ufo, "--picture"}, 2, "--picture needs a value"},
        {{"info", ufo, "--picture", png, "--picture-scale", "0"}, 2, "from 1 to 16"},
        {{"info", ufo, "--picture", png, "--picture-scale", "17"}, 2, "from 1 to 16"},
        {{"info", ufo, "--picture", png, "--picture-scale", "2x"}, 2, "from 1 to 16"},
        {{"info", ufo, "--picture", platform::PathToUtf8(dir / "no" / "x.png")}, 1, "x.png"},
    };
    for (const Case& c : cases) {
        r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_TRUE(Holds(r.err, c.err)) << r.err;
    }
    // A file none of whose maps has a picture.
    test::WriteArchive(*library, dir / "bare.ufo",
                       {{"maps\\Bare.tnt", false, test::MakeTnt({MakeTile(4)})}});
    r = Cli({"info", platform::PathToUtf8(dir / "bare.ufo"), "--picture", png});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Holds(r.err, "none of its maps has a picture")) << r.err;
    // The refused cases above name this same path, so this also shows that none of them left a
    // file.
    EXPECT_FALSE(fs::exists(png));
}

}  // namespace
}  // namespace mosaico
