// Maps whose paths hold letters outside ASCII, compressed and extracted in the window, and a
// packed map with an accent named on the command line (as a double-click names it).
#include <filesystem>
#include <string>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/settings.hpp"
#include "app/tform1.hpp"
#include "tests/app/app_test_support.hpp"
#include "tests/support/game_files.hpp"

using namespace mosaico;
using namespace mosaico::gui;
using namespace mosaico::gui::test;
using mosaico::test::MakeTile;
namespace fs = std::filesystem;

namespace {

// The path as a dialog hands it over: UTF-16 with the system's separators.
QString FromDialog(const fs::path& path) {
    const std::u16string text = path.u16string();
    return QDir::toNativeSeparators(QString::fromStdU16String(text));
}

fs::path Utf8Name(const char8_t* name) { return fs::path(name); }

}  // namespace

class PathsTest : public QObject {
    Q_OBJECT
  private slots:
    void mapsWithLettersOutsideAscii() {
        // The game and the maps in a folder with an accent, as in "Total Annihilation Édition".
        RealGameFolder real(Utf8Name(u8"Jeux Édition") / "game");
        const fs::path root = real.game.parent_path();
        ArchiveLibrary* library = real.library.get();
        WriteHpiArchive(*library, root / "game" / "totala2.hpi",
                        {{"maps\\Coast.tnt", mosaico::test::MakeTnt(mosaico::test::Tiles(1, 20))}});

        ProgramFixture f;
        QVERIFY(real.firstRun(f));
        TForm1* form = f.program().form1();
        // The offer to copy each map into the game's folder is the session test's subject.
        DeclineCopyToGame();

        const auto map = mosaico::test::MakeTnt({MakeTile(1), MakeTile(2), MakeTile(900)});
        for (const char8_t* name :
             {u8"Tropical Été 2", u8"Große Karte", u8"Œuvre à 5 €", u8"地図 マップ", u8"Plain"}) {
            const fs::path stem = Utf8Name(name);
            const fs::path input = root / fs::path(stem).concat(".ufo");
            const fs::path packed = root / fs::path(stem).concat(".msq");
            const fs::path rebuilt = root / fs::path(stem).concat(" rebuilt.ufo");
            WriteHpiArchive(*library, input, {{"maps\\Map.tnt", map}});
            const QString shown = FromDialog(input);

            f.prompts.openResults = {{shown}};
            f.prompts.saveResults = {FromDialog(packed)};
            QTest::mouseClick(form->Button5, Qt::LeftButton);
            QVERIFY2(form->Edit3->text() == QStringLiteral("Done"), qPrintable(shown));
            QVERIFY(fs::file_size(packed) < fs::file_size(input));
            // The proposed name is the map's, in the map's folder.
            QCOMPARE(f.prompts.saveRequests.back().fileName, FromDialog(packed));

            f.prompts.openResults = {{FromDialog(packed)}};
            f.prompts.saveResults = {FromDialog(rebuilt)};
            QTest::mouseClick(form->Button6, Qt::LeftButton);
            QVERIFY2(form->Edit3->text() == QStringLiteral("Done"), qPrintable(shown));
            QCOMPARE(ReadHpiEntries(*library, rebuilt), ReadHpiEntries(*library, input));
        }
        QCOMPARE(f.prompts.boxes.size(), std::size_t{1});  // only the first-run question

        // A packed map double-clicked in Explorer: its path is the only argument.
        const fs::path again = root / Utf8Name(u8"Tropical Été 2 again.ufo");
        f.prompts.saveResults = {FromDialog(again)};
        QVERIFY(f.startAndShow(FromDialog(root / Utf8Name(u8"Tropical Été 2.msq"))));
        QCOMPARE(f.prompts.saveRequests.back().fileName,
                 FromDialog(root / Utf8Name(u8"Tropical Été 2.ufo")));
        QCOMPARE(ReadHpiEntries(*library, again),
                 ReadHpiEntries(*library, root / Utf8Name(u8"Tropical Été 2.ufo")));
        QCOMPARE(f.prompts.boxes.size(), std::size_t{1});
        QVERIFY(!f.unexpectedModal);
    }
};

MOSAICO_APP_TEST_MAIN(PathsTest)
#include "paths_test.moc"
