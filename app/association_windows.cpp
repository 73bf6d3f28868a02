// Registering Mosaico for *.msq on Windows: ".msq" -> "Mosaicofile", the type's name as
// Explorer shows it, its icon (the program's own) and its open command under
// HKEY_CURRENT_USER\Software\Classes (for this user, without administrator rights), read back
// through HKEY_CLASSES_ROOT, which merges those keys in.
#include <QDir>
#include <QSettings>

#include "app/association.hpp"
#include "app/registry.hpp"
#include "common/error.hpp"
#include "common/platform.hpp"

namespace mosaico::gui {

namespace {

constexpr const char* kWrittenRoot = "HKEY_CURRENT_USER\\Software\\Classes";
constexpr const char* kReadRoot = "HKEY_CLASSES_ROOT";

struct Roots {
    QString written = QString::fromLatin1(kWrittenRoot);
    QString read = QString::fromLatin1(kReadRoot);
};

Roots& CurrentRoots() {
    static Roots roots;
    return roots;
}

// A key's default value: QSettings names it ".".
const QString kOpenCommand = QStringLiteral("Mosaicofile/shell/open/command/.");
const QString kTypeName = QStringLiteral("Mosaicofile/.");
const QString kDefaultIcon = QStringLiteral("Mosaicofile/DefaultIcon/.");

// The program's first icon, from the quoted program path that starts the open command.
QString IconOf(const QString& command) {
    const qsizetype end = command.indexOf(QLatin1Char('"'), 1);
    return (end > 0 ? command.left(end + 1) : command) + QStringLiteral(",0");
}

}  // namespace

void UseAssociationRoot(const QString& root) {
    CurrentRoots().written = root;
    CurrentRoots().read = root;
}

QString AssociationCommand(const QString& executablePath) {
    return QLatin1Char('"') + QDir::toNativeSeparators(executablePath) + QStringLiteral("\" %1");
}

QString RegisteredAssociationCommand() {
    QSettings classes(CurrentRoots().read, QSettings::NativeFormat);
    return classes.value(kOpenCommand).toString();
}

bool AssociationMatches(const QString& command) {
    QSettings classes(CurrentRoots().read, QSettings::NativeFormat);
    if (!classes.childGroups().contains(QStringLiteral(".msq"), Qt::CaseInsensitive)) return false;
    // A registration without the icon or the name (an earlier version's) is made again.
    return classes.value(kOpenCommand).toString() == command &&
           classes.value(kDefaultIcon).toString() == IconOf(command) &&
           classes.value(kTypeName).toString() == QString::fromLatin1(kAssociationTypeName);
}

void RegisterAssociation(const QString& command) {
    QSettings classes(CurrentRoots().written, QSettings::NativeFormat);
    classes.setValue(QStringLiteral(".msq/."), QStringLiteral("Mosaicofile"));
    classes.setValue(kTypeName, QString::fromLatin1(kAssociationTypeName));
    classes.setValue(kDefaultIcon, IconOf(command));
    classes.setValue(kOpenCommand, command);
    classes.sync();
    if (classes.status() != QSettings::NoError) {
        throw Error("Cannot write the association of .msq files under " +
                    CurrentRoots().written.toStdString());
    }
    NotifyAssociationsChanged();
}

QString MimePackagePath() { return CurrentRoots().written + QStringLiteral("\\.msq"); }
QString DesktopEntryPath() { return CurrentRoots().written + QStringLiteral("\\Mosaicofile"); }
QString MimeAppsListPath() { return CurrentRoots().written + QStringLiteral("\\Mosaicofile"); }

}  // namespace mosaico::gui
