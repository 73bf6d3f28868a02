// The archive list dialog: the game's defaults, adding and removing lines, both build modes
// and the builder's counts in the list.
#include <filesystem>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/program_state.hpp"
#include "app/tform2.hpp"
#include "app/tform4.hpp"
#include "common/platform.hpp"
#include "tests/app/app_test_support.hpp"
#include "tests/support/game_files.hpp"
#include "tiles/crc_list.hpp"

using namespace mosaico;
using namespace mosaico::gui;
using namespace mosaico::gui::test;
namespace fs = std::filesystem;

namespace {

// The dialog with the state it reads, in a temporary ProgramDir.
struct DialogFixture {
    DialogFixture() {
        state.folder.setDir(dir.path());
        state.library = &library;
        state.prompts = &prompts;
        state.form4 = &chooser;
    }
    // Shows the dialog without a nested event loop (FormShow runs as for exec()).
    void show() {
        dialog.show();
        QCoreApplication::processEvents();
    }

    mosaico::test::TempDir dir;
    mosaico::test::FakeArchiveLibrary library;
    ScriptedPrompts prompts;
    ProgramState state;
    TForm4 chooser;
    TForm2 dialog{state};
};

}  // namespace

class ArchiveListDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void firstBuildOffersGameDefaults_data() {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<bool>("gameFound");
        QTest::newRow("no game folder") << QStringList{"totala2.hpi"} << false;
        QTest::newRow("all three, in order")
            << QStringList{"ccmaps.ccx", "totala2.hpi", "ccmiss.ccx"} << true;
        QTest::newRow("only ccmaps") << QStringList{"ccmaps.ccx"} << true;
        QTest::newRow("any letter case, by the real name")
            << QStringList{"TOTALA2.HPI", "CCMiss.ccx", "ccmaps.CCX"} << true;
    }
    void firstBuildOffersGameDefaults() {
        QFETCH(QStringList, present);
        QFETCH(bool, gameFound);
        DialogFixture f;
        mosaico::test::TempDir game;
        for (const QString& name : present) Touch(game / name.toStdString());
        if (gameFound) f.library.gameDirectory = game.path().string();
        f.show();
        QStringList expected;
        for (const char* name : {"totala2.hpi", "ccmiss.ccx", "ccmaps.ccx"}) {
            for (const QString& file : present) {
                if (gameFound && file.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                    expected.append(Q(game / file.toStdString()));
            }
        }
        QCOMPARE(f.dialog.Lines(), expected);
        QCOMPARE(f.dialog.Label2->text(),
                 QStringLiteral("Add files you want to search for tiles in."));
        QVERIFY(f.dialog.Button3->isEnabled());
        QCOMPARE(f.prompts.count(QStringLiteral("Game folder not found")), gameFound ? 0 : 1);
    }

    // With no game folder found the dialog says so and offers to choose it; the folder
    // chosen gives the defaults and is remembered for the next showing.
    void missingGameFolderCanBeChosen() {
        SetSettingsFile(std::string("[General]\nKeepUniqe=1\n"));
        mosaico::test::TempDir game;
        Touch(game / "totala2.hpi");
        Touch(game / "ccmaps.ccx");
        {
            DialogFixture f;
            f.prompts.answers = {BoxAnswer::Ok};
            f.prompts.folderResults = {Q(game.path())};
            f.show();
            QCOMPARE(f.prompts.count(QStringLiteral("Game folder not found")), 1);
            QVERIFY(f.prompts.boxes[0].text.startsWith(
                QStringLiteral("The game's folder was not found")));
            QCOMPARE(f.prompts.folderTitles, std::vector<QString>{"Choose the game's folder"});
            QCOMPARE(f.dialog.Lines(),
                     QStringList({Q(game / "totala2.hpi"), Q(game / "ccmaps.ccx")}));
        }
        DialogFixture again;
        again.show();
        QVERIFY(again.prompts.boxes.empty());
        QCOMPARE(again.dialog.Lines(),
                 QStringList({Q(game / "totala2.hpi"), Q(game / "ccmaps.ccx")}));
        SetSettingsFile(std::string("[General]\nKeepUniqe=1\n"));
    }

    // Paths keep their letter case; a path listed in any case is not added again, also
    // within one selection. Cancel changes nothing.
    // Add files lists archives, each once: a path listed in another letter case is left out,
    // the same file under another spelling is skipped and a file that is no archive (or
    // cannot be read) is refused, both said in one box naming them.
    void addFilesListsEachArchiveOnce() {
        DialogFixture f;
        f.show();
        fs::create_directories(f.dir / "Maps");
        const fs::path one = f.dir / "Maps" / "One.UFO", two = f.dir / "two.hpi",
                       three = f.dir / "three.ccx";
        for (const fs::path& archive : {one, two, three}) {
            mosaico::test::WriteFakeArchive(
                archive, {{"a.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(1, 3))}});
        }
        Touch(f.dir / "text.ufo");  // no archive
        const QString again = Q(f.dir / "Maps" / ".." / "two.hpi");
        f.prompts.openResults = {
            {Q(one), Q(two)},
            {Q(f.dir / "maps" / "one.ufo"), Q(f.dir / "TWO.HPI"), Q(three), Q(f.dir / "Three.CCX")},
            {again, Q(f.dir / "text.ufo"), Q(f.dir / "gone.hpi")},
            {}};
        for (int i = 0; i < 4; ++i) QTest::mouseClick(f.dialog.Button6, Qt::LeftButton);
        QStringList expected = {Q(one), Q(two), Q(three)};
        for (QString& line : expected) line = QDir::toNativeSeparators(line);  // as listed
        QCOMPARE(f.dialog.Lines(), expected);
        QCOMPARE(f.prompts.count(QStringLiteral("Not added")), 1);
        const QStringList notes = f.prompts.boxes.back().text.split(QLatin1Char('\n'));
        QCOMPARE(notes.size(), 3);
        QCOMPARE(notes[0], QDir::toNativeSeparators(again) +
                               QStringLiteral(" is in the list already; skipped."));
        QVERIFY2(notes[1].startsWith(QDir::toNativeSeparators(Q(f.dir / "text.ufo")) +
                                     QStringLiteral(" is no HPI archive (")),
                 qPrintable(notes[1]));
        QCOMPARE(notes[2], QDir::toNativeSeparators(Q(f.dir / "gone.hpi")) +
                               QStringLiteral(" cannot be read: it does not exist; not listed."));
        QCOMPARE(f.prompts.openRequests.size(), 4u);
        const FileDialogRequest& request = f.prompts.openRequests[0];
        QVERIFY(request.multiSelect);
        QCOMPARE(
            QtNameFilters(request.filter),
            QStringList({"HAPI files (*.ufo *.UFO *.ccx *.CCX *.hpi *.HPI)", "Any files (*)"}));
    }

    void removeSelectedLines_data() {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("nothing selected") << QList<int>{} << QStringList{"a", "b", "c", "d", "e"};
        QTest::newRow("three adjacent") << QList<int>{1, 2, 3} << QStringList{"a", "e"};
        QTest::newRow("first and last") << QList<int>{0, 4} << QStringList{"b", "c", "d"};
        QTest::newRow("all") << QList<int>{0, 1, 2, 3, 4} << QStringList{};
    }
    void removeSelectedLines() {
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, left);
        DialogFixture f;
        f.show();
        f.dialog.ListBox2->addItems({"a", "b", "c", "d", "e"});
        for (int row : selected) f.dialog.ListBox2->item(row)->setSelected(true);
        QTest::mouseClick(f.dialog.Button4, Qt::LeftButton);
        QCOMPARE(f.dialog.Lines(), left);
    }

    // Ok with no lines still builds: an empty file list, an empty CRC list, an empty index.
    // The dialog then stays, so that the counts can be read, with only its Ok, now "Close",
    // usable; that closes it, and the next showing is a fresh "Ok" with every button enabled.
    void okWithEmptyListBuildsEmptyPair() {
        DialogFixture f;
        f.show();
        QTest::mouseClick(f.dialog.Button3, Qt::LeftButton);
        QCOMPARE(fs::file_size(f.dir / "crclist.mcf"), 0u);
        QCOMPARE(fs::file_size(f.dir / "crclist.crc"), 0u);
        QVERIFY(f.state.folder.workspace().tileIndex != nullptr);
        QVERIFY(f.dialog.isVisible());
        QCOMPARE(f.dialog.Button3->text(), QStringLiteral("Close"));
        QVERIFY(f.dialog.Button3->isEnabled());
        QVERIFY(!f.dialog.Button4->isEnabled());
        QVERIFY(!f.dialog.Button6->isEnabled());
        QCOMPARE(f.dialog.Label2->text(),
                 QStringLiteral("Done. The counts are in the list; close to go on."));
        QTest::mouseClick(f.dialog.Button3, Qt::LeftButton);
        QVERIFY(!f.dialog.isVisible());
        QCOMPARE(f.dialog.result(), int(QDialog::Accepted));
        QCOMPARE(fs::file_size(f.dir / "crclist.crc"), 0u);  // closing builds nothing more
        f.show();
        QCOMPARE(f.dialog.Button3->text(), QStringLiteral("Ok"));
        QVERIFY(f.dialog.Button3->isEnabled());
        QVERIFY(f.dialog.Button4->isEnabled());
    }

    // The builder writes its phase, the entry names, the progress and each archive's counts.
    void fullBuildShowsCounts() {
        DialogFixture f;
        using mosaico::test::MakeTile;
        const fs::path archive = f.dir / "maps.hpi";
        mosaico::test::WriteFakeArchive(
            archive, {{"maps", true, {}},
                      {"maps\\a.tnt", false,
                       mosaico::test::MakeTnt({MakeTile(1), MakeTile(2), MakeTile(1)})},
                      {"maps\\a.ota", false, {'x'}},
                      {"rock.sct", false, mosaico::test::MakeSct({MakeTile(3), MakeTile(2)})}});
        const fs::path empty = f.dir / "empty.hpi";
        mosaico::test::WriteFakeArchive(empty, {{"readme.txt", false, {'x'}}});
        // What the labels say each time the builder opens an archive: while it counts, then
        // while it searches.
        mosaico::test::CountingArchiveLibrary counting(f.library);
        QStringList seen;
        f.state.library = &counting;
        f.show();
        f.prompts.openResults = {{Q(archive), Q(empty)}};
        QTest::mouseClick(f.dialog.Button6, Qt::LeftButton);
        counting.failOpen = [&](const std::string&) {
            seen.append(f.dialog.Label1->text() + " / " + f.dialog.Label2->text());
            return false;
        };
        QTest::mouseClick(f.dialog.Button3, Qt::LeftButton);
        QCOMPARE(seen, QStringList({"Building FileList / Counting files",
                                    "Building FileList / Counting files",
                                    "Building FileList / Searching for tiles",
                                    "rock.sct / Searching for tiles"}));
        QCOMPARE(f.dialog.Lines(),
                 QStringList({Q(archive) + "     |     Number of tiles: 5     |     Uniqe: 3",
                              Q(empty) + "     |     Number of tiles: 0     |     Uniqe: 0"}));
        // The last entry read is not left standing once the build is over.
        QCOMPARE(f.dialog.Label1->text(), QString());
        QCOMPARE(f.dialog.ProgressBar1->maximum(), 2);
        QCOMPARE(f.dialog.ProgressBar1->value(), 2);
        QCOMPARE(ReadFileList(f.dir / "crclist.mcf"),
                 (std::vector<std::string>{archive.string(), empty.string()}));
        QCOMPARE(fs::file_size(f.dir / "crclist.crc"), 3u * kCrcRecordSize);
    }

    // Stored names are Windows-1252 bytes; the dialog shows them as the player wrote them.
    void entryNamesShownInTheirCodePage() {
        DialogFixture f;
        const fs::path archive = f.dir / "maps.hpi";
        mosaico::test::WriteFakeArchive(
            archive,
            {{"caf\xE9 \x80.sct", false, mosaico::test::MakeSct({mosaico::test::MakeTile(4)})},
             {"z.txt", false, {'x'}}});
        f.show();
        f.prompts.openResults = {{Q(archive)}};
        QTest::mouseClick(f.dialog.Button6, Qt::LeftButton);
        // What the label shows whenever the build lets events through.
        QStringList shown;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] { shown.append(f.dialog.Label1->text()); });
        watch.start();
        QTest::mouseClick(f.dialog.Button3, Qt::LeftButton);
        QVERIFY2(shown.contains(QStringLiteral("caf\u00E9 \u20AC.sct")),
                 qPrintable(shown.join(QLatin1Char('|'))));
    }

    // An append whose CRC list is gone starts the list anew: the archives still in memory
    // (and in the file list) lost their records with it.
    void appendWithoutTheCrcListStartsANewList() {
        DialogFixture f;
        const fs::path old = f.dir / "old.hpi";
        const fs::path added = f.dir / "new.hpi";
        mosaico::test::WriteFakeArchive(
            added, {{"b.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(2, 4))}});
        Touch(old);
        WriteFileList(f.dir / "crclist.mcf", {old.string()});
        f.state.folder.workspace().archiveList = {old.string()};
        f.state.appendModeFlag = true;
        f.show();
        f.prompts.openResults = {{Q(added)}};
        QTest::mouseClick(f.dialog.Button6, Qt::LeftButton);
        QTest::mouseClick(f.dialog.Button3, Qt::LeftButton);
        QCOMPARE(ReadFileList(f.dir / "crclist.mcf"), std::vector<std::string>{added.string()});
        QCOMPARE(fs::file_size(f.dir / "crclist.crc"), 4u * kCrcRecordSize);
        QCOMPARE(f.state.folder.archiveList(), std::vector<std::string>{added.string()});
    }

    // Append mode with archives listed: the list opens empty without defaults, the labels
    // are cleared, "crclist.crc" goes into an empty chooser; Ok extends the chosen list.
    void appendModeExtendsChosenList() {
        DialogFixture f;
        mosaico::test::TempDir game;
        Touch(game / "totala2.hpi");
        f.library.gameDirectory = game.path().string();
        const fs::path old = f.dir / "old.hpi";
        mosaico::test::WriteFakeArchive(
            old, {{"a.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(1, 3))}});
        const fs::path added = f.dir / "new.hpi";
        mosaico::test::WriteFakeArchive(
            added, {{"b.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(2, 4))}});
        f.show();  // first build, of the old archive
        f.dialog.ListBox2->clear();
        f.dialog.ListBox2->addItem(Q(old));
        QTest::mouseClick(f.dialog.Button3, Qt::LeftButton);
        QTest::mouseClick(f.dialog.Button3, Qt::LeftButton);  // "Close"
        const auto recordsBefore = fs::file_size(f.dir / "crclist.crc");

        f.state.appendModeFlag = true;
        f.show();
        QVERIFY(f.dialog.Lines().isEmpty());
        QCOMPARE(f.dialog.Label1->text(), QString());
        QCOMPARE(f.dialog.Label2->text(), QString());
        QCOMPARE(f.chooser.ComboBox1->count(), 1);
        QCOMPARE(f.dialog.Label3->text(), QStringLiteral("CRC file in use: crclist.crc"));
        f.prompts.openResults = {{Q(added)}};
        QTest::mouseClick(f.dialog.Button6, Qt::LeftButton);
        QTest::mouseClick(f.dialog.Button3, Qt::LeftButton);
        QCOMPARE(ReadFileList(f.dir / "crclist.mcf"),
                 (std::vector<std::string>{old.string(), added.string()}));
        // new.hpi shares tiles 2 and 3 with old.hpi; only its tiles 4 and 5 are new.
        QCOMPARE(fs::file_size(f.dir / "crclist.crc"), recordsBefore + 2 * kCrcRecordSize);
        QCOMPARE(f.dialog.Lines(),
                 QStringList{Q(added) + "     |     Number of tiles: 4     |     Uniqe: 2"});
    }

    // Append mode after the outdated-list branch emptied ArchiveList offers the defaults.
    void appendModeWithEmptyArchiveListOffersDefaults() {
        DialogFixture f;
        mosaico::test::TempDir game;
        Touch(game / "totala2.hpi");
        f.library.gameDirectory = game.path().string();
        f.chooser.ComboBox1->addItems({"maps.crc", "crclist.crc"});
        f.chooser.ComboBox1->setCurrentIndex(0);
        f.state.appendModeFlag = true;
        f.show();
        QCOMPARE(f.dialog.Lines(), QStringList{Q(game / "totala2.hpi")});
        QCOMPARE(f.dialog.Label3->text(), QStringLiteral("CRC file in use: maps.crc"));
        QCOMPARE(f.chooser.ComboBox1->count(), 2);
    }

    // A long CRC list name is shortened to stay inside the dialog, whole in the tooltip; the
    // progress bar of the last build does not show again.
    void appendModeShowsLongNameAndResetsBar() {
        DialogFixture f;
        const QString name = QString(80, QLatin1Char('m')) + QStringLiteral(".crc");
        f.chooser.ComboBox1->addItem(name);
        f.state.appendModeFlag = true;
        f.state.folder.workspace().archiveList = {"/somewhere/a.hpi"};
        f.dialog.ProgressBar1->setRange(0, 4);
        f.dialog.ProgressBar1->setValue(4);
        f.show();
        QCOMPARE(f.dialog.Label3->toolTip(), QStringLiteral("CRC file in use: ") + name);
        QVERIFY(f.dialog.Label3->text().contains(QChar(0x2026)));
        QVERIFY(f.dialog.Label3->geometry().right() < f.dialog.width());
        QCOMPARE(f.dialog.ProgressBar1->value(), 0);
    }

    // Escape and the close box do nothing while the builder runs (it lets events through
    // after every tile): the dialog stays up, modal, until the build has ended.
    void closeRequestsWaitForTheBuild() {
        DialogFixture f;
        const fs::path archive = f.dir / "maps.hpi";
        mosaico::test::WriteFakeArchive(
            archive, {{"a.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(1, 50))}});
        f.show();
        f.dialog.ListBox2->addItem(Q(archive));
        bool tried = false, stillShown = false;
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (tried || f.dialog.Button3->isEnabled() || !f.dialog.isVisible()) return;
            tried = true;
            QTest::keyClick(&f.dialog, Qt::Key_Escape);
            f.dialog.close();
            stillShown = f.dialog.isVisible();
        });
        poll.start();
        QTest::mouseClick(f.dialog.Button3, Qt::LeftButton);
        poll.stop();
        QVERIFY(tried);
        QVERIFY(stillShown);
        QVERIFY(f.dialog.isVisible());
        QCOMPARE(f.dialog.Lines(),
                 QStringList{Q(archive) + "     |     Number of tiles: 50     |     Uniqe: 50"});
        // Once built, the close box works again.
        f.dialog.close();
        QVERIFY(!f.dialog.isVisible());
    }

    // A file list that cannot be written (after the scan has put its counts on the lines):
    // the error box, and the dialog stays open with its buttons usable and its lines the
    // plain paths again, so that a second Ok scans the same archives.
    void builderErrorKeepsDialogOpen() {
        DialogFixture f;
        const fs::path archive = f.dir / "maps.hpi";
        mosaico::test::WriteFakeArchive(
            archive, {{"a.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(1, 3))}});
        fs::create_directory(f.dir / "crclist.mcf");
        fs::create_directory(f.dir / "crclist.mcf" / "blocker");
        f.show();
        f.dialog.ListBox2->addItem(Q(archive));
        QTest::mouseClick(f.dialog.Button3, Qt::LeftButton);
        QCOMPARE(f.prompts.count(QStringLiteral("Mosaico")), 1);
        QVERIFY(f.prompts.boxes[0].text.endsWith(QLatin1Char('.')));
        QVERIFY(f.dialog.isVisible());
        QVERIFY(f.dialog.Button3->isEnabled());
        QCOMPARE(f.dialog.Lines(), QStringList{Q(archive)});

        fs::remove_all(f.dir / "crclist.mcf");
        QTest::mouseClick(f.dialog.Button3, Qt::LeftButton);
        QCOMPARE(f.dialog.Button3->text(), QStringLiteral("Close"));
        QCOMPARE(ReadFileList(f.dir / "crclist.mcf"), std::vector<std::string>{archive.string()});
        QCOMPARE(fs::file_size(f.dir / "crclist.crc"), 3u * kCrcRecordSize);
    }
};

MOSAICO_APP_TEST_MAIN(ArchiveListDialogTest)
#include "archive_list_dialog_test.moc"
