// The main window's side of its jobs: the texts, progress and boxes a load of the tile
// index, a compression or an extraction shows, and the wait for the data folder's lock.
// Every call comes on the GUI thread, which runs the job itself (the core reports to its
// observer only from the thread that started the job).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "app/event_pump.hpp"
#include "common/folder_lock.hpp"
#include "packing/repack.hpp"
#include "tiles/crc_list.hpp"

class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;
class QWidget;

namespace mosaico::gui {

class MapPreview;
class Prompts;

// The main window's controls a job reports to, and what its boxes need. The window owns
// them all and outlives every job.
struct JobControls {
    QWidget* window = nullptr;  // the boxes' owner, and what a given-up wait closes
    Prompts* prompts = nullptr;
    QLineEdit* step = nullptr;    // Edit2: the tile being handled, or the wait for the folder
    QLineEdit* counts = nullptr;  // Edit3: the counts, then the phase and the outcome
    QLabel* status = nullptr;     // Label4: that the tile index is being loaded
    QProgressBar* bar = nullptr;
    QAction* keepUniqueTiles = nullptr;  // "Keep uniqe tiles" in the File menu
    MapPreview* preview = nullptr;       // its picture goes into the "Tile missing" box
};

// The box that says `input` is no archive: the window's own check before a job shows it,
// and so does a job that finds it so.
void ShowNotValidArchive(Prompts& prompts, QWidget* owner, const QString& input);

// LoadTileIndex's progress: "Building hashtable please wait." in `status` while it loads,
// cleared when it is done, and the bar; the events are let through at most every
// EventPump::kIntervalMs.
class LoadReporter : public LoadObserver {
  public:
    explicit LoadReporter(const JobControls& controls);
    void phase(LoadPhase phase) override;
    // A position beyond the new range comes down to its end.
    void setProgressMaximum(std::int64_t maximum) override;
    void setProgressPosition(std::int64_t position) override;
    void processPendingEvents() override;

  private:
    JobControls controls_;
    EventPump pump_;
};

// A job that waits for another one using the data folder says so in `step`, and the window
// goes on handling its events meanwhile. A close asked for while waiting (`closeRequested`
// answers true) gives the job up, since it has not started, and then closes `window`, once
// the wait has unwound.
class FolderWait : public LockWait {
  public:
    FolderWait(const JobControls& controls, std::function<bool()> closeRequested);
    // True from the report that another job holds the lock until the wait has ended.
    bool waiting() const { return waiting_; }

    void waitingForOtherJob(const std::filesystem::path& folder) override;
    void stillWaiting() override;
    bool cancelled() override;
    void doneWaiting() override;

  private:
    JobControls controls_;
    std::function<bool()> closeRequested_;
    bool waiting_ = false;
};

// A compression's or an extraction's texts, questions and reports: the step ("Tile n",
// "Reading data") in `step`, the counts ("n uniqe tiles", "Tiles missing: n") and the phases
// ("Compressing file", then "Done" or why nothing was written) in `counts`, the bar, and the
// boxes for a file that is no archive, for missing tiles and for a map that holds no packed
// one. What changes with every tile (the
// step, the count, the bar's position) is kept here and put into the controls when the pump
// lets events through, before a phase's text, before a box and when the reporter ends, so
// that a job is not slowed down by painting every tile.
class JobReporter : public RepackObserver {
  public:
    // `input` is the archive the job reads, as the boxes name it.
    JobReporter(const JobControls& controls, QString input, JobKind kind);
    ~JobReporter() override;
    JobReporter(const JobReporter&) = delete;
    JobReporter& operator=(const JobReporter&) = delete;

    void phase(RepackPhase phase) override;
    void tileProcessed(std::int64_t n) override;
    void uniqueTilesSoFar(std::int32_t count) override;
    void missingTilesSoFar(std::int32_t count) override;
    // The menu's check mark, as it is at each tile.
    bool keepUniqueTiles() override;
    void notValidArchive(std::string_view reason) override;
    void archivesLacking(const std::vector<std::string>& names) override;
    void tilesMissing(std::int32_t missingCount) override;
    void noPackedMap() override;
    // A position beyond the new range comes down to its end.
    void setProgressMaximum(std::int64_t maximum) override;
    // A return to 0 (a new job, the archive being written) shows at once; a tile's position
    // waits for the next refresh.
    void setProgressPosition(std::int64_t position) override;
    void processPendingEvents() override;

  private:
    void Refresh();

    JobControls controls_;
    QString input_;
    bool extract_;
    EventPump pump_;
    std::int64_t step_ = 0;
    std::int32_t count_ = 0;
    std::int64_t position_ = 0;
    std::int32_t missing_ = 0;
    bool noPackedMap_ = false;
    std::vector<std::string> lacking_;  // archivesLacking's names, for the box
    bool stepPending_ = false;
    bool countPending_ = false;
    bool positionPending_ = false;
};

}  // namespace mosaico::gui
