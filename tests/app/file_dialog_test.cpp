// The real file dialogs: a typed folder name opens the folder, no completer popup outlives
// the dialog, an earlier choice leaves nothing behind that is taken with the next one, and the
// dialog fits a small screen's work area with every control inside.
#include <filesystem>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "app/prompts.hpp"
#include "tests/app/app_test_support.hpp"

using namespace mosaico;
using namespace mosaico::gui;
using namespace mosaico::gui::test;
namespace fs = std::filesystem;

namespace {

// Types `text` into the dialog's name field and presses Enter.
void Type(QFileDialog* dialog, const QString& text) {
    QLineEdit* name = NameField(dialog);
    QVERIFY(name != nullptr);
    name->setFocus();
    name->clear();
    QTest::keyClicks(name, text);
    QTest::keyClick(name, Qt::Key_Return);
}

QString Canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

}  // namespace

class FileDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void typedFolder_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("folder");  // relative to the work folder; "-": none
        QTest::newRow("a folder") << "maps"
                                  << "maps";
        QTest::newRow("with spaces around") << "  maps "
                                            << "maps";
        QTest::newRow("a folder in a folder") << "maps/deep"
                                              << "maps/deep";
        QTest::newRow("the parent") << "maps/.."
                                    << ".";
        QTest::newRow("a file") << "lava.ufo"
                                << "-";
        QTest::newRow("a name without a file") << "lava"
                                               << "-";
        QTest::newRow("quoted names") << "\"maps\" \"lava.ufo\""
                                      << "-";
        QTest::newRow("nothing") << ""
                                 << "-";
    }
    void typedFolder() {
        QFETCH(QString, typed);
        QFETCH(QString, folder);
        mosaico::test::TempDir work;
        fs::create_directories(work / "maps/deep");
        Touch(work / "lava.ufo");
        const QString shown = Q(work.path());
        const QString found = TypedFolder(shown, typed);
        if (folder == QLatin1String("-")) {
            QCOMPARE(found, QString());
        } else {
            QCOMPARE(Canonical(found), Canonical(shown + QLatin1Char('/') + folder));
        }
        // An absolute path is taken as it is.
        if (folder != QLatin1String("-") && typed.trimmed() == typed && !typed.contains('\\'))
            QCOMPARE(Canonical(TypedFolder(QStringLiteral("/"), shown + '/' + typed)),
                     Canonical(found));
    }

    // In both dialogs a folder name and Enter open the folder; a file name then is taken,
    // the default extension added to a name without one, and no popup stays behind.
    void aTypedFolderOpensInBothDialogs() {
        mosaico::test::TempDir work;
        fs::create_directories(work / "maps");
        Touch(work / "maps/lava.ufo");
        QtPrompts prompts;
        FileDialogRequest request{QStringLiteral("UFO files (*.ufo)|*.UFO|Any files (*.*)|*.*"),
                                  QStringLiteral("ufo"), Q(work / "start.ufo"), false,
                                  QStringLiteral("Choose")};
        QList<QWidget*> popups;
        QString folderAfterTyping;
        auto work_dialog = [&](QFileDialog* dialog, const QString& file) {
            Type(dialog, QStringLiteral("maps"));
            QVERIFY(dialog->isVisible());
            folderAfterTyping = dialog->directory().absolutePath();
            for (auto* edit : dialog->findChildren<QLineEdit*>())
                if (edit->completer() != nullptr) popups.append(edit->completer()->popup());
            // The completer offers the folder's entries while a name is typed.
            QTest::keyClicks(NameField(dialog), QStringLiteral("la"));
            Type(dialog, file);
        };

        WhenModal<QFileDialog>([&](QFileDialog* d) { work_dialog(d, QStringLiteral("lava")); });
        const QStringList opened = prompts.openFiles(nullptr, request);
        QCOMPARE(Canonical(folderAfterTyping), Canonical(Q(work / "maps")));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(Canonical(opened.constFirst()), Canonical(Q(work / "maps/lava.ufo")));
        for (QWidget* popup : popups) QVERIFY(!popup->isVisible());

        popups.clear();
        request.fileName = Q(work / "start.msq");
        request.defaultExtension = QStringLiteral("msq");
        WhenModal<QFileDialog>([&](QFileDialog* d) { work_dialog(d, QStringLiteral("new")); });
        const QString saved = prompts.saveFile(nullptr, request);
        QCOMPARE(Canonical(folderAfterTyping), Canonical(Q(work / "maps")));
        QCOMPARE(QFileInfo(saved).fileName(), QStringLiteral("new.msq"));
        QCOMPARE(Canonical(QFileInfo(saved).absolutePath()), Canonical(Q(work / "maps")));
        QVERIFY(!fs::exists(work / "maps.msq"));
        for (QWidget* popup : popups) QVERIFY(!popup->isVisible());
    }

    // A name put into the name field while the field has no focus (as a paste or an assistive
    // tool puts it) is taken alone, in each kind of dialog and after an earlier choice: clearing
    // that choice leaves nothing selected in the list to be taken with, or instead of, it.
    void aNameEnteredWithoutFocusIsTakenAlone_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("entered");  // relative to the work folder
        QTest::newRow("open") << "open"
                              << "maps/lava.ufo";
        QTest::newRow("save") << "save"
                              << "maps/new.ufo";
        QTest::newRow("folder") << "folder"
                                << "maps";
    }
    void aNameEnteredWithoutFocusIsTakenAlone() {
        QFETCH(QString, kind);
        QFETCH(QString, entered);
        mosaico::test::TempDir work;
        fs::create_directories(work / "maps");
        Touch(work / "maps/lava.ufo");
        Touch(work / "coast.ufo");
        QtPrompts prompts;
        const FileDialogRequest request{QStringLiteral("UFO files (*.ufo)|*.UFO"), QString(),
                                        QString(), false, QStringLiteral("Choose")};
        bool stayedOpen = false;
        // Qt's own warning, should the dialog find a wrong choice, is recorded and closed.
        QStringList warnings;
        QTimer warningCloser;
        connect(&warningCloser, &QTimer::timeout, [&warnings] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                warnings << box->text();
                box->reject();
            }
        });
        warningCloser.start(10);
        auto enter = [&](const QString& path) {
            WhenModal<QFileDialog>([&stayedOpen, path](QFileDialog* dialog) {
                NameField(dialog)->clearFocus();
                NameField(dialog)->setText(path);
                static_cast<QDialog*>(dialog)->accept();
                if (!dialog->isVisible()) return;
                stayedOpen = true;
                dialog->reject();
            });
        };
        // The earlier choice, proposed in the work folder, leaves its name in the field; the
        // next dialog opens in that folder.
        FileDialogRequest earlier = request;
        earlier.fileName = Q(work / "coast.ufo");
        enter(Q(work / "coast.ufo"));
        const QStringList first = prompts.openFiles(nullptr, earlier);
        QCOMPARE(first.size(), 1);
        QCOMPARE(Canonical(first.constFirst()), Canonical(Q(work / "coast.ufo")));

        const QString path = Q(work / entered.toStdString());
        enter(path);
        QString chosen;
        if (kind == QLatin1String("open")) {
            const QStringList files = prompts.openFiles(nullptr, request);
            if (files.size() == 1) chosen = files.constFirst();
        } else if (kind == QLatin1String("save")) {
            chosen = prompts.saveFile(nullptr, request);
        } else {
            chosen = prompts.chooseFolder(nullptr, QStringLiteral("Choose"), QString());
        }
        QCOMPARE(warnings, QStringList());
        QVERIFY(!stayedOpen);
        QCOMPARE(QDir::cleanPath(chosen), QDir::cleanPath(path));
    }

    // At 200 % on a 1280 x 800 screen, 640 x 400 logical pixels less a panel: the dialog and
    // its frame fit, and the type row and the buttons are inside it.
    void fitsASmallScreen() {
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setNameFilters(
            {QStringLiteral("UFO files (*.ufo *.UFO)"), QStringLiteral("Any files (*)")});
        dialog.resize(615, 412);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect available(0, 0, 640, 376);
        FitIntoArea(&dialog, available);
        QTest::qWait(20);
        QVERIFY2(available.contains(dialog.frameGeometry()),
                 qPrintable(QStringLiteral("%1 x %2 at %3,%4")
                                .arg(dialog.width())
                                .arg(dialog.height())
                                .arg(dialog.x())
                                .arg(dialog.y())));
        for (QWidget* control : {static_cast<QWidget*>(dialog.findChild<QDialogButtonBox*>()),
                                 static_cast<QWidget*>(dialog.findChild<QComboBox*>(
                                     QStringLiteral("fileTypeCombo")))}) {
            QVERIFY(control != nullptr);
            const QRect inDialog(control->mapTo(&dialog, QPoint(0, 0)), control->size());
            QVERIFY2(dialog.rect().contains(inDialog), qPrintable(control->objectName()));
        }
    }
};

MOSAICO_APP_TEST_MAIN(FileDialogTest)
#include "file_dialog_test.moc"
