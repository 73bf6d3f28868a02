// GetTADirectory on Linux: MOSAICO_GAME_DIR, else the game's record in a Wine prefix.
#include "gamedata/game_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "hpi/names.hpp"

namespace mosaico {

namespace {

// Where installers of the game record its folder, as registry key and value. An App Paths
// entry names the executable, whose folder is the game's.
struct RegistryRecord {
    const char* key;
    const char* value;
    bool namesExecutable;
};

constexpr RegistryRecord kRecords[] = {
    {"Software\\Cavedog Entertainment\\Total Annihilation", "Dir", false},
    {"Software\\Wow6432Node\\Cavedog Entertainment\\Total Annihilation", "Dir", false},
    {"Software\\Cavedog Entertainment\\Total Annihilation", "Path", false},
    {"Software\\Wow6432Node\\Cavedog Entertainment\\Total Annihilation", "Path", false},
    {"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\TotalA.exe", "Path", false},
    {"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\TotalA.exe", "", true},
    {"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\TotalA.exe", "Path",
     false},
};

void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Unescapes the text after an opening quote up to the closing one; nullopt when unclosed.
std::optional<std::string> Unquote(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') return out;
        if (c != '\\' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        char e = text[++i];
        switch (e) {
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case '0':
                out.push_back('\0');
                break;
            case 'x': {
                unsigned code = 0;
                int digits = 0;
                while (digits < 4 && i + 1 < text.size() && HexDigit(text[i + 1]) >= 0) {
                    code = code * 16 + static_cast<unsigned>(HexDigit(text[++i]));
                    ++digits;
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                out.push_back(e);
                break;
        }
    }
    return std::nullopt;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

}  // namespace

std::optional<std::string> ReadWineRegistryValue(std::string_view text, std::string_view key,
                                                 std::string_view value) {
    bool inKey = false;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with('[')) {
            std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                inKey = false;
                continue;
            }
            // Key names double their backslashes.
            std::string name;
            std::string_view raw = line.substr(1, close - 1);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                name.push_back(raw[i]);
                if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') ++i;
            }
            inKey = hpi::EqualIgnoringCase(name, key);
            continue;
        }
        if (!inKey) continue;
        std::string_view rest;
        if (line.starts_with('@')) {
            if (!(value.empty() || value == "@")) continue;
            rest = line.substr(1);
        } else if (line.starts_with('"')) {
            auto name = Unquote(line.substr(1));
            if (!name || !hpi::EqualIgnoringCase(*name, value)) continue;
            // Skip the quoted name: find its closing quote in the raw text.
            std::size_t i = 1;
            while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
            rest = line.substr(std::min(i + 1, line.size()));
        } else {
            continue;
        }
        if (!rest.starts_with('=')) continue;
        rest.remove_prefix(1);
        if (rest.starts_with("str(2):")) rest.remove_prefix(7);
        if (!rest.starts_with('"')) continue;
        return Unquote(rest.substr(1));
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> MapWinePath(const std::filesystem::path& prefix,
                                                 std::string_view windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::nullopt;
    char drive = windowsPath[0];
    if (drive >= 'A' && drive <= 'Z') drive = static_cast<char>(drive - 'A' + 'a');
    if (drive < 'a' || drive > 'z') return std::nullopt;
    std::error_code ec;
    std::filesystem::path path = prefix / "dosdevices" / (std::string(1, drive) + ":");
    if (!std::filesystem::exists(path, ec) && drive == 'c') path = prefix / "drive_c";

    std::string_view rest = windowsPath.substr(2);
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = rest.size();
        std::string part(rest.substr(start, end - start));
        start = end + 1;
        if (part.empty() || part == ".") continue;
        std::filesystem::path next = path / part;
        if (!std::filesystem::exists(next, ec) && std::filesystem::is_directory(path, ec)) {
            // Windows ignores letter case; the Unix folder may be written otherwise.
            // Incremented with an error code: a folder that cannot be read ends the search.
            for (std::filesystem::directory_iterator item(path, ec), last; !ec && item != last;
                 item.increment(ec)) {
                if (hpi::EqualIgnoringCase(item->path().filename().string(), part)) {
                    next = item->path();
                    break;
                }
            }
        }
        path = next;
    }
    return path;
}

std::string FindTADirectory(const char* overrideDir, const char* winePrefix, const char* home) {
    if (overrideDir != nullptr && *overrideDir != '\0')
        return WithoutTrailingSeparators(overrideDir);
    std::filesystem::path prefix;
    if (winePrefix != nullptr && *winePrefix != '\0') {
        prefix = winePrefix;
    } else if (home != nullptr && *home != '\0') {
        prefix = std::filesystem::path(home) / ".wine";
    } else {
        return {};
    }
    std::error_code ec;
    for (const char* file : {"system.reg", "user.reg"}) {
        std::filesystem::path registry = prefix / file;
        if (!std::filesystem::is_regular_file(registry, ec)) continue;
        std::string text = ReadText(registry);
        for (const RegistryRecord& record : kRecords) {
            auto recorded = ReadWineRegistryValue(text, record.key, record.value);
            if (!recorded || recorded->empty()) continue;
            std::string windowsPath = *recorded;
            if (record.namesExecutable) {
                std::size_t slash = windowsPath.find_last_of('\\');
                if (slash == std::string::npos) continue;
                windowsPath.resize(slash);
            }
            auto path = MapWinePath(prefix, windowsPath);
            if (path && std::filesystem::is_directory(*path, ec)) {
                return WithoutTrailingSeparators(path->string());
            }
        }
    }
    return {};
}

std::string FindTADirectory() {
    return FindTADirectory(std::getenv("MOSAICO_GAME_DIR"), std::getenv("WINEPREFIX"),
                           std::getenv("HOME"));
}

}  // namespace mosaico
