// mosaico: the desktop program.
#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "app/program.hpp"
#include "app/prompts.hpp"
#include "common/program_dir.hpp"
#include "gamedata/archive_library.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);  // takes Qt's own options out of argv
    mosaico::gui::QtPrompts prompts;
    std::unique_ptr<mosaico::ArchiveLibrary> library = mosaico::CreateHpiArchiveLibrary();

    mosaico::gui::ProgramOptions options;
    options.executablePath = mosaico::ExecutablePath();
    options.commandLineArgument = mosaico::gui::CommandLineArgument(argc, argv);
    options.prompts = &prompts;
    options.library = library.get();
    options.endProcess = [] {
        // Everything the program keeps has been written when it changed.
        std::fflush(nullptr);
        std::_Exit(0);
    };

    mosaico::gui::Program program(std::move(options));
    if (!program.Start()) return 0;
    program.ShowMainWindow();
    application.exec();
    return 0;
}
