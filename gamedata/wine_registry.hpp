// A Wine prefix's registry file (system.reg) as a RegistrySource, and its Windows paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gamedata/game_dir.hpp"

namespace mosaico {

// HKEY_LOCAL_MACHINE as the prefix's system.reg holds it, read once when constructed (a
// missing or unreadable file holds no values), with drive letters mapped into the prefix.
class WineRegistry : public RegistrySource {
  public:
    explicit WineRegistry(std::filesystem::path prefix);
    std::optional<std::string> ReadString(std::string_view key,
                                          std::string_view value) const override;
    std::optional<std::filesystem::path> LocalPath(std::string_view windowsPath) const override;

  private:
    std::filesystem::path prefix_;
    std::string text_;
};

// The Wine prefix: `winePrefix` when not null or empty, else `home`/.wine; empty when both
// are unset.
std::filesystem::path WinePrefix(const char* winePrefix, const char* home);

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
