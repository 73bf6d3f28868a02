// Takes the screenshots of docs/screenshots/: runs the real windows on an X display (Xvfb)
// through a first run, a build, a compression, the About box and the chooser, answering the
// file dialogs through the prompts seam, and grabs each window from the screen.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

#include "app/program.hpp"
#include "app/prompts.hpp"
#include "app/tform1.hpp"
#include "app/tform2.hpp"
#include "app/tform3.hpp"
#include "app/tform4.hpp"
#include "common/platform.hpp"
#include "tests/app/app_test_support.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/process.hpp"
#include "tiles/crc_list.hpp"

using namespace mosaico;
using namespace mosaico::gui;
using namespace mosaico::gui::test;
namespace fs = std::filesystem;

namespace {

fs::path gOutput;
int gFailures = 0;

void Settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Grabs what the screen shows of `window`, with the frame a window manager draws round it:
// ImageMagick's import asks the X server where the frame really is; on Windows the screen
// is read where the system says the frame is. Otherwise the window is rendered by itself.
void Snap(QWidget* window, const char* name, bool settle = true) {
    if (settle) Settle(400);
    QCoreApplication::processEvents();
    const fs::path file = gOutput / name;
    const QString importTool = QStandardPaths::findExecutable(QStringLiteral("import"));
    bool done = false;
    if (!importTool.isEmpty() && QGuiApplication::platformName() == QLatin1String("xcb")) {
        QProcess import;
        import.start(importTool, {QStringLiteral("-window"), QString::number(window->winId()),
                                  QStringLiteral("-frame"), QString::fromStdString(file.string())});
        done = import.waitForFinished(20000) && import.exitCode() == 0;
    }
    if (!done && QGuiApplication::platformName() == QLatin1String("windows")) {
        // On Windows (and under wine's virtual desktop) the system draws the frame: the
        // screen's pixels of the frame's rectangle.
        const QRect frame = window->frameGeometry();
        done = window->screen()
                   ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                   .save(QString::fromStdWString(file.wstring()), "PNG");
    }
    if (!done) done = window->grab().save(QString::fromStdWString(file.wstring()), "PNG");
    if (!done) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", platform::PathToUtf8(file).c_str());
        ++gFailures;
        return;
    }
    const QImage written(QString::fromStdWString(file.wstring()));
    std::printf("wrote %s (%dx%d)\n", platform::PathToUtf8(file).c_str(), written.width(),
                written.height());
}

std::vector<std::uint8_t> Map(std::uint32_t firstTile, std::size_t tiles) {
    return mosaico::test::MakeTnt(mosaico::test::Tiles(firstTile, tiles));
}

// A made-up palette for the pictures: deep to shallow water (0-63), grass (64-159), earth
// and rock (160-219), snow (224-255); 0xDD stays the padding's blue.
std::vector<std::uint8_t> PictureColours() {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 256; ++i) {
        int r, g, b;
        if (i < 64) {
            r = 10 + i / 2, g = 40 + i * 2, b = 110 + i * 2;
        } else if (i < 160) {
            r = 40 + (i - 64) / 2, g = 150 - (i - 64) / 2, b = 40;
        } else if (i < 224) {
            r = 120 + (i - 160), g = 100 + (i - 160) / 2, b = 60 + (i - 160) / 3;
        } else {
            r = g = b = 200 + (i - 224);
        }
        if (i == 0xDD) r = 0, g = 0, b = 255;
        bytes.insert(bytes.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 0});
    }
    return bytes;
}

// A map of `tiles` whose minimap (252 x 189 of picture, padded to 252 x 252) shows a valley
// between two ridges, a river down its middle.
std::vector<std::uint8_t> ValleyMap(const std::vector<mosaico::test::Bytes>& tiles) {
    std::vector<std::uint8_t> minimap(8, 0);
    mosaico::test::SetU32(minimap, 0, 252);
    mosaico::test::SetU32(minimap, 4, 252);
    for (int y = 0; y < 252; ++y) {
        for (int x = 0; x < 252; ++x) {
            if (y >= 189) {
                minimap.push_back(0xDD);
                continue;
            }
            const double river = 126 + 18 * std::sin(y / 17.0);
            const double d = std::abs(x - river);
            const double height = d < 7 ? 0 : (d - 7) * 1.7 + 12 * std::sin(x / 9.0 + y / 13.0);
            minimap.push_back(static_cast<std::uint8_t>(
                d < 7 ? 20 + d * 4 : std::clamp(64.0 + height, 64.0, 219.0)));
        }
    }
    return mosaico::test::MakeTntWithMinimap(tiles, minimap);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mosaico_screenshots OUTPUT_DIR\n");
        return 2;
    }
    gOutput = fs::absolute(argv[1]);
    fs::create_directories(gOutput);
    PrepareEnvironment();  // temporary XDG folders; the platform comes from the caller
    // A fixed folder, so that the paths in the pictures read well.
    struct Work {
        fs::path root = fs::temp_directory_path() / "mosaico-screenshots";
        Work() {
            fs::remove_all(root);
            fs::create_directories(root / "TA");
            fs::create_directories(root / "downloads");
        }
        ~Work() {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
        fs::path operator/(const char* name) const { return root / name; }
    } work;
    mosaico::test::SetEnvironment("MOSAICO_GAME_DIR", platform::PathToUtf8(work / "TA"));

    QApplication application(argc, argv);
    std::unique_ptr<ArchiveLibrary> library = CreateHpiArchiveLibrary();

    // The game's archives and a user's map that mostly reuses their tiles.
    WriteHpiArchive(*library, work / "TA/totala2.hpi",
                    {{"maps\\Coast.tnt", Map(1, 400)}, {"maps\\Hills.tnt", Map(401, 300)}});
    WriteHpiArchive(*library, work / "TA/ccmaps.ccx", {{"maps\\Isles.tnt", Map(701, 250)}});
    WriteHpiArchive(*library, work / "downloads/extra.ufo", {{"maps\\Extra.tnt", Map(951, 120)}});
    std::vector<mosaico::test::Bytes> userTiles = mosaico::test::Tiles(1, 6000);
    WriteHpiArchive(*library, work / "TA/totala1.hpi",
                    {{"palettes\\PALETTE.PAL", PictureColours()}});
    const std::string ota =
        "[GlobalHeader]\r\n{\r\nmissionname=Big Valley;\r\nmissiondescription=A river "
        "runs between two ridges. Hold the fords to hold the valley.;\r\nnumplayers=2, 4;\r\n"
        "size=16 x 12;\r\nplanet=Green Planet;\r\n}\r\n";
    WriteHpiArchive(*library, work / "downloads/Big Valley.ufo",
                    {{"maps\\Big Valley.tnt", ValleyMap(userTiles)},
                     {"maps\\Big Valley.ota", {ota.begin(), ota.end()}}});

    ProgramFixture fixture;
    fixture.library = library.get();
    fixture.prompts.answers = {BoxAnswer::Ok};
    fixture.prompts.openResults = {
        {QString::fromStdString((work / "downloads/extra.ufo").string())},
        {QString::fromStdString((work / "downloads/Big Valley.ufo").string())}};
    fixture.prompts.saveResults = {
        QString::fromStdString((work / "downloads/Big Valley.msq").string())};

    // First run: the archive list dialog with the game's archives, one more added, built.
    WhenModal<TForm2>([&](TForm2* dialog) {
        Settle(200);
        QTest::mouseClick(dialog->Button6, Qt::LeftButton);
        QObject::connect(dialog, &TForm2::buildFinished, dialog,
                         [dialog] { Snap(dialog, "archive-list-dialog.png"); });
        QTest::mouseClick(dialog->Button3, Qt::LeftButton);
        QTest::mouseClick(dialog->Button3, Qt::LeftButton);  // "Close"
    });
    Program& program = fixture.make();
    if (!program.Start()) return 1;
    std::printf("UI font: %s %.1f pt, scale %.1f, screen %dx%d\n",
                qPrintable(QApplication::font().family()), QApplication::font().pointSizeF(),
                QGuiApplication::primaryScreen()->devicePixelRatio(),
                QGuiApplication::primaryScreen()->geometry().width(),
                QGuiApplication::primaryScreen()->geometry().height());
    program.ShowMainWindow();
    TForm1* form = program.form1();
    if (!QTest::qWaitFor([&] { return form->FormActivateDone(); }, 5000)) return 1;
    Snap(form, "main-window.png");

    // A compression, caught half-way.
    bool caught = false;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (caught || !form->JobRunning()) return;
        if (form->ProgressBar1->value() < form->ProgressBar1->maximum() / 2) return;
        caught = true;
        Snap(form, "main-window-during-job.png", false);
    });
    poll.start();
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    poll.stop();
    if (!caught) {
        std::fprintf(stderr, "screenshots: the job ended before it could be caught\n");
        ++gFailures;
    }
    Snap(form, "main-window-after-job.png");

    // The real file dialogs, as "Extract map" and "Compress map" open them, the game's folder
    // among the save dialog's places.
    QtPrompts dialogs;
    WhenModal<QFileDialog>([](QFileDialog* dialog) {
        Snap(dialog, "save-dialog.png");
        dialog->reject();
    });
    dialogs.saveFile(form, {QStringLiteral("UFO files (*.ufo)|*.UFO|Any files (*.*)|*.*"),
                            QStringLiteral("ufo"),
                            Q(work / "downloads/Big Valley.ufo"),
                            false,
                            QStringLiteral("Save the rebuilt map as"),
                            {Q(work / "TA")}});
    WhenModal<QFileDialog>([](QFileDialog* dialog) {
        Snap(dialog, "open-dialog.png");
        dialog->reject();
    });
    dialogs.openFiles(
        form, {QStringLiteral("UFO files (*.ufo)|*.UFO|Any files (*.*)|*.*"), QStringLiteral("ufo"),
               QStringLiteral("*.ufo"), false, QStringLiteral("Choose the map to compress")});

    WhenModal<TForm3>([](TForm3* about) {
        Snap(about, "about-box.png");
        about->accept();
    });
    form->N2->trigger();

    // A second CRC list beside the default one: the next start shows the chooser.
    fs::copy_file(fixture / "crclist.crc", fixture / "maps.crc");
    fs::copy_file(fixture / "crclist.mcf", fixture / "maps.mcf");
    WhenModal<TForm4>([](TForm4* chooser) {
        Snap(chooser, "crc-list-chooser.png");
        chooser->accept();
    });
    Program& second = fixture.make();
    if (!second.Start()) return 1;
    second.ShowMainWindow();
    if (!QTest::qWaitFor([&] { return second.form1()->FormActivateDone(); }, 5000)) return 1;
    return gFailures == 0 ? 0 : 1;
}
