// Registering Mosaico for *.msq under $XDG_DATA_HOME and $XDG_CONFIG_HOME, and probing it.
#include "app/association.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "app/resources.hpp"
#include "common/atomic_file.hpp"
#include "common/error.hpp"
#include "common/platform.hpp"

namespace mosaico::gui {

namespace {

QString DataHome() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }
QString ConfigHome() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        throw Error("Cannot create the folder of " + path.toStdString());
    }
    WriteFileAtomically(
        platform::PathFromUtf8(path.toStdString()),
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// The value of `key` in group `group` of a desktop-entry style file, raw; empty if absent.
QString GroupValue(const QByteArray& bytes, const QString& group, const QString& key) {
    QString current;
    for (const QString& rawLine : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            current = line;
            continue;
        }
        if (current != QLatin1Char('[') + group + QLatin1Char(']')) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || line.left(eq).trimmed() != key) continue;
        return line.mid(eq + 1).trimmed();
    }
    return {};
}

// Desktop entry string escapes: \s \n \t \r \\.
QString UnescapeValue(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += next;
    }
    return out;
}

QString EscapeValue(const QString& value) {
    QString out = value;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return out;
}

// mimeapps.list with our type set in `group`, everything else kept as it was.
QByteArray WithMimeAppsEntry(const QByteArray& original, const QString& group,
                             const QString& value) {
    QStringList lines = QString::fromUtf8(original).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    const QString entry = QLatin1String(kMsqMimeType) + QLatin1Char('=') + value;
    qsizetype groupAt = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() == header) {
            groupAt = i;
            break;
        }
    }
    if (groupAt < 0) {
        if (!lines.isEmpty() && !lines.back().trimmed().isEmpty()) lines.append(QString());
        lines.append(header);
        lines.append(entry);
    } else {
        qsizetype end = groupAt + 1;
        bool replaced = false;
        for (; end < lines.size() && !lines[end].trimmed().startsWith(QLatin1Char('[')); ++end) {
            const QString line = lines[end].trimmed();
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0 && line.left(eq).trimmed() == QLatin1String(kMsqMimeType)) {
                lines[end] = entry;
                replaced = true;
            }
        }
        if (!replaced) lines.insert(groupAt + 1, entry);
    }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

void RunIfPresent(const QString& tool, const QString& folder) {
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) return;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, {folder});
    process.waitForFinished(10000);
}

}  // namespace

QString MimePackagePath() { return DataHome() + QStringLiteral("/mime/packages/mosaico-msq.xml"); }
QString DesktopEntryPath() {
    return DataHome() + QStringLiteral("/applications/") + QLatin1String(kDesktopEntryName);
}
QString MimeAppsListPath() { return ConfigHome() + QStringLiteral("/mimeapps.list"); }

QString AssociationCommand(const QString& executablePath) {
    QString quoted;
    for (const QChar c : executablePath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
        if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
    }
    return QLatin1Char('"') + quoted + QStringLiteral("\" %f");
}

QString RegisteredAssociationCommand() {
    const QString list =
        GroupValue(ReadAll(MimeAppsListPath()), QStringLiteral("Default Applications"),
                   QLatin1String(kMsqMimeType));
    const QString id = list.split(QLatin1Char(';'), Qt::SkipEmptyParts).value(0).trimmed();
    if (id.isEmpty() || id.contains(QLatin1Char('/'))) return {};
    QString entry = DataHome() + QStringLiteral("/applications/") + id;
    if (!QFileInfo::exists(entry)) {
        entry = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                       QStringLiteral("applications/") + id);
    }
    if (entry.isEmpty()) return {};
    return UnescapeValue(
        GroupValue(ReadAll(entry), QStringLiteral("Desktop Entry"), QStringLiteral("Exec")));
}

bool AssociationMatches(const QString& command) {
    if (!QFileInfo::exists(MimePackagePath())) return false;
    return RegisteredAssociationCommand() == command;
}

void RegisterAssociation(const QString& command) {
    InitResources();
    const QByteArray package = ReadAll(QStringLiteral(":/mosaico/mosaico-msq.xml"));
    if (package.isEmpty()) throw Error("The MIME package is missing from the program");
    WriteFile(MimePackagePath(), package);

    const QString icon = DataHome() + QStringLiteral("/icons/hicolor/256x256/apps/mosaico.png");
    if (!QFileInfo::exists(icon)) {
        // Lets the entry show its icon when the program runs from a folder, not installed.
        try {
            WriteFile(icon, ReadAll(QStringLiteral(":/mosaico/mosaico-256.png")));
        } catch (const Error&) {
        }
    }

    // Concatenated, not QString::arg: the command may hold "%1".
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Mosaico\n"
                              "Comment=Pack TA maps by their tiles and unpack them again\n"
                              "Exec=") +
                          EscapeValue(command) +
                          QStringLiteral(
                              "\n"
                              "Icon=mosaico\n"
                              "Terminal=false\n"
                              "MimeType=") +
                          QLatin1String(kMsqMimeType) +
                          QStringLiteral(
                              ";\n"
                              "Categories=Game;StrategyGame;\n");
    WriteFile(DesktopEntryPath(), entry.toUtf8());

    QByteArray mimeApps = ReadAll(MimeAppsListPath());
    mimeApps = WithMimeAppsEntry(mimeApps, QStringLiteral("Default Applications"),
                                 QLatin1String(kDesktopEntryName));
    mimeApps = WithMimeAppsEntry(mimeApps, QStringLiteral("Added Associations"),
                                 QLatin1String(kDesktopEntryName) + QLatin1Char(';'));
    WriteFile(MimeAppsListPath(), mimeApps);

    RunIfPresent(QStringLiteral("update-mime-database"), DataHome() + QStringLiteral("/mime"));
    RunIfPresent(QStringLiteral("update-desktop-database"),
                 DataHome() + QStringLiteral("/applications"));
}

void UseAssociationRoot(const QString&) {}  // the registry's, on Windows only

}  // namespace mosaico::gui
