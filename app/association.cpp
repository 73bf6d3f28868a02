// Registering Mosaico for *.msq under $XDG_DATA_HOME and $XDG_CONFIG_HOME, and probing it.
#include "app/association.hpp"

#include <QCryptographicHash>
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

// The key of a desktop entry that starts the program through a launcher link: the command
// that the entry stands for.
const QString kCommandKey = QStringLiteral("X-Mosaico-Command");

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

// Characters that make a desktop entry's Exec argument need quotes, and '%', which must be
// doubled. A path free of them (and of control characters) is written bare, which is the
// one form that simple word-splitting openers take as well.
bool IsPlainArgument(const QString& text) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`%");
    if (text.isEmpty()) return false;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || reserved.contains(c)) return false;
    }
    return true;
}

QString QuotedArgument(const QString& text) {
    QString quoted;
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
        if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The program a command starts: its first argument, quotes and escapes taken off.
QString ProgramOfCommand(const QString& command) {
    const QString text = command.trimmed();
    if (!text.startsWith(QLatin1Char('"'))) {
        return text.section(QLatin1Char(' '), 0, 0)
            .replace(QStringLiteral("%%"), QStringLiteral("%"));
    }
    QString program;
    for (qsizetype i = 1; i < text.size(); ++i) {
        QChar c = text[i];
        if (c == QLatin1Char('"')) break;
        if (c == QLatin1Char('\\') && i + 1 < text.size()) c = text[++i];
        program += c;
        if (c == QLatin1Char('%') && i + 1 < text.size() && text[i + 1] == QLatin1Char('%')) ++i;
    }
    return program;
}

// The full path of a command's program: as written when it has a slash, else found on PATH.
QString ProgramLocation(const QString& program) {
    if (program.contains(QLatin1Char('/'))) return program;
    return QStandardPaths::findExecutable(program);
}

// True when both name one program file: the same text, or the same existing file.
bool SameProgram(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    if (a == b) return true;
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

// A program path that needs quotes is started through a link of a plain name in the user's
// data folder, so that openers which only split the Exec line at blanks take it as well;
// empty when that folder's own path is not plain.
QString LauncherPath(const QString& program) {
    const QString folder = DataHome() + QStringLiteral("/Mosaico/launchers");
    if (!IsPlainArgument(folder)) return {};
    const QByteArray hash =
        QCryptographicHash::hash(program.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return folder + QStringLiteral("/mosaico-") + QString::fromLatin1(hash);
}

// True when an installed copy (a package, or a user-prefix install) associates packed maps
// with `program`: a data folder holds both the MIME package and a desktop entry for the type
// whose program is this one.
bool InstalledCopyOpens(const QString& program) {
    for (const QString& data :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        if (!QFileInfo::exists(data + QStringLiteral("/mime/packages/mosaico-msq.xml"))) continue;
        const QByteArray entry =
            ReadAll(data + QStringLiteral("/applications/") + QLatin1String(kDesktopEntryName));
        const QString group = QStringLiteral("Desktop Entry");
        const QStringList types =
            GroupValue(entry, group, QStringLiteral("MimeType")).split(QLatin1Char(';'));
        if (!types.contains(QLatin1String(kMsqMimeType))) continue;
        const QString exec = UnescapeValue(GroupValue(entry, group, QStringLiteral("Exec")));
        if (SameProgram(ProgramLocation(ProgramOfCommand(exec)), program)) return true;
    }
    return false;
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
    const QString program =
        IsPlainArgument(executablePath) ? executablePath : QuotedArgument(executablePath);
    return program + QStringLiteral(" %f");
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
    const QByteArray bytes = ReadAll(entry);
    const QString group = QStringLiteral("Desktop Entry");
    const QString exec = UnescapeValue(GroupValue(bytes, group, QStringLiteral("Exec")));
    // An entry that starts the program through a launcher link records the command it
    // stands for; it holds only while the link still leads to that program.
    const QString standsFor = UnescapeValue(GroupValue(bytes, group, kCommandKey));
    if (standsFor.isEmpty()) return exec;
    const QString link = ProgramOfCommand(exec);
    if (QFileInfo(link).symLinkTarget() != ProgramOfCommand(standsFor)) return exec;
    return standsFor;
}

bool AssociationMatches(const QString& command) {
    const QString program = ProgramOfCommand(command);
    const QString registered = RegisteredAssociationCommand();
    if (!registered.isEmpty()) {
        // The user's own choice wins over an installed entry: it must lead to this program.
        if (registered == command) return QFileInfo::exists(MimePackagePath());
        return SameProgram(ProgramLocation(ProgramOfCommand(registered)), program) &&
               QFileInfo::exists(program) &&
               (QFileInfo::exists(MimePackagePath()) || InstalledCopyOpens(program));
    }
    return InstalledCopyOpens(program);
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

    // A program path that needs quotes goes through a launcher link of a plain name.
    QString exec = command;
    QString standsFor;
    const QString program = ProgramOfCommand(command);
    const QString launcher = IsPlainArgument(program) ? QString() : LauncherPath(program);
    if (!launcher.isEmpty() && QDir().mkpath(QFileInfo(launcher).absolutePath())) {
        QFile::remove(launcher);
        if (QFile::link(program, launcher)) {
            exec = launcher + command.mid(command.indexOf(QStringLiteral("\" ")) + 1);
            standsFor = QLatin1Char('\n') + kCommandKey + QLatin1Char('=') + EscapeValue(command);
        }
    }

    // Concatenated, not QString::arg: the command may hold "%1".
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Mosaico\n"
                              "Comment=Pack TA maps by their tiles and unpack them again\n"
                              "Exec=") +
                          EscapeValue(exec) + standsFor +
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
