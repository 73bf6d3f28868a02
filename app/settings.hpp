// The one stored setting, "KeepUniqe", under organisation "Brightforges", application "Mosaico".
#pragma once

#include <QString>

namespace mosaico::gui {

// Reads the setting at start-up. When the settings file (on Windows: the registry key) is
// missing it is created with
// KeepUniqe = 1 and true is returned. Throws Error when the file exists but KeepUniqe is
// missing or no 32-bit integer, or when the file cannot be written. Any non-zero value is on.
bool ReadKeepUniqeSetting();

// Stores KeepUniqe as 1 or 0, creating the file when missing; throws Error on failure.
void WriteKeepUniqeSetting(bool on);

// Choices the program remembers for the next start beside KeepUniqe: the CRC list picked in
// the chooser ("LastCrcList") and the game's folder chosen by hand ("GameFolder"). Empty when
// never stored. Storing is best effort: a choice that cannot be remembered is asked again.
QString ReadRememberedCrcList();
void RememberCrcList(const QString& name);
QString ReadRememberedGameFolder();
void RememberGameFolder(const QString& folder);
// Whether the player said not to be asked again to copy an extracted map into the game's
// folder ("CopyToGame" = "never"), and saying so.
bool CopyToGameDeclined();
void DeclineCopyToGame();

// Where the setting lives: an INI file under $XDG_CONFIG_HOME on Linux; on Windows the
// registry key, "\\HKEY_CURRENT_USER\\Software\\Brightforges\\Mosaico".
QString SettingsFileName();

// The registry key below HKEY_CURRENT_USER that holds the settings on Windows
// ("Software\\Brightforges\\Mosaico"); empty elsewhere.
QString SettingsRegistryKey();

// The organisation the settings are stored under, "Brightforges" unless a test chose its
// own (its own registry key on Windows, which it removes when done).
void UseSettingsOrganization(const QString& organization);

}  // namespace mosaico::gui
