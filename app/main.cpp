// mosaico: the desktop program.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>

#include "app/program.hpp"
#include "app/prompts.hpp"
#include "app/terminal_options.hpp"
#include "common/platform.hpp"
#include "datafolder/program_dir.hpp"
#include "gamedata/archive_library.hpp"

int main(int argc, char** argv) {
    // The arguments in UTF-8 on every system (on Windows from its UTF-16 command line).
    std::vector<std::string> args = mosaico::platform::CommandLineArguments(argc, argv);
    // Answered before Qt starts, so that they work without a display.
    if (auto status = mosaico::gui::AnswerTerminalOption(args, std::cout)) return *status;
    std::vector<char*> words;
    for (auto& arg : args) words.push_back(arg.data());
    words.push_back(nullptr);
    argc = static_cast<int>(args.size());
    argv = words.data();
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
