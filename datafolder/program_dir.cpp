// ProgramDir: beside the executable for a portable copy, else the per-user data folder.
#include "datafolder/program_dir.hpp"

#include <string>
#include <string_view>
#include <system_error>

#include "common/platform.hpp"
#include "common/text.hpp"

namespace mosaico {

namespace {

namespace fs = std::filesystem;

// The folders a system's packages own. A copy installed there keeps its data in the user's
// folder even when it runs as root and could write beside itself.
bool IsSystemFolder(const fs::path& folder) {
    if (platform::kWindows) return false;
    // Normalising is by text alone, so "/opt/../home/ann" counts as "/home/ann", and symbolic
    // links are not followed.
    const std::string path = folder.lexically_normal().generic_string();
    for (const std::string_view prefix : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64",
                                          "/libx32", "/opt", "/etc", "/snap", "/nix", "/gnu"}) {
        // The character after the prefix must be a slash: "/opt/mosaico" matches "/opt", but
        // "/optical" does not.
        if (path == prefix || (path.size() > prefix.size() && path.starts_with(prefix) &&
                               path[prefix.size()] == '/')) {
            return true;
        }
    }
    return false;
}

bool IsFile(const fs::path& path) {
    std::error_code ec;
    // A path that cannot be examined counts as absent, because exists gives false on an error.
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

bool HoldsCrcListPair(const fs::path& folder) {
    std::error_code ec;
    // An error ends the scan instead of throwing, so a folder that cannot be opened holds no pair.
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = platform::PathToUtf8(it->path().filename());
        if (!EndsWithNoCase(name, ".crc") || !IsFile(it->path())) continue;
        // Only the list's extension may vary in case: "Maps.CRC" needs "Maps.mcf", spelled so
        // where file names are case-sensitive.
        const std::string stem(DropLastCharacters(name, 4));
        if (IsFile(folder / platform::PathFromUtf8(stem + ".mcf"))) return true;
    }
    return false;
}

fs::path UserProgramDir() {
    fs::path base = platform::UserDataFolder();
    if (base.empty()) base = fs::temp_directory_path();
    auto dir = base / "Mosaico";
    std::error_code ec;
    // A failure here is not reported; the path is returned either way.
    fs::create_directories(dir, ec);
    return dir;
}

}  // namespace

std::filesystem::path ExecutablePath() { return platform::ExecutablePath(); }

bool IsPortableCopy(const std::filesystem::path& executableDir) {
    // An empty folder has to be refused first, since joining the marker to it would give a
    // relative path, looked up in the current directory.
    if (executableDir.empty() || IsSystemFolder(executableDir)) return false;
    return IsFile(executableDir / kPortableMarker) || HoldsCrcListPair(executableDir);
}

ProgramDirChoice ChooseProgramDir(const std::filesystem::path& executableDir) {
    if (!IsPortableCopy(executableDir)) return {UserProgramDir(), false};
    // Writability matters only once the copy is known to be portable; the flag is set only when
    // this test fails.
    if (platform::IsWritableFolder(executableDir)) return {executableDir, false};
    return {UserProgramDir(), true};
}

std::filesystem::path ResolveProgramDir(const std::filesystem::path& executableDir) {
    return ChooseProgramDir(executableDir).dir;
}

std::filesystem::path ResolveProgramDir() {
    // An empty executable path has an empty parent, which leads to the user's folder.
    return ResolveProgramDir(ExecutablePath().parent_path());
}

}  // namespace mosaico
