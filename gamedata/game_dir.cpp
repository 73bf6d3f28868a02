// The game's folder: the installers' records, and which recorded folder counts.
#include "gamedata/game_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "common/platform.hpp"
#include "hpi/names.hpp"

namespace mosaico {

namespace {

namespace fs = std::filesystem;

// A registry value that names a folder the game may have been installed in.
struct InstallRecord {
    const char* key;
    const char* value;
    // The digital store's installer may put the game in a folder of the recorded one.
    bool orOneFolderDown;
};

// The game is a 32-bit program: on 64-bit Windows its installers write below WOW6432Node.
constexpr InstallRecord kInstallRecords[] = {
    {"Software\\Cavedog Entertainment\\Total Annihilation\\1.0", "Directory", false},
    {"Software\\WOW6432Node\\Cavedog Entertainment\\Total Annihilation\\1.0", "Directory", false},
    {"Software\\GOG.com\\Games\\1207658880", "path", true},
    {"Software\\WOW6432Node\\GOG.com\\Games\\1207658880", "path", true},
    {"Software\\GOG.com\\Games\\1207658879", "path", true},
    {"Software\\WOW6432Node\\GOG.com\\Games\\1207658879", "path", true},
};

constexpr const char* kWindowsVersionKey = "Software\\Microsoft\\Windows\\CurrentVersion";

struct ProgramFilesRecord {
    const char* value;
    const char* usual;  // where Windows puts the folder when the value is missing
};

constexpr ProgramFilesRecord kProgramFiles[] = {
    {"ProgramFilesDir", "C:\\Program Files"},
    {"ProgramFilesDir (x86)", "C:\\Program Files (x86)"},
};

constexpr const char* kGameFolderName = "Total Annihilation";
constexpr const char* kFirstArchive = "totala1.hpi";

std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

// `folder` when it holds the game, else (when allowed) the first of its folders by name that does.
std::optional<fs::path> GameFolderAt(const fs::path& folder, bool orOneFolderDown) {
    if (HoldsGameArchives(folder)) return folder;
    if (!orOneFolderDown) return std::nullopt;
    std::vector<fs::path> inside;
    std::error_code ec;
    for (fs::directory_iterator item(folder, ec), end; !ec && item != end; item.increment(ec)) {
        std::error_code kind;
        if (item->is_directory(kind)) inside.push_back(item->path());
    }
    std::sort(inside.begin(), inside.end());
    for (const fs::path& candidate : inside) {
        if (HoldsGameArchives(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> RecordedGameFolder(const RegistrySource& registry,
                                           std::string_view recorded, bool orOneFolderDown) {
    if (recorded.empty()) return std::nullopt;
    const auto local = registry.LocalPath(recorded);
    if (!local) return std::nullopt;
    return GameFolderAt(*local, orOneFolderDown);
}

}  // namespace

std::optional<fs::path> FindFileIgnoringCase(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    std::optional<fs::path> found;
    // The folder's own spelling, also where the file system ignores letter case (so that a
    // name is shown and stored as it is written there).
    for (fs::directory_iterator item(folder, ec), end; !ec && item != end; item.increment(ec)) {
        const fs::path& path = item->path();
        std::error_code kind;
        if (!hpi::EqualIgnoringCase(platform::PathToUtf8(path.filename()), name) ||
            !fs::is_regular_file(path, kind)) {
            continue;
        }
        if (platform::PathToUtf8(path.filename()) == name) return path;
        // Several spellings on a case-sensitive file system: the same one every time.
        if (!found || path.filename() < found->filename()) found = path;
    }
    if (!found) {
        const fs::path exact = folder / platform::PathFromUtf8(name);
        if (fs::is_regular_file(exact, ec)) return exact;
    }
    return found;
}

bool HoldsGameArchives(const fs::path& folder) {
    return FindFileIgnoringCase(folder, kFirstArchive).has_value();
}

std::string FindGameFolder(const RegistrySource& registry) {
    for (const InstallRecord& record : kInstallRecords) {
        const auto recorded = registry.ReadString(record.key, record.value);
        if (!recorded) continue;
        if (auto folder = RecordedGameFolder(registry, *recorded, record.orOneFolderDown)) {
            return WithoutTrailingSeparators(folder->string());
        }
    }
    for (const ProgramFilesRecord& record : kProgramFiles) {
        const std::string programFiles =
            registry.ReadString(kWindowsVersionKey, record.value).value_or(record.usual);
        const std::string recorded =
            WithoutTrailingSeparators(programFiles) + "\\" + kGameFolderName;
        if (auto folder = RecordedGameFolder(registry, recorded, false)) {
            return WithoutTrailingSeparators(folder->string());
        }
    }
    return {};
}

std::string FindTADirectory(const char* overrideDir, const RegistrySource& registry) {
    if (overrideDir != nullptr && *overrideDir != '\0') {
        return WithoutTrailingSeparators(overrideDir);
    }
    return FindGameFolder(registry);
}

std::string FindTADirectory() {
    const auto overrideDir = platform::GetEnvironment("MOSAICO_GAME_DIR");
    if (overrideDir && !overrideDir->empty()) return WithoutTrailingSeparators(*overrideDir);
    return FindGameFolder(*SystemRegistry());
}

}  // namespace mosaico

namespace mosaico {

std::vector<fs::path> DefaultGameArchives(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const char* name : {"totala2.hpi", "ccmiss.ccx", "ccmaps.ccx"}) {
        if (auto path = FindFileIgnoringCase(folder, name)) found.push_back(std::move(*path));
    }
    return found;
}

bool IsArchiveName(std::string_view name) {
    if (name.size() < 5) return false;
    const std::string_view extension = name.substr(name.size() - 4);
    for (const char* known : {".hpi", ".ufo", ".ccx", ".gp3", ".gp4"}) {
        if (hpi::EqualIgnoringCase(extension, known)) return true;
    }
    return false;
}

}  // namespace mosaico
