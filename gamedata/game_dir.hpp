// Finding the game's folder: an override, else the installation records in the registry.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mosaico {

// Where the installation records are read: the registry's HKEY_LOCAL_MACHINE, or a Wine
// prefix's copy of it. The rules that use it (which records, which folder counts) are the
// same everywhere.
class RegistrySource {
  public:
    virtual ~RegistrySource() = default;
    // The string value `value` of key `key` below HKEY_LOCAL_MACHINE ("Software\GOG.com\Games",
    // single backslashes, letter case ignored); nullopt when the key or the value is missing.
    virtual std::optional<std::string> ReadString(std::string_view key,
                                                  std::string_view value) const = 0;
    // The local path of a recorded Windows path ("C:\Games\TA"); nullopt when it has none.
    virtual std::optional<std::filesystem::path> LocalPath(std::string_view windowsPath) const = 0;
};

// The registry of this system: on Windows its own; on Linux the one of the Wine prefix
// $WINEPREFIX, else ~/.wine.
std::unique_ptr<RegistrySource> SystemRegistry();

// The game's folder without a trailing separator: $MOSAICO_GAME_DIR when set and not empty,
// else FindGameFolder on SystemRegistry(); an empty string when neither gives one.
std::string FindTADirectory();

// The same rule with the override given (null or empty: unset).
std::string FindTADirectory(const char* overrideDir, const RegistrySource& registry);

// The first folder that holds the game's archives among those the installers record: the
// CD installer's (Cavedog ...\1.0, value Directory), the digital store's (GOG.com\Games\...,
// value path, the game possibly one folder further down), then "Total Annihilation" in the
// program-files folders. Empty when none does.
std::string FindGameFolder(const RegistrySource& registry);

// True when `folder` holds the game's first archive, totala1.hpi, in any letter case.
bool HoldsGameArchives(const std::filesystem::path& folder);

// The regular file `name` in `folder` in whatever letter case it is written there (the name
// as given when it exists so); nullopt when there is none.
std::optional<std::filesystem::path> FindFileIgnoringCase(const std::filesystem::path& folder,
                                                          std::string_view name);

// The game's own archives in `folder` that a new CRC list starts from, those there of
// totala2.hpi, ccmiss.ccx and ccmaps.ccx (each in whatever letter case it is written), in
// that order.
std::vector<std::filesystem::path> DefaultGameArchives(const std::filesystem::path& folder);

// Whether a file name has the extension of one of the game's archive kinds (.hpi, .ufo,
// .ccx, .gp3, .gp4, any letter case).
bool IsArchiveName(std::string_view name);

}  // namespace mosaico
