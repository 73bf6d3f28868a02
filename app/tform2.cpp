// The archive list dialog: first build or append, the builder's progress in its controls.
#include "app/tform2.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>

#include "app/design_layout.hpp"
#include "app/event_pump.hpp"
#include "app/program_state.hpp"
#include "app/progress_bar.hpp"
#include "app/resources.hpp"
#include "app/settings.hpp"
#include "app/tform4.hpp"
#include "app/window_geometry.hpp"
#include "common/platform.hpp"
#include "gamedata/game_dir.hpp"
#include "hpi/code_page.hpp"
#include "tiles/crc_list.hpp"

namespace mosaico::gui {

namespace {

// The client area as designed, and the smallest it gets (at 200 % on a 1280 x 800 screen,
// 640 x 400 logical pixels less the frame).
constexpr QSize kClientSize(652, 403);
constexpr QSize kMinimumClientSize(560, 330);
// From Label3, which keeps to the right edge, to that edge.
constexpr int kLabel3MaxWidth = 652 - 384 - 4;

QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The builder's events as the dialog's texts and progress: the entry being read in Label1,
// the phase in Label2, each archive's counts after its path in ListBox2. The entry name and
// the bar's position change many times a second; they reach the controls when the pump lets
// events through and before every other change.
class TForm2::Reporter : public BuildObserver {
  public:
    Reporter(TForm2& form, QStringList paths)
        : form_(form), paths_(std::move(paths)), pump_([this] { Refresh(); }) {}
    ~Reporter() override { Refresh(); }
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    void phase(BuildPhase phase) override {
        Refresh();
        switch (phase) {
            case BuildPhase::Starting:
                ShowDetail(QStringLiteral("Building FileList"));
                form_.Label1->repaint();
                break;
            case BuildPhase::CountingFiles:
                form_.Label2->setText(QStringLiteral("Counting files"));
                form_.Label2->repaint();
                break;
            case BuildPhase::SearchingForTiles:
                form_.Label2->setText(QStringLiteral("Searching for tiles"));
                form_.Label2->repaint();
                break;
        }
    }
    void entryOpened(std::string_view name) override {
        entry_.assign(name);
        entryPending_ = true;
    }
    void archiveScanned(std::size_t index, std::int64_t tiles, std::int64_t newTiles) override {
        Refresh();
        if (index < static_cast<std::size_t>(form_.ListBox2->count()) &&
            index < static_cast<std::size_t>(paths_.size())) {
            form_.ListBox2->item(static_cast<int>(index))
                ->setText(paths_[static_cast<qsizetype>(index)] +
                          QStringLiteral("     |     Number of tiles: %1     |     Uniqe: %2")
                              .arg(tiles)
                              .arg(newTiles));
        }
    }
    void setProgressMaximum(std::int64_t maximum) override {
        Refresh();
        SetBarMaximum(*form_.ProgressBar1, maximum);
        form_.ProgressBar1->setValue(0);
        positionPending_ = false;
    }
    void setProgressPosition(std::int64_t position) override {
        position_ = position;
        positionPending_ = true;
    }
    void processPendingEvents() override { pump_.tick(); }

  private:
    void Refresh() {
        if (entryPending_) ShowDetail(FromView(hpi::Windows1252ToUtf8(entry_)));
        if (positionPending_) {
            SetBarPosition(*form_.ProgressBar1, position_);
        }
        entryPending_ = positionPending_ = false;
    }
    void ShowDetail(const QString& name) {
        // Long entry names are shortened in the middle rather than run into Label3.
        form_.Label1->setText(form_.Label1->fontMetrics().elidedText(
            name, Qt::ElideMiddle, form_.Label3->x() - form_.Label1->x() - 4));
        form_.Label1->setToolTip(name);
        form_.Label1->adjustSize();
    }

    TForm2& form_;
    QStringList paths_;
    EventPump pump_;
    std::string entry_;
    std::int64_t position_ = 0;
    bool entryPending_ = false;
    bool positionPending_ = false;
};

TForm2::TForm2(ProgramState& state, QWidget* parent) : QDialog(parent), state_(state) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Create Filelist"));
    setWindowIcon(ProgramIcon());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    ListBox2 = new QListWidget(this);
    ListBox2->setObjectName(QStringLiteral("ListBox2"));
    ListBox2->setSelectionMode(QAbstractItemView::ExtendedSelection);

    Button6 = new QPushButton(QStringLiteral("Add files..."), this);
    Button6->setObjectName(QStringLiteral("Button6"));
    Button6->setAutoDefault(false);
    connect(Button6, &QPushButton::clicked, this, &TForm2::Button6Click);

    Button4 = new QPushButton(QStringLiteral("Remove files"), this);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button4->setAutoDefault(false);
    connect(Button4, &QPushButton::clicked, this, &TForm2::Button4Click);

    Label2 = new QLabel(QStringLiteral("Add files you want to search for tiles in."), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Button3 = new QPushButton(QStringLiteral("Ok"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setAutoDefault(false);
    connect(Button3, &QPushButton::clicked, this, &TForm2::Button3Click);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->adjustSize();

    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->adjustSize();

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    // As designed at 652 x 403; smaller (a large scale on a small screen), the list gives up
    // the room, the rows below it keep to the bottom edge and the buttons share the width.
    auto* layout = new DesignLayout(this, kClientSize, kMinimumClientSize);
    layout->place(ListBox2, {40, 24, 569, 281}, Follow::Stretch, Follow::Stretch);
    layout->place(Button6, {128, 312, 73, 25}, Follow::Centre, Follow::FarEdge);
    layout->place(Button4, {448, 312, 73, 25}, Follow::Centre, Follow::FarEdge);
    layout->place(Label2, {248, 320, 153, 41}, Follow::Centre, Follow::FarEdge);
    layout->place(Button3, {8, 352, 75, 25}, Follow::Stay, Follow::FarEdge);
    layout->place(Label1, {91, 368, 0, 0}, Follow::Stay, Follow::FarEdge, true);
    layout->place(Label3, {384, 368, 0, 0}, Follow::FarEdge, Follow::FarEdge, true);
    layout->place(ProgressBar1, {0, 384, 649, 16}, Follow::Stretch, Follow::FarEdge);
    resize(kClientSize);
    CentreOnDesktopWhenShown(this);
    FitScreenWhenShown(this, this, kClientSize, kMinimumClientSize);
    IgnoreEscape(this);
}

QStringList TForm2::Lines() const {
    QStringList lines;
    for (int i = 0; i < ListBox2->count(); ++i) lines.append(ListBox2->item(i)->text());
    return lines;
}

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TForm2::FormShow() {
    built_ = false;
    Button3->setText(QStringLiteral("Ok"));
    SetButtonsEnabled(true);
    // The bar of an earlier build does not carry over.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    if (state_.appendModeFlag) {
        Label1->clear();
        Label2->clear();
        QComboBox* box = state_.form4->ComboBox1;
        if (box->count() == 0) {
            box->addItem(QString::fromLatin1(kDefaultCrcList));
            box->setCurrentIndex(0);
        }
        // A long name is shortened in the middle to stay inside the dialog; the tooltip
        // has it whole.
        const QString inUse = QStringLiteral("CRC file in use: ") + state_.form4->SelectedCrcList();
        Label3->setText(Label3->fontMetrics().elidedText(inUse, Qt::ElideMiddle, kLabel3MaxWidth));
        Label3->setToolTip(inUse);
        Label3->adjustSize();
        ListBox2->clear();
        if (state_.rebuildPending && !state_.rebuildArchives.empty()) {
            // An outdated list is rebuilt from what is left of it.
            for (const std::string& archive : state_.rebuildArchives) {
                ListBox2->addItem(QString::fromStdString(archive));
            }
            Label2->setText(QStringLiteral("The archives of the old list that are still there."));
        } else if (state_.folder.archiveList().empty()) {
            AddGameDefaults();
        }
        return;
    }
    AddGameDefaults();
}

void TForm2::AddGameDefaults() {
    std::string folder = state_.library->GetTADirectory();
    if (folder.empty()) folder = ReadRememberedGameFolder().toStdString();
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(platform::PathFromUtf8(folder), ec)) {
        // Without the game's folder the list would start empty with no word why.
        const BoxAnswer answer = state_.prompts->message(
            this, QStringLiteral("Game folder not found"),
            QStringLiteral("The game's folder was not found, so its archives (totala2.hpi, "
                           "ccmiss.ccx, ccmaps.ccx) are not in the list.\nChoose the game's "
                           "folder now? Cancel lets you add archives yourself."),
            BoxIcon::Question, BoxButtons::OkCancel);
        if (answer != BoxAnswer::Ok) return;
        const QString chosen = state_.prompts->chooseFolder(
            this, QStringLiteral("Choose the game's folder"), QDir::homePath());
        if (chosen.isEmpty()) return;
        RememberGameFolder(chosen);
        folder = chosen.toStdString();
    }
    // Installed from a CD the archives may be named in capitals; they go in by their real name.
    for (const auto& path : DefaultGameArchives(platform::PathFromUtf8(folder))) {
        ListBox2->addItem(
            QString::fromStdString(platform::ToNativeSeparators(platform::PathToUtf8(path))));
    }
}

void TForm2::Button6Click() {
    OpenDialog1 = {
        QStringLiteral("HAPI files (*.ufo, *.ccx, *.hpi)|*.UFO;*.CCX;*.HPI|Any files (*.*)|*.*"),
        QString(), QString(), true, QStringLiteral("Choose the archives to search for tiles")};
    const QStringList chosen = state_.prompts->openFiles(this, OpenDialog1);
    // Paths keep their letter case (another case names another file here); a path already
    // listed in any letter case, or the same file under another name, is not added again,
    // nor is a file that is no HPI archive.
    std::vector<std::string> listed;
    if (state_.appendModeFlag && !state_.rebuildPending) listed = state_.folder.archiveList();
    QStringList notes;
    for (const QString& chosenPath : chosen) {
        if (chosenPath.isEmpty()) continue;
        // Stored and shown with the system's own separators, as the game's defaults are.
        const QString path = QDir::toNativeSeparators(chosenPath);
        bool inList = false;
        for (int i = 0; i < ListBox2->count() && !inList; ++i) {
            inList = ListBox2->item(i)->text().compare(path, Qt::CaseInsensitive) == 0;
        }
        if (inList) continue;
        std::vector<std::string> known = listed;
        for (const QString& line : Lines()) known.push_back(line.toStdString());
        const ListCandidateCheck check =
            CheckListCandidate(path.toStdString(), known, *state_.library);
        switch (check.verdict) {
            case ListCandidate::Archive:
                ListBox2->addItem(path);
                break;
            case ListCandidate::Listed:
                notes << QStringLiteral("%1 is in the list already; skipped.").arg(path);
                break;
            case ListCandidate::Unreadable:
                notes << QStringLiteral("%1 cannot be read: %2; not listed.")
                             .arg(path, QString::fromStdString(check.reason));
                break;
            case ListCandidate::NoArchive:
                notes << QStringLiteral("%1 is no HPI archive (%2); not listed.")
                             .arg(path, QString::fromStdString(check.reason));
                break;
        }
    }
    if (!notes.isEmpty()) {
        state_.prompts->message(this, QStringLiteral("Not added"), notes.join(QLatin1Char('\n')),
                                BoxIcon::Information, BoxButtons::Ok);
    }
}

void TForm2::Button4Click() {
    for (int i = ListBox2->count() - 1; i >= 0; --i) {
        if (ListBox2->item(i)->isSelected()) delete ListBox2->takeItem(i);
    }
}

void TForm2::Button3Click() {
    if (built_) {
        accept();
        return;
    }
    SetButtonsEnabled(false);
    const QStringList paths = Lines();
    std::vector<std::string> lines;
    for (const QString& line : paths) lines.push_back(line.toStdString());
    building_ = true;
    const QString failure = FailureOf([&] {
        Reporter reporter(*this, paths);
        if (state_.rebuildPending) {
            state_.folder.Rebuild(state_.rebuildCrcList, lines, *state_.library, reporter);
            state_.rebuildPending = false;
        } else if (state_.appendModeFlag) {
            state_.folder.Append(state_.form4->SelectedCrcList().toStdString(), lines,
                                 *state_.library, reporter);
        } else {
            state_.folder.Build(lines, *state_.library, reporter);
        }
    });
    building_ = false;
    if (!failure.isEmpty()) {
        // The list stays editable so that the user can mend it and try again, or close. The
        // lines of the archives scanned so far show their counts; they must not become paths.
        for (int i = 0; i < ListBox2->count() && i < paths.size(); ++i) {
            ListBox2->item(i)->setText(paths[i]);
        }
        SetButtonsEnabled(true);
        ShowErrorBox(*state_.prompts, this, failure);
        return;
    }
    // The dialog stays so that the counts can be read; its Ok now closes it.
    built_ = true;
    // The last entry read is no news once the build is over.
    Label1->clear();
    Label1->setToolTip(QString());
    Label2->setText(QStringLiteral("Done. The counts are in the list; close to go on."));
    Label2->repaint();
    Button3->setText(QStringLiteral("Close"));
    Button3->setEnabled(true);
    emit buildFinished();
}

void TForm2::reject() {
    // Closing mid-build would hide the dialog while the build goes on, and free the main
    // window for commands that must not run meanwhile.
    if (building_) return;
    // On a first run, closing without a list leaves nothing to compress or extract with.
    if (!built_ && state_.firstRunFlag && !state_.appendModeFlag &&
        state_.prompts->message(this, QStringLiteral("No filelist built"),
                                QStringLiteral("No filelist has been built, so maps cannot be "
                                               "compressed or extracted until one is: use File > "
                                               "Add files to CRC list... to build it.\nClick OK "
                                               "to close this window anyway or Cancel to go "
                                               "back."),
                                BoxIcon::Question, BoxButtons::OkCancel) != BoxAnswer::Ok) {
        return;
    }
    QDialog::reject();
}

void TForm2::SetButtonsEnabled(bool enabled) {
    Button3->setEnabled(enabled);
    Button4->setEnabled(enabled);
    Button6->setEnabled(enabled);
}

}  // namespace mosaico::gui
