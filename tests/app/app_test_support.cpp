// Scripted prompts, temporary environments and programs for the window tests.
#include "tests/app/app_test_support.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include "app/association.hpp"
#include "app/event_pump.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "app/tform1.hpp"
#include "app/tform2.hpp"
#include "common/platform.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tiles/crc_list.hpp"
#include "tiles/tile_index.hpp"

namespace mosaico::gui::test {

namespace fs = std::filesystem;

// Gives window tests a program they can drive without a user. The prompts record each request and
// answer it from queues; a fixture builds the program on those prompts, an archive library and a
// temporary folder, while a timer closes modal windows left unanswered. Settings, associations and
// archives are written and read by free functions, so a test can set up state and compare it
// afterwards. PrepareEnvironment() has to run first, because the settings and association helpers
// rely on the locations it redirects.
BoxAnswer ScriptedPrompts::message(QWidget* owner, const QString& caption, const QString& text,
                                   BoxIcon icon, BoxButtons buttons) {
    return messageWithPicture(owner, caption, text, icon, buttons, QImage());
}

BoxAnswer ScriptedPrompts::messageWithPicture(QWidget*, const QString& caption, const QString& text,
                                              BoxIcon icon, BoxButtons buttons,
                                              const QImage& picture) {
    ShownBox box{caption, text, icon, buttons, picture};
    boxes.push_back(box);
    // The box is already in `boxes` here, so the callback can count it, and it may still push the
    // answer that is taken below.
    if (onBox) onBox(box);
    // A box with only an OK button leaves the queue alone: with one answer queued, an OK box
    // followed by a question still gives that answer to the question.
    if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
    if (answers.empty()) return BoxAnswer::Cancel;
    const BoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

QStringList ScriptedPrompts::openFiles(QWidget*, const FileDialogRequest& request) {
    // Recorded before the queue is looked at, so a cancelled dialog shows up in the requests too.
    openRequests.push_back(request);
    if (openResults.empty()) return {};
    QStringList result = openResults.front();
    openResults.pop_front();
    return result;
}

QString ScriptedPrompts::saveFile(QWidget*, const FileDialogRequest& request) {
    saveRequests.push_back(request);
    if (saveResults.empty()) return {};
    QString result = saveResults.front();
    saveResults.pop_front();
    return result;
}

// The start folder is ignored; only the title is kept for the test to check.
QString ScriptedPrompts::chooseFolder(QWidget*, const QString& title, const QString&) {
    folderTitles.push_back(title);
    if (folderResults.empty()) return {};
    QString result = folderResults.front();
    folderResults.pop_front();
    return result;
}

int ScriptedPrompts::count(const QString& caption) const {
    int n = 0;
    for (const ShownBox& box : boxes) n += box.caption == caption ? 1 : 0;
    return n;
}

namespace {

// The root of the folders the environment points at, removed when the program ends.
const fs::path& EnvironmentRoot() {
    // Created on the first call and kept until the program exits, so the paths put into the
    // environment stay valid for all tests of one executable.
    static const mosaico::test::TempDir root;
    return root.path();
}

}  // namespace

void PrepareEnvironment() {
    const fs::path& root = EnvironmentRoot();
    for (const char* sub : {"data", "config", "system"}) fs::create_directories(root / sub);
    using platform::PathToUtf8;
    mosaico::test::SetEnvironment("XDG_DATA_HOME", PathToUtf8(root / "data"));
    mosaico::test::SetEnvironment("XDG_CONFIG_HOME", PathToUtf8(root / "config"));
    // Both system search paths lead to an empty folder, so files installed on the machine cannot
    // influence a test.
    mosaico::test::SetEnvironment("XDG_DATA_DIRS", PathToUtf8(root / "system"));
    mosaico::test::SetEnvironment("XDG_CONFIG_DIRS", PathToUtf8(root / "system"));
    // On Windows the per-user data folder too.
    mosaico::test::SetEnvironment("LOCALAPPDATA", PathToUtf8(root / "data"));
    mosaico::test::SetEnvironment("MOSAICO_GAME_DIR", std::nullopt);
    if (platform::kWindows) {
        // The settings live in the registry there: the tests' own key, removed at the end.
        static const QString organization =
            QStringLiteral("Brightforges Test %1").arg(QCoreApplication::applicationPid());
        // The process id in the name keeps test programs that run at the same time from sharing a
        // key.
        UseSettingsOrganization(organization);
        UseAssociationRoot(QStringLiteral("HKEY_CURRENT_USER\\Software\\") + organization +
                           QStringLiteral("\\Classes"));
        // The lambda can use `organization` without a capture because it is static. It was
        // constructed before this registration, so it is destroyed only after the handler has run.
        std::atexit([] { gui::DeleteUserRegistryTree("Software\\" + organization.toStdString()); });
    }
    // A platform chosen by the caller wins, for instance to watch the windows; the variable is
    // read when QApplication is constructed, so it must be set by then.
    if (!platform::GetEnvironment("QT_QPA_PLATFORM")) {
        mosaico::test::SetEnvironment("QT_QPA_PLATFORM", std::string("offscreen"));
    }
    // The tests look at the controls while a job runs: events go through after every unit
    // of work (event_pump_test covers the interval).
    EventPump::SetInterval(0);
}

namespace {

// On Windows the settings file of the tests is the registry key: its values are written from,
// and shown as, the lines of an INI file's [General] group.
void SetSettingsKey(const std::optional<std::string>& content) {
    // The whole key goes first, so values from an earlier content that the new one lacks do not
    // survive.
    gui::DeleteUserRegistryTree(SettingsRegistryKey().toStdString());
    if (!content) return;
    QSettings settings(SettingsFileName(), QSettings::NativeFormat);
    std::istringstream lines(*content);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        // Group headers are skipped, so values of any group land at the top level. The split is at
        // the first equals sign: "a=b=c" stores "b=c" under "a".
        if (line.empty() || line[0] == '[' || equals == std::string::npos) continue;
        settings.setValue(QString::fromStdString(line.substr(0, equals)),
                          QString::fromStdString(line.substr(equals + 1)));
    }
    settings.sync();
}

std::string ReadSettingsKey() {
    // A missing key reads as an empty string, just as a missing file does in ReadSettingsFile(),
    // rather than as a bare group header.
    if (!gui::UserRegistryKeyExists(SettingsRegistryKey().toStdString())) return {};
    QSettings settings(SettingsFileName(), QSettings::NativeFormat);
    std::string text = "[General]\n";
    for (const QString& key : settings.childKeys()) {
        text += key.toStdString() + "=" + settings.value(key).toString().toStdString() + "\n";
    }
    return text;
}

}  // namespace

void SetSettingsFile(const std::optional<std::string>& content) {
    if (platform::kWindows) return SetSettingsKey(content);
    const fs::path file = QFile::encodeName(SettingsFileName()).toStdString();
    std::error_code ec;
    // The error code is ignored because having no file to remove is fine.
    fs::remove(file, ec);
    if (!content) return;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << *content;
    // QSettings keeps files cached and rereads one only when its size or time changed.
    static int generation = 0;
    // Each call sets a later age offset: the first file is dated 999 seconds back, the second 998.
    // Two contents of equal size written in quick succession therefore still differ in time, and
    // none is dated in the future for the first thousand calls.
    fs::last_write_time(
        file, fs::file_time_type::clock::now() - std::chrono::seconds(1000 - ++generation));
}

std::string ReadSettingsFile() {
    if (platform::kWindows) return ReadSettingsKey();
    std::ifstream in(QFile::encodeName(SettingsFileName()).toStdString(), std::ios::binary);
    // A missing file gives an empty string, so the caller cannot tell it from an empty one.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RemoveAssociation() {
    if (platform::kWindows) {
        // Without its last five characters the path names the key under which both groups removed
        // below lie.
        QSettings classes(MimePackagePath().chopped(5), QSettings::NativeFormat);
        classes.remove(QStringLiteral(".msq"));
        classes.remove(QStringLiteral("Mosaicofile"));
        return;
    }
    for (const QString& path : {MimePackagePath(), DesktopEntryPath(), MimeAppsListPath()}) {
        QFile::remove(path);
    }
}

ProgramFixture::ProgramFixture() {
    // A dialog nobody answers would block the test for good: close it after two seconds.
    watchdog_.setInterval(50);
    // The timer also fires inside the nested event loop of a dialog's exec(), which is what lets
    // it end a dialog that is blocking the test.
    QObject::connect(&watchdog_, &QTimer::timeout, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        // Only an unbroken run of ticks with the same window counts; another window, or none,
        // starts the count again.
        if (modal == nullptr || modal != lastModal_) {
            lastModal_ = modal;
            modalTicks_ = 0;
            return;
        }
        // The first sighting sets the count to 0 and the fortieth tick after it passes: 40 times
        // 50 ms is two seconds.
        if (++modalTicks_ < 40) return;
        unexpectedModal = true;
        // done() rather than reject(): a dialog may refuse the close box.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(QDialog::Rejected);
        else
            modal->close();
        // If the window is still open after this, it is counted afresh and closed again two
        // seconds later.
        lastModal_ = nullptr;
    });
    watchdog_.start();
}
// Members go in reverse order of declaration: the watchdog, then the program, then its folder, and
// the prompts and fake library the program points to last.
ProgramFixture::~ProgramFixture() = default;

Program& ProgramFixture::make(const QString& commandLineArgument) {
    // The old program is destroyed before the new one is built, so two never share the folder;
    // references from earlier calls become invalid. The public members are read below, so a test
    // must set them before this call.
    program_.reset();
    ProgramOptions options;
    options.executablePath = executablePath;
    options.programDir = programDir_.path();
    options.commandLineArgument = commandLineArgument;
    options.prompts = promptsInUse != nullptr ? promptsInUse : &prompts;
    options.library = library;
    // Counted instead of carried out, since really ending the process would end the test run.
    options.endProcess = [this] { ++endProcessCalls; };
    program_ = std::make_unique<Program>(std::move(options));
    return *program_;
}

// The result tells whether Start() went on; an activation that takes over five seconds is reported
// through qFail.
bool ProgramFixture::startAndShow(const QString& commandLineArgument) {
    Program& started = make(commandLineArgument);
    if (!started.Start()) return false;
    started.ShowMainWindow();
    if (!QTest::qWaitFor([&] { return started.form1()->FormActivateDone(); }, 5000)) {
        QTest::qFail("FormActivate did not run", __FILE__, __LINE__);
    }
    return true;
}

// `work` is declared before `game`, so its folder exists when the path is derived from it.
RealGameFolder::RealGameFolder(const fs::path& gameInWork)
    : game(work.path() / gameInWork), library(CreateHpiArchiveLibrary()) {
    SetSettingsFile(std::nullopt);
    RemoveAssociation();
    fs::create_directories(game);
    mosaico::test::SetEnvironment("MOSAICO_GAME_DIR", platform::PathToUtf8(game));
}

RealGameFolder::~RealGameFolder() {
    mosaico::test::SetEnvironment("MOSAICO_GAME_DIR", std::nullopt);
}

bool RealGameFolder::firstRun(ProgramFixture& fixture, QStringList* builtLines) {
    // Must precede startAndShow(), because make() copies the library pointer into the program's
    // options.
    fixture.library = library.get();
    fixture.prompts.answers = {BoxAnswer::Ok};
    // Installed before the start, as the dialog appears during startAndShow(), which returns only
    // after it is closed. The click runs the button's handler directly, so the lines are read once
    // it has returned.
    WhenModal<TForm2>([builtLines](TForm2* dialog) {
        QTest::mouseClick(dialog->Button3, Qt::LeftButton);
        if (builtLines != nullptr) *builtLines = dialog->Lines();
        dialog->close();  // built: the close box asks nothing
    });
    return fixture.startAndShow();
}

QString Shown(const fs::path& path) {
    return QString::fromStdString(platform::ToNativeSeparators(path.string()));
}

void WriteCrcPair(const fs::path& dir, const std::string& crcName,
                  const std::vector<std::string>& archives, int count, int firstCrc) {
    std::ofstream out(dir / crcName, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < count; ++i) {
        const CrcRecord record =
            EncodeCrcRecord(TileRef{static_cast<std::uint64_t>(firstCrc + i), 0, i, 0});
        out.write(reinterpret_cast<const char*>(record.data()), record.size());
    }
    WriteFileList(dir / PairedFileListName(crcName), archives);
}

// Unlike the usual touch, this replaces the content of an existing file.
void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "HAPI";
}

void WriteHpiArchive(
    ArchiveLibrary& library, const fs::path& path,
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& entries) {
    // Lives until the function returns, so the local copies are still there while HPIPackArchive
    // runs.
    mosaico::test::TempDir staging;
    const HpiHandle pack = library.HPICreate(path.string());
    if (pack == 0) throw std::runtime_error("HPICreate failed for " + path.string());
    int n = 0;
    for (const auto& [name, bytes] : entries) {
        // Numbered names keep the backslashes of archive names out of the local file system; the
        // name inside the archive is passed separately.
        const fs::path local = staging / ("entry" + std::to_string(++n));
        mosaico::test::WriteBytes(local, bytes);
        if (!library.HPIAddFile(pack, name, local.string()))
            throw std::runtime_error("HPIAddFile failed");
    }
    if (!library.HPIPackArchive(pack, Method::Zlib))
        throw std::runtime_error("HPIPackArchive failed: " + library.lastError());
}

std::map<std::string, std::vector<std::uint8_t>> ReadHpiEntries(ArchiveLibrary& library,
                                                                const fs::path& path) {
    std::map<std::string, std::vector<std::uint8_t>> entries;
    const HpiHandle archive = library.HPIOpen(path.string());
    if (archive == 0) throw std::runtime_error("HPIOpen failed for " + path.string());
    ForEachFileEntry(library, archive, [&](const std::string& name, std::int32_t, std::int32_t) {
        EntryContent content = library.HPIOpenFile(archive, name);
        // Copied out before the content is closed. An entry that cannot be opened is left out of
        // the map, so a comparison with the expected entries shows it as missing.
        if (content) entries[name].assign(content->begin(), content->end());
        library.HPICloseFile(content);
    });
    library.HPIClose(archive);
    return entries;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    return mosaico::test::ReadBytes(a) == mosaico::test::ReadBytes(b);
}

}  // namespace mosaico::gui::test
