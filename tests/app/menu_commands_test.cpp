// The main window's menu and commands, the busy state during a job, and the jobs' dialogs
// and reports.
#include <filesystem>

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "app/association.hpp"
#include "app/link_label.hpp"
#include "app/program_state.hpp"
#include "app/resources.hpp"
#include "app/settings.hpp"
#include "app/tform1.hpp"
#include "app/tform2.hpp"
#include "app/tform3.hpp"
#include "app/tform4.hpp"
#include "app/window_geometry.hpp"
#include "common/folder_lock.hpp"
#include "common/platform.hpp"
#include "common/version.hpp"
#include "crclist/builder.hpp"
#include "tests/app/app_test_support.hpp"
#include "tests/support/game_files.hpp"
#include "tiles/crc64.hpp"
#include "tiles/crc_list.hpp"

using namespace mosaico;
using namespace mosaico::gui;
using namespace mosaico::gui::test;
namespace fs = std::filesystem;

namespace {

// Compared with the box text character for character in deleteCrcFiles, so the spelling and the
// space before the line break are part of the expected value.
const QString kDeleteText = QStringLiteral(
    "This will delete the CRC table built by the program allowing you to create a new CRC "
    "table next time you start the program, this can be usefull if you have deleted a "
    "tileset. \nClick OK to proceed or Cancel to abort.");

// A hidden QAction always reports itself disabled; this is the state it shows once visible.
bool EnabledIfShown(QAction* action) {
    // A visible action answers directly; a hidden one is shown for the length of one read and then
    // hidden again, so the menu is left as it was found.
    if (action->isVisible()) return action->isEnabled();
    action->setVisible(true);
    // Has to be read between the two setVisible calls: before the first or after the second, the
    // answer would be false whatever the program had set.
    const bool enabled = action->isEnabled();
    action->setVisible(false);
    return enabled;
}

// The seven commands a job disables.
QList<bool> CommandStates(TForm1* form) {
    // Callers compare the result with QList<bool>(7, ...), so a command added here changes that
    // count in those tests too. The last entry goes through EnabledIfShown because Started
    // registers the association, which hides that item.
    return {form->Button5->isEnabled(),
            form->Button6->isEnabled(),
            form->SearchforTilesets1->isEnabled(),
            form->Exit1->isEnabled(),
            form->N2->isEnabled(),
            form->AddfilestoCRClist1->isEnabled(),
            EnabledIfShown(form->AssociatemsqfilewithMosaico1)};
}

}  // namespace

// Takes the place of the desktop's own opener in linksOpenTheHelpPage. QDesktopServices calls the
// handler by slot name, so open has to stay a slot that takes a QUrl, and the object has to
// outlive its registration.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    // In the order of opening, repeats kept: two links to one page give two entries.
    QList<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// Qt Test runs the private slots as tests, with init before each and the _data slots supplying
// rows. A typical test scripts the dialogs in f.prompts (openResults, saveResults, answers),
// triggers a command and then reads what was recorded there. A script that has run out stands for
// a cancelled dialog, which several tests rely on.
class MenuCommandsTest : public QObject {
    Q_OBJECT

    // A started program whose default pair knows tiles 1 to 40 of game.hpi.
    struct Started {
        // The order matters: the association and the CRC pair have to be in place before
        // startAndShow, because the program takes both into account when it starts.
        Started() {
            // This is why menuAndWindow finds the association item and its separator hidden.
            RegisterAssociation(AssociationCommand(Q(f.executablePath)));
            game = f / "game.hpi";
            // Tile 2 is looked up again in deleteCrcFiles, and game.hpi is the one archive that
            // test expects in the list.
            mosaico::test::WriteFakeArchive(
                game, {{"g.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(1, 40))}});
            // With the program's folder as workspace, the build leaves crclist.crc and crclist.mcf
            // where the program looks for its default pair.
            Workspace workspace;
            workspace.programDir = f.dir();
            BuildObserver quiet;
            BuildCrcList({game.string()}, workspace, f.fakeLibrary, quiet);
            if (!f.startAndShow()) QTest::qFail("start-up failed", __FILE__, __LINE__);
            form = f.program().form1();
        }
        // Declared first, so it exists before the constructor derives game and form from it, and
        // it is destroyed after them.
        ProgramFixture f;
        fs::path game;
        // Belongs to the running program; valid as long as f is.
        TForm1* form = nullptr;
    };

  private slots:
    // Runs before each test and each data row, so a toggle stored by one test cannot reach the
    // next. The tests that trigger "Keep uniqe tiles" count on starting from checked.
    void init() { SetSettingsFile(std::string("[General]\nKeepUniqe=1\n")); }

    void menuAndWindow() {
        Started s;
        TForm1* form = s.form;
        // Three parallel lists: position i in each describes the same action. Position 0, for
        // example, is Compilemap1, "Compile map..." and false, as hidden actions are listed too.
        QStringList names, captions;
        QList<bool> visible;
        for (QAction* action : form->FileMenu->actions()) {
            names.append(action->objectName());
            captions.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            visible.append(action->isVisible());
        }
        // Object names are compared as well as captions, which pins the order even among the
        // separators, whose captions are all "-".
        QCOMPARE(names, QStringList({"Compilemap1", "Compressmap1", "SearchforTilesets1", "N4",
                                     "AddfilestoCRClist1", "N1", "Keepuniqetiles1", "N3",
                                     "AssociatemsqfilewithMosaico1", "N5", "Exit1"}));
        QCOMPARE(captions, QStringList({"Compile map...", "Compress map...", "Delete CRC files",
                                        "-", "Add files to CRC list...", "-", "Keep uniqe tiles",
                                        "-", "Associate msq file with Mosaico", "-", "Exit"}));
        // Registered beforehand, so the association item and its separator stay hidden.
        QCOMPARE(visible, QList<bool>({false, false, true, true, true, true, true, true, false,
                                       false, true}));
        // Compares pointers: the menu bar holds these two actions, in this order, and nothing
        // else.
        QCOMPARE(form->MainMenu1->actions(), QList<QAction*>({form->File, form->N2}));
        QCOMPARE(form->File->text(), QStringLiteral("File"));
        QCOMPARE(form->N2->text(), QStringLiteral("?"));
        // Comes from the KeepUniqe=1 that init wrote.
        QVERIFY(form->Keepuniqetiles1->isChecked());
        QCOMPARE(form->centralWidget()->size(), QSize(762, 139));
        QCOMPARE(form->Label5->text(), QString::fromLatin1(kHelpLinkCaption));
        QCOMPARE(form->focusWidget(), form->Edit2);
    }

    // With the font the program chose, the real windows hold their texts: every button's
    // caption, the longest status texts, the loading label before the link, the About lines.
    void textsFitTheirBoxes() {
        Started s;
        TForm1* form = s.form;
        Program& program = s.f.program();
        // Each window is cast to QWidget* because a braced list needs one common element type.
        for (QWidget* window :
             {static_cast<QWidget*>(form), static_cast<QWidget*>(program.form2()),
              static_cast<QWidget*>(program.form3()), static_cast<QWidget*>(program.form4())}) {
            for (QPushButton* button : window->findChildren<QPushButton*>()) {
                // Measured in the button's own font, with 6 pixels to spare: a caption 60 pixels
                // wide needs a button of at least 66.
                QVERIFY2(
                    button->fontMetrics().horizontalAdvance(button->text()) + 6 <= button->width(),
                    qPrintable(button->text()));
            }
        }
        // Only measured, never put into Edit3; the two counts are taken at five digits to get a
        // wide case.
        for (const char* text : {"Tiles missing: 99999", "99999 uniqe tiles", "Compressing file"}) {
            QVERIFY2(form->Edit3->fontMetrics().horizontalAdvance(QString::fromLatin1(text)) + 8 <=
                         form->Edit3->width(),
                     text);
        }
        form->Label4->setText(QStringLiteral("Building hashtable please wait."));
        // Setting the text does not resize a label outside a layout; without this call the next
        // check would measure the box of the former text.
        form->Label4->adjustSize();
        QVERIFY(form->Label4->geometry().right() < form->Label5->x());
        form->Label4->clear();
        QVERIFY(form->Label5->fontMetrics().horizontalAdvance(form->Label5->text()) <=
                form->Label5->width());
        TForm3* about = program.form3();
        // QRect::right() is left + width - 1, so the strict comparison still lets a label end on
        // the last pixel column: in a box 267 wide, 266 passes and 267 fails.
        for (QLabel* label : about->findChildren<QLabel*>()) {
            QVERIFY2(label->geometry().right() < about->width(), qPrintable(label->text()));
        }
        // The version line must end before the picture begins, a closer limit than the window's
        // edge.
        QVERIFY(about->Label1->geometry().right() < about->Image1->x());
    }

    void deleteCrcFiles() {
        Started s;
        // A second pair under another name, to show that the command deletes the default pair
        // alone.
        WriteCrcPair(s.f.dir(), "maps.crc", {}, 2);
        // One answer for each of the three triggers below, used in order: the first keeps the
        // files, the second deletes them, the third finds none.
        s.f.prompts.answers = {BoxAnswer::Cancel, BoxAnswer::Ok, BoxAnswer::Ok};
        s.form->SearchforTilesets1->trigger();
        QVERIFY(fs::exists(s.f / "crclist.crc"));
        s.form->SearchforTilesets1->trigger();
        QVERIFY(!fs::exists(s.f / "crclist.crc"));
        QVERIFY(!fs::exists(s.f / "crclist.mcf"));
        QVERIFY(fs::exists(s.f / "maps.crc"));
        QVERIFY(fs::exists(s.f / "maps.mcf"));
        // Nothing in memory changes.
        const mosaico::test::Bytes tile = mosaico::test::MakeTile(2);
        // The index is keyed by the Crc64 of a tile's bytes. Tile 2 is among the 40 known ones, so
        // a null result would mean the deletion had reached the loaded index.
        QVERIFY(s.f.program().state().folder.workspace().tileIndex->lookup(
                    mosaico::Crc64(tile.data(), tile.data() + tile.size())) != nullptr);
        QCOMPARE(s.f.program().state().folder.workspace().archiveList.size(), 1u);
        // Neither file there: the question, and no other message.
        s.form->SearchforTilesets1->trigger();
        // Three triggers, three boxes: no extra message came with the deletion or with the files
        // already gone.
        QCOMPARE(s.f.prompts.boxes.size(), 3u);
        for (const ShownBox& box : s.f.prompts.boxes) {
            QCOMPARE(box.caption, QStringLiteral("Delete files?"));
            QCOMPARE(box.text, kDeleteText);
            QCOMPARE(box.icon, BoxIcon::Question);
            QCOMPARE(box.buttons, BoxButtons::OkCancel);
        }
    }

    // A job that finds the data folder held by another says so in the status line, handles
    // events while it waits (the timer below only fires then), and runs once the folder is
    // free.
    void aJobWaitsForTheFolderInTheStatusLine() {
        Started s;
        // An optional lock: it has a value when the folder was free, and holding it is what makes
        // the job below wait.
        auto held = mosaico::FolderLock::TryLock(s.f.dir());
        QVERIFY(held.has_value());
        s.f.prompts.answers = {BoxAnswer::Ok};
        const QString waiting = QStringLiteral("Waiting for another job using this folder");
        bool shown = false;
        bool deletedWhileHeld = false;
        QObject::connect(s.form->Edit2, &QLineEdit::textChanged, [&](const QString& text) {
            // The status line changes for other reasons too; only the waiting text counts.
            if (text != waiting) return;
            shown = true;
            // A zero timer fires when events are next handled. The job is still inside trigger()
            // then, so the lock is released only if the waiting job lets events through.
            QTimer::singleShot(0, [&] {
                // Looked at before the lock is released; the other way round, the job might
                // already have been allowed to delete the file.
                deletedWhileHeld = !fs::exists(s.f / "crclist.crc");
                // Gives the folder back, which lets the waiting job go on.
                held.reset();
            });
        });
        s.form->SearchforTilesets1->trigger();
        QVERIFY(shown);
        // trigger() returns after the job, so by now the timer has run and the lock is gone.
        QVERIFY(!held.has_value());
        QVERIFY(!deletedWhileHeld);
        QVERIFY(!fs::exists(s.f / "crclist.crc"));
        // The waiting text does not outlast the job.
        QVERIFY(s.form->Edit2->text().isEmpty());
    }

    void keepUniqeToggleIsStored() {
        Started s;
        s.form->Keepuniqetiles1->trigger();
        QVERIFY(!s.form->Keepuniqetiles1->isChecked());
        // The file is read right after the toggle, so the setting has to be written at once and
        // not at the program's end.
        QVERIFY(ReadSettingsFile().find("KeepUniqe=0") != std::string::npos);
        s.form->Keepuniqetiles1->trigger();
        QVERIFY(s.form->Keepuniqetiles1->isChecked());
        QVERIFY(ReadSettingsFile().find("KeepUniqe=1") != std::string::npos);
        QVERIFY(s.f.prompts.boxes.empty());
    }

    // A setting that cannot be written: the error box; the check mark stays toggled.
    void keepUniqeWriteFailure() {
        if (mosaico::platform::kWindows) QSKIP("a registry key cannot be blocked as a file can");
        Started s;
        const fs::path file = QFile::encodeName(mosaico::gui::SettingsFileName()).toStdString();
        // A folder with something in it takes the settings file's name, so the file can be neither
        // opened for writing nor cleared away by a plain remove.
        fs::remove(file);
        fs::create_directories(file / "blocker");
        s.form->Keepuniqetiles1->trigger();
        // Done before the checks, because a failed check leaves the function at once and the
        // folder would then block the settings of later tests.
        fs::remove_all(file);
        QCOMPARE(s.f.prompts.count(QStringLiteral("Mosaico")), 1);
        // It started checked, so unchecked means the toggle was kept although storing it failed.
        QVERIFY(!s.form->Keepuniqetiles1->isChecked());
    }

    void aboutBoxClosesByOkAndCloseBox() {
        Started s;
        // The same TForm3 is shown twice, so the second round also proves that it can be opened
        // again after being closed.
        for (bool byOk : {true, false}) {
            // Set inside the callback: without it, a box that never came up would pass, as the
            // checks in there would not run.
            bool shown = false;
            // Has to be armed before the trigger below, which does not return until the box is
            // closed.
            WhenModal<TForm3>([&](TForm3* about) {
                shown = true;
                QCOMPARE(about->windowTitle(), QStringLiteral("About"));
                QCOMPARE(about->Label1->text(),
                         QStringLiteral("Compiler ver ") + QLatin1String(kVersion));
                QVERIFY(!about->Image1->pixmap().isNull());
                QCOMPARE(about->size(), QSize(267, 127));
                // reject() stands for the close box, since QDialog turns a close request into a
                // rejection.
                if (byOk)
                    QTest::mouseClick(about->Button1, Qt::LeftButton);
                else
                    about->reject();
            });
            s.form->N2->trigger();
            QVERIFY(shown);
            QVERIFY(!s.f.program().form3()->isVisible());
        }
        QVERIFY(s.f.prompts.boxes.empty());
        QVERIFY(!s.f.unexpectedModal);
    }

    // The link and the About box's contact line open the help page that ships with the
    // program: beside it when there, else in the installed documentation folder.
    void linksOpenTheHelpPage() {
        Started s;
        mosaico::test::TempDir dir;
        // Laid out like an installation: the documentation folder is found from the program's path
        // as ../share/doc/mosaico.
        const fs::path bin = dir / "prefix" / "bin";
        fs::create_directories(bin);
        const fs::path installed = dir / "prefix" / "share" / "doc" / "mosaico" / "README.html";
        // Nothing has been created under share, so the installed path is returned without a check
        // that the page exists.
        QCOMPARE(HelpPagePath(bin / "mosaico"), installed);
        Touch(bin / "README.html");
        // The same program path gives another answer once the page lies beside it, so the lookup
        // goes to the disk on each call.
        QCOMPARE(HelpPagePath(bin / "mosaico"), bin / "README.html");
        fs::create_directories(dir / "other" / "bin" / "README.html");  // a folder, no page
        // The name exists beside the program but is a folder, so the fallback path is expected.
        QCOMPARE(HelpPagePath(dir / "other" / "bin" / "mosaico"),
                 dir / "other" / "share" / "doc" / "mosaico" / "README.html");

        // Computed with the function tested above, from the path the running program was given.
        const QUrl expected = QUrl::fromLocalFile(Q(HelpPagePath(s.f.executablePath)));
        UrlRecorder recorder;
        // Catches file URLs for the length of this test; without it the clicks would start the
        // desktop's own viewer.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        QTest::mouseClick(s.form->Label5, Qt::LeftButton);
        WhenModal<TForm3>([](TForm3* about) {
            // Opening the link leaves the box up, so it is accepted afterwards to let the trigger
            // below return.
            QTest::mouseClick(about->Label2, Qt::LeftButton);
            about->accept();
        });
        s.form->N2->trigger();
        // Comes before the comparisons: a failed one returns at once, and the handler would be
        // left pointing at a destroyed recorder.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        // The parentheses keep the comma in the braces from splitting the macro's arguments. Two
        // equal entries: one from the main window's link, one from the About box.
        QCOMPARE(recorder.opened, (QList<QUrl>{expected, expected}));
        QVERIFY(expected.toLocalFile().endsWith(QStringLiteral("/share/doc/mosaico/README.html")));
    }

    void exitEndsProcess() {
        Started s;
        s.form->Exit1->trigger();
        // The fixture counts the request to end the process, so the test itself goes on.
        QCOMPARE(s.f.endProcessCalls, 1);
    }

    // "Add files to CRC list..." opens the dialog in append mode, for good.
    void addFilesOpensAppendMode() {
        Started s;
        bool shown = false;
        WhenModal<TForm2>([&](TForm2* dialog) {
            shown = true;
            QVERIFY(dialog->Lines().isEmpty());
            QCOMPARE(dialog->Label3->text(), QStringLiteral("CRC file in use: crclist.crc"));
            dialog->reject();
        });
        s.form->AddfilestoCRClist1->trigger();
        QVERIFY(shown);
        // Read after the dialog was rejected: cancelling does not take append mode back.
        QVERIFY(s.f.program().state().appendModeFlag);
    }

    // During a job the seven commands are disabled and "Keep uniqe tiles", the File menu and
    // the link are not; Exit does nothing; a close request waits for the job's end.
    void busyStateDuringJob() {
        Started s;
        const fs::path input = s.f / "user.ufo";
        // Tiles 1 to 300, of which the CRC list knows the first 40, so the job has both known and
        // unknown tiles to handle.
        mosaico::test::WriteFakeArchive(
            input, {{"m.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(1, 300))}});
        s.f.prompts.openResults = {{Q(input)}};
        s.f.prompts.saveResults = {Q(s.f / "user.msq")};
        QList<bool> during;
        bool othersUsable = false, stillVisible = false;
        QString closingSaid;
        QTimer poll;
        // Interval 0 fires whenever events are handled; during the job that happens only because
        // the job itself lets them through.
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Acts once: ticks before the job are passed over, and once the states are recorded
            // the list is no longer empty.
            if (!s.form->JobRunning() || !during.isEmpty()) return;
            during = CommandStates(s.form);
            othersUsable = s.form->Keepuniqetiles1->isEnabled() && s.form->File->isEnabled() &&
                           s.form->Label5->isEnabled() && s.form->FileMenu->isEnabled();
            // Both ways of leaving are tried while the job runs: this one must have no effect at
            // all, the close below must be put off.
            s.form->Exit1->trigger();
            s.form->close();
            stillVisible = s.form->isVisible();
            closingSaid = s.form->Label4->text();
        });
        poll.start();
        // Returns when the job has ended, so the checks below see the state after it, and the poll
        // can be stopped.
        QTest::mouseClick(s.form->Button5, Qt::LeftButton);
        poll.stop();
        // Also fails if the poll never caught the job running, since the list would then be empty
        // and not seven long.
        QCOMPARE(during, QList<bool>(7, false));
        QVERIFY(othersUsable);
        QCOMPARE(s.f.endProcessCalls, 0);
        QVERIFY(stillVisible);
        QCOMPARE(closingSaid, QStringLiteral("Mosaico closes when this job has ended."));
        QCOMPARE(CommandStates(s.form), QList<bool>(7, true));
        // CommandStates showed this item for a moment, both during the job and just above; it must
        // be hidden again.
        QVERIFY(!s.form->AssociatemsqfilewithMosaico1->isVisible());
        QCOMPARE(s.form->Edit3->text(), QStringLiteral("Done"));
        QVERIFY(fs::exists(s.f / "user.msq"));
        // The delayed close arrives through the event loop after the click has returned, so this
        // waits for it instead of checking once.
        QTRY_VERIFY(!s.form->isVisible());  // the close asked for during the job
    }

    // A job that ends through an error shows it and re-enables the commands.
    void jobErrorReenablesCommands() {
        Started s;
        const fs::path input = s.f / "user.ufo";
        mosaico::test::WriteFakeArchive(
            input, {{"m.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(1, 3))}});
        // The archive still opens and lists its entry; only reading the entry fails, so the error
        // arises inside the job and not in the checks before it.
        s.f.fakeLibrary.unreadableEntries = {"m.tnt"};
        s.f.prompts.openResults = {{Q(input)}};
        s.f.prompts.saveResults = {Q(s.f / "user.msq")};
        s.form->Button5->click();
        QCOMPARE(s.f.prompts.count(QStringLiteral("Mosaico")), 1);
        QCOMPARE(s.f.prompts.boxes[0].icon, BoxIcon::Error);
        // The full stop is the rule tested in promptRules.
        QVERIFY(s.f.prompts.boxes[0].text.endsWith(QLatin1Char('.')));
        QCOMPARE(CommandStates(s.form), QList<bool>(7, true));
        QVERIFY(!s.form->JobRunning());
        // A failed job leaves no output under the chosen name.
        QVERIFY(!fs::exists(s.f / "user.msq"));
    }

    // A map whose tiles run past its end and whose bytes read as tile records is a packed
    // map: compression says so, naming the file, and writes nothing.
    void packedMapIsRefusedByCompression() {
        Started s;
        const fs::path input = s.f / "user.msq";
        mosaico::test::Bytes map = mosaico::test::MakeTnt(mosaico::test::Tiles(1, 3), 40, 0);
        mosaico::test::SetU32(map, 24, 4);
        mosaico::test::WriteFakeArchive(input, {{"maps\\m.tnt", false, map}});
        s.f.prompts.openResults = {{Q(input)}};
        // A save name is supplied, so the missing file below is due to the refusal and not to a
        // cancelled dialog.
        s.f.prompts.saveResults = {Q(s.f / "again.msq")};
        s.form->Button5->click();
        QCOMPARE(s.f.prompts.count(QStringLiteral("Already packed")), 1);
        QCOMPARE(s.f.prompts.boxes.back().text,
                 QStringLiteral("user.msq is already a packed map: use \"Extract map\" to "
                                "rebuild it. No map was written."));
        // The label keeps a short form of the refusal after the box is gone.
        QCOMPARE(s.form->Label4->toolTip(),
                 QStringLiteral("No map written: user.msq is already a packed map."));
        QVERIFY(!fs::exists(s.f / "again.msq"));
        QCOMPARE(CommandStates(s.form), QList<bool>(7, true));
    }

    // The map being read is never the output, however the chosen name spells it: the
    // program says so and asks again, with no choice to replace it.
    void outputThatIsTheInputIsRefused() {
        Started s;
        fs::create_directories(s.f / "maps");
        const fs::path input = s.f / "maps" / "user.ufo";
        mosaico::test::WriteFakeArchive(
            input, {{"m.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(1, 3))}});
        // The second spelling goes down, up and down again to the same file, so comparing the
        // names as text would not find the match.
        std::vector<fs::path> spellings = {input, s.f / "maps" / ".." / "maps" / "user.ufo"};
        // With an error code the call reports failure instead of throwing, and the link is tested
        // only where it could be made.
        std::error_code noLinks;  // where links cannot be made, the two others
        fs::create_symlink(input, s.f / "link.ufo", noLinks);
        if (!noLinks) spellings.push_back(s.f / "link.ufo");
        const auto before = mosaico::test::ReadBytes(input);
        for (const fs::path& spelling : spellings) {
            // One program serves all the spellings, so the records are emptied to let the counts
            // below apply to one round.
            s.f.prompts.boxes.clear();
            s.f.prompts.saveRequests.clear();
            s.f.prompts.openResults = {{Q(input)}};
            s.f.prompts.saveResults = {Q(spelling)};  // then the dialog is cancelled
            s.form->Button5->click();
            QCOMPARE(s.f.prompts.count(QStringLiteral("Choose another file")), 1);
            QCOMPARE(s.f.prompts.count(QStringLiteral("Replace file?")), 0);
            // The message quotes the name as it was chosen, not the resolved path.
            QVERIFY(s.f.prompts.boxes.back().text.startsWith(Q(spelling) +
                                                             QStringLiteral(" is the file you")));
            // The first request yields the refused name, the second finds the script empty and
            // counts as cancelled.
            QCOMPARE(s.f.prompts.saveRequests.size(), 2u);
            // The second dialog goes back to the usual proposal beside the input, even when the
            // refused name was the link in another folder. Contrast saveAsksBeforeReplacing, where
            // the chosen name is offered again.
            QCOMPARE(s.f.prompts.saveRequests.back().fileName, Q(s.f / "maps" / "user.msq"));
            QCOMPARE(mosaico::test::ReadBytes(input), before);
        }
    }

    // An input that cannot be read is said to be that, with the cause, before any dialog.
    void unreadableInputNamesTheCause() {
        Started s;
        fs::create_directory(s.f / "old.ufo");
        // One path that was never created and one that exists but is no file, each with the words
        // expected for it.
        const std::pair<fs::path, QString> cases[] = {{s.f / "gone.ufo", "it does not exist"},
                                                      {s.f / "old.ufo", "it is a folder"}};
        for (const auto& [path, cause] : cases) {
            s.f.prompts.boxes.clear();
            s.f.prompts.openResults = {{Q(path)}};
            s.form->Button5->click();
            QCOMPARE(s.f.prompts.boxes.size(), 1u);
            // Both values go in with one arg call, so a percent sign in the path could not be
            // taken for a placeholder.
            QCOMPARE(s.f.prompts.boxes[0].text,
                     QStringLiteral("Cannot read %1: %2.").arg(Q(path), cause));
            QVERIFY(s.f.prompts.saveRequests.empty());
        }
    }

    void notValidArchiveBox() {
        Started s;
        // Touch writes a few bytes that are no archive, so the file can be read and is refused for
        // its content.
        Touch(s.f / "junk.ufo");
        s.f.prompts.openResults = {{Q(s.f / "junk.ufo")}};
        s.f.prompts.saveResults = {Q(s.f / "junk.msq")};
        s.form->Button5->click();
        // Said before the save dialog, and naming the file.
        QVERIFY(s.f.prompts.saveRequests.empty());
        QCOMPARE(s.f.prompts.boxes.size(), 1u);
        QCOMPARE(s.f.prompts.boxes[0].caption, QStringLiteral("Error"));
        QCOMPARE(s.f.prompts.boxes[0].text,
                 QStringLiteral("Not a valid HAPI file\n\n") + Q(s.f / "junk.ufo"));
        // The caption says "Error", yet the icon is Information, unlike the failed job in
        // jobErrorReenablesCommands.
        QCOMPARE(s.f.prompts.boxes[0].icon, BoxIcon::Information);
        QCOMPARE(CommandStates(s.form), QList<bool>(7, true));
        QVERIFY(!fs::exists(s.f / "junk.msq"));
    }

    // The proposal swaps the extension when it is the usual one for the input (.ufo to compress,
    // .msq to extract, in either case) and otherwise appends the new one: Big.UFO gives Big.msq,
    // but readme.hpi gives readme.hpi.msq.
    void jobDialogs_data() {
        QTest::addColumn<bool>("compress");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("proposal");
        QTest::newRow("compress Big.UFO") << true << "maps/Big.UFO"
                                          << "maps/Big.msq";
        QTest::newRow("compress readme.hpi") << true << "maps/readme.hpi"
                                             << "maps/readme.hpi.msq";
        QTest::newRow("compress big.ufo.old") << true << "maps/big.ufo.old"
                                              << "maps/big.ufo.old.msq";
        // A .msq chosen for compression never proposes itself.
        QTest::newRow("compress x.msq") << true << "maps/x.msq"
                                        << "maps/x.msq.msq";
        // The dot is in the folder's name; only the last part of the path counts, so old.ufo stays
        // as it is.
        QTest::newRow("compress old.ufo/map") << true << "old.ufo/map"
                                              << "old.ufo/map.msq";
        QTest::newRow("extract Big.MSQ") << false << "maps/Big.MSQ"
                                         << "maps/Big.ufo";
        QTest::newRow("extract in.msq/big") << false << "in.msq/big"
                                            << "in.msq/big.ufo";
    }
    // The dialogs' set-up; cancelling either dialog leaves no trace.
    void jobDialogs() {
        QFETCH(bool, compress);
        QFETCH(QString, input);
        QFETCH(QString, proposal);
        Started s;
        const fs::path inputPath = s.f / input.toStdString();
        fs::create_directories(inputPath.parent_path());
        // An archive without entries is enough to get past the check that comes before the save
        // dialog.
        mosaico::test::WriteFakeArchive(inputPath, {});
        // A marker: a job would overwrite it, so finding it unchanged at the end shows that none
        // began.
        s.form->Edit3->setText(QStringLiteral("before"));
        (compress ? s.form->Button5 : s.form->Button6)->click();  // open dialog cancelled
        QVERIFY(s.f.prompts.saveRequests.empty());
        s.f.prompts.openResults = {{Q(inputPath)}};
        (compress ? s.form->Button5 : s.form->Button6)->click();  // save dialog cancelled
        const FileDialogRequest& open = s.f.prompts.openRequests.back();
        // One request after two clicks, as the first click ended at its open dialog.
        QCOMPARE(s.f.prompts.saveRequests.size(), 1u);
        const FileDialogRequest& save = s.f.prompts.saveRequests.back();
        QCOMPARE(open.filter, compress
                                  ? QStringLiteral("UFO files (*.ufo)|*.UFO|Any files (*.*)|*.*")
                                  : QStringLiteral("MSQ files (*.msq)|*.MSQ|Any files (*.*)|*.*"));
        // The open dialog starts with a pattern in place of a file name.
        QCOMPARE(open.fileName, compress ? QStringLiteral("*.ufo") : QStringLiteral("*.msq"));
        QCOMPARE(open.title, compress ? QStringLiteral("Choose the map to compress")
                                      : QStringLiteral("Choose the packed map to extract"));
        QCOMPARE(save.fileName, QDir::toNativeSeparators(Q(s.f / proposal.toStdString())));
        QCOMPARE(save.defaultExtension, compress ? QStringLiteral("msq") : QStringLiteral("ufo"));
        QCOMPARE(save.title, compress ? QStringLiteral("Save the packed map as")
                                      : QStringLiteral("Save the rebuilt map as"));
        // The save dialog's first filter is the type being written, so it is the reverse of the
        // open dialog's.
        QCOMPARE(QtNameFilters(save.filter).constFirst(),
                 compress ? QStringLiteral("MSQ files (*.msq *.MSQ)")
                          : QStringLiteral("UFO files (*.ufo *.UFO)"));
        QVERIFY(s.f.prompts.boxes.empty());
        QCOMPARE(s.form->Edit3->text(), QStringLiteral("before"));
        QCOMPARE(CommandStates(s.form), QList<bool>(7, true));
    }

    // With a CRC list that knows no tile, compressing with uniqe tiles kept can only make the
    // map larger: the program says so first, and Cancel ends the command before the save
    // dialog. With "Keep uniqe tiles" off every tile is replaced anyway, and nothing is asked.
    void compressionWithNoKnownTileAsks() {
        ProgramFixture f;
        // Started is not used here, because its list knows 40 tiles. This pair exists, so a list
        // is there to load, but it holds no tile.
        WriteCrcPair(f.dir(), "crclist.crc", {}, 0);
        QVERIFY(f.startAndShow());
        TForm1* form = f.program().form1();
        const fs::path input = f / "user.ufo";
        mosaico::test::WriteFakeArchive(
            input, {{"m.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(1, 3))}});
        f.prompts.openResults = {{Q(input)}};
        form->Button5->click();
        // No answer is scripted, and the command ends here as it does on Cancel.
        QCOMPARE(f.prompts.count(QStringLiteral("No CRC list loaded")), 1);
        QVERIFY(f.prompts.saveRequests.empty());

        // Turns the option off, as init has set it on.
        form->Keepuniqetiles1->trigger();
        f.prompts.openResults = {{Q(input)}};
        form->Button5->click();
        // The count runs over the whole test, so still 1 means that the second click did not ask.
        QCOMPARE(f.prompts.count(QStringLiteral("No CRC list loaded")), 1);
        QCOMPARE(f.prompts.saveRequests.size(), 1u);
    }

    // A save name that exists is replaced only after a yes; a no brings the save dialog
    // back on that name, and cancelling it then writes nothing.
    void saveAsksBeforeReplacing() {
        Started s;
        const fs::path input = s.f / "user.ufo";
        mosaico::test::WriteFakeArchive(
            input, {{"m.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(1, 3))}});
        const fs::path existing = s.f / "old.msq";
        Touch(existing);
        s.f.prompts.openResults = {{Q(input)}};
        s.f.prompts.saveResults = {Q(existing)};
        // The scripted no; the save dialog that follows finds its own script used up and is
        // cancelled.
        s.f.prompts.answers = {BoxAnswer::Cancel};
        s.form->Button5->click();
        QCOMPARE(s.f.prompts.count(QStringLiteral("Replace file?")), 1);
        QCOMPARE(s.f.prompts.boxes.back().text,
                 Q(existing) + QStringLiteral(" already exists.\nReplace it?"));
        QCOMPARE(s.f.prompts.saveRequests.size(), 2u);
        // The name already chosen is offered again, so it can be edited instead of typed anew.
        QCOMPARE(s.f.prompts.saveRequests.back().fileName, Q(existing));
        QCOMPARE(fs::file_size(existing), 4u);  // untouched

        // The first round used up the scripts, so each is filled again for the yes.
        s.f.prompts.openResults = {{Q(input)}};
        s.f.prompts.saveResults = {Q(existing)};
        s.f.prompts.answers = {BoxAnswer::Ok};
        s.form->Button5->click();
        QCOMPARE(s.form->Edit3->text(), QStringLiteral("Done"));
        // Touch left 4 bytes; more than that means the packed map took their place.
        QVERIFY(fs::file_size(existing) > 4);
    }

    // A save name without an extension gets the default one.
    void defaultExtensionAppended() {
        Started s;
        const fs::path input = s.f / "user.ufo";
        mosaico::test::WriteFakeArchive(
            input, {{"m.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(1, 3))}});
        s.f.prompts.openResults = {{Q(input)}};
        s.f.prompts.saveResults = {Q(s.f / "packed")};
        s.form->Button5->click();
        QVERIFY(fs::exists(s.f / "packed.msq"));
    }

    // The rows fit one rule: a full stop is added when the last character sorts after it. The
    // digit 5 does, so "error 5" becomes "error 5."; a closing parenthesis sorts before it and the
    // full stop equals it, so both stay as they are.
    void promptRules_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Cannot open x"
                                << "Cannot open x.";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("closing parenthesis sorts before") << "bad (y)"
                                                          << "bad (y)";
        QTest::newRow("digit sorts after") << "error 5"
                                           << "error 5.";
        // There is no last character to look at, and no lone full stop may come out.
        QTest::newRow("empty") << ""
                               << "";
    }
    void promptRules() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(message), shown);
    }

    // The real boxes: Escape answers Cancel at once. OK answers only once the box has been
    // the active window for a moment: a key or click that reaches it as it comes up (left
    // over from an earlier box, or meant for the window behind) leaves the question open.
    // A box without an owner belongs to the main window, so it never hides behind it.
    void realMessageBoxKeys() {
        QtPrompts prompts;
        // 150 ms keeps the cases short. The delay is shared by all QtPrompts objects, so it is set
        // back at the end.
        QtPrompts::SetConfirmDelay(150);
        QMainWindow main;
        main.show();
        // The window has to be up before the boxes, since a box asked for with no owner is
        // expected to pick it.
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        enum class Act { Escape, Return, ClickOk };
        struct Case {
            const char* name;
            Act early;  // sent as the box comes up
            Act later;  // sent once OK has come alive (unless the early one answered)
            BoxAnswer expected;
        };
        for (const Case& c :
             {Case{"escape", Act::Escape, Act::Escape, BoxAnswer::Cancel},
              Case{"early return", Act::Return, Act::Return, BoxAnswer::Ok},
              Case{"early click", Act::ClickOk, Act::ClickOk, BoxAnswer::Ok},
              Case{"early click, then escape", Act::ClickOk, Act::Escape, BoxAnswer::Cancel}}) {
            QString seenTitle;
            QWidget* owner = nullptr;
            bool openAfterEarly = false, okWasDead = false;
            // Armed before message(), which blocks until the box is answered; everything in here
            // runs while the box is open.
            WhenModal<QMessageBox>([&](QMessageBox* box) {
                seenTitle = box->windowTitle();
                owner = box->parentWidget();
                QCOMPARE(box->icon(), QMessageBox::Question);
                QCOMPARE(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
                QAbstractButton* ok = box->button(QMessageBox::Ok);
                const auto send = [&](Act act) {
                    if (act == Act::ClickOk)
                        QTest::mouseClick(ok, Qt::LeftButton);
                    else
                        QTest::keyClick(box, act == Act::Escape ? Qt::Key_Escape : Qt::Key_Return);
                };
                // Read before the first key or click, as sending one handles events and the delay
                // goes on running.
                okWasDead = !ok->isEnabled();
                send(c.early);
                // Escape has already answered, so there is no open box left to send the later act
                // to.
                if (c.early == Act::Escape) return;
                // Still open means that the early key or click was not taken as an answer.
                openAfterEarly = box->isVisible();
                // Handles events while it waits, which lets the delay run out and OK come alive.
                QTRY_VERIFY(ok->isEnabled());
                send(c.later);
            });
            QCOMPARE(
                prompts.message(nullptr, QStringLiteral("Delete files?"), QStringLiteral("Sure?"),
                                BoxIcon::Question, BoxButtons::OkCancel),
                c.expected);
            // Checked out here with the case's name, so a failure tells which of the four it was.
            QVERIFY2(seenTitle == QStringLiteral("Delete files?"), c.name);
            QVERIFY2(owner == &main, c.name);
            QVERIFY2(okWasDead, c.name);
            // The escape case returned before recording this value, so it is excused from the
            // check.
            QVERIFY2(c.early == Act::Escape || openAfterEarly, c.name);
        }
        // Later boxes in this process get the normal delay again.
        QtPrompts::SetConfirmDelay(QtPrompts::kConfirmDelayMs);
    }

    void nameFilters() {
        // Each pattern is given in lower and upper case, for file systems that tell them apart,
        // and replaces the one in the caption. *.* becomes *, because Qt would otherwise leave out
        // names without a dot.
        QCOMPARE(QtNameFilters(QStringLiteral("UFO files (*.ufo)|*.UFO|Any files (*.*)|*.*")),
                 QStringList({"UFO files (*.ufo *.UFO)", "Any files (*)"}));
        // A caption without parentheses gets them, patterns separated by semicolons are handled
        // one by one, and mixed case is dropped: *.Tnt gives *.tnt *.TNT.
        QCOMPARE(QtNameFilters(QStringLiteral("Maps|*.Tnt;*.sct")),
                 QStringList({"Maps (*.tnt *.TNT *.sct *.SCT)"}));
    }

    void defaultExtensionRule() {
        QCOMPARE(WithDefaultExtension("/a/b", "msq"), QStringLiteral("/a/b.msq"));
        QCOMPARE(WithDefaultExtension("/a/b.ufo", "msq"), QStringLiteral("/a/b.ufo"));
        // The dot in the folder's name is no extension of the file, so b still gets one.
        QCOMPARE(WithDefaultExtension("/a.d/b", "msq"), QStringLiteral("/a.d/b.msq"));
        // An empty name is what a cancelled dialog gives; it has to stay empty, not turn into
        // ".msq".
        QCOMPARE(WithDefaultExtension("", "msq"), QString());
    }
};

// The include after this line brings in the meta-object code of both Q_OBJECT classes; they are
// defined in a .cpp file, so it has to be compiled together with them.
MOSAICO_APP_TEST_MAIN(MenuCommandsTest)
#include "menu_commands_test.moc"
