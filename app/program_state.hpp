// The program-wide objects the windows share: the data folder, the flags, the seams.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "datafolder/data_folder.hpp"
#include "gamedata/archive_library.hpp"
#include "gamedata/palette.hpp"

namespace mosaico::gui {

class Prompts;
class TForm1;
class TForm2;
class TForm3;
class TForm4;

// The caption of the main window's link label and of the About box's contact line: both
// open the program's own help page (HelpPagePath), which ships with it.
inline constexpr const char* kHelpLinkCaption = "Help: README.html";

struct ProgramState {
    // ProgramDir, with ArchiveList, TileIndex and the tile fetcher's cache of the CRC list
    // in use; the cache is kept from one extraction to the next.
    DataFolder folder;

    ArchiveLibrary* library = nullptr;
    Prompts* prompts = nullptr;
    // The running executable; its folder gives ProgramDir and it is named by the
    // association command.
    std::filesystem::path executablePath;
    // Tests put ProgramDir elsewhere; otherwise it is resolved from executablePath.
    std::optional<std::filesystem::path> programDirOverride;
    // The arguments after the program's name, joined with single blanks.
    QString commandLineArgument;

    bool firstRunFlag = false;
    bool appendModeFlag = false;
    bool commandLineExtractFlag = false;

    // An outdated CRC list the user agreed to rebuild: its name and the archives of its file
    // list that are still there, which the archive list dialog starts with. The old pair stays
    // on disk until the dialog's build replaces it.
    bool rebuildPending = false;
    std::string rebuildCrcList;
    std::vector<std::string> rebuildArchives;

    // Ends the process at once with status 0 ("Exit", Cancel in a start-up question).
    std::function<void()> endProcess;

    // The game's colours for map pictures, read the first time a picture is shown.
    std::optional<Palette> palette;

    TForm1* form1 = nullptr;
    TForm2* form2 = nullptr;
    TForm3* form3 = nullptr;
    TForm4* form4 = nullptr;
};

}  // namespace mosaico::gui
