// Where the program keeps its CRC lists, file lists, lock and staging files.
#pragma once

#include <filesystem>

namespace mosaico {

// The file that makes the executable's folder a portable copy's data folder.
inline constexpr const char* kPortableMarker = "portable";

// True when the executable's folder is a portable copy: a file named "portable" beside the
// executable, or a CRC list pair (a *.crc with its *.mcf) already there, so a copy in use
// keeps its lists. A system folder (/usr, /bin, /opt and the like on Linux) never is.
bool IsPortableCopy(const std::filesystem::path& executableDir);

// The data folder for an executable folder, and how it was chosen.
struct ProgramDirChoice {
    std::filesystem::path dir;
    // A portable copy whose own folder cannot be written: `dir` is the user's data folder
    // instead, and the player is to be told where the lists are kept.
    bool portableFolderReadOnly = false;
};

// The executable's folder for a portable copy that may be written; otherwise the per-user
// data folder's Mosaico (on Linux $XDG_DATA_HOME, default ~/.local/share; on Windows
// %LOCALAPPDATA%), created when missing.
ProgramDirChoice ChooseProgramDir(const std::filesystem::path& executableDir);

// ChooseProgramDir(executableDir).dir, and the same for the running executable.
std::filesystem::path ResolveProgramDir(const std::filesystem::path& executableDir);
std::filesystem::path ResolveProgramDir();

// The full path of the running executable.
std::filesystem::path ExecutablePath();

}  // namespace mosaico
