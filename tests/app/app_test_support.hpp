// What the window tests share: scripted prompts, a program in a temporary folder, and
// helpers to answer the modal windows the program opens.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include "app/program.hpp"
#include "app/prompts.hpp"
#include "tests/support/fake_archive_library.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico::gui::test {

// A path as a QString, for comparing with what the windows hold.
inline QString Q(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// A path as the program shows it: with the system's separators.
QString Shown(const std::filesystem::path& path);

// A message box as the program asked for it.
struct ShownBox {
    QString caption;
    QString text;
    BoxIcon icon;
    BoxButtons buttons;
    QImage picture = {};  // null: the box's icon
};

// Answers boxes and dialogs from queues filled by the test. With an empty queue a box is
// answered Cancel (Ok when it has no Cancel) and a dialog is cancelled.
class ScriptedPrompts : public Prompts {
  public:
    BoxAnswer message(QWidget* owner, const QString& caption, const QString& text, BoxIcon icon,
                      BoxButtons buttons) override;
    BoxAnswer messageWithPicture(QWidget* owner, const QString& caption, const QString& text,
                                 BoxIcon icon, BoxButtons buttons, const QImage& picture) override;
    QStringList openFiles(QWidget* owner, const FileDialogRequest& request) override;
    QString saveFile(QWidget* owner, const FileDialogRequest& request) override;
    QString chooseFolder(QWidget* owner, const QString& title, const QString& start) override;

    std::deque<BoxAnswer> answers;
    std::deque<QStringList> openResults;
    std::deque<QString> saveResults;
    std::deque<QString> folderResults;

    std::vector<ShownBox> boxes;
    std::vector<FileDialogRequest> openRequests;
    std::vector<FileDialogRequest> saveRequests;
    std::vector<QString> folderTitles;
    // Runs inside a box before it is answered, e.g. to look at the windows meanwhile.
    std::function<void(const ShownBox&)> onBox;

    // The boxes with this caption.
    int count(const QString& caption) const;
};

// Sets XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_DATA_DIRS to folders of a temporary root
// and clears MOSAICO_GAME_DIR. Call before QApplication exists.
void PrepareEnvironment();

// The settings file as the program sees it; `content` nullopt removes it.
void SetSettingsFile(const std::optional<std::string>& content);
std::string ReadSettingsFile();

// Removes the association files so that the next start finds none.
void RemoveAssociation();

// A program started in its own temporary ProgramDir.
class ProgramFixture {
  public:
    ProgramFixture();
    ~ProgramFixture();

    // A new Program on this fixture's folder and prompts; `arguments` is the command line.
    Program& make(const QString& commandLineArgument = {});
    Program& program() { return *program_; }
    // Start() and, when it goes on, ShowMainWindow() and FormActivate.
    bool startAndShow(const QString& commandLineArgument = {});

    const std::filesystem::path& dir() const { return programDir_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return programDir_ / name; }

    ScriptedPrompts prompts;
    // Answers in place of `prompts` when set.
    Prompts* promptsInUse = nullptr;
    mosaico::test::FakeArchiveLibrary fakeLibrary;
    ArchiveLibrary* library = &fakeLibrary;
    std::filesystem::path executablePath = "/opt/mosaico test/bin/mosaico";
    int endProcessCalls = 0;
    // Set when a modal window stayed open with nobody to answer it; it is then closed.
    bool unexpectedModal = false;

  private:
    mosaico::test::TempDir programDir_;
    std::unique_ptr<Program> program_;
    QTimer watchdog_;
    QWidget* lastModal_ = nullptr;
    int modalTicks_ = 0;
};

// A session on real HPI archives: no settings or association left from an earlier test, a
// temporary work folder holding the game's folder (named to the program by MOSAICO_GAME_DIR
// while this lives), and the library that writes and reads the archives.
class RealGameFolder {
  public:
    // `gameInWork` is the game's folder relative to the work folder.
    explicit RealGameFolder(const std::filesystem::path& gameInWork = "game");
    ~RealGameFolder();

    // Starts `fixture`'s program on the library for its first run: the question is answered OK
    // and the CRC list built from the game's archives, whose lines then are `builtLines`.
    bool firstRun(ProgramFixture& fixture, QStringList* builtLines = nullptr);

    mosaico::test::TempDir work;
    const std::filesystem::path game;
    const std::unique_ptr<ArchiveLibrary> library;
};

// Runs `action` on the next modal dialog of type T once it is shown and, when given, `ready`
// holds for it (polling the event loop), so that a test can work a dialog that the program
// shows with exec().
template <typename T>
void WhenModal(std::function<void(T*)> action, std::function<bool(T*)> ready = {}) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action, ready] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || (ready && !ready(dialog))) return;
        timer->stop();
        timer->deleteLater();
        action(dialog);
    });
    timer->start();
}

// The name field of Qt's own file dialog.
inline QLineEdit* NameField(QFileDialog* dialog) {
    return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Writes a CRC list of `count` records (crc firstCrc + i, archive 0) and its file list.
void WriteCrcPair(const std::filesystem::path& dir, const std::string& crcName,
                  const std::vector<std::string>& archives, int count, int firstCrc = 1000);
// Creates a file with a few bytes (an "archive" whose existence is all that counts).
void Touch(const std::filesystem::path& path);

// Writes an HPI archive through the library's writer (HPICreate, HPIAddFile, HPIPackArchive)
// holding `entries` (backslash names, contents) in this order.
void WriteHpiArchive(ArchiveLibrary& library, const std::filesystem::path& path,
                     const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& entries);

// Every file entry of an archive, by name, as the library delivers it.
std::map<std::string, std::vector<std::uint8_t>> ReadHpiEntries(ArchiveLibrary& library,
                                                                const std::filesystem::path& path);

// Whole-file comparison helper.
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace mosaico::gui::test

// A Qt Test main that prepares the environment before the application exists.
#define MOSAICO_APP_TEST_MAIN(TestClass)          \
    int main(int argc, char** argv) {             \
        mosaico::gui::test::PrepareEnvironment(); \
        QApplication application(argc, argv);     \
        TestClass test;                           \
        return QTest::qExec(&test, argc, argv);   \
    }
