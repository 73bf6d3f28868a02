// The real message boxes and file dialogs, and the filter and error-text rules they share.
#include "app/prompts.hpp"

#include <optional>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "app/design_layout.hpp"
#include "app/map_preview.hpp"
#include "app/registry.hpp"
#include "app/window_geometry.hpp"
#include "common/platform.hpp"

namespace mosaico::gui {

namespace {

int& ConfirmDelay() {
    static int delay = QtPrompts::kConfirmDelayMs;
    return delay;
}

// Keeps a question's OK button disabled until the box has been the active window for a
// moment: neither an event left over from an earlier box (a key still queued, a click) nor
// the click that only brought the box to the front answers it; the player does. Until then
// the keys that press a button do nothing in the box (Escape still cancels). The box is
// looked at every few milliseconds, as activation comes in different events on different
// systems; once it loses the front the wait starts again.
class ConfirmGuard : public QObject {
  public:
    ConfirmGuard(QMessageBox& box, QPushButton* ok) : box_(box), ok_(ok) {
        ok_->setEnabled(false);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { look(); });
        timer_.start(kLookEveryMs);
        qApp->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (ok_->isEnabled()) return false;
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
            type != QEvent::ShortcutOverride) {
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || (widget != &box_ && !box_.isAncestorOf(widget))) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    }

  private:
    static constexpr int kLookEveryMs = 20;

    void look() {
        if (!box_.isVisible() || !box_.isActiveWindow()) {
            front_.invalidate();
            ok_->setEnabled(false);
        } else if (!front_.isValid()) {
            front_.start();
        } else if (!ok_->isEnabled() && front_.elapsed() >= ConfirmDelay()) {
            ok_->setEnabled(true);
            ok_->setDefault(true);
            ok_->setFocus();
        }
    }

    QMessageBox& box_;
    QPushButton* ok_;
    QTimer timer_;
    QElapsedTimer front_;
};

// A box without an owner belongs to the active window, else to the main window, so that it
// never comes up behind it.
QWidget* FrontOwner(QWidget* owner) {
    if (owner != nullptr) return owner;
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(window) != nullptr && window->isVisible()) return window;
    }
    return nullptr;
}

}  // namespace

void QtPrompts::SetConfirmDelay(int milliseconds) { ConfirmDelay() = milliseconds; }

BoxAnswer QtPrompts::message(QWidget* owner, const QString& caption, const QString& text,
                             BoxIcon icon, BoxButtons buttons) {
    return messageWithPicture(owner, caption, text, icon, buttons, QImage());
}

BoxAnswer QtPrompts::messageWithPicture(QWidget* owner, const QString& caption, const QString& text,
                                        BoxIcon icon, BoxButtons buttons, const QImage& picture) {
    QMessageBox box(FrontOwner(owner));
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
        case BoxIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case BoxIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case BoxIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case BoxIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    if (!picture.isNull()) {
        // At most the minimap's own size on the screen, drawn at its resolution.
        const qreal ratio = owner != nullptr ? owner->devicePixelRatioF() : 1.0;
        box.setIconPixmap(PictureForBox(picture, 126, ratio));
    }
    if (buttons == BoxButtons::OkCancelNever) {
        QPushButton* yes = box.addButton(QStringLiteral("Yes"), QMessageBox::AcceptRole);
        QPushButton* notNow = box.addButton(QStringLiteral("Not now"), QMessageBox::RejectRole);
        QPushButton* never =
            box.addButton(QStringLiteral("Don't ask again"), QMessageBox::DestructiveRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(notNow);
        box.exec();
        if (box.clickedButton() == yes) return BoxAnswer::Ok;
        return box.clickedButton() == never ? BoxAnswer::Never : BoxAnswer::Cancel;
    }
    if (buttons == BoxButtons::OkCancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }
    std::optional<ConfirmGuard> guard;
    if (buttons == BoxButtons::OkCancel)
        guard.emplace(box, qobject_cast<QPushButton*>(box.button(QMessageBox::Ok)));
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Ok) ? BoxAnswer::Ok : BoxAnswer::Cancel;
}

namespace {

// Qt's file dialog with three manners of its own: a folder typed into the name field and
// accepted is opened, in place of being taken (with the default extension added) as a file
// name; the completer's popup goes when the dialog does; and it is fitted to its screen's
// work area, as the program's own windows are, each time it is shown.
class RunFileDialog : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;

    void accept() override {
        if (fileMode() != QFileDialog::Directory) {
            if (auto* name = nameField()) {
                const QString folder = TypedFolder(directory().absolutePath(), name->text());
                if (!folder.isEmpty()) {
                    HidePopups();
                    setDirectory(folder);
                    name->clear();
                    return;
                }
            }
        }
        QFileDialog::accept();
    }
    void done(int result) override {
        HidePopups();
        QFileDialog::done(result);
    }

  protected:
    void showEvent(QShowEvent* event) override {
        QFileDialog::showEvent(event);
        const QScreen* screen =
            this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr) FitIntoArea(this, screen->availableGeometry());
    }

  private:
    QLineEdit* nameField() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }
    void HidePopups() {
        for (auto* edit : findChildren<QLineEdit*>()) {
            if (edit->completer() != nullptr && edit->completer()->popup() != nullptr)
                edit->completer()->popup()->hide();
        }
    }
};

// Qt's file dialog reads its shared settings (QtProject) when it is made, which on Windows
// creates the registry key HKEY_CURRENT_USER\Software\QtProject\OrganizationDefaults. The
// program keeps no settings but its own: what was not there before the first dialog is
// removed after every dialog.
class ForeignSettings {
  public:
    ForeignSettings()
        : hadProject_(UserRegistryKeyExists(kProject)),
          hadDefaults_(UserRegistryKeyExists(kDefaults)) {}
    void removeNew() const {
        if (!hadProject_) {
            DeleteUserRegistryTree(kProject);
        } else if (!hadDefaults_) {
            DeleteUserRegistryTree(kDefaults);
        }
    }

  private:
    static constexpr const char* kProject = "Software\\QtProject";
    static constexpr const char* kDefaults = "Software\\QtProject\\OrganizationDefaults";
    bool hadProject_;
    bool hadDefaults_;
};

const ForeignSettings& Foreign() {
    static const ForeignSettings before;
    return before;
}

// Runs the dialog, then takes away the settings it left.
int Run(QDialog& dialog) {
    const int result = dialog.exec();
    Foreign().removeNew();
    return result;
}

// The one file dialog of the run, shown for every open, save and folder choice. It is never
// destroyed: QFileDialog's destructor saves the dialog's state into Qt's shared configuration
// (QtProject), and the program writes no configuration but its one setting. Kept for the run,
// it keeps the folder the user went to last. On Windows it is Explorer's own dialog, which
// opens in the Documents folder at first; elsewhere Qt's (a desktop's own dialog keeps
// histories of its own).
QFileDialog& RunDialog(QWidget* owner, const QString& title, const QString& usualTitle) {
    static QFileDialog* const dialog = [] {
        Foreign();
        auto* created = new RunFileDialog(nullptr);
        if (!platform::kWindows) created->setOption(QFileDialog::DontUseNativeDialog);
        if (platform::kWindows) {
            created->setDirectory(
                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        }
        created->setOption(QFileDialog::DontConfirmOverwrite);
        created->setWindowModality(Qt::ApplicationModal);
        created->setSizeGripEnabled(true);
        Foreign().removeNew();
        return created;
    }();
    // Without a parent (which would destroy it) the dialog still stays above its owner.
    if (owner != nullptr && owner->window()->windowHandle() != nullptr) {
        dialog->winId();
        dialog->windowHandle()->setTransientParent(owner->window()->windowHandle());
    }
    dialog->setWindowTitle(title.isEmpty() ? usualTitle : title);
    return *dialog;
}

// The last file chosen is no proposal for the next dialog: neither its name in the name field
// nor its line still selected in the list, which would be taken first. The name goes first:
// Qt's dialog selects in the list whatever an edited name points at, and an empty name points
// at the folder shown. Left selected, that folder would be taken with a name entered while the
// field has no focus (a paste, an assistive tool), and the dialog would open it in place of
// taking the name.
void ClearChoice(QFileDialog& dialog) {
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->clear();
    for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
        if (view->selectionModel() != nullptr) view->selectionModel()->clearSelection();
    }
}

QFileDialog& PrepareFileDialog(QWidget* owner, const FileDialogRequest& request,
                               QFileDialog::AcceptMode mode) {
    QFileDialog& dialog = RunDialog(
        owner, request.title,
        mode == QFileDialog::AcceptSave ? QStringLiteral("Save As") : QStringLiteral("Open"));
    dialog.setOption(QFileDialog::ShowDirsOnly, false);
    dialog.setAcceptMode(mode);
    dialog.setNameFilters(QtNameFilters(request.filter));
    dialog.setDefaultSuffix(request.defaultExtension);
    // The usual places, as the dialog first listed them, and the request's own.
    static const QList<QUrl> usualPlaces = dialog.sidebarUrls();
    QList<QUrl> places = usualPlaces;
    for (const QString& place : request.places) {
        const QUrl url = QUrl::fromLocalFile(place);
        if (!place.isEmpty() && !places.contains(url)) places.append(url);
    }
    dialog.setSidebarUrls(places);
    ClearChoice(dialog);
    // A wildcard name such as "*.ufo" only repeats the filter; a real name is proposed.
    if (!request.fileName.isEmpty() && !request.fileName.contains(QLatin1Char('*'))) {
        QFileInfo proposal(request.fileName);
        if (proposal.isAbsolute()) dialog.setDirectory(proposal.absolutePath());
        dialog.selectFile(proposal.fileName());
    }
    return dialog;
}

}  // namespace

QStringList QtPrompts::openFiles(QWidget* owner, const FileDialogRequest& request) {
    QFileDialog& dialog = PrepareFileDialog(owner, request, QFileDialog::AcceptOpen);
    dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles
                                           : QFileDialog::ExistingFile);
    if (Run(dialog) != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

QString QtPrompts::saveFile(QWidget* owner, const FileDialogRequest& request) {
    QFileDialog& dialog = PrepareFileDialog(owner, request, QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (Run(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return WithDefaultExtension(dialog.selectedFiles().constFirst(), request.defaultExtension);
}

QString QtPrompts::chooseFolder(QWidget* owner, const QString& title, const QString& start) {
    QFileDialog& dialog = RunDialog(owner, title, QStringLiteral("Choose Folder"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setNameFilters({});
    dialog.setDefaultSuffix(QString());
    if (!start.isEmpty()) dialog.setDirectory(start);
    ClearChoice(dialog);
    if (Run(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

QString TypedFolder(const QString& shownFolder, const QString& typed) {
    const QString text = typed.trimmed();
    // Several quoted names are files by their nature.
    if (text.isEmpty() || text.startsWith(QLatin1Char('"'))) return {};
    const QFileInfo info(QDir(shownFolder).absoluteFilePath(QDir::fromNativeSeparators(text)));
    return info.isDir() ? QDir::cleanPath(info.absoluteFilePath()) : QString();
}

void FitIntoArea(QWidget* window, const QRect& available) {
    const QWindow* handle = window->windowHandle();
    QMargins frame = handle != nullptr ? handle->frameMargins() : QMargins();
    // Until the window system has framed the window, a usual frame stands in.
    if (frame.isNull()) frame = QMargins(4, 30, 4, 4);
    const QSize size = FittedClientSize(
        window->size(), window->minimumSizeHint().boundedTo(window->size()), available, frame);
    window->resize(size);
    window->move(CentredFramePosition(available, size, frame));
}

QStringList QtNameFilters(const QString& windowsFilter) {
    QStringList result;
    const QStringList parts = windowsFilter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        // "UFO files (*.ufo)": the patterns follow in their own parentheses.
        if (description.endsWith(QLatin1Char(')'))) {
            const qsizetype open = description.lastIndexOf(QLatin1Char('('));
            if (open > 0) description = description.left(open).trimmed();
        }
        QStringList patterns;
        for (const QString& raw : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString pattern = raw.trimmed();
            if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*")) {
                patterns.append(QStringLiteral("*"));
                continue;
            }
            for (const QString& variant : {pattern.toLower(), pattern.toUpper()}) {
                if (!patterns.contains(variant)) patterns.append(variant);
            }
        }
        patterns.removeDuplicates();
        result.append(description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                      QLatin1Char(')'));
    }
    return result;
}

QString WithDefaultExtension(const QString& path, const QString& defaultExtension) {
    if (path.isEmpty() || defaultExtension.isEmpty()) return path;
    const QString name = QFileInfo(path).fileName();
    if (name.isEmpty() || name.contains(QLatin1Char('.'))) return path;
    return path + QLatin1Char('.') + defaultExtension;
}

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) {
        return message + QLatin1Char('.');
    }
    return message;
}

void ShowErrorBox(Prompts& prompts, QWidget* owner, const QString& message) {
    prompts.message(owner, QStringLiteral("Mosaico"), ErrorBoxText(message), BoxIcon::Error,
                    BoxButtons::Ok);
}

QString FailureOf(const std::function<void()>& body) {
    try {
        body();
        return {};
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

}  // namespace mosaico::gui
