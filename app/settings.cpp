// KeepUniqe through QSettings: "the key exists" is the settings file existing, on Windows the
// registry key.
#include "app/settings.hpp"

#include <QDir>
#include <QSettings>

#include "app/settings_store.hpp"
#include "common/error.hpp"

namespace mosaico::gui {

namespace {

constexpr const char* kValueName = "KeepUniqe";

// Holds the name in a function-local static, made on first use. UseSettingsOrganization assigns
// through the reference, which affects each store opened afterwards but not a QSettings object
// already made.
QString& Organization() {
    static QString organization = QStringLiteral("Brightforges");
    return organization;
}

QSettings OpenSettings() { return QSettings(Organization(), QStringLiteral("Mosaico")); }

void Store(QSettings& settings, bool on) {
    settings.setValue(QLatin1String(kValueName), on ? 1 : 0);
    // Writes at once, so that status() below reports a failed write; left to QSettings, the write
    // would come later and its error would go unnoticed here.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        throw Error("Cannot write the setting KeepUniqe to " + settings.fileName().toStdString());
    }
}

}  // namespace

namespace {

// A name never stored gives an invalid QVariant, which converts to an empty string.
QString ReadText(const char* name) {
    QSettings settings = OpenSettings();
    return settings.value(QLatin1String(name)).toString();
}

// Unlike Store, this does not look at status(), so a failed write passes silently.
void WriteText(const char* name, const QString& value) {
    QSettings settings = OpenSettings();
    settings.setValue(QLatin1String(name), value);
    settings.sync();
}

}  // namespace

QString ReadRememberedCrcList() { return ReadText("LastCrcList"); }
void RememberCrcList(const QString& name) { WriteText("LastCrcList", name); }
QString ReadRememberedGameFolder() { return ReadText("GameFolder"); }
void RememberGameFolder(const QString& folder) {
    WriteText("GameFolder", QDir::toNativeSeparators(folder));
}

// Only the exact text "never" declines; a missing value reads as empty and gives false.
bool CopyToGameDeclined() { return ReadText("CopyToGame") == QLatin1String("never"); }
void DeclineCopyToGame() { WriteText("CopyToGame", QStringLiteral("never")); }

QString SettingsFileName() { return OpenSettings().fileName(); }

QString SettingsOrganization() { return Organization(); }

void UseSettingsOrganization(const QString& organization) { Organization() = organization; }

// On a first start this must run before anything is stored through WriteText: that would create
// the store without KeepUniqe, and the existence test would then lead to the throw below instead
// of the default.
bool ReadKeepUniqeSetting() {
    QSettings settings = OpenSettings();
    if (!SettingsExist(settings)) {
        Store(settings, true);
        return true;
    }
    settings.sync();  // another process may have changed the file since it was cached
    const QString where = settings.fileName();
    if (settings.status() != QSettings::NoError) {
        throw Error("Cannot read the settings file " + where.toStdString());
    }
    const QVariant value = settings.value(QLatin1String(kValueName));
    bool isInteger = false;
    const int number = value.toString().trimmed().toInt(&isInteger);
    // A list is refused by its type, as a list of one string would convert to that string. Text
    // such as "abc" and a number beyond int such as 3000000000 leave isInteger false, while "-1"
    // passes and reads as on.
    if (!value.isValid() || value.typeId() == QMetaType::QStringList || !isInteger) {
        throw Error("Cannot read the setting KeepUniqe in " + where.toStdString() +
                    ": it is missing or not a 32-bit integer");
    }
    return number != 0;
}

void WriteKeepUniqeSetting(bool on) {
    QSettings settings = OpenSettings();
    Store(settings, on);
}

}  // namespace mosaico::gui
