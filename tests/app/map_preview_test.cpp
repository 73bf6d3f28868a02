// The map's picture and title in the main window: after a compression, for a packed map
// chosen for extraction before it starts, in the "Tile missing" box; and the preview's texts.
#include "app/map_preview.hpp"

#include <filesystem>

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/tform1.hpp"
#include "tests/app/app_test_support.hpp"
#include "tests/support/game_files.hpp"

using namespace mosaico;
using namespace mosaico::gui;
using namespace mosaico::gui::test;
using mosaico::test::Bytes;
using mosaico::test::MakeTile;
namespace fs = std::filesystem;

namespace {

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The palette file of the test's game: index i is (i, 255 - i, 7i mod 256).
Bytes PaletteFile() {
    Bytes bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(7 * i), 0});
    }
    return bytes;
}

// True when `image` shows `minimap` in `palette`'s colours, pixel for pixel.
bool ShowsMinimap(const QImage& image, const Minimap& minimap, const Palette& palette) {
    if (image.width() != int(minimap.width) || image.height() != int(minimap.height)) return false;
    for (std::uint32_t y = 0; y < minimap.height; ++y) {
        for (std::uint32_t x = 0; x < minimap.width; ++x) {
            const auto& c = palette.colours[minimap.at(x, y)];
            if (image.pixel(int(x), int(y)) != qRgb(c[0], c[1], c[2])) return false;
        }
    }
    return true;
}

}  // namespace

class MapPreviewTest : public QObject {
    Q_OBJECT
  private slots:
    void previewFollowsTheJobs() {
        RealGameFolder real;
        const mosaico::test::TempDir& work = real.work;
        ArchiveLibrary* library = real.library.get();
        const Bytes paletteFile = PaletteFile();
        WriteHpiArchive(*library, work / "game/totala1.hpi",
                        {{"palettes\\PALETTE.PAL", paletteFile}});
        WriteHpiArchive(*library, work / "game/totala2.hpi",
                        {{"maps\\Coast.tnt", mosaico::test::MakeTnt(mosaico::test::Tiles(1, 20))}});
        const Bytes rivers = mosaico::test::MakeTntWithMinimap(
            {MakeTile(1), MakeTile(2), MakeTile(900), MakeTile(3)},
            mosaico::test::MakeMinimap(252, 252, 252, 126));
        const Bytes hills = mosaico::test::MakeTntWithMinimap(
            {MakeTile(4), MakeTile(5)}, mosaico::test::MakeMinimap(252, 252, 100, 252));
        WriteHpiArchive(*library, work / "Rivers.ufo",
                        {{"maps\\Rivers.tnt", rivers},
                         {"maps\\Rivers.ota",
                          Text("[GlobalHeader]\r\n{\r\nmissionname=Two Rivers;\r\n"
                               "missiondescription=Two rivers cross the land.;\r\n"
                               "numplayers=2, 4;\r\nsize=10 x 5;\r\nplanet=Green Planet;\r\n}")}});
        WriteHpiArchive(*library, work / "Hills.ufo", {{"maps\\Hills.tnt", hills}});

        ProgramFixture f;
        QVERIFY(real.firstRun(f));
        TForm1* form = f.program().form1();
        QVERIFY(form->PreviewDock->isHidden());
        const int bareHeight = form->height();
        const QRect edit2 = form->Edit2->geometry();

        const Palette palette = *ParsePalette(paletteFile.data(), paletteFile.size());
        const Minimap riversPicture = *ReadMinimap(rivers.data(), rivers.size(), MapLayout::Whole);
        const Minimap hillsPicture = *ReadMinimap(hills.data(), hills.size(), MapLayout::Whole);

        // After a compression: the map's picture in the game's colours and its description.
        f.prompts.openResults = {{Shown(work / "Hills.ufo")}, {Shown(work / "Rivers.ufo")}};
        f.prompts.saveResults = {Shown(work / "Hills.msq"), Shown(work / "Rivers.msq")};
        QTest::mouseClick(form->Button5, Qt::LeftButton);
        QTest::mouseClick(form->Button5, Qt::LeftButton);
        QCOMPARE(form->Edit3->text(), QStringLiteral("Done"));
        QVERIFY(form->PreviewDock->isVisible());
        QVERIFY(ShowsMinimap(form->MapPreview1->image(), riversPicture, palette));
        QCOMPARE(form->MapPreview1->Title->text(), QStringLiteral("Two Rivers"));
        QCOMPARE(form->MapPreview1->Description->text(),
                 QStringLiteral("Two rivers cross the land."));
        QCOMPARE(form->MapPreview1->Facts->text(),
                 QStringLiteral("Players: 2, 4 \u00B7 Size: 10 x 5 \u00B7 Planet: Green Planet"));
        QVERIFY(form->MapPreview1->Note->isHidden());
        // The window grew by the preview; the designed controls kept their place.
        QCOMPARE(form->centralWidget()->size(), QSize(762, 139));
        QCOMPARE(form->Edit2->geometry(), edit2);
        QVERIFY(form->height() >= bareHeight + form->MapPreview1->height());
        QVERIFY(form->PreviewDock->geometry().top() >= form->centralWidget()->geometry().bottom());

        // A packed map chosen for extraction shows before the job (here: none, the save
        // dialog is cancelled); its title falls back to the map's name.
        f.prompts.openResults = {{Shown(work / "Hills.msq")}};
        QTest::mouseClick(form->Button6, Qt::LeftButton);
        QCOMPARE(f.prompts.saveRequests.size(), std::size_t{3});
        QVERIFY(ShowsMinimap(form->MapPreview1->image(), hillsPicture, palette));
        QCOMPARE(form->MapPreview1->Title->text(), QStringLiteral("Hills"));
        QVERIFY(form->MapPreview1->Facts->isHidden());

        // "Tile missing" shows the picture of the map whose tiles are missing.
        form->Keepuniqetiles1->trigger();
        f.prompts.openResults = {{Shown(work / "Rivers.ufo")}, {Shown(work / "Bare.msq")}};
        f.prompts.saveResults = {Shown(work / "Bare.msq"), Shown(work / "Broken.ufo")};
        QTest::mouseClick(form->Button5, Qt::LeftButton);
        QTest::mouseClick(form->Button6, Qt::LeftButton);
        QCOMPARE(f.prompts.count(QStringLiteral("Tile missing")), 1);
        QVERIFY(ShowsMinimap(f.prompts.boxes.back().picture, riversPicture, palette));

        // An archive without a map hides the preview, and the window is as high as before.
        WriteHpiArchive(*library, work / "NoMap.msq", {{"readme.txt", Text("no map")}});
        f.prompts.openResults = {{Shown(work / "NoMap.msq")}};
        QTest::mouseClick(form->Button6, Qt::LeftButton);
        QVERIFY(form->PreviewDock->isHidden());
        QCOMPARE(form->height(), bareHeight);
    }

    void previewTexts() {
        Minimap minimap{3, 2, {0, 1, 2, 3, 4, 255}};
        const QImage image = MinimapImage(minimap, GreyPalette());
        QVERIFY(ShowsMinimap(image, minimap, GreyPalette()));

        MapPreview preview(nullptr, 126);
        MapDetails map{"maps\\Far Shore.TNT", minimap, MapDescription{"", "", "", "", "Moon"}};
        preview.showMap(map, GreyPalette(), 3);
        QCOMPARE(preview.Title->text(), QStringLiteral("Far Shore"));
        QCOMPARE(preview.Facts->text(), QStringLiteral("Planet: Moon"));
        QCOMPARE(preview.Note->text(),
                 QStringLiteral("One of 3 maps in this file. Uncoloured: the game's palette was "
                                "not found."));

        map.picture.reset();
        preview.showMap(map, GreyPalette(), 1);
        QVERIFY(preview.image().isNull());
        QCOMPARE(preview.Picture->text(), QStringLiteral("No picture"));
        QVERIFY(preview.Note->text().isEmpty());

        const std::vector<MapDetails> maps = {{"a.tnt", std::nullopt, std::nullopt},
                                              {"b.tnt", minimap, std::nullopt}};
        QCOMPARE(MapToShow(maps), &maps[1]);
        QCOMPARE(MapToShow({maps[0]})->name, std::string("a.tnt"));
        QVERIFY(MapToShow({}) == nullptr);

        // A picture made larger keeps whole pixels; at 200 % it is drawn at twice the pixels.
        const QPixmap large = PictureForBox(image, 126, 2.0);
        QCOMPARE(large.devicePixelRatio(), 2.0);
        QCOMPARE(large.width(), 252);
        QCOMPARE(large.toImage().pixel(83, 0), image.pixel(0, 0));
        QCOMPARE(large.toImage().pixel(84, 0), image.pixel(1, 0));
    }
};

MOSAICO_APP_TEST_MAIN(MapPreviewTest)
#include "map_preview_test.moc"
