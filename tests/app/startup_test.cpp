// Start-up of the desktop program: the first run, the setting, the CRC list choice, the
// association probe and the command-line argument.
#include <filesystem>
#include <fstream>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "app/association.hpp"
#include "app/program.hpp"
#include "app/settings.hpp"
#include "app/tform1.hpp"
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

Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

const QString kFirstRunText = QStringLiteral(
    "No filelist found, the program need to build a filelist and a CRC table before it can "
    "proceed click OK to build one now or cancel to quit.");

QStringList ComboItems(QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items.append(box->itemText(i));
    return items;
}

// A file list that cannot be read even by root: reading this file fails with EIO.
void MakeUnreadable(const fs::path& path) {
    fs::remove(path);
    fs::create_symlink("/proc/self/mem", path);
}

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        SetSettingsFile(std::string("[General]\nKeepUniqe=1\n"));
        RemoveAssociation();
    }

    void firstRunQuestion_data() {
        QTest::addColumn<bool>("withFileList");
        QTest::addColumn<bool>("withCrcList");
        QTest::newRow("neither") << false << false;
        QTest::newRow("file list only") << true << false;
        QTest::newRow("CRC list only") << false << true;
    }
    // Cancel ends start-up before any window shows; the setting step has run by then.
    void firstRunQuestion() {
        QFETCH(bool, withFileList);
        QFETCH(bool, withCrcList);
        SetSettingsFile(std::nullopt);
        ProgramFixture f;
        if (withFileList) WriteFileList(f / "crclist.mcf", {});
        if (withCrcList) Touch(f / "crclist.crc");
        f.prompts.answers = {BoxAnswer::Cancel};
        Program& program = f.make();
        QVERIFY(!program.Start());
        QCOMPARE(f.prompts.boxes.size(), 1u);
        const ShownBox& box = f.prompts.boxes[0];
        QCOMPARE(box.caption, QStringLiteral("No filelist found"));
        QCOMPARE(box.text, kFirstRunText);
        QCOMPARE(box.icon, BoxIcon::Information);
        QCOMPARE(box.buttons, BoxButtons::OkCancel);
        QVERIFY(!program.form1()->isVisible());
        QVERIFY(ReadSettingsFile().find("KeepUniqe=1") != std::string::npos);
    }

    // OK: the archive list dialog comes up in full-build mode before the main window, with
    // the game's archives that exist. Escape does nothing; the close box asks first, and
    // closed without Ok the run goes on with nothing loaded.
    void firstRunShowsDialogBeforeMainWindow() {
        ProgramFixture f;
        mosaico::test::TempDir game;
        Touch(game / "totala2.hpi");
        Touch(game / "ccmaps.ccx");
        f.fakeLibrary.gameDirectory = game.path().string();
        f.prompts.answers = {BoxAnswer::Ok, BoxAnswer::Cancel, BoxAnswer::Ok, BoxAnswer::Ok};
        bool checked = false;
        WhenModal<TForm2>([&](TForm2* dialog) {
            QVERIFY(!f.program().form1()->isVisible());
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Create Filelist"));
            QCOMPARE(dialog->Lines(),
                     QStringList({Q(game / "totala2.hpi"), Q(game / "ccmaps.ccx")}));
            QCOMPARE(dialog->Label2->text(),
                     QStringLiteral("Add files you want to search for tiles in."));
            QTest::keyClick(dialog, Qt::Key_Escape);
            QVERIFY(dialog->isVisible());
            QVERIFY(f.prompts.boxes.size() == 1);
            dialog->close();  // answered Cancel: back to the list
            QVERIFY(dialog->isVisible());
            checked = true;
            dialog->close();  // answered OK
        });
        QVERIFY(f.startAndShow(QStringLiteral("/maps/given.msq")));
        QVERIFY(checked);
        QCOMPARE(f.prompts.count(QStringLiteral("No filelist built")), 2);
        const ShownBox& closing = f.prompts.boxes[f.prompts.boxes.size() - 2];
        QCOMPARE(closing.icon, BoxIcon::Question);
        QCOMPARE(closing.buttons, BoxButtons::OkCancel);
        QVERIFY(closing.text.contains(QStringLiteral("use File > Add files to CRC list...")));
        // The map named on the command line was promised and is not dropped without a word.
        const QString given = QDir::toNativeSeparators(
            QFileInfo(QStringLiteral("/maps/given.msq")).absoluteFilePath());
        QVERIFY(f.prompts.boxes.front().text.endsWith(
            QStringLiteral("\n\n%1 is extracted once the list is built.").arg(given)));
        QCOMPARE(f.prompts.boxes.back().caption, QStringLiteral("Map not extracted"));
        QVERIFY(
            f.prompts.boxes.back().text.startsWith(given + QStringLiteral(" was not extracted")));
        QVERIFY(!f.unexpectedModal);
        ProgramState& state = f.program().state();
        QVERIFY(state.firstRunFlag);
        QVERIFY(!state.appendModeFlag);
        QVERIFY(f.program().form1()->isVisible());
        QVERIFY(state.folder.workspace().archiveList.empty());
        QVERIFY(state.folder.workspace().tileIndex == nullptr);
        // The CRC list choice does not run on a first run, nor an extraction without a list.
        QCOMPARE(f.program().form4()->ComboBox1->count(), 0);
        QVERIFY(f.prompts.saveRequests.empty());

        // With no index at all, compression warns that no tile can be replaced; it stores
        // every tile raw when told to go on. An append build starts a CRC list from nothing.
        // Neither fails.
        const fs::path input = f / "user.ufo";
        mosaico::test::WriteFakeArchive(
            input, {{"m.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(1, 3))}});
        f.prompts.openResults = {{Q(input)}, {Q(input)}};
        f.prompts.saveResults = {Q(f / "user.msq")};
        f.program().form1()->Button5->click();
        QCOMPARE(f.prompts.count(QStringLiteral("No CRC list loaded")), 1);
        QCOMPARE(f.prompts.boxes.back().icon, BoxIcon::Warning);
        QCOMPARE(f.prompts.boxes.back().buttons, BoxButtons::OkCancel);
        QCOMPARE(mosaico::test::ReadFakeArchive(f / "user.msq").at(0).bytes.size(),
                 mosaico::test::MakeTnt(mosaico::test::Tiles(1, 3)).size() + 2 * 8);
        WhenModal<TForm2>([](TForm2* dialog) {
            QTest::mouseClick(dialog->Button6, Qt::LeftButton);
            QTest::mouseClick(dialog->Button3, Qt::LeftButton);
            QTest::mouseClick(dialog->Button3, Qt::LeftButton);
        });
        f.program().form1()->AddfilestoCRClist1->trigger();
        QCOMPARE(fs::file_size(f / "crclist.crc"), 3 * kCrcRecordSize);
        // ArchiveList is empty, so the dialog offered the game's archives again.
        QCOMPARE(ReadFileList(f / "crclist.mcf"),
                 (std::vector<std::string>{(game / "totala2.hpi").string(),
                                           (game / "ccmaps.ccx").string(), input.string()}));
        QCOMPARE(f.prompts.boxes.size(), 5u);  // the first run's boxes and the warning
        QVERIFY(!f.unexpectedModal);
    }

    // Only the default pair: no chooser, ArchiveList from crclist.mcf, TileIndex from
    // crclist.crc, Label4 cleared after loading.
    void defaultPairLoads() {
        ProgramFixture f;
        Touch(f / "archives/one.hpi");
        WriteCrcPair(f.dir(), "crclist.crc", {(f / "archives/one.hpi").string()}, 2500);
        // The load lets events through every 1000 records; Label4 says what goes on.
        QStringList shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (TForm1* form = f.program().form1(); form != nullptr && form->JobRunning())
                shown.append(form->Label4->text());
        });
        poll.start(0);
        QVERIFY(f.startAndShow());
        poll.stop();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.constFirst(), QStringLiteral("Building hashtable please wait."));
        ProgramState& state = f.program().state();
        QVERIFY(f.prompts.boxes.empty());
        QVERIFY(!f.unexpectedModal);
        QCOMPARE(state.folder.workspace().archiveList,
                 std::vector<std::string>{(f / "archives/one.hpi").string()});
        QVERIFY(state.folder.workspace().tileIndex != nullptr);
        QVERIFY(state.folder.workspace().tileIndex->lookup(1000) != nullptr);
        QVERIFY(state.folder.workspace().tileIndex->lookup(3499) != nullptr);
        QVERIFY(state.folder.workspace().tileIndex->lookup(3500) == nullptr);
        QCOMPARE(ComboItems(f.program().form4()->ComboBox1), QStringList{"crclist.crc"});
        QCOMPARE(f.program().form1()->Label4->text(), QString());
        QVERIFY(f.program().form1()->Button5->isEnabled());
        QCOMPARE(f.program().form1()->windowTitle(), QStringLiteral("Mosaico"));
    }

    void setting_data() {
        QTest::addColumn<std::optional<std::string>>("content");
        QTest::addColumn<bool>("startsUp");
        QTest::addColumn<bool>("checked");
        QTest::newRow("missing file: stored 1, shown on")
            << std::optional<std::string>() << true << true;
        QTest::newRow("0") << std::optional<std::string>("[General]\nKeepUniqe=0\n") << true
                           << false;
        QTest::newRow("7 counts as on")
            << std::optional<std::string>("[General]\nKeepUniqe=7\n") << true << true;
        QTest::newRow("value missing")
            << std::optional<std::string>("[General]\nOther=1\n") << false << false;
        QTest::newRow("not an integer")
            << std::optional<std::string>("[General]\nKeepUniqe=yes\n") << false << false;
        QTest::newRow("beyond 32 bits")
            << std::optional<std::string>("[General]\nKeepUniqe=4294967296\n") << false << false;
    }
    void setting() {
        QFETCH(std::optional<std::string>, content);
        QFETCH(bool, startsUp);
        QFETCH(bool, checked);
        SetSettingsFile(content);
        ProgramFixture f;
        WriteCrcPair(f.dir(), "crclist.crc", {}, 0);
        Program& program = f.make();
        QCOMPARE(program.Start(), startsUp);
        if (!startsUp) {
            QCOMPARE(f.prompts.boxes.size(), 1u);
            QCOMPARE(f.prompts.boxes[0].caption, QStringLiteral("Mosaico"));
            QCOMPARE(f.prompts.boxes[0].icon, BoxIcon::Error);
            QVERIFY(f.prompts.boxes[0].text.contains(QStringLiteral("KeepUniqe")));
            QVERIFY(f.prompts.boxes[0].text.endsWith(QLatin1Char('.')));
            QVERIFY(!program.form1()->isVisible());
            return;
        }
        QVERIFY(f.prompts.boxes.empty());
        QCOMPARE(program.form1()->Keepuniqetiles1->isChecked(), checked);
        if (!content) QVERIFY(ReadSettingsFile().find("KeepUniqe=1") != std::string::npos);
    }

    // A default file list that cannot be read ends start-up through the error box.
    void unreadableDefaultFileList() {
        if (platform::kWindows) QSKIP("no file here that exists but cannot be read (root, wine)");
        ProgramFixture f;
        WriteCrcPair(f.dir(), "crclist.crc", {}, 0);
        MakeUnreadable(f / "crclist.mcf");
        Program& program = f.make();
        QVERIFY(!program.Start());
        QCOMPARE(f.prompts.boxes.size(), 1u);
        QCOMPARE(f.prompts.boxes[0].caption, QStringLiteral("Mosaico"));
        QVERIFY(f.prompts.boxes[0].text.contains(QStringLiteral("crclist.mcf")));
    }

    void chooserWithTwoLists_data() {
        QTest::addColumn<bool>("byOkButton");
        QTest::newRow("Ok") << true;
        QTest::newRow("close box") << false;
    }
    // Two pairs: the chooser lists both in directory order (not old.crc, which has no file
    // list) with crclist.crc preselected; the one selected when it closes is used, and it is
    // the one preselected at the next start.
    void chooserWithTwoLists() {
        QFETCH(bool, byOkButton);
        ProgramFixture f;
        Touch(f / "a.hpi");
        Touch(f / "b.hpi");
        WriteCrcPair(f.dir(), "crclist.crc", {(f / "a.hpi").string()}, 10, 1000);
        WriteCrcPair(f.dir(), "maps.crc", {(f / "b.hpi").string()}, 10, 5000);
        Touch(f / "old.crc");
        QStringList expected;
        for (const auto& entry : fs::directory_iterator(f.dir())) {
            const std::string name = entry.path().filename().string();
            if (name == "crclist.crc" || name == "maps.crc")
                expected.append(QString::fromStdString(name));
        }
        bool shown = false;
        WhenModal<TForm4>([&](TForm4* chooser) {
            shown = true;
            QCOMPARE(chooser->windowTitle(), QStringLiteral("Select CRC file to use"));
            QCOMPARE(ComboItems(chooser->ComboBox1), expected);
            QCOMPARE(chooser->ComboBox1->currentText(), QStringLiteral("crclist.crc"));
            chooser->ComboBox1->setCurrentIndex(chooser->ComboBox1->findText("maps.crc"));
            if (byOkButton)
                QTest::mouseClick(chooser->Button1, Qt::LeftButton);
            else
                chooser->reject();
        });
        QVERIFY(f.startAndShow());
        QVERIFY(shown);
        ProgramState& state = f.program().state();
        QCOMPARE(state.folder.workspace().archiveList,
                 std::vector<std::string>{(f / "b.hpi").string()});
        QVERIFY(state.folder.workspace().tileIndex->lookup(5000) != nullptr);
        QVERIFY(state.folder.workspace().tileIndex->lookup(1000) == nullptr);
        QCOMPARE(f.program().form4()->SelectedCrcList(), QStringLiteral("maps.crc"));
        // Later activations do nothing: no second chooser, no second filling of the box.
        QEvent activation(QEvent::WindowActivate);
        QApplication::sendEvent(f.program().form1(), &activation);
        f.program().form1()->FormActivate();
        QCoreApplication::processEvents();
        QCOMPARE(f.program().form4()->ComboBox1->count(), 2);
        QVERIFY(!f.unexpectedModal);

        QString preselected;
        WhenModal<TForm4>([&](TForm4* chooser) {
            preselected = chooser->ComboBox1->currentText();
            chooser->accept();
        });
        QVERIFY(f.startAndShow());
        QCOMPARE(preselected, QStringLiteral("maps.crc"));
    }

    // The chosen file list cannot be read: the error box, then a run with no archives and
    // no index.
    void unreadableChosenFileList() {
        if (platform::kWindows) QSKIP("no file here that exists but cannot be read (root, wine)");
        ProgramFixture f;
        WriteCrcPair(f.dir(), "crclist.crc", {}, 3);
        WriteCrcPair(f.dir(), "maps.crc", {}, 3);
        MakeUnreadable(f / "maps.mcf");
        WhenModal<TForm4>([](TForm4* chooser) {
            chooser->ComboBox1->setCurrentIndex(chooser->ComboBox1->findText("maps.crc"));
            chooser->accept();
        });
        QVERIFY(f.startAndShow());
        QCOMPARE(f.prompts.count(QStringLiteral("Mosaico")), 1);
        QVERIFY(f.program().state().folder.workspace().archiveList.empty());
        QVERIFY(f.program().state().folder.workspace().tileIndex == nullptr);
        QVERIFY(f.program().form1()->Button5->isEnabled());
    }

    void outdatedList_data() {
        QTest::addColumn<QString>("absent");
        QTest::addColumn<QString>("answer");
        QTest::newRow("missing archive, Cancel") << "gone"
                                                 << "cancel";
        QTest::newRow("missing archive, OK, dialog closed") << "gone"
                                                            << "close";
        QTest::newRow("missing archive, OK, built") << "gone"
                                                    << "build";
        QTest::newRow("empty line, Cancel") << "empty"
                                            << "cancel";
        QTest::newRow("archive became a folder, Cancel") << "folder"
                                                         << "cancel";
    }
    // The question names what is missing. Cancel ends the process and deletes nothing. OK
    // empties this run's list and index and opens the dialog in append mode on the archives
    // of the old list that are still there; the old pair stays on disk until the dialog's
    // build replaces it, so closing the dialog loses nothing.
    void outdatedList() {
        QFETCH(QString, absent);
        QFETCH(QString, answer);
        ProgramFixture f;
        mosaico::test::TempDir game;
        Touch(game / "ccmiss.ccx");
        f.fakeLibrary.gameDirectory = game.path().string();
        Touch(f / "here.hpi");
        const std::string listed = absent == "empty" ? std::string() : (f / "gone.hpi").string();
        if (absent == "folder") fs::create_directory(f / "gone.hpi");
        WriteCrcPair(f.dir(), "crclist.crc", {(f / "here.hpi").string(), listed}, 5);
        f.prompts.answers = {answer == "cancel" ? BoxAnswer::Cancel : BoxAnswer::Ok};
        bool dialogShown = false;
        // Cancel shows no dialog: a waiting handler would outlive this test's locals.
        if (answer != "cancel")
            WhenModal<TForm2>([&](TForm2* dialog) {
                dialogShown = true;
                QCOMPARE(dialog->Label3->text(), QStringLiteral("CRC file in use: crclist.crc"));
                QCOMPARE(dialog->Lines(), QStringList{Q(f / "here.hpi")});
                if (answer == "build") {
                    QTest::mouseClick(dialog->Button3, Qt::LeftButton);
                    QTest::mouseClick(dialog->Button3, Qt::LeftButton);
                } else {
                    dialog->reject();
                }
            });
        QVERIFY(f.startAndShow(QStringLiteral("/maps/x.msq")));
        QCOMPARE(f.prompts.count(QStringLiteral("File missing")), 1);
        const ShownBox& box = f.prompts.boxes.front();
        QCOMPARE(box.text,
                 QStringLiteral("CRC list is outdated, scanned map files are missing. build new "
                                "CRC list?\n\nMissing archive:\n") +
                     (absent == "empty" ? QStringLiteral("(an empty line)") : Q(f / "gone.hpi")));
        QCOMPARE(box.icon, BoxIcon::Error);
        QCOMPARE(box.buttons, BoxButtons::OkCancel);
        QVERIFY(f.prompts.saveRequests.empty());  // the argument is not acted on
        ProgramState& state = f.program().state();
        if (answer == "cancel") {
            QCOMPARE(f.endProcessCalls, 1);
            QVERIFY(fs::exists(f / "crclist.crc"));
            QVERIFY(!dialogShown);
            return;
        }
        QCOMPARE(f.endProcessCalls, 0);
        QVERIFY(dialogShown);
        QVERIFY(state.appendModeFlag);
        if (answer == "close") {
            QCOMPARE(fs::file_size(f / "crclist.crc"), 5u * kCrcRecordSize);
            QCOMPARE(ReadFileList(f / "crclist.mcf"),
                     (std::vector<std::string>{(f / "here.hpi").string(), listed}));
            QVERIFY(state.folder.workspace().archiveList.empty());
            QVERIFY(state.folder.workspace().tileIndex != nullptr);
            QVERIFY(state.folder.workspace().tileIndex->lookup(1000) == nullptr);
        } else {
            // here.hpi is no archive, so it gives no tile: the new pair has no records.
            QCOMPARE(fs::file_size(f / "crclist.crc"), 0u);
            QCOMPARE(ReadFileList(f / "crclist.mcf"),
                     std::vector<std::string>{(f / "here.hpi").string()});
            QCOMPARE(state.folder.workspace().archiveList,
                     std::vector<std::string>{(f / "here.hpi").string()});
            QVERIFY(!state.rebuildPending);
        }
        QVERIFY(!f.unexpectedModal);
    }

    // A packed map named on the command line is extracted at once: no open dialog, the save
    // dialog proposes the .ufo name. A later "Extract map" asks for a file again.
    void commandLineArgumentExtractsAtOnce() {
        ProgramFixture f;
        WriteCrcPair(f.dir(), "crclist.crc", {}, 1);
        fs::create_directories(f / "maps");
        mosaico::test::WriteFakeArchive(f / "maps/Big Map.MSQ", {});
        QVERIFY(f.startAndShow(QString::fromStdString((f / "maps/Big Map.MSQ").string())));
        QVERIFY(f.prompts.openRequests.empty());
        QCOMPARE(f.prompts.saveRequests.size(), 1u);
        QCOMPARE(f.prompts.saveRequests[0].fileName,
                 QDir::toNativeSeparators(Q(f / "maps/Big Map.ufo")));
        QCOMPARE(f.prompts.saveRequests[0].defaultExtension, QStringLiteral("ufo"));
        QVERIFY(!f.program().state().commandLineExtractFlag);
        QTest::mouseClick(f.program().form1()->Button6, Qt::LeftButton);
        QCOMPARE(f.prompts.openRequests.size(), 1u);
        QCOMPARE(f.prompts.openRequests[0].fileName, QStringLiteral("*.msq"));
    }

    // A map opened on a first run waits for the first CRC list and is extracted once it is
    // built; its relative path is taken against the folder the program started in, and the
    // output is proposed beside it.
    void firstRunExtractsTheMapGivenOnceTheListIsBuilt() {
        ProgramFixture f;
        fs::create_directories(f / "inbox");
        mosaico::test::WriteFakeArchive(f / "inbox/lava.msq", {});
        mosaico::test::TempDir elsewhere;
        const QString started = QDir::currentPath();
        QDir::setCurrent(Q(f.dir()));
        f.prompts.answers = {BoxAnswer::Ok};
        WhenModal<TForm2>([](TForm2* dialog) {
            QTest::mouseClick(dialog->Button3, Qt::LeftButton);
            QTest::mouseClick(dialog->Button3, Qt::LeftButton);
        });
        Program& program = f.make(QStringLiteral("inbox/lava.msq"));
        QDir::setCurrent(Q(elsewhere.path()));
        QVERIFY(program.Start());
        program.ShowMainWindow();
        QTRY_VERIFY(program.form1()->FormActivateDone());
        QDir::setCurrent(started);
        const QString map = QDir::toNativeSeparators(Q(f / "inbox/lava.msq"));
        QCOMPARE(f.prompts.boxes.front().caption, QStringLiteral("No filelist found"));
        QVERIFY(f.prompts.boxes.front().text.endsWith(
            QStringLiteral("\n\n%1 is extracted once the list is built.").arg(map)));
        QVERIFY(f.prompts.openRequests.empty());
        QCOMPARE(f.prompts.saveRequests.size(), 1u);
        QCOMPARE(f.prompts.saveRequests[0].fileName,
                 QDir::toNativeSeparators(Q(f / "inbox/lava.ufo")));
        QVERIFY(!f.unexpectedModal);
    }

    // A path on the command line that is not there is said to be missing, by its name.
    void aMissingFileOnTheCommandLineIsNamed() {
        ProgramFixture f;
        WriteCrcPair(f.dir(), "crclist.crc", {}, 1);
        const QString lost = Q(f / "nowhere/lost.msq");
        QVERIFY(f.startAndShow(lost));
        QCOMPARE(f.prompts.boxes.size(), 1u);
        QCOMPARE(f.prompts.boxes[0].text, QStringLiteral("Cannot read %1: it does not exist.")
                                              .arg(QDir::toNativeSeparators(lost)));
        QVERIFY(f.prompts.saveRequests.empty());
    }

    // No association: the item and its separator show. Registering writes the files and
    // leaves the item; the next start hides it; a copy elsewhere offers it again.
    void associationProbeAndRegistration() {
        if (platform::kWindows) QSKIP("the freedesktop files; see associationInTheRegistry");
        ProgramFixture f;
        WriteCrcPair(f.dir(), "crclist.crc", {}, 0);
        fs::create_directories(
            fs::path(QFile::encodeName(MimeAppsListPath()).toStdString()).parent_path());
        {
            std::ofstream(QFile::encodeName(MimeAppsListPath()).toStdString())
                << "[Default Applications]\ntext/plain=editor.desktop\n";
        }
        QVERIFY(f.startAndShow());
        TForm1* form = f.program().form1();
        QVERIFY(form->AssociatemsqfilewithMosaico1->isVisible());
        QVERIFY(form->N5->isVisible());
        form->AssociatemsqfilewithMosaico1->trigger();
        QVERIFY(f.prompts.boxes.empty());
        QVERIFY(form->AssociatemsqfilewithMosaico1->isVisible());
        QVERIFY(QFile::exists(MimePackagePath()));
        const QString command = QStringLiteral("\"/opt/mosaico test/bin/mosaico\" %f");
        QCOMPARE(RegisteredAssociationCommand(), command);
        QFile list(MimeAppsListPath());
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QByteArray lists = list.readAll();
        QVERIFY(lists.contains("text/plain=editor.desktop"));
        QVERIFY(lists.contains("application/x-mosaico-msq=mosaico.desktop"));
        QFile mime(MimePackagePath());
        QVERIFY(mime.open(QIODevice::ReadOnly));
        QVERIFY(mime.readAll().contains("<glob pattern=\"*.msq\"/>"));

        QVERIFY(f.startAndShow());
        QVERIFY(!f.program().form1()->AssociatemsqfilewithMosaico1->isVisible());
        QVERIFY(!f.program().form1()->N5->isVisible());

        f.executablePath = "/elsewhere/mosaico";
        QVERIFY(f.startAndShow());
        QVERIFY(f.program().form1()->AssociatemsqfilewithMosaico1->isVisible());
    }

    // On Windows: no ".msq" key, the item shows; registering writes ".msq" -> "Mosaicofile",
    // its name, its icon and the open command ("path" %1) in the classes key; the next start hides
    // the item, a copy elsewhere offers it again.
    void associationInTheRegistry() {
        if (!platform::kWindows) QSKIP("the registry is Windows'");
        ProgramFixture f;
        WriteCrcPair(f.dir(), "crclist.crc", {}, 0);
        f.executablePath = "C:/Games/Mosaico tools/mosaico.exe";
        QCOMPARE(AssociationCommand(Q(f.executablePath)),
                 QStringLiteral("\"C:\\Games\\Mosaico tools\\mosaico.exe\" %1"));
        QVERIFY(f.startAndShow());
        TForm1* form = f.program().form1();
        QVERIFY(form->AssociatemsqfilewithMosaico1->isVisible());
        form->AssociatemsqfilewithMosaico1->trigger();
        QVERIFY(f.prompts.boxes.empty());
        QSettings classes(MimePackagePath().chopped(5), QSettings::NativeFormat);
        QCOMPARE(classes.value(QStringLiteral(".msq/.")).toString(), QStringLiteral("Mosaicofile"));
        QCOMPARE(classes.value(QStringLiteral("Mosaicofile/shell/open/command/.")).toString(),
                 AssociationCommand(Q(f.executablePath)));
        QCOMPARE(classes.value(QStringLiteral("Mosaicofile/.")).toString(),
                 QStringLiteral("Mosaico packed map"));
        QCOMPARE(classes.value(QStringLiteral("Mosaicofile/DefaultIcon/.")).toString(),
                 QStringLiteral("\"C:\\Games\\Mosaico tools\\mosaico.exe\",0"));

        QVERIFY(f.startAndShow());
        QVERIFY(!f.program().form1()->AssociatemsqfilewithMosaico1->isVisible());
        // An earlier version's registration, without the icon, is offered again.
        classes.remove(QStringLiteral("Mosaicofile/DefaultIcon"));
        classes.sync();
        QVERIFY(f.startAndShow());
        QVERIFY(f.program().form1()->AssociatemsqfilewithMosaico1->isVisible());
        f.program().form1()->AssociatemsqfilewithMosaico1->trigger();
        QVERIFY(f.startAndShow());
        QVERIFY(!f.program().form1()->AssociatemsqfilewithMosaico1->isVisible());
        f.executablePath = "C:/elsewhere/mosaico.exe";
        QVERIFY(f.startAndShow());
        QVERIFY(f.program().form1()->AssociatemsqfilewithMosaico1->isVisible());
    }
};

MOSAICO_APP_TEST_MAIN(StartupTest)
#include "startup_test.moc"
