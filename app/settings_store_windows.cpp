// The settings store on Windows: a registry key below HKEY_CURRENT_USER.
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "app/settings_store.hpp"
#include "common/platform.hpp"

namespace mosaico::gui {

bool SettingsExist(const QSettings&) {
    return UserRegistryKeyExists(SettingsRegistryKey().toStdString());
}

QString SettingsRegistryKey() {
    return QStringLiteral("Software\\") + SettingsOrganization() + QStringLiteral("\\Mosaico");
}

}  // namespace mosaico::gui
