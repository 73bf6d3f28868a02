// Windows at their designed size look as designed; on a screen too small for the design (a
// 200 % scale on a 1280 x 800 screen) they shrink to fit with every control still inside and
// no two controls on top of each other.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "app/design_layout.hpp"
#include "app/link_label.hpp"
#include "app/program_state.hpp"
#include "app/tform1.hpp"
#include "app/tform2.hpp"
#include "app/tform4.hpp"
#include "tests/app/app_test_support.hpp"

using namespace mosaico;
using namespace mosaico::gui;
using namespace mosaico::gui::test;

namespace {

// Every control inside its client area, and no two of `apart` overlapping.
void CheckInside(QWidget* client, const QList<QWidget*>& controls) {
    for (QWidget* control : controls) {
        QVERIFY2(client->rect().contains(control->geometry()),
                 qPrintable(control->objectName() + " outside at width " +
                            QString::number(client->width())));
    }
    for (int i = 0; i < controls.size(); ++i) {
        for (int j = i + 1; j < controls.size(); ++j) {
            QVERIFY2(!controls[i]->geometry().intersects(controls[j]->geometry()),
                     qPrintable(controls[i]->objectName() + " on " + controls[j]->objectName()));
        }
    }
}

}  // namespace

class WindowFitTest : public QObject {
    Q_OBJECT
  private slots:
    void fittedClientSize_data() {
        QTest::addColumn<QSize>("designed");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("fitted");
        // 100 %: the design as it is.
        QTest::newRow("main window, 1280x800 at 100%")
            << QSize(762, 161) << QSize(560, 161) << QRect(0, 0, 1280, 800) << QSize(762, 161);
        QTest::newRow("archive list, 1280x800 at 100%")
            << QSize(652, 403) << QSize(560, 330) << QRect(0, 0, 1280, 800) << QSize(652, 403);
        // 200 % on 1280 x 800: 640 x 400 logical pixels.
        QTest::newRow("main window, 1280x800 at 200%")
            << QSize(762, 161) << QSize(560, 161) << QRect(0, 0, 640, 400) << QSize(632, 161);
        QTest::newRow("archive list, 1280x800 at 200%")
            << QSize(652, 403) << QSize(560, 330) << QRect(0, 0, 640, 400) << QSize(632, 366);
        // Smaller still: never below the minimum.
        QTest::newRow("archive list, tiny screen")
            << QSize(652, 403) << QSize(560, 330) << QRect(0, 0, 400, 300) << QSize(560, 330);
    }
    void fittedClientSize() {
        QFETCH(QSize, designed);
        QFETCH(QSize, minimum);
        QFETCH(QRect, available);
        QFETCH(QSize, fitted);
        QCOMPARE(FittedClientSize(designed, minimum, available, QMargins(4, 30, 4, 4)), fitted);
    }

    // The main window as designed at 762 x 139, and at every width down to its minimum.
    void mainWindowKeepsItsArrangement() {
        ProgramState state;
        state.firstRunFlag = true;  // nothing to load when it becomes active
        TForm1 form(state);
        form.show();
        QWidget* client = form.centralWidget();
        QCOMPARE(client->size(), QSize(762, 139));
        QCOMPARE(form.Edit2->geometry(), QRect(136, 8, 457, 21));
        QCOMPARE(form.Edit3->geometry(), QRect(304, 32, 121, 21));
        QCOMPARE(form.Button5->geometry(), QRect(8, 56, 81, 25));
        QCOMPARE(form.Button6->geometry(), QRect(664, 56, 89, 25));
        QCOMPARE(form.Label5->pos(), QPoint(600, 88));
        QCOMPARE(form.Label6->pos(), QPoint(8, 104));
        QCOMPARE(form.ProgressBar1->geometry(), QRect(0, 120, 761, 16));
        form.Label4->setText(QStringLiteral("Building hashtable please wait."));
        form.Label4->adjustSize();
        for (int width : {762, 700, 632, 560}) {
            form.resize(width, form.height());
            QCoreApplication::processEvents();
            QCOMPARE(client->width(), width);
            CheckInside(client,
                        {form.Edit2, form.Edit3, form.Button5, form.Button6, form.Label4,
                         static_cast<QWidget*>(form.Label5), form.Label6, form.ProgressBar1});
            QCOMPARE(form.ProgressBar1->width(), width - 1);
            QCOMPARE(width - form.Button6->geometry().right(), 762 - 752);
        }
        form.resize(400, form.height());
        QCoreApplication::processEvents();
        QCOMPARE(client->width(), 560);
    }

    // The archive list dialog as designed at 652 x 403, and at its minimum, 560 x 330, with
    // the texts its labels show during a build.
    void archiveListKeepsItsArrangement() {
        mosaico::test::FakeArchiveLibrary library;
        ScriptedPrompts prompts;
        ProgramState state;
        TForm4 chooser;
        state.library = &library;
        state.prompts = &prompts;
        state.form4 = &chooser;
        library.gameDirectory = "/nowhere";
        TForm2 dialog(state);
        dialog.show();
        QCoreApplication::processEvents();
        QCOMPARE(dialog.size(), QSize(652, 403));
        QCOMPARE(dialog.ListBox2->geometry(), QRect(40, 24, 569, 281));
        QCOMPARE(dialog.Button6->geometry(), QRect(128, 312, 73, 25));
        QCOMPARE(dialog.Button4->geometry(), QRect(448, 312, 73, 25));
        QCOMPARE(dialog.Label2->geometry(), QRect(248, 320, 153, 41));
        QCOMPARE(dialog.Button3->geometry(), QRect(8, 352, 75, 25));
        QCOMPARE(dialog.Label1->pos(), QPoint(91, 368));
        QCOMPARE(dialog.Label3->pos(), QPoint(384, 368));
        QCOMPARE(dialog.ProgressBar1->geometry(), QRect(0, 384, 649, 16));
        dialog.Label1->setText(QStringLiteral("Building FileList"));
        dialog.Label1->adjustSize();
        dialog.Label3->setText(QStringLiteral("CRC file in use: crclist.crc"));
        dialog.Label3->adjustSize();
        for (const QSize size : {QSize(652, 403), QSize(600, 366), QSize(560, 330)}) {
            dialog.resize(size);
            QCoreApplication::processEvents();
            QCOMPARE(dialog.size(), size);
            CheckInside(&dialog,
                        {dialog.ListBox2, dialog.Button6, dialog.Button4, dialog.Label2,
                         dialog.Button3, dialog.Label1, dialog.Label3, dialog.ProgressBar1});
        }
    }
};

MOSAICO_APP_TEST_MAIN(WindowFitTest)
#include "window_fit_test.moc"
