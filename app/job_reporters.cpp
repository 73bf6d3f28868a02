// The main window's reporters: what a job shows in its controls and boxes.
#include "app/job_reporters.hpp"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QWidget>

#include "app/map_preview.hpp"
#include "app/progress_bar.hpp"
#include "app/prompts.hpp"

namespace mosaico::gui {

namespace {

// "a", "a and b", "a, b and c".
QString JoinedNames(const std::vector<std::string>& names) {
    QString text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With three names, i = 1 gets ", " and i = 2, the last, gets " and ", so the text reads
        // "a, b and c"; no names give an empty text.
        if (i > 0) text += i + 1 == names.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        text += QString::fromStdString(names[i]);
    }
    return text;
}

// The bar's new range; a position beyond it comes down to its end.
void SetMaximumKeepingPosition(QProgressBar& bar, std::int64_t maximum) {
    SetBarMaximum(bar, maximum);
    bar.setValue(std::min(bar.value(), bar.maximum()));
}

void Show(QLineEdit* field, const QString& text) {
    field->setText(text);
    // The job runs on the GUI thread, so an ordinary paint event would wait until events are let
    // through; repaint() draws the text now.
    field->repaint();
}

}  // namespace

void ShowNotValidArchive(Prompts& prompts, QWidget* owner, const QString& input) {
    prompts.message(owner, QStringLiteral("Error"),
                    QStringLiteral("Not a valid HAPI file\n\n%1").arg(input), BoxIcon::Information,
                    BoxButtons::Ok);
}

LoadReporter::LoadReporter(const JobControls& controls) : controls_(controls) {}

void LoadReporter::phase(LoadPhase phase) {
    controls_.status->setText(phase == LoadPhase::Loading
                                  ? QStringLiteral("Building hashtable please wait.")
                                  : QString());
    // The label takes the size of its new text before it is painted, so that a longer text is not
    // cut at the old width.
    controls_.status->adjustSize();
    controls_.status->repaint();
}

void LoadReporter::setProgressMaximum(std::int64_t maximum) {
    SetMaximumKeepingPosition(*controls_.bar, maximum);
}

void LoadReporter::setProgressPosition(std::int64_t position) {
    SetBarPosition(*controls_.bar, position);
}

// This pump gets no refresh callback, unlike JobReporter's, because the setters above write
// straight to their controls.
void LoadReporter::processPendingEvents() { pump_.tick(); }

FolderWait::FolderWait(const JobControls& controls, std::function<bool()> closeRequested)
    : controls_(controls), closeRequested_(std::move(closeRequested)) {}

void FolderWait::waitingForOtherJob(const std::filesystem::path& /*folder*/) {
    waiting_ = true;
    controls_.step->setText(QStringLiteral("Waiting for another job using this folder"));
    controls_.step->repaint();
}

// Lets the window take the user's close request in, which cancelled() then finds through
// closeRequested_.
void FolderWait::stillWaiting() { QCoreApplication::processEvents(); }

bool FolderWait::cancelled() {
    if (!closeRequested_()) return false;
    doneWaiting();
    // Queued, so the close runs from a later round of event handling and not inside the wait that
    // is still on the stack.
    QMetaObject::invokeMethod(controls_.window, &QWidget::close, Qt::QueuedConnection);
    return true;
}

void FolderWait::doneWaiting() {
    waiting_ = false;
    controls_.step->clear();
}

// The pump's callback holds this object's address, which a copy would carry along still pointing
// at the first reporter; hence the deleted copy operations.
JobReporter::JobReporter(const JobControls& controls, QString input, JobKind kind)
    : controls_(controls),
      input_(std::move(input)),
      extract_(kind == JobKind::Extract),
      pump_([this] { Refresh(); }) {}

// Puts in the values that came after the last tick, also when the job ends by an exception. After
// Done nothing is pending unless more was reported, so the outcome text stays. The controls must
// still exist here.
JobReporter::~JobReporter() { Refresh(); }

void JobReporter::phase(RepackPhase phase) {
    // Pending values go in first and lose their flags. With a count of 12 pending, Writing shows
    // the 12 and then "Compressing file"; left pending, the count would replace the phase's text
    // at the next refresh.
    Refresh();
    switch (phase) {
        case RepackPhase::Starting:
            Show(controls_.counts, QString());
            break;
        case RepackPhase::Reading:
            if (extract_) Show(controls_.step, QStringLiteral("Reading data"));
            break;
        case RepackPhase::Writing:
            Show(controls_.counts, QStringLiteral("Compressing file"));
            break;
        case RepackPhase::Done:
            // An extraction that wrote nothing keeps saying why.
            if (noPackedMap_) {
                Show(controls_.counts, QStringLiteral("No packed map"));
            } else if (missing_ > 0) {
                Show(controls_.counts, QStringLiteral("Tiles missing: %1").arg(missing_));
            } else {
                Show(controls_.counts, QStringLiteral("Done"));
            }
            break;
    }
}

// Only the newest number is kept: of several tiles handled between two refreshes, the last one
// alone reaches the control.
void JobReporter::tileProcessed(std::int64_t n) {
    step_ = n;
    stepPending_ = true;
}

void JobReporter::uniqueTilesSoFar(std::int32_t count) {
    count_ = count;
    countPending_ = true;
}

// Shares count_ with uniqueTilesSoFar(); Refresh() picks the wording by extract_. This running
// count leaves missing_ alone, which tilesMissing() sets for the outcome.
void JobReporter::missingTilesSoFar(std::int32_t count) {
    count_ = count;
    countPending_ = true;
}

bool JobReporter::keepUniqueTiles() { return controls_.keepUniqueTiles->isChecked(); }

void JobReporter::notValidArchive(std::string_view /*reason*/) {
    Refresh();
    ShowNotValidArchive(*controls_.prompts, controls_.window, input_);
}

// Shows nothing by itself: the names must arrive before tilesMissing() to get into its box.
void JobReporter::archivesLacking(const std::vector<std::string>& names) { lacking_ = names; }

void JobReporter::tilesMissing(std::int32_t missingCount) {
    Refresh();
    missing_ = missingCount;
    // The packed map's note names the archives to get, when the list lacks some.
    const bool one = lacking_.size() == 1;
    // With "a" and "b" lacking, the advice reads "They come from a and b, which are not in your
    // CRC list: add them with ...". The three-argument arg() fills all places in one pass, so a
    // "%2" inside an archive name stays as it is.
    const QString advice =
        lacking_.empty()
            ? QStringLiteral(
                  "Add the archives that hold them with \"Add files to CRC list...\" in the File "
                  "menu, then extract again.")
            : QStringLiteral(
                  "They come from %1, which %2 not in your CRC list: add %3 with File > Add "
                  "files to CRC list..., then extract again.")
                  .arg(JoinedNames(lacking_), one ? QStringLiteral("is") : QStringLiteral("are"),
                       one ? QStringLiteral("it") : QStringLiteral("them"));
    // The map's picture, when it has one, says which map it was.
    controls_.prompts->messageWithPicture(
        controls_.window, QStringLiteral("Tile missing"),
        QStringLiteral("Couldn't find all tiles\nYou are missing %1 tiles").arg(missingCount) +
            QStringLiteral("\n\n") + advice + QStringLiteral(" No map was written."),
        BoxIcon::Information, BoxButtons::Ok, controls_.preview->image());
}

void JobReporter::noPackedMap() {
    Refresh();
    // Kept for phase(Done), which would otherwise report "Done" for a job that wrote nothing.
    noPackedMap_ = true;
    controls_.prompts->message(
        controls_.window, QStringLiteral("No packed map"),
        QStringLiteral("%1 holds no packed map: its maps are whole, as in a map that was never "
                       "compressed.\nChoose a .msq made by \"Compress map\". No map was written.")
            .arg(QFileInfo(input_).fileName()),
        BoxIcon::Information, BoxButtons::Ok);
}

void JobReporter::setProgressMaximum(std::int64_t maximum) {
    // A pending position was counted against the old range, so it goes into the bar before the
    // range changes.
    Refresh();
    SetMaximumKeepingPosition(*controls_.bar, maximum);
}

void JobReporter::setProgressPosition(std::int64_t position) {
    if (position == 0) {
        // Drops an older position still waiting, which the next refresh would otherwise put back
        // over the 0.
        positionPending_ = false;
        SetBarPosition(*controls_.bar, 0);
        return;
    }
    position_ = position;
    positionPending_ = true;
}

void JobReporter::processPendingEvents() { pump_.tick(); }

// Writes only what changed since the last call, then clears the flags, so that a second call
// leaves a phase's text alone. Plain setText() is enough here, since the painting can wait for the
// next event handling.
void JobReporter::Refresh() {
    if (stepPending_) controls_.step->setText(QStringLiteral("Tile %1").arg(step_));
    if (countPending_) {
        controls_.counts->setText(extract_ ? QStringLiteral("Tiles missing: %1").arg(count_)
                                           : QStringLiteral("%1 uniqe tiles").arg(count_));
    }
    if (positionPending_) SetBarPosition(*controls_.bar, position_);
    stepPending_ = countPending_ = positionPending_ = false;
}

}  // namespace mosaico::gui
