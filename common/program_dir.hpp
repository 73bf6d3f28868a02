// Where the program keeps its CRC lists, file lists and staging files.
#pragma once

#include <filesystem>

namespace mosaico {

// The folder of the running executable when the user may write there (a portable copy,
// a build folder); otherwise the per-user data folder's Mosaico (on Linux $XDG_DATA_HOME,
// default ~/.local/share; on Windows %LOCALAPPDATA%), created when missing.
std::filesystem::path ResolveProgramDir();

// The same rule for a given executable folder, for tests.
std::filesystem::path ResolveProgramDir(const std::filesystem::path& executableDir);

// The full path of the running executable.
std::filesystem::path ExecutablePath();

}  // namespace mosaico
