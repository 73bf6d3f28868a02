// Message boxes and file dialogs behind one interface, so that tests can answer them.
#pragma once

#include <functional>

#include <QImage>
#include <QString>
#include <QStringList>

class QRect;
class QWidget;

namespace mosaico::gui {

enum class BoxIcon { Information, Question, Warning, Error };
// OkCancelNever: a question whose Ok and Cancel are offered as "Yes" and "Not now", with a
// third answer, "Don't ask again" (Never).
enum class BoxButtons { Ok, OkCancel, OkCancelNever };
enum class BoxAnswer { Ok, Cancel, Never };

// One open or save dialog as the windows describe it: a filter in the form
// "Desc|*.A;*.B|Any files (*.*)|*.*", a default extension without the dot, a proposed name,
// and a title that says what to pick.
struct FileDialogRequest {
    QString filter;
    QString defaultExtension;
    QString fileName;
    bool multiSelect = false;
    QString title;
    // Folders the dialog lists among its places beside the usual ones (the game's folder).
    QStringList places = {};
};

// Every question, report and file dialog the windows show goes through here.
class Prompts {
  public:
    virtual ~Prompts() = default;
    // A modal message box; Escape and the close box answer Cancel (Ok for an OK-only box).
    virtual BoxAnswer message(QWidget* owner, const QString& caption, const QString& text,
                              BoxIcon icon, BoxButtons buttons) = 0;
    // The same box showing `picture` (a map's) in place of its icon; a null picture leaves
    // the icon. By default the box as message() shows it.
    virtual BoxAnswer messageWithPicture(QWidget* owner, const QString& caption,
                                         const QString& text, BoxIcon icon, BoxButtons buttons,
                                         const QImage& /*picture*/) {
        return message(owner, caption, text, icon, buttons);
    }
    // The open dialog: the chosen paths, empty when cancelled. One path unless multiSelect.
    virtual QStringList openFiles(QWidget* owner, const FileDialogRequest& request) = 0;
    // The save dialog: the chosen path, empty when cancelled. It asks nothing about an
    // existing file; the windows ask that themselves.
    virtual QString saveFile(QWidget* owner, const FileDialogRequest& request) = 0;
    // A folder dialog titled `title`, starting in `start`: the chosen folder, empty when
    // cancelled.
    virtual QString chooseFolder(QWidget* owner, const QString& title, const QString& start) = 0;
};

// The real boxes and dialogs: QMessageBox, and one QFileDialog kept for the whole run
// (Explorer's on Windows, Qt's own elsewhere), so that it opens where the user was last and
// leaves no settings behind.
class QtPrompts : public Prompts {
  public:
    // A question's OK answers only once the box has been the active window this long.
    static constexpr int kConfirmDelayMs = 300;
    static void SetConfirmDelay(int milliseconds);

    BoxAnswer message(QWidget* owner, const QString& caption, const QString& text, BoxIcon icon,
                      BoxButtons buttons) override;
    BoxAnswer messageWithPicture(QWidget* owner, const QString& caption, const QString& text,
                                 BoxIcon icon, BoxButtons buttons, const QImage& picture) override;
    QStringList openFiles(QWidget* owner, const FileDialogRequest& request) override;
    QString saveFile(QWidget* owner, const FileDialogRequest& request) override;
    QString chooseFolder(QWidget* owner, const QString& title, const QString& start) override;
};

// The folder that a name typed into a file dialog showing `shownFolder` names (relative to it,
// or absolute; either separator), or empty when it names no existing folder.
QString TypedFolder(const QString& shownFolder, const QString& typed);

// Makes `window` no larger than `available` (its screen's work area) less its frame, never
// below its own minimum size, and centres it there.
void FitIntoArea(QWidget* window, const QRect& available);

// "Desc|*.A;*.B|Any files (*.*)|*.*" as a Qt name filter list in which every pattern
// matches either letter case: "Desc (*.a *.A *.b *.B)", "Any files (*)".
QStringList QtNameFilters(const QString& windowsFilter);

// The chosen name with ".ext" appended when its file name has no extension.
QString WithDefaultExtension(const QString& path, const QString& defaultExtension);

// The error box's text: the message with a full stop added when its last character
// sorts after the full stop.
QString ErrorBoxText(const QString& message);

// The error box: titled "Mosaico", error icon, OK.
void ShowErrorBox(Prompts& prompts, QWidget* owner, const QString& message);

// Runs `body` and returns what its failure says: the message of what it threw, "Out of
// memory" for std::bad_alloc, or an empty string when it ran through.
QString FailureOf(const std::function<void()>& body);

}  // namespace mosaico::gui
