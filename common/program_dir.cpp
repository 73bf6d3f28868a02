// ProgramDir: beside the executable when writable, else the per-user data folder.
#include "common/program_dir.hpp"

#include <system_error>

#include "common/platform.hpp"

namespace mosaico {

// Picks the folder for the program's own files: the executable's folder when it is writable, else
// a Mosaico folder under the user's data folder, created on the way.
std::filesystem::path ExecutablePath() { return platform::ExecutablePath(); }

std::filesystem::path ResolveProgramDir(const std::filesystem::path& executableDir) {
    if (platform::IsWritableFolder(executableDir)) return executableDir;
    // An empty path means no per-user folder was found, so the temporary folder stands in.
    std::filesystem::path base = platform::UserDataFolder();
    if (base.empty()) base = std::filesystem::temp_directory_path();
    auto dir = base / "Mosaico";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::filesystem::path ResolveProgramDir() {
    return ResolveProgramDir(ExecutablePath().parent_path());
}

}  // namespace mosaico
