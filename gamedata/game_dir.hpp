// Finding the game's folder: an override, else the installation a Wine prefix records.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mosaico {

// The game's folder without a trailing separator: $MOSAICO_GAME_DIR when set and not empty;
// else the folder that the Wine prefix ($WINEPREFIX, default ~/.wine) records as the game's
// installation, mapped to its Unix path, when that folder exists; else an empty string.
std::string FindTADirectory();

// The same rule with the environment given: null or empty arguments count as unset.
std::string FindTADirectory(const char* overrideDir, const char* winePrefix, const char* home);

// The string value `value` (`@` or "" for the default value) of registry key `key`
// (single backslashes, letter case ignored) in the text of a Wine registry file such as
// system.reg, unescaped; nullopt when there is none.
std::optional<std::string> ReadWineRegistryValue(std::string_view text, std::string_view key,
                                                 std::string_view value);

// The Unix path of the Windows path `windowsPath` ("C:\Games\TA") inside the Wine prefix,
// through dosdevices (or drive_c for C:), matching each component ignoring letter case
// when it does not exist as written. nullopt when the path has no drive letter.
std::optional<std::filesystem::path> MapWinePath(const std::filesystem::path& prefix,
                                                 std::string_view windowsPath);

}  // namespace mosaico
