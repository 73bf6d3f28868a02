// Where the program keeps its CRC lists, file lists and staging files.
#pragma once

#include <filesystem>

namespace mosaico {

// The folder of the running executable when the user may write there (a portable copy,
// a build folder); otherwise $XDG_DATA_HOME/Mosaico (default ~/.local/share/Mosaico),
// created when missing.
std::filesystem::path ResolveProgramDir();

// The same rule for a given executable folder, for tests.
std::filesystem::path ResolveProgramDir(const std::filesystem::path& executableDir);

// The full path of the running executable ("/proc/self/exe").
std::filesystem::path ExecutablePath();

}  // namespace mosaico
