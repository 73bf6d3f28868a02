// What the settings store is on this system: an INI file, or on Windows a registry key.
#pragma once

#include <QSettings>
#include <QString>

namespace mosaico::gui {

// The organisation the settings are stored under (see UseSettingsOrganization).
QString SettingsOrganization();

// Whether the settings exist at all: their file, or on Windows their registry key.
bool SettingsExist(const QSettings& settings);

}  // namespace mosaico::gui
