// The freedesktop association as openers see it: the Exec line run by xdg-open's generic
// mode and by gio, and the probe that hides the menu item when an installed copy opens the
// type already.
#include "app/association.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QtTest>

#include "common/platform.hpp"
#include "tests/app/app_test_support.hpp"
#include "tests/support/temp_dir.hpp"

using namespace mosaico;
using namespace mosaico::gui;
using namespace mosaico::gui::test;

namespace {

// Creates missing parent folders and replaces old content, so callers can name a path in a folder
// that does not exist yet. QVERIFY returns from the function it stands in, so a failed open ends
// this helper, marks the test failed and lets the caller go on.
void WriteText(const QString& path, const QByteArray& text, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    if (executable) {
        // The execute bits are added to those the file already has, so it stays readable, which a
        // shell script must be to run.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
}

// A stand-in for the program: writes the arguments it was started with, one a line.
void WriteRecordingProgram(const QString& path, const QString& record) {
    // The quoted "$@" keeps each argument whole, and printf repeats its format for each one. The
    // record's path stands between single quotes in the script, so it must hold no single quote
    // itself; the program's own path may.
    WriteText(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(record) + "'\n",
              true);
}

QString ReadText(const QString& path) {
    QFile file(path);
    // A file not there yet reads as empty text, which is what the wait for the record relies on.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// The opener's environment: only the test's own folders, a display name and no desktop, so
// that xdg-open takes its generic way.
QProcessEnvironment OpenerEnvironment(const QString& home) {
    // Starts from an empty environment instead of a copy, so desktop variables of the session
    // running the tests cannot steer the opener.
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), own.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("HOME"), home);
    // These are passed on unchanged so that the opener looks in the same folders as the test
    // process, where the association was registered.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
        env.insert(QLatin1String(name), own.value(QLatin1String(name)));
    }
    // The system's MIME database beside the test's, for the base types.
    env.insert(QStringLiteral("XDG_DATA_DIRS"),
               own.value(QStringLiteral("XDG_DATA_DIRS")) + QStringLiteral(":/usr/share"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return env;
}

// The first folder of XDG_DATA_DIRS: "/a:/b" gives "/a". It must belong to the test, since init()
// deletes it with all its content.
QString SystemDataDir() { return qEnvironmentVariable("XDG_DATA_DIRS").section(':', 0, 0); }

}  // namespace

class AssociationTest : public QObject {
    Q_OBJECT

  private slots:
    // QtTest runs this before each test function and each data row, so no row sees the
    // registration or the installed entry of the one before.
    void init() {
        RemoveAssociation();
        QDir(SystemDataDir()).removeRecursively();
    }

    void openersStartTheRegisteredProgram_data() {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("folder");
        for (const char* opener : {"xdg-open", "gio"}) {
            QTest::addRow("%s, plain path", opener) << opener << "bin";
            QTest::addRow("%s, blanks", opener) << opener << "my games/Mosaico 0.71";
            // The literal is split because a hex escape takes in every hex digit after it:
            // unsplit, the "c" would become part of \xAF.
            QTest::addRow("%s, non-ASCII", opener) << opener
                                                   << "Spiele/Mosa\xC3\xAF"
                                                      "co";
            // HOME is set in the opener's environment, so a shell expanding the name would look
            // for another path, and the apostrophe would end a single-quoted string.
            QTest::addRow("%s, quotes and dollar", opener) << opener << "it's $HOME";
        }
    }
    // A packed map opened by the opener starts the program with the map's path, whatever
    // the program's path holds.
    void openersStartTheRegisteredProgram() {
        if (platform::kWindows) QSKIP("freedesktop openers");
        QFETCH(QString, opener);
        QFETCH(QString, folder);
        if (QStandardPaths::findExecutable(opener).isEmpty()) QSKIP("the opener is not installed");
        if (opener == QLatin1String("xdg-open") &&
            QStandardPaths::findExecutable(QStringLiteral("mimetype")).isEmpty()) {
            QSKIP("xdg-open's generic mode needs mimetype (libfile-mimeinfo-perl) for the type");
        }
        if (QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty()) {
            QSKIP("no update-mime-database (shared-mime-info)");
        }
        mosaico::test::TempDir dir;
        const QString program = Q(dir.path()) + QLatin1Char('/') + folder + "/mosaico";
        const QString record = Q(dir.path()) + QStringLiteral("/arguments.txt");
        WriteRecordingProgram(program, record);
        // The blank in the map's name shows whether the opener keeps the path together: split, it
        // would be recorded as two lines.
        const QString map = Q(dir.path()) + QStringLiteral("/maps/Lava Run.msq");
        WriteText(map, "HAPI");
        RegisterAssociation(AssociationCommand(program));

        QProcess process;
        process.setProcessEnvironment(OpenerEnvironment(Q(dir.path())));
        // Error output is merged in, so the failure message below shows what the opener complained
        // about.
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList arguments = opener == QLatin1String("gio")
                                          ? QStringList{QStringLiteral("open"), map}
                                          : QStringList{map};
        process.start(opener, arguments);
        QVERIFY(process.waitForFinished(30000));
        const QString output = QString::fromUtf8(process.readAll());
        QVERIFY2(process.exitCode() == 0, qPrintable(output));
        // gio returns once the program is started; it writes its record at once.
        for (int i = 0; i < 200 && ReadText(record).isEmpty(); ++i) QTest::qWait(25);
        // The loop above gives up after 200 waits of 25 ms, about five seconds, and an empty
        // record then fails here. The exact match also rules out a second argument.
        QCOMPARE(ReadText(record), map + QLatin1Char('\n'));
    }

    void execLineQuotesOnlyWhereRequired_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("command");
        QTest::newRow("plain") << "/usr/bin/mosaico"
                               << "/usr/bin/mosaico %f";
        QTest::newRow("non-ASCII") << "/home/zo\xC3\xAB/bin/mosaico"
                                   << "/home/zo\xC3\xAB/bin/mosaico %f";
        QTest::newRow("blank") << "/opt/my apps/mosaico"
                               << "\"/opt/my apps/mosaico\" %f";
        // The quote, dollar, backquote and backslash each get a backslash and the percent sign is
        // doubled. The path's own "%f" thus becomes "%%f", and only the last %f, outside the
        // quotes, stands for the opened file.
        QTest::newRow("reserved") << "/o/a\"b$c`d\\e%f"
                                  << "\"/o/a\\\"b\\$c\\`d\\\\e%%f\" %f";
        // A percent sign is enough to have the path quoted, even without a blank.
        QTest::newRow("percent alone") << "/o/100%/mosaico"
                                       << "\"/o/100%%/mosaico\" %f";
    }
    void execLineQuotesOnlyWhereRequired() {
        if (platform::kWindows) QSKIP("a desktop entry's quoting");
        QFETCH(QString, path);
        QFETCH(QString, command);
        QCOMPARE(AssociationCommand(path), command);
        // Written and read back through the entry's escapes (and the launcher link).
        RegisterAssociation(command);
        QCOMPARE(RegisteredAssociationCommand(), command);
        QVERIFY(AssociationMatches(command));
        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        // Returns instead of skipping, as the checks above have already run and count as a pass.
        if (validator.isEmpty()) return;  // ./test package installs it
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(validator, {DesktopEntryPath()});
        QVERIFY(process.waitForFinished(30000));
        // Any output fails the test too, so a mere warning from the validator is not let through.
        QVERIFY2(process.exitCode() == 0 && process.readAll().isEmpty(),
                 qPrintable(ReadText(DesktopEntryPath())));
    }

    // An installed copy's entry for the type hides the item for that program only; a user's
    // own entry that leads to a program gone keeps it shown, installed copy or not.
    void installedCopyHidesTheItem() {
        if (platform::kWindows) QSKIP("freedesktop entries");
        mosaico::test::TempDir dir;
        const QString bin = Q(dir.path()) + QStringLiteral("/bin");
        const QString program = bin + QStringLiteral("/mosaico");
        WriteRecordingProgram(program, Q(dir.path()) + QStringLiteral("/unused"));
        const QString command = AssociationCommand(program);
        // The baseline: after init() nothing claims the type, so a match further down must come
        // from the entry installed below.
        QVERIFY(!AssociationMatches(command));

        const QString system = SystemDataDir();
        QDir().mkpath(system + QStringLiteral("/mime/packages"));
        // QFile::copy neither creates folders nor overwrites, hence the mkpath before it and the
        // need for init() to have emptied the place.
        QVERIFY(QFile::copy(QStringLiteral(":/mosaico/mosaico-msq.xml"),
                            system + QStringLiteral("/mime/packages/mosaico-msq.xml")));
        // Exec names the program without a folder, so PATH decides which file this entry starts;
        // the steps below change only PATH or the command asked about.
        WriteText(system + QStringLiteral("/applications/mosaico.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Mosaico\nExec=mosaico %f\n"
                  "MimeType=application/x-mosaico-msq;\n");
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);
        const bool matchesOnPath = AssociationMatches(command);
        // The entry still leads to bin/mosaico here, so a command for a copy in another folder
        // must not match.
        const bool otherCopyMatches = AssociationMatches(
            AssociationCommand(Q(dir.path()) + QStringLiteral("/elsewhere/mosaico")));
        // PATH is replaced, not extended, so that no folder in it holds the program and the
        // installed entry leads nowhere.
        qputenv("PATH", QFile::encodeName(Q(dir.path()) + QStringLiteral("/nowhere")));
        const bool matchesOffPath = AssociationMatches(command);
        QVERIFY(matchesOnPath);
        QVERIFY(!otherCopyMatches);
        QVERIFY(!matchesOffPath);

        // Brings back the PATH with which the installed entry matched, so a false result now can
        // only be due to the user's entry registered next.
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);
        RegisterAssociation(AssociationCommand(QStringLiteral("/gone/copy of mosaico")));
        const bool matchesWithStaleEntry = AssociationMatches(command);
        // PATH belongs to the whole process, so it is put back before the check, which would leave
        // the function on failure.
        qputenv("PATH", path);
        QVERIFY(!matchesWithStaleEntry);
    }
};

MOSAICO_APP_TEST_MAIN(AssociationTest)
#include "association_test.moc"
