// The settings store where QSettings keeps an INI file.
#include <QFileInfo>

#include "app/settings.hpp"
#include "app/settings_store.hpp"

namespace mosaico::gui {

bool SettingsExist(const QSettings& settings) { return QFileInfo::exists(settings.fileName()); }

QString SettingsRegistryKey() { return {}; }

}  // namespace mosaico::gui
