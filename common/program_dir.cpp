// ProgramDir: beside the executable when writable, else the per-user data folder.
#include "common/program_dir.hpp"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace mosaico {

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

std::filesystem::path ResolveProgramDir(const std::filesystem::path& executableDir) {
    if (!executableDir.empty() && ::access(executableDir.c_str(), W_OK | X_OK) == 0) {
        return executableDir;
    }
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    auto dir = base / "Mosaico";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::filesystem::path ResolveProgramDir() {
    return ResolveProgramDir(ExecutablePath().parent_path());
}

}  // namespace mosaico
