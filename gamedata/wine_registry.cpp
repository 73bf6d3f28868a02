// Reading a Wine prefix's system.reg and mapping its Windows paths to Unix ones.
#include "gamedata/wine_registry.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "common/platform.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "hpi/names.hpp"

namespace mosaico {

namespace {

// Three bytes are enough, as Unquote passes at most four hex digits (0xFFFF). For example 0xE9
// becomes C3 A9.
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

// The -1 for any other character is what ends the digit loop in Unquote.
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
        // A backslash that is the last character has nothing to escape and is kept as it is.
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
                // Takes up to four digits and stops early at the first character that is not one:
                // in \xe9t the code is 0xE9 and the t stays for the next round.
                while (digits < 4 && i + 1 < text.size() && HexDigit(text[i + 1]) >= 0) {
                    code = code * 16 + static_cast<unsigned>(HexDigit(text[++i]));
                    ++digits;
                }
                AppendUtf8(out, code);
                break;
            }
            // Covers the doubled backslash and the escaped quote: the character itself is added,
            // so an escaped quote does not end the string.
            default:
                out.push_back(e);
                break;
        }
    }
    return std::nullopt;
}

// Whether a section's name as the file writes it (every backslash doubled) is `key`, ignoring
// ASCII letter case. Compared in place, as a prefix that differs ends it: a registry holds tens
// of thousands of sections, and the game's folder is looked up in it again and again.
bool KeyNameIs(std::string_view raw, std::string_view key) {
    // i walks the file's spelling and k the key's. A doubled backslash moves i by two and k by
    // one, so the 14 characters of Software\\Wine match the 13 of Software\Wine.
    std::size_t k = 0;
    for (std::size_t i = 0; i < raw.size(); ++i, ++k) {
        if (k == key.size() || AsciiLower(raw[i]) != AsciiLower(key[k])) return false;
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') ++i;
    }
    // Without this test a section whose name is only the beginning of the key would match.
    return k == key.size();
}

}  // namespace

// Goes through the text line by line, with inKey telling whether the last section header named the
// wanted key. The first string value with the right name decides the result, even if its text
// turns out to be unclosed and gives nullopt. A second section of the same name is searched too,
// as each header sets inKey anew.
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
            // Only the text between the brackets counts; whatever follows the closing one on the
            // line is ignored.
            inKey = KeyNameIs(line.substr(1, close - 1), key);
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
        // Marks a string with environment variables in it; they are left unexpanded here. Values
        // of other types have no quote at this place and are passed over by the next test.
        if (rest.starts_with("str(2):")) rest.remove_prefix(7);
        if (!rest.starts_with('"')) continue;
        return Unquote(rest.substr(1));
    }
    return std::nullopt;
}

// Builds the path one component at a time from the drive's folder. The result need not exist: the
// caller gets a path even when nothing is found on disk.
std::optional<std::filesystem::path> MapWinePath(const std::filesystem::path& prefix,
                                                 std::string_view windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::nullopt;
    char drive = windowsPath[0];
    if (drive >= 'A' && drive <= 'Z') drive = static_cast<char>(drive - 'A' + 'a');
    if (drive < 'a' || drive > 'z') return std::nullopt;
    std::error_code ec;
    std::filesystem::path path = prefix / "dosdevices" / (std::string(1, drive) + ":");
    // Only C: has a second place to look. Any other drive keeps its dosdevices path, whether it
    // exists or not.
    if (!std::filesystem::exists(path, ec) && drive == 'c') path = prefix / "drive_c";

    std::string_view rest = windowsPath.substr(2);
    std::size_t start = 0;
    // The text "\Games\TA" gives the parts "", "Games" and "TA", after which start is 10, past the
    // size of 9. With a separator at the end start equals the size once, which gives one more
    // empty part that is skipped.
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = rest.size();
        std::string part(rest.substr(start, end - start));
        start = end + 1;
        if (part.empty() || part == ".") continue;
        std::filesystem::path next = path / part;
        // The spelling as given is tried first, so a folder is listed only when that fails. With
        // no match next keeps the given spelling, and the components after it are simply appended,
        // since path is then no longer a directory.
        if (!std::filesystem::exists(next, ec) && std::filesystem::is_directory(path, ec)) {
            // Windows ignores letter case; the Unix folder may be written otherwise.
            // Incremented with an error code: a folder that cannot be read ends the search.
            for (std::filesystem::directory_iterator item(path, ec), last; !ec && item != last;
                 item.increment(ec)) {
                if (hpi::EqualIgnoringCase(platform::PathToUtf8(item->path().filename()), part)) {
                    next = item->path();
                    break;
                }
            }
        }
        path = next;
    }
    return path;
}

// An empty prefix or a file that does not open leaves text_ empty, so that each later ReadString
// finds nothing rather than failing.
WineRegistry::WineRegistry(std::filesystem::path prefix) : prefix_(std::move(prefix)) {
    if (prefix_.empty()) return;
    // Read only as a regular file: a FIFO or a device there must not stall the start.
    std::string why;
    std::FILE* file = OpenRegularFile(prefix_ / "system.reg", why);
    if (file == nullptr) return;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text_.append(buffer, got);
    std::fclose(file);
}

// Searches the text read at construction on each call, so changes made to the file since then are
// not seen.
std::optional<std::string> WineRegistry::ReadString(std::string_view key,
                                                    std::string_view value) const {
    return ReadWineRegistryValue(text_, key, value);
}

std::optional<std::filesystem::path> WineRegistry::LocalPath(std::string_view windowsPath) const {
    if (prefix_.empty()) return std::nullopt;
    return MapWinePath(prefix_, windowsPath);
}

// A variable set to the empty string counts as unset. The empty path returned last is what makes
// WineRegistry hold no values and map no paths.
std::filesystem::path WinePrefix(const char* winePrefix, const char* home) {
    if (winePrefix != nullptr && *winePrefix != '\0') return winePrefix;
    if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".wine";
    return {};
}

}  // namespace mosaico
