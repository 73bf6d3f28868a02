// How the windows behave on the desktop: centred with their frames, Escape against the close
// box, and file dialogs that leave no configuration behind.
#include <filesystem>

#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "app/registry.hpp"
#include "app/tform1.hpp"
#include "app/tform2.hpp"
#include "app/tform3.hpp"
#include "app/tform4.hpp"
#include "app/window_geometry.hpp"
#include "common/platform.hpp"
#include "tests/app/app_test_support.hpp"
#include "tests/support/game_files.hpp"

using namespace mosaico;
using namespace mosaico::gui;
using namespace mosaico::gui::test;
namespace fs = std::filesystem;

namespace {

// Message boxes scripted, file dialogs real.
class RealFileDialogs : public ScriptedPrompts {
  public:
    QStringList openFiles(QWidget* owner, const FileDialogRequest& request) override {
        return real.openFiles(owner, request);
    }
    QString saveFile(QWidget* owner, const FileDialogRequest& request) override {
        return real.saveFile(owner, request);
    }
    QString chooseFolder(QWidget* owner, const QString& title, const QString& start) override {
        return real.chooseFolder(owner, title, start);
    }
    QtPrompts real;
};

// Chooses `path` in the next file dialog, or takes its proposal when `path` is empty, and
// reports the folder it opened in. The name is typed once the dialog has come to the front
// with the keyboard in its name field, as a player finds it: into a field without focus Qt's
// dialog takes a name otherwise (file_dialog_test covers that case).
void AnswerFileDialog(const QString& path, QString* openedIn = nullptr,
                      std::function<void()> then = {}) {
    WhenModal<QFileDialog>(
        [=](QFileDialog* dialog) {
            if (openedIn != nullptr) *openedIn = dialog->directory().absolutePath();
            // Typed into the name field, as selectFile() leaves a field with the focus alone.
            if (!path.isEmpty()) NameField(dialog)->setText(path);
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own checks the choice
            if (then) then();
        },
        [](QFileDialog* dialog) { return NameField(dialog)->hasFocus(); });
}

// Every file under `folder`, relative to it.
QStringList FilesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

}  // namespace

class WindowBehaviourTest : public QObject {
    Q_OBJECT
  private slots:
    void framePositionCountsTheFrame() {
        struct Case {
            QRect area;
            QSize client;
            QMargins frame;
            QPoint expected;
        };
        const Case cases[] = {
            {{0, 0, 1920, 1040}, {652, 403}, {}, {634, 318}},
            // A title bar 30 high and borders of 4: the frame, not the client, is centred.
            {{0, 0, 1920, 1040}, {652, 403}, {4, 30, 4, 4}, {630, 301}},
            // A second screen to the right with a panel on top.
            {{1920, 40, 1280, 984}, {329, 74}, {1, 24, 1, 1}, {2394, 482}},
        };
        for (const Case& c : cases) {
            QCOMPARE(CentredFramePosition(c.area, c.client, c.frame), c.expected);
        }
    }

    // Each window's frame sits in the middle of the desktop's work area, every time it shows.
    void windowsAreCentredOnTheDesktop() {
        ProgramFixture f;
        f.fakeLibrary.gameDirectory = f.dir().string();
        WriteCrcPair(f.dir(), "crclist.crc", {}, 1);
        QVERIFY(f.startAndShow());
        const QPoint middle = QGuiApplication::primaryScreen()->availableGeometry().center();
        auto centred = [&](QWidget* window) {
            const QPoint off = window->frameGeometry().center() - middle;
            return qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1;
        };
        TForm1* form = f.program().form1();
        QVERIFY(centred(form));
        for (QDialog* dialog : std::initializer_list<QDialog*>{
                 f.program().form2(), f.program().form3(), f.program().form4()}) {
            for (int showing = 0; showing < 2; ++showing) {
                dialog->show();
                QCoreApplication::processEvents();
                QVERIFY2(centred(dialog), qPrintable(dialog->objectName()));
                dialog->move(10, 10);
                dialog->hide();
            }
        }
    }

    // The dialogs belong to the main window, so the system keeps them in front of it (a
    // modal box behind the window it blocks looks like a hung program).
    void dialogsAreOwnedByTheMainWindow() {
        ProgramFixture f;
        f.fakeLibrary.gameDirectory = f.dir().string();
        WriteCrcPair(f.dir(), "crclist.crc", {}, 1);
        QVERIFY(f.startAndShow());
        QWindow* main = f.program().form1()->windowHandle();
        QVERIFY(main != nullptr);
        for (QDialog* dialog : std::initializer_list<QDialog*>{
                 f.program().form2(), f.program().form3(), f.program().form4()}) {
            dialog->show();
            QVERIFY2(dialog->windowHandle()->transientParent() == main,
                     qPrintable(dialog->objectName()));
            dialog->hide();
        }
    }

    // Escape leaves the dialogs open; their close boxes close them.
    void escapeDoesNothingWhereTheCloseBoxCloses() {
        ProgramFixture f;
        f.fakeLibrary.gameDirectory = f.dir().string();
        WriteCrcPair(f.dir(), "crclist.crc", {}, 1);
        QVERIFY(f.startAndShow());
        for (QDialog* dialog : std::initializer_list<QDialog*>{
                 f.program().form2(), f.program().form3(), f.program().form4()}) {
            dialog->show();
            QCoreApplication::processEvents();
            QWidget* focus = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
            QTest::keyClick(focus, Qt::Key_Escape);
            QVERIFY2(dialog->isVisible(), qPrintable(dialog->objectName()));
            dialog->close();
            QVERIFY2(!dialog->isVisible(), qPrintable(dialog->objectName()));
        }
        QVERIFY(f.prompts.boxes.empty());
    }

    // A session through the real file and folder dialogs: each opens where the last one left
    // off, and afterwards the configuration folder holds the program's setting and nothing else
    // (on Windows: the registry holds no key of Qt's own).
    void fileDialogsKeepTheirFolderAndWriteNoConfiguration() {
        const QString config =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QDir(config).removeRecursively();
        QDir().mkpath(config);
        QVERIFY(gui::DeleteUserRegistryTree("Software\\QtProject"));
        SetSettingsFile(std::nullopt);
        mosaico::test::TempDir work;
        const fs::path game = work / "game";
        fs::create_directories(game);
        Touch(game / "TOTALA2.HPI");
        const fs::path archive = work / "archives" / "game.hpi";
        const fs::path input = work / "maps" / "user.ufo";
        fs::create_directories(work / "archives");
        fs::create_directories(work / "maps");
        mosaico::test::WriteFakeArchive(
            archive, {{"a.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(1, 5))}});
        mosaico::test::WriteFakeArchive(
            input, {{"b.tnt", false, mosaico::test::MakeTnt(mosaico::test::Tiles(3, 5))}});
        QString extractOpenedIn;
        {
            RealFileDialogs prompts;
            ProgramFixture f;
            f.promptsInUse = &prompts;
            // The first run's question, then the one for the game's folder, found nowhere.
            prompts.answers = {BoxAnswer::Ok, BoxAnswer::Ok};
            AnswerFileDialog(Q(game));
            QStringList built;
            WhenModal<TForm2>([&](TForm2* dialog) {
                AnswerFileDialog(Q(archive));
                QTest::mouseClick(dialog->Button6, Qt::LeftButton);
                built = dialog->Lines();
                QTest::mouseClick(dialog->Button3, Qt::LeftButton);
                QTest::mouseClick(dialog->Button3, Qt::LeftButton);  // "Close"
            });
            QVERIFY(f.startAndShow());
            QCOMPARE(built, QStringList({Q(game / "TOTALA2.HPI"), Q(archive)}));
            QVERIFY(fs::exists(f / "crclist.crc"));
            TForm1* form = f.program().form1();

            // Qt's shared settings, read as Qt's dialogs read them (on Windows this makes
            // their registry key), are gone once the dialog is.
            AnswerFileDialog(Q(input), nullptr, [] {
                QSettings(QSettings::UserScope, QStringLiteral("QtProject")).value("Qt/filedialog");
                AnswerFileDialog({});
            });
            QTest::mouseClick(form->Button5, Qt::LeftButton);
            QVERIFY(fs::exists(work / "maps" / "user.msq"));

            AnswerFileDialog(Q(work / "maps" / "user.msq"), &extractOpenedIn,
                             [&] { AnswerFileDialog(Q(work / "maps" / "back.ufo")); });
            QTest::mouseClick(form->Button6, Qt::LeftButton);
            QVERIFY(fs::exists(work / "maps" / "back.ufo"));
            QVERIFY(!f.unexpectedModal);
        }
        QCOMPARE(QDir::fromNativeSeparators(extractOpenedIn),
                 QDir::fromNativeSeparators(Q(work / "maps")));
        // On Windows the setting is in the registry: no file at all.
        QCOMPARE(FilesUnder(config),
                 platform::kWindows ? QStringList{} : QStringList{"Brightforges/Mosaico.conf"});
        QVERIFY(!gui::UserRegistryKeyExists("Software\\QtProject"));
    }

    // Files dropped on the main window: a .ufo is compressed, a .msq extracted, each with the
    // save dialog as after its button (the game's folder among its places); anything else is
    // refused with a word. They are taken one after another, in the order dropped.
    void droppedFilesStartTheirJobs() {
        ProgramFixture f;
        WriteCrcPair(f.dir(), "crclist.crc", {}, 1);
        mosaico::test::TempDir game;
        f.fakeLibrary.gameDirectory = game.path().string();
        const auto map = mosaico::test::MakeTnt(mosaico::test::Tiles(1, 3));
        mosaico::test::WriteFakeArchive(f / "Lava.ufo", {{"maps\\Lava.tnt", false, map}});
        mosaico::test::WriteFakeArchive(f / "Coast.MSQ", {{"maps\\Coast.tnt", false, map}});
        Touch(f / "notes.txt");
        QVERIFY(f.startAndShow());
        TForm1* form = f.program().form1();

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(Q(f / "Lava.ufo")),
                      QUrl::fromLocalFile(Q(f / "notes.txt")),
                      QUrl::fromLocalFile(Q(f / "Coast.MSQ"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(form, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form, &drop);
        QVERIFY(drop.isAccepted());
        QTRY_COMPARE(f.prompts.saveRequests.size(), 2u);
        QVERIFY(f.prompts.openRequests.empty());
        QCOMPARE(f.prompts.saveRequests[0].fileName, QDir::toNativeSeparators(Q(f / "Lava.msq")));
        QCOMPARE(f.prompts.saveRequests[1].fileName, QDir::toNativeSeparators(Q(f / "Coast.ufo")));
        for (const FileDialogRequest& request : f.prompts.saveRequests)
            QCOMPARE(request.places, QStringList{QDir::toNativeSeparators(Q(game.path()))});
        QCOMPARE(f.prompts.count(QStringLiteral("Not a map")), 1);
        QCOMPARE(f.prompts.boxes.back().text,
                 QStringLiteral("notes.txt is neither a map (.ufo) to compress nor a packed map "
                                "(.msq) to extract."));

        // While a job runs, a drop is not taken.
        form->Working();
        QDragEnterEvent busy(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form, &busy);
        QVERIFY(!busy.isAccepted());
        form->DoneWorking();
    }
};

MOSAICO_APP_TEST_MAIN(WindowBehaviourTest)
#include "window_behaviour_test.moc"
