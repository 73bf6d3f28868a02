// Times compression and extraction in the desktop program's main window (clicked as a player
// would, the boxes and dialogs answered by a script) against mosaico-cli on the same input.
//
//   bench_window --cli PATH --dir DATADIR [--runs N] INPUT.ufo...
//   bench_window --gaps --dir DATADIR [--runs N] INPUT.ufo...
//
// DATADIR must hold one CRC list pair (crclist.crc, crclist.mcf). Prints markdown table rows:
// input, job, window, CLI end to end, window / CLI. Each time is the best of N runs (default
// 3), the window and the CLI alternating. With --gaps it times no CLI and prints instead,
// for each job, the longest time in which the window handled no event (the worst of N runs)
// and what its status fields said when that time ended. Run under QT_QPA_PLATFORM=offscreen or
// on a display.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include "app/program.hpp"
#include "app/prompts.hpp"
#include "app/tform1.hpp"
#include "gamedata/archive_library.hpp"

namespace {

namespace fs = std::filesystem;
using mosaico::gui::BoxAnswer;
using mosaico::gui::BoxButtons;
using mosaico::gui::BoxIcon;
using mosaico::gui::FileDialogRequest;

// Answers every dialog with the paths the benchmark sets; every box with Ok.
class BenchPrompts : public mosaico::gui::Prompts {
  public:
    BoxAnswer message(QWidget*, const QString& caption, const QString& text, BoxIcon,
                      BoxButtons) override {
        std::fprintf(stderr, "box \"%s\": %s\n", caption.toUtf8().constData(),
                     text.toUtf8().constData());
        ++boxes;
        return BoxAnswer::Ok;
    }
    QStringList openFiles(QWidget*, const FileDialogRequest&) override { return {open}; }
    QString saveFile(QWidget*, const FileDialogRequest&) override { return save; }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }

    QString open;
    QString save;
    int boxes = 0;
};

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_window: %s\n", what.c_str());
    std::exit(1);
}

double RunCli(const QString& cli, const fs::path& dir, const char* command, const fs::path& in,
              const fs::path& out) {
    QProcess process;
    const auto start = Clock::now();
    process.start(cli, {QStringLiteral("--dir"), Q(dir), QStringLiteral("--quiet"),
                        QString::fromLatin1(command), QStringLiteral("--force"), Q(in),
                        QStringLiteral("-o"), Q(out)});
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        Fail("mosaico-cli " + std::string(command) +
             " failed: " + process.readAllStandardError().toStdString());
    }
    return Millis(start, Clock::now());
}

// The longest stretch without a handled event while `job` runs: a timer due every
// millisecond fires whenever the window lets events through.
struct Gap {
    double ms = 0;
    std::string from, to;  // the status fields when it began and when it ended
};

Gap LongestGap(mosaico::gui::TForm1* form, const std::function<void()>& job) {
    Gap longest;
    auto status = [form] {
        return (form->Edit2->text() + QStringLiteral(" / ") + form->Edit3->text()).toStdString();
    };
    auto last = Clock::now();
    std::string lastStatus = status();
    auto note = [&] {
        const auto now = Clock::now();
        const double gap = Millis(last, now);
        std::string current = status();
        if (gap > longest.ms) longest = {gap, lastStatus, current};
        last = now;
        lastStatus = std::move(current);
    };
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, note);
    timer.start();
    last = Clock::now();
    job();
    note();
    timer.stop();
    return longest;
}

}  // namespace

int main(int argc, char** argv) {
    QString cli;
    fs::path dir;
    int runs = 3;
    bool gaps = false;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--gaps") {
            gaps = true;
        } else if (arg == "--cli" && i + 1 < argc) {
            cli = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            inputs.emplace_back(arg);
        }
    }
    if ((cli.isEmpty() && !gaps) || dir.empty() || inputs.empty()) {
        std::fprintf(stderr,
                     "usage: bench_window --cli PATH|--gaps --dir DATADIR [--runs N] INPUT...\n");
        return 2;
    }
    dir = fs::absolute(dir);

    // The window reads and writes its setting and looks at the file association: keep both
    // away from the user's own.
    const fs::path home = dir / "bench-home";
    fs::create_directories(home / "config");
    fs::create_directories(home / "data");
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

    QApplication application(argc, argv);
    std::unique_ptr<mosaico::ArchiveLibrary> library = mosaico::CreateHpiArchiveLibrary();
    BenchPrompts prompts;
    mosaico::gui::ProgramOptions options;
    options.executablePath = dir / "mosaico";
    options.programDir = dir;
    options.prompts = &prompts;
    options.library = library.get();
    options.endProcess = [] { Fail("the program asked to end"); };
    mosaico::gui::Program program(std::move(options));
    if (!program.Start()) Fail("the window did not start");
    program.ShowMainWindow();
    mosaico::gui::TForm1* form = program.form1();
    form->FormActivate();  // loads the CRC list
    if (prompts.boxes != 0) Fail("the start asked a question");

    const fs::path work = dir / "bench-out";
    fs::create_directories(work);
    for (const fs::path& input : inputs) {
        const std::string stem = input.stem().string();
        const fs::path windowMsq = work / (stem + ".window.msq");
        const fs::path cliMsq = work / (stem + ".cli.msq");
        const fs::path windowUfo = work / (stem + ".window.ufo");
        const fs::path cliUfo = work / (stem + ".cli.ufo");
        if (gaps) {
            Gap worst[2];
            for (int r = 0; r < runs; ++r) {
                fs::remove(windowMsq);
                fs::remove(windowUfo);
                prompts.open = Q(input);
                prompts.save = Q(windowMsq);
                const Gap packing = LongestGap(form, [&] { form->Button5->click(); });
                prompts.open = Q(windowMsq);
                prompts.save = Q(windowUfo);
                const Gap unpacking = LongestGap(form, [&] { form->Button6->click(); });
                if (packing.ms > worst[0].ms) worst[0] = packing;
                if (unpacking.ms > worst[1].ms) worst[1] = unpacking;
            }
            if (prompts.boxes != 0) Fail("a job showed a box");
            if (Read(windowUfo) != Read(input)) Fail("the extraction did not give back the map");
            const double sizeMb = static_cast<double>(fs::file_size(input)) / 1e6;
            const char* jobs[2] = {"compress", "extract"};
            for (int j = 0; j < 2; ++j) {
                std::printf("| `%s` (%.1f MB), %s | %.0f ms | %s | %s |\n",
                            input.filename().string().c_str(), sizeMb, jobs[j], worst[j].ms,
                            worst[j].from.c_str(), worst[j].to.c_str());
            }
            continue;
        }
        double best[2][2] = {{1e300, 1e300}, {1e300, 1e300}};  // [compress, extract][window, cli]
        for (int r = 0; r < runs; ++r) {
            // An existing output would bring up the question whether to replace it.
            fs::remove(windowMsq);
            fs::remove(windowUfo);
            prompts.open = Q(input);
            prompts.save = Q(windowMsq);
            auto start = Clock::now();
            form->Button5->click();
            best[0][0] = std::min(best[0][0], Millis(start, Clock::now()));
            best[0][1] = std::min(best[0][1], RunCli(cli, dir, "compress", input, cliMsq));

            prompts.open = Q(windowMsq);
            prompts.save = Q(windowUfo);
            start = Clock::now();
            form->Button6->click();
            best[1][0] = std::min(best[1][0], Millis(start, Clock::now()));
            best[1][1] = std::min(best[1][1], RunCli(cli, dir, "extract", cliMsq, cliUfo));
        }
        if (prompts.boxes != 0) Fail("a job showed a box");
        const std::string original = Read(input);
        if (Read(windowMsq) != Read(cliMsq)) Fail("the window's .msq differs from the CLI's");
        if (Read(windowUfo) != original || Read(cliUfo) != original) {
            Fail("an extraction did not give back " + input.string());
        }
        const double sizeMb = static_cast<double>(original.size()) / 1e6;
        const char* jobs[2] = {"compress", "extract"};
        for (int j = 0; j < 2; ++j) {
            std::printf("| `%s` (%.1f MB), %s | %.0f ms | %.0f ms | %.2f× |\n",
                        input.filename().string().c_str(), sizeMb, jobs[j], best[j][0], best[j][1],
                        best[j][0] / best[j][1]);
        }
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::remove_all(home, ec);
    return 0;
}
