// mosaico --help and --version: answered on standard output with status 0, before Qt starts
// (so with no display at all), and a packed map's path still taken as one.
#include "app/terminal_options.hpp"

#include <sstream>

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include "common/version.hpp"

using namespace mosaico;
using namespace mosaico::gui;

class TerminalOptionsTest : public QObject {
    Q_OBJECT

  private slots:
    void answeredWithoutADisplay_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("start");
        QTest::newRow("--help") << "--help"
                                << "Usage: mosaico [FILE.msq]\n";
        QTest::newRow("-h") << "-h"
                            << "Usage: mosaico [FILE.msq]\n";
        const QString version = QStringLiteral("mosaico ") + QLatin1String(kVersion) + '\n';
        QTest::newRow("--version") << "--version" << version;
        QTest::newRow("-V") << "-V" << version;
    }
    void answeredWithoutADisplay() {
        QFETCH(QString, option);
        QFETCH(QString, start);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // A window would need this platform and its display: it must not be reached.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(MOSAICO_WINDOW_PROGRAM), {option});
        QVERIFY(process.waitForFinished(60000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput()).remove('\r');
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(out.startsWith(start), qPrintable(out));
    }

    // Anything else is the packed map's path, as a double-click gives it.
    void otherArgumentsStartTheWindows() {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"mosaico"},
                                                     {"mosaico", "lava.msq"},
                                                     {"mosaico", "./--help"},
                                                     {"mosaico", "lava.msq", "--help"},
                                                     {"mosaico", "--helpx"}}) {
            std::ostringstream out;
            QVERIFY(!AnswerTerminalOption(args, out).has_value());
            QVERIFY(out.str().empty());
        }
    }
};

QTEST_GUILESS_MAIN(TerminalOptionsTest)
#include "terminal_options_test.moc"
