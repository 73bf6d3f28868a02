// The main window: the two map commands, the status lines, the menu and the busy state.
#pragma once

#include <functional>
#include <memory>

#include <QMainWindow>
#include <QStringList>

#include "app/job_reporters.hpp"
#include "app/prompts.hpp"
#include "gamedata/minimap.hpp"

class QAction;
class QDockWidget;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;

namespace mosaico::gui {

struct ProgramState;
class LinkLabel;
class MapPreview;

class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    explicit TForm1(ProgramState& state, QWidget* parent = nullptr);
    ~TForm1() override;

    // Start-up work done while the window is built: ProgramDir, the CRC table, the
    // association probe, the setting, ArchiveList and the default pair check. Returns
    // false when the user chose to quit. Throws Error for a setting or file list that
    // cannot be read.
    bool FormCreate();

    // Disables the seven commands that must not run during a job; DoneWorking enables them.
    void Working();
    void DoneWorking();
    // True while a job's handler runs (a close request then waits for its end).
    bool JobRunning() const { return jobRunning_; }
    // True once FormActivate has done its work in this run.
    bool FormActivateDone() const { return formActivateDone_; }

    // Controls, named as the window's designer named them.
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QPushButton* Button5;
    QPushButton* Button6;
    QLabel* Label4;
    LinkLabel* Label5;
    QLabel* Label6;  // under the result: what the receiver of a packed map needs
    QProgressBar* ProgressBar1;
    // The picture and title of the map of the last job, or of the .msq chosen for one,
    // under the controls (in a dock, so that the designed client area stays as it is);
    // hidden until there is a map to show.
    QDockWidget* PreviewDock;
    MapPreview* MapPreview1;
    QMenuBar* MainMenu1;
    QMenu* FileMenu;
    QAction* File;
    QAction* Compilemap1;
    QAction* Compressmap1;
    QAction* SearchforTilesets1;
    QAction* N4;
    QAction* AddfilestoCRClist1;
    QAction* N1;
    QAction* Keepuniqetiles1;
    QAction* N3;
    QAction* AssociatemsqfilewithMosaico1;
    QAction* N5;
    QAction* Exit1;
    QAction* N2;
    // The open and save dialogs as the commands set them up before showing them.
    FileDialogRequest OpenDialog1;
    FileDialogRequest SaveDialog1;

  public slots:
    void FormShow();
    void FormActivate();
    void FormDestroy();
    void Button5Click();
    void Button6Click();
    void Compressmap1Click();
    void Compilemap1Click();
    void SearchforTilesets1Click();
    void AddfilestoCRClist1Click();
    void Keepuniqetiles1Click();
    void AssociatemsqfilewithMosaico1Click();
    void Exit1Click();
    void N2Click();
    void Label5Click();

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    // The controls a job reports to (job_reporters.hpp).
    JobControls Controls();
    // Enables or disables the commands a job locks: both buttons and five menu items.
    void SetCommandsEnabled(bool enabled);
    // Runs a handler's body and shows whatever it throws in the error box.
    void Handle(const std::function<void()>& body);
    // Runs `job` between Working and DoneWorking; DoneWorking also runs when it throws.
    void RunJob(const std::function<void()>& job);
    // True when the job wrote `output`; a failure is shown here, and the status reset after.
    bool RunRepack(const QString& input, const QString& output, JobKind kind);
    // "Compress map" and "Extract map" once the input is known: from the open dialog, the
    // command line or a drop.
    void CompressInput(const QString& input);
    void ExtractInput(const QString& input);
    // The save dialog of a job on `input`: its kind's filter and title, the name proposed for
    // its output and the game's folder among the places.
    FileDialogRequest SaveDialogFor(JobKind kind, const QString& input) const;
    // The files dropped on the window, taken one after another.
    void TakeDroppedFiles();
    // The game's folder (from the system, else as chosen by hand), empty when unknown; as the
    // save dialogs' extra places.
    QString GameFolder() const;
    QStringList GamePlaces() const;
    // After an extraction into another folder than the game's: offers to copy the map there,
    // where the game lists it, unless the player said not to ask again.
    void OfferCopyIntoGame(const QString& map);
    // On a first run, once the archive list dialog has closed: extracts the map named on the
    // command line when a CRC list was built, or says why it was not.
    void ExtractAfterFirstBuild();
    // Shows in MapPreview1 the first map of the archive `input` (its maps laid out as `layout`
    // says), the window growing to hold it; hides the preview when there is none.
    void ShowMapOf(const QString& input, MapLayout mapLayout);
    // Opens `input` as an archive and closes it again; says why when it cannot be read or is
    // none.
    bool InputIsArchive(const QString& input);
    // The save dialog as SaveDialog1 describes it, with the default extension appended; an
    // existing file is replaced only when the user says so, otherwise the dialog comes back.
    // Empty when cancelled.
    QString AskOutputPath(const QString& input);
    // What a job came to, beside the status fields: in Label4, elided to its room.
    void ShowResult(const QString& text);
    // After a compression: which archives the receiver needs, in Label6, elided to the
    // window's width.
    void ShowNeeds(const QString& text);
    // Asks before a compression that can replace no tile (no CRC list loaded, uniqe tiles
    // kept); true to go on.
    bool ConfirmCompressionWithoutTiles();
    void LoadCrcList();

    ProgramState& state_;
    // The archive MapPreview1 shows a map of; empty when it is hidden.
    QString previewOf_;
    // Shows in the status line that a job waits for another one using the data folder.
    std::unique_ptr<FolderWait> folderWait_;
    bool formActivateStarted_ = false;
    bool formActivateDone_ = false;
    bool jobRunning_ = false;
    bool closeRequested_ = false;
    QStringList dropped_;
};

}  // namespace mosaico::gui
