// The program as a whole: its windows, its shared state and the order in which it starts.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "app/program_state.hpp"

namespace mosaico::gui {

class Prompts;
class TForm1;
class TForm2;
class TForm3;
class TForm4;

struct ProgramOptions {
    // The running executable; ProgramDir is its folder unless programDir is given.
    std::filesystem::path executablePath;
    std::optional<std::filesystem::path> programDir;
    QString commandLineArgument;
    Prompts* prompts = nullptr;
    ArchiveLibrary* library = nullptr;
    // Ends the process at once with status 0.
    std::function<void()> endProcess;
};

class Program {
  public:
    explicit Program(ProgramOptions options);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Names the application, creates the main window (with its start-up work) and then the
    // three dialogs. Returns false when the program is to end without showing a window:
    // Cancel in the first-run question, or an error, which has been shown in the error box.
    bool Start();

    // Runs FormShow (the first-run dialog), shows the main window centred, and has
    // FormActivate run once when it first becomes active.
    void ShowMainWindow();

    ProgramState& state() { return state_; }
    TForm1* form1() const { return state_.form1; }
    TForm2* form2() const { return state_.form2; }
    TForm3* form3() const { return state_.form3; }
    TForm4* form4() const { return state_.form4; }

  private:
    ProgramState state_;
};

// The command-line argument: the arguments after the program's name joined with blanks.
QString CommandLineArgument(int argc, char** argv);  // argv in UTF-8

}  // namespace mosaico::gui
