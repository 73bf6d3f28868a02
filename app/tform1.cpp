// The main window, its start-up work, its menu commands and the jobs it runs.
#include "app/tform1.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QUrl>

#include "app/association.hpp"
#include "app/design_layout.hpp"
#include "app/event_pump.hpp"
#include "app/link_label.hpp"
#include "app/map_preview.hpp"
#include "app/paths.hpp"
#include "app/program_state.hpp"
#include "app/resources.hpp"
#include "app/settings.hpp"
#include "app/tform2.hpp"
#include "app/tform3.hpp"
#include "app/tform4.hpp"
#include "app/window_geometry.hpp"
#include "common/atomic_file.hpp"
#include "common/error.hpp"
#include "common/folder_lock.hpp"
#include "common/platform.hpp"
#include "common/regular_file.hpp"
#include "datafolder/program_dir.hpp"
#include "gamedata/map_details.hpp"
#include "gamedata/map_headers.hpp"
#include "packing/repack.hpp"
#include "tiles/crc64.hpp"
#include "tiles/crc_list.hpp"

namespace mosaico::gui {

namespace fs = std::filesystem;

namespace {

// Names and paths the core takes as text (the archive library, CRC list names) are UTF-8;
// a std::filesystem::path is made by PathFromQString, never from this text.
std::string Utf8(const QString& text) { return text.toStdString(); }
QString DisplayPath(const std::string& path) { return QString::fromStdString(path); }

// The file dialogs' filters: the maps, and the packed maps.
const QString kUfoFilter = QStringLiteral("UFO files (*.ufo)|*.UFO|Any files (*.*)|*.*");
// Each filter is a list of caption|pattern pairs. Qt's own file dialogs separate filters with
// ";;", so this text is not in the form QFileDialog takes.
const QString kMsqFilter = QStringLiteral("MSQ files (*.msq)|*.MSQ|Any files (*.*)|*.*");

// The menu owns the action it returns; the form only keeps the pointer. The object name lets the
// item be found by name whatever its caption says, and has to be Latin-1.
QAction* AddItem(QMenu* menu, const char* name, const QString& caption) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    return action;
}

// The separator is returned as an action so that it can be hidden together with the item it sets
// apart, as N5 is.
QAction* AddSeparator(QMenu* menu, const char* name) {
    QAction* action = menu->addSeparator();
    action->setObjectName(QLatin1String(name));
    return action;
}

// The archives an outdated list misses, one per line after the question; a long list is cut.
QString MissingArchivesText(const std::vector<std::string>& missing) {
    constexpr std::size_t kShown = 8;
    QString text = missing.size() == 1 ? QStringLiteral("\n\nMissing archive:")
                                       : QStringLiteral("\n\nMissing archives:");
    // With 10 missing archives the loop writes 8 names and the line after it says "... and 2
    // more"; with exactly 8 no such line follows.
    for (std::size_t i = 0; i < missing.size() && i < kShown; ++i) {
        text += QLatin1Char('\n') +
                (missing[i].empty() ? QStringLiteral("(an empty line)") : DisplayPath(missing[i]));
    }
    if (missing.size() > kShown)
        text += QStringLiteral("\n... and %1 more").arg(missing.size() - kShown);
    return text;
}

// A file's size as a player reads it: bytes, KB or MB, in the locale's digits and grouping.
QString SizeText(std::int64_t bytes) {
    // The traditional format counts in steps of 1,024 under the familiar unit names, here with one
    // decimal: 1,536 bytes read as 1.5 kB.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// Gives -1 when the size cannot be had, which keeps a failure apart from an empty file's 0. It
// does not throw on a file system error, so callers must test the sign before they calculate with
// the result.
std::int64_t FileSize(const QString& path) {
    std::error_code ec;
    const auto size = fs::file_size(PathFromQString(path), ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

// What a compression with "Keep uniqe tiles" off replaced that none of the sender's
// archives holds.
QString UnheldTilesText(const RepackOutcome& outcome) {
    return QString::fromStdString(UnheldTilesSentence(outcome.unheldCount));
}

// Copies `from` over `to` as every output is written (a temporary name renamed into place), in
// pieces between which the window handles its events.
void CopyLettingEventsThrough(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) throw Error("Cannot read " + platform::PathToUtf8(from));
    AtomicFile out(to);
    EventPump pump;
    std::vector<char> piece(std::size_t{4} << 20);
    while (in) {
        // A read that meets the end of the file sets the stream's fail state but still delivers
        // what was left, so the byte count decides and not the stream. With 4 MiB pieces a 10 MiB
        // file comes as 4, 4 and 2; an 8 MiB file ends on a third read of 0 bytes.
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        out.write(piece.data(), got);
        pump.tick();
    }
    // Tests bad() and not fail(), since reaching the end in the ordinary way sets the fail bit
    // too. Commit comes after this test, so a copy cut short by a read error is not put in the
    // target's place.
    if (in.bad()) throw Error("Cannot read " + platform::PathToUtf8(from));
    out.commit();
}

// The client area as designed, and the narrowest it gets (at 200 % on a 1280-pixel screen,
// 640 logical pixels less the frame).
constexpr QSize kClientSize(762, 139);
// Both sizes have the same height; only the width has room to give.
constexpr QSize kMinimumClientSize(560, 139);

// "totala2.hpi (1,204 tiles), ccmaps.ccx (310)": the archives a packed map's tiles come
// from, in their order, the tile count named after the first.
QString NeedsText(const std::vector<hpi::NoteArchive>& archives) {
    // The locale is fixed, so the counts are grouped with commas on every system, unlike the sizes
    // in SizeText, which follow the player's locale.
    const QLocale grouped(QLocale::English, QLocale::UnitedStates);
    QStringList parts;
    for (const hpi::NoteArchive& archive : archives) {
        QString count = grouped.toString(static_cast<qulonglong>(archive.tiles));
        // The list is still empty only for the first archive, so the unit is written once: 1204
        // and 310 become "1,204 tiles" and "310".
        if (parts.isEmpty())
            count += archive.tiles == 1 ? QStringLiteral(" tile") : QStringLiteral(" tiles");
        parts.append(QStringLiteral("%1 (%2)").arg(QString::fromStdString(archive.name), count));
    }
    return parts.join(QStringLiteral(", "));
}

// The side of the map's picture under the controls: the minimap's own 252 pixels where the
// screen has room for them, else half of that (at 200 % on a 1280 x 800 screen, still 252
// pixels of the screen).
int PreviewSide() {
    // The available height is in logical pixels: 800 screen pixels at 200 % are at most 400, below
    // 600, so the side is 126 logical pixels. Without a screen the small side is taken as well.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr && screen->availableGeometry().height() >= 600 ? 252 : 126;
}

}  // namespace

// Builds the widgets, menus and connections but reads no settings and no CRC list. FormCreate does
// that; FormShow and FormActivate then carry on from the first-run flag it leaves in the shared
// state. Child widgets belong to their Qt parents, so the member pointers are not deleted by hand.
TForm1::TForm1(ProgramState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Mosaico"));
    setWindowIcon(ProgramIcon());
    // CustomizeWindowHint switches off the default decorations, so just the ones named here are
    // asked for. There is no maximize button among them, in keeping with the fixed height of the
    // client area.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);
    // As designed at 762 x 123; narrower (a large scale on a small screen), the fields share
    // the width, the right-hand controls keep to the right edge and the bar spans the window.
    auto* layout = new DesignLayout(client, kClientSize, kMinimumClientSize);

    Edit2 = new QLineEdit(client);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    layout->place(Edit2, {136, 8, 457, 21}, Follow::Share);
    // Read-only, because jobs write their progress into the two fields through Controls(); nothing
    // reads them as input.
    Edit2->setReadOnly(true);

    Edit3 = new QLineEdit(client);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    layout->place(Edit3, {304, 32, 121, 21}, Follow::Centre);
    Edit3->setReadOnly(true);

    Button5 = new QPushButton(QStringLiteral("Compress map"), client);
    Button5->setObjectName(QStringLiteral("Button5"));
    layout->place(Button5, {8, 56, 81, 25}, Follow::Stay);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);

    Button6 = new QPushButton(QStringLiteral("Extract map"), client);
    Button6->setObjectName(QStringLiteral("Button6"));
    layout->place(Button6, {664, 56, 89, 25}, Follow::FarEdge);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);

    Label4 = new QLabel(client);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->adjustSize();
    layout->place(Label4, {8, 88, 0, 0}, Follow::Stay, Follow::Stay, true);

    Label5 = new LinkLabel(QString::fromLatin1(kHelpLinkCaption), client);
    Label5->setObjectName(QStringLiteral("Label5"));
    // The height is at least the design's 13 pixels and grows with the font, so that a larger
    // system font is not clipped.
    layout->place(Label5, {600, 88, 156, qMax(13, Label5->fontMetrics().height())},
                  Follow::FarEdge);
    connect(Label5, &LinkLabel::clicked, this, &TForm1::Label5Click);

    Label6 = new QLabel(client);
    Label6->setObjectName(QStringLiteral("Label6"));
    Label6->adjustSize();
    layout->place(Label6, {8, 104, 0, 0}, Follow::Stay, Follow::Stay, true);

    ProgressBar1 = new QProgressBar(client);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    layout->place(ProgressBar1, {0, 120, 761, 16}, Follow::Stretch);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    PreviewDock = new QDockWidget(this);
    PreviewDock->setObjectName(QStringLiteral("PreviewDock"));
    // An empty widget in place of the title bar, together with no dock features, leaves the player
    // nothing to drag, float or close. Only ShowMapOf shows and hides the dock, which lets it keep
    // the window's height in step.
    PreviewDock->setTitleBarWidget(new QWidget(PreviewDock));
    PreviewDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    PreviewDock->setAllowedAreas(Qt::BottomDockWidgetArea);
    MapPreview1 = new MapPreview(PreviewDock, PreviewSide());
    PreviewDock->setWidget(MapPreview1);
    addDockWidget(Qt::BottomDockWidgetArea, PreviewDock);
    PreviewDock->hide();

    setTabOrder(Edit2, Edit3);
    setTabOrder(Edit3, Button5);
    setTabOrder(Button5, Button6);
    Edit2->setFocus();

    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // Keeps the menu bar inside the window on every platform. The resize at the end of this
    // constructor adds its height to the client area's, which would be wrong for a bar drawn by
    // the desktop.
    MainMenu1->setNativeMenuBar(false);
    FileMenu = MainMenu1->addMenu(QStringLiteral("File"));
    FileMenu->setObjectName(QStringLiteral("FileMenu"));
    File = FileMenu->menuAction();
    File->setObjectName(QStringLiteral("File"));
    Compilemap1 = AddItem(FileMenu, "Compilemap1", QStringLiteral("Compile map..."));
    Compressmap1 = AddItem(FileMenu, "Compressmap1", QStringLiteral("Compress map..."));
    SearchforTilesets1 =
        AddItem(FileMenu, "SearchforTilesets1", QStringLiteral("Delete CRC files"));
    N4 = AddSeparator(FileMenu, "N4");
    AddfilestoCRClist1 =
        AddItem(FileMenu, "AddfilestoCRClist1", QStringLiteral("Add files to CRC list..."));
    N1 = AddSeparator(FileMenu, "N1");
    Keepuniqetiles1 = AddItem(FileMenu, "Keepuniqetiles1", QStringLiteral("Keep uniqe tiles"));
    N3 = AddSeparator(FileMenu, "N3");
    AssociatemsqfilewithMosaico1 = AddItem(FileMenu, "AssociatemsqfilewithMosaico1",
                                           QStringLiteral("Associate msq file with Mosaico"));
    N5 = AddSeparator(FileMenu, "N5");
    Exit1 = AddItem(FileMenu, "Exit1", QStringLiteral("Exit"));
    N2 = MainMenu1->addAction(QStringLiteral("?"));
    N2->setObjectName(QStringLiteral("N2"));

    // Hidden in the menu but still in use: Button5, Button6 and the extraction at start trigger
    // these two actions. Disabling them would make those triggers do nothing, so
    // SetCommandsEnabled works on the buttons instead.
    Compilemap1->setVisible(false);
    Compressmap1->setVisible(false);
    Keepuniqetiles1->setCheckable(true);
    // A starting value that FormCreate replaces with the saved setting. The handler is connected
    // to `triggered`, which setChecked does not emit, so restoring the setting does not write it
    // back.
    Keepuniqetiles1->setChecked(true);
    // Stays hidden, with the separator after it, unless FormCreate finds that the registered
    // association differs from this program's command.
    AssociatemsqfilewithMosaico1->setVisible(false);
    N5->setVisible(false);

    connect(Compilemap1, &QAction::triggered, this, &TForm1::Compilemap1Click);
    connect(Compressmap1, &QAction::triggered, this, &TForm1::Compressmap1Click);
    connect(SearchforTilesets1, &QAction::triggered, this, &TForm1::SearchforTilesets1Click);
    connect(AddfilestoCRClist1, &QAction::triggered, this, &TForm1::AddfilestoCRClist1Click);
    // A checkable action has toggled its check mark by the time `triggered` arrives.
    connect(Keepuniqetiles1, &QAction::triggered, this, &TForm1::Keepuniqetiles1Click);
    connect(AssociatemsqfilewithMosaico1, &QAction::triggered, this,
            &TForm1::AssociatemsqfilewithMosaico1Click);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connect(N2, &QAction::triggered, this, &TForm1::N2Click);

    // The height is the design's; the width may grow and, down to a minimum, shrink.
    client->setMaximumHeight(kClientSize.height());
    // The window holds the menu bar as well as the client area, so its height is 139 plus whatever
    // the menu bar asks for.
    resize(kClientSize.width(), kClientSize.height() + MainMenu1->sizeHint().height());
    CentreOnDesktopWhenShown(this);
    FitScreenWhenShown(this, client, kClientSize, kMinimumClientSize);
    setAcceptDrops(true);
    // Made last, because Controls() copies the widget pointers and they must all be set by now.
    // The callback reads closeRequested_ afresh each time, so a close asked for during a wait for
    // the folder can be noticed by that wait.
    folderWait_ = std::make_unique<FolderWait>(Controls(), [this] { return closeRequested_; });
}

TForm1::~TForm1() { FormDestroy(); }

// Returns false only when the player declines the first build, and true in the other cases. The
// folder's directory is set before anything asks about lists, since StateOf and ReadArchiveList
// work on that directory.
bool TForm1::FormCreate() {
    DataFolder& folder = state_.folder;
    // A directory given in the state wins over the search beside the executable. Its second value
    // is false, so the notice about a folder that cannot be written is not shown for it.
    const ProgramDirChoice programDir = state_.programDirOverride
                                            ? ProgramDirChoice{*state_.programDirOverride, false}
                                            : ChooseProgramDir(state_.executablePath.parent_path());
    folder.setDir(programDir.dir);
    folder.setLockWait(folderWait_.get());
    Crc64Init();

    const QString command = AssociationCommand(ShownPath(state_.executablePath));
    // RegisterAssociation is later given a command built in the same way, so the comparison here
    // and the registration there must go on using the same form of the path.
    if (!AssociationMatches(command)) {
        AssociatemsqfilewithMosaico1->setVisible(true);
        N5->setVisible(true);
    }

    Keepuniqetiles1->setChecked(ReadKeepUniqeSetting());

    folder.workspace().archiveList.clear();
    // Only a complete default pair counts as an existing list; any other state leads to the offer
    // of a first build. Just the archive names are read here. The tile index is loaded later, by
    // FormActivate.
    if (folder.StateOf(DataFolder::DefaultCrcList()) == PairState::Complete) {
        folder.ReadArchiveList(DataFolder::DefaultCrcList());
        return true;
    }
    if (programDir.portableFolderReadOnly) {
        // Said before the first build there, so the player knows where the lists go.
        state_.prompts->message(
            nullptr, QStringLiteral("Mosaico"),
            QStringLiteral("Mosaico cannot write in its own folder %1, so it keeps its CRC "
                           "lists in %2.")
                .arg(DisplayPath(platform::PathToUtf8(state_.executablePath.parent_path())),
                     DisplayPath(platform::PathToUtf8(programDir.dir))),
            BoxIcon::Information, BoxButtons::Ok);
    }
    QString text = QStringLiteral(
        "No filelist found, the program need to build a filelist and a CRC table "
        "before it can proceed click OK to build one now or cancel to quit.");
    // The map the player opened waits for the list, and is not forgotten.
    if (!state_.commandLineArgument.isEmpty()) {
        text += QStringLiteral("\n\n%1 is extracted once the list is built.")
                    .arg(ShownPath(state_.commandLineArgument));
    }
    const BoxAnswer answer =
        state_.prompts->message(nullptr, QStringLiteral("No filelist found"), text,
                                BoxIcon::Information, BoxButtons::OkCancel);
    // Cancel leaves before the first-run flag is set, so FormShow and FormActivate never see a
    // first run that was refused.
    if (answer == BoxAnswer::Cancel) return false;
    state_.firstRunFlag = true;
    return true;
}

// On a first run the build dialog is opened here and holds this call until it closes. FormActivate
// does not open it again; it looks at whether an index came out of it.
void TForm1::FormShow() {
    if (!state_.firstRunFlag) return;
    Handle([this] { state_.form2->exec(); });
}

void TForm1::FormActivate() {
    // Activation can be reported more than once before the queued call runs, and again whenever a
    // dialog closes. The flag is set before the work starts, so that a second call arriving from a
    // dialog's event loop returns here.
    if (formActivateStarted_) return;
    formActivateStarted_ = true;
    Handle([this] {
        if (state_.firstRunFlag) {
            ExtractAfterFirstBuild();
            return;
        }
        DataFolder& folder = state_.folder;
        QComboBox* box = state_.form4->ComboBox1;

        const std::vector<std::string> lists = folder.CrcLists();
        for (const std::string& name : lists) box->addItem(DisplayPath(name));
        // The list used last time comes up first, else the default one.
        int preselected = box->findText(ReadRememberedCrcList());
        if (preselected < 0) preselected = box->findText(QString::fromLatin1(kDefaultCrcList));
        // findText gives -1 for a name that is not there. With lists present but neither the
        // remembered nor the default one among them, -1 becomes 0 and the first is selected; with
        // no lists the box stays without a selection.
        box->setCurrentIndex(box->count() > 0 ? std::max(preselected, 0) : -1);

        std::string crcList = DataFolder::DefaultCrcList();
        // Without a need to choose, the default name set above stands and the remembered choice is
        // left as it was. After the dialog the choice is remembered before the list is read, so it
        // is kept even if reading fails.
        if (DataFolder::MustChoose(lists)) {
            state_.form4->exec();
            RememberCrcList(state_.form4->SelectedCrcList());
            crcList = Utf8(state_.form4->SelectedCrcList());
        }
        // The list is read and loaded under one hold of the folder, since another job may
        // be replacing it; the commands stay disabled while the hold waits.
        std::vector<std::string> missing;
        // LoadCrcList starts a second RunJob inside this one, which RunJob allows for. `missing`
        // lives outside the lambda because the question below is asked after the hold has been
        // released.
        RunJob([&] {
            DataFolder::Hold hold(folder);
            // An unreadable file list leaves the run with no archives and no index.
            folder.ReadArchiveList(crcList);
            missing = folder.MissingArchives();
            // The index is loaded only when every archive of the list is present. Otherwise the
            // run has the archive names but no freshly loaded tiles until the player has answered.
            if (missing.empty()) LoadCrcList();
        });
        if (missing.empty()) {
            if (!state_.commandLineArgument.isEmpty()) {
                // The flag makes Compilemap1Click take the command line's path instead of opening
                // a dialog. It has to be set before the trigger, which runs the handler directly.
                state_.commandLineExtractFlag = true;
                Compilemap1->trigger();
            }
            return;
        }

        const BoxAnswer answer = state_.prompts->message(
            nullptr, QStringLiteral("File missing"),
            QStringLiteral(
                "CRC list is outdated, scanned map files are missing. build new CRC list?") +
                MissingArchivesText(missing),
            BoxIcon::Error, BoxButtons::OkCancel);
        if (answer == BoxAnswer::Cancel) {
            state_.endProcess();
            return;
        }
        // The rebuild starts from the archives still there, and the old pair stays on disk
        // until the new one is built; only this run forgets it.
        state_.appendModeFlag = true;
        // The dialog opened below learns of the rebuild only through the shared state, so these
        // fields must be filled before exec(), which returns when the dialog has closed.
        state_.rebuildPending = true;
        state_.rebuildCrcList = crcList;
        state_.rebuildArchives.clear();
        // Keeps the surviving archives in the list's order: from a, b, c with b missing come a and
        // c. This must precede DiscardCrcList, which makes the run forget the list being read
        // here.
        for (const std::string& archive : folder.archiveList()) {
            if (std::find(missing.begin(), missing.end(), archive) == missing.end())
                state_.rebuildArchives.push_back(archive);
        }
        folder.DiscardCrcList(std::string());
        state_.form2->exec();
    });
    // Reached after the early returns above as well, since those leave only the lambda, and after
    // a failure that Handle has reported.
    formActivateDone_ = true;
}

void TForm1::ExtractAfterFirstBuild() {
    if (state_.commandLineArgument.isEmpty()) return;
    // The presence of an index tells whether the first build succeeded; the build dialog's return
    // value is not used. Without one the map's path stays in the state, and the player is told how
    // to go on by hand.
    if (state_.folder.workspace().tileIndex) {
        state_.commandLineExtractFlag = true;
        Compilemap1->trigger();
        return;
    }
    state_.prompts->message(
        this, QStringLiteral("Map not extracted"),
        QStringLiteral("%1 was not extracted, since no CRC list was built.\nBuild one with "
                       "File > Add files to CRC list..., then extract the map with \"Extract "
                       "map\".")
            .arg(ShownPath(state_.commandLineArgument)),
        BoxIcon::Information, BoxButtons::Ok);
}

void TForm1::FormDestroy() {}

// The list's name comes from the selection in form4, so FormActivate fills that box before it
// calls this. An error passes through RunJob to the caller's Handle, which reports it.
void TForm1::LoadCrcList() {
    RunJob([this] {
        LoadReporter reporter(Controls());
        state_.folder.LoadCrcList(Utf8(state_.form4->SelectedCrcList()), reporter);
    });
}

// A bundle of plain pointers to this form's widgets, made anew for each reporter. It owns nothing,
// so a reporter must not outlive the form.
JobControls TForm1::Controls() {
    return {this, state_.prompts, Edit2, Edit3, Label4, ProgressBar1, Keepuniqetiles1, MapPreview1};
}

void TForm1::SetCommandsEnabled(bool enabled) {
    // Button5's state has a second use: dragEnterEvent reads it to decide whether files may be
    // dropped.
    for (QPushButton* button : {Button5, Button6}) button->setEnabled(enabled);
    for (QAction* item :
         {SearchforTilesets1, Exit1, N2, AddfilestoCRClist1, AssociatemsqfilewithMosaico1}) {
        item->setEnabled(enabled);
    }
}

void TForm1::Working() { SetCommandsEnabled(false); }

void TForm1::DoneWorking() { SetCommandsEnabled(true); }

// Runs the job on the calling thread; the window stays alive only where the job itself lets events
// through. Calls may nest: the previous value of jobRunning_ is saved, so when LoadCrcList ends
// inside FormActivate's job the flag goes back to true, and to false only after the outer one.
void TForm1::RunJob(const std::function<void()>& job) {
    const bool outer = jobRunning_;
    jobRunning_ = true;
    Working();
    struct Finish {
        TForm1* form;
        bool outer;
        // A destructor, so that commands and flag are restored when the job throws as well.
        // jobRunning_ is put back before the close is queued, because closeEvent refuses to close
        // while it is set.
        ~Finish() {
            form->DoneWorking();
            form->jobRunning_ = outer;
            // A close asked for during the job ends the program once the handler returns.
            if (!outer && form->closeRequested_) {
                QMetaObject::invokeMethod(form, &QWidget::close, Qt::QueuedConnection);
            }
        }
    } finish{this, outer};
    job();
}

// Returns true only when an output was written, which ExtractInput relies on before it offers a
// copy to the game. The failures caught below are shown here and not passed on, so the caller
// needs no message of its own.
bool TForm1::RunRepack(const QString& input, const QString& output, JobKind kind) {
    const bool extract = kind == JobKind::Extract;
    Edit3->clear();
    ShowResult(QString());
    ShowNeeds(QString());
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    // The input's size and map are read before the job: afterwards it may be another file.
    // A packed map chosen for extraction shows already.
    const std::int64_t mapSize = FileSize(input);
    if (!extract || previewOf_ != input)
        ShowMapOf(input, extract ? MapLayout::Packed : MapLayout::Whole);
    // Both variables stand outside the job because a `return` inside the lambda leaves only the
    // job, not this method; the real result is returned after it.
    QString failure;
    bool written = false;
    try {
        RunJob([&] {
            JobReporter reporter(Controls(), input, kind);
            const RepackOutcome outcome =
                extract ? state_.folder.Extract(PathFromQString(input), PathFromQString(output),
                                                *state_.library, reporter)
                        : state_.folder.Compress(PathFromQString(input), PathFromQString(output),
                                                 *state_.library, reporter);
            // With an input that could not be opened no result line is written and `written` stays
            // false.
            if (!outcome.opened) return;
            written = outcome.outputWritten;
            // Tested before the kind of job, as it needs its own answer. The preview was read
            // above with the layout of a whole map, so it is read again as a packed one.
            if (outcome.alreadyPacked) {
                ShowMapOf(input, MapLayout::Packed);
                Edit3->clear();
                state_.prompts->message(
                    this, QStringLiteral("Already packed"),
                    QStringLiteral("%1 is already a packed map: use \"Extract map\" to rebuild "
                                   "it. No map was written.")
                        .arg(QFileInfo(input).fileName()),
                    BoxIcon::Information, BoxButtons::Ok);
                ShowResult(QStringLiteral("No map written: %1 is already a packed map.")
                               .arg(QFileInfo(input).fileName()));
            } else if (!extract) {
                // The size of what this job wrote, whatever another program put there since.
                const std::int64_t packedSize = outcome.outputBytes > 0
                                                    ? static_cast<std::int64_t>(outcome.outputBytes)
                                                    : FileSize(output);
                // Leaves without a size line when there is nothing to compare with; a map size of
                // 0 would divide by zero. `written` is already set, so the method still reports
                // success.
                if (mapSize <= 0 || packedSize < 0) return;
                // A 10 MB map packed into 1 MB gives 100 * (10 - 1) / 10 = 90 % saved. One of 100
                // KB that becomes 120 KB gives -20, so the other wording is chosen and the share
                // is shown without its sign as 20 % more.
                const double saved = 100.0 * static_cast<double>(mapSize - packedSize) /
                                     static_cast<double>(mapSize);
                const QString share =
                    QLocale().toString(std::abs(saved), 'f', 1) + QLatin1Char('%');
                const QString sizes =
                    saved >= 0 ? QStringLiteral("Packed: %1 of %2, %3 saved")
                                     .arg(SizeText(packedSize), SizeText(mapSize), share)
                               : QStringLiteral("Packed: %1, %3 more than the map's %2")
                                     .arg(SizeText(packedSize), SizeText(mapSize), share);
                QString text = sizes + QStringLiteral("; %1 tiles stayed in the map.")
                                           .arg(QString::number(outcome.uniqueCount));
                if (outcome.unheldCount > 0) text += QLatin1Char(' ') + UnheldTilesText(outcome);
                ShowResult(text);
                ShowNeeds(outcome.note.archives.empty()
                              ? QStringLiteral("The receiver needs no archive of your CRC list.")
                              : QStringLiteral("The receiver needs: ") +
                                    NeedsText(outcome.note.archives));
            } else if (outcome.noPackedMap) {
                // An extraction's outcomes are tried from the earliest obstacle on: no packed map
                // inside, then missing tiles, and only then a written output. If none applies, the
                // result line stays empty as it was cleared at the start.
                ShowResult(QStringLiteral("No map written: %1 holds no packed map.")
                               .arg(QFileInfo(input).fileName()));
            } else if (outcome.missingCount > 0) {
                ShowResult(
                    QStringLiteral("No map written: %1 tiles missing.").arg(outcome.missingCount));
            } else if (outcome.outputWritten) {
                ShowResult(QStringLiteral("Rebuilt: %1, every tile found.")
                               .arg(SizeText(outcome.outputBytes > 0
                                                 ? static_cast<std::int64_t>(outcome.outputBytes)
                                                 : FileSize(output))));
            }
        });
        return written;
    } catch (const WaitCancelled&) {
        return false;  // the job gave up its wait for the folder, and the window closes
    } catch (const DamagedInputError& error) {
        // What is wrong in the archive's insides means nothing to a player; the detail is
        // the command line's.
        failure = QStringLiteral("%1 is incomplete or damaged; ask the sender for it again")
                      .arg(QFileInfo(ShownPath(QString::fromStdString(error.file()))).fileName());
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, from which bad_alloc
        // derives, or the general text would be shown instead.
        failure = QStringLiteral("Out of memory");
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // By now RunJob has unwound: the commands are enabled and a nested job flag is restored, so
    // the box does not stand over a window that still counts as busy.
    ShowErrorBox(*state_.prompts, this, failure);
    // The job is over: its last step and count would read as if it went on.
    Edit2->clear();
    Edit3->clear();
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    return false;
}

void TForm1::ShowNeeds(const QString& text) {
    // The line under the result runs across the window; a longer text is shortened, whole
    // in the tooltip.
    const int room = centralWidget()->width() - 2 * Label6->x();
    // The space taken at the left edge is left free at the right one too: with the label at 8 in a
    // client area 762 wide, the text gets 762 - 16 = 746 pixels.
    Label6->setText(Label6->fontMetrics().elidedText(text, Qt::ElideRight, room));
    Label6->setToolTip(text);
    Label6->adjustSize();
}

// Reads the maps of the input and brings preview, previewOf_ and window height into agreement.
// `map` points into `maps`, so the vector must stay alive until the picture has been shown.
// Without a map to show, the dock is hidden and previewOf_ emptied, which makes RunRepack try
// again.
void TForm1::ShowMapOf(const QString& input, MapLayout mapLayout) {
    const std::vector<MapDetails> maps = ReadMapDetails(*state_.library, Utf8(input), mapLayout);
    const MapDetails* map = MapToShow(maps);
    if (map != nullptr) {
        // The palette is loaded when the first map is shown and then kept in the shared state, so
        // later previews use the same one without another search of the archives.
        if (!state_.palette) {
            state_.palette = LoadPalette(*state_.library, state_.library->GetTADirectory(),
                                         state_.folder.archiveList());
        }
        MapPreview1->showMap(*map, *state_.palette, maps.size());
    }
    previewOf_ = map != nullptr ? input : QString();
    // Equal means the dock is already as wanted, hidden without a map or shown with one, and the
    // window keeps its size. isHidden() is used because isVisible() is also false for a shown dock
    // whose window is not on the screen yet.
    if (PreviewDock->isHidden() == (map == nullptr)) return;
    // The window grows down by the preview, or shrinks back: the client area's height is
    // fixed, so the window's is the least its layout allows.
    PreviewDock->setVisible(map != nullptr);
    // The layout must be recalculated first; otherwise minimumSize() could still be the one from
    // before the dock changed. The width the player chose is kept.
    layout()->activate();
    resize(width(), layout()->minimumSize().height());
}

void TForm1::ShowResult(const QString& text) {
    // Label4 runs up to the link label; a longer text is shortened, whole in the tooltip.
    const int room = Label5->x() - Label4->x() - 8;
    // Cut in the middle, so that both the start of the result and its end stay readable. At the
    // design's positions the room is 600 - 8 - 8 = 584 pixels. The full text in the tooltip is
    // also what OfferCopyIntoGame later adds its sentence to.
    Label4->setText(Label4->fontMetrics().elidedText(text, Qt::ElideMiddle, room));
    Label4->setToolTip(text);
    Label4->adjustSize();
}

bool TForm1::ConfirmCompressionWithoutTiles() {
    const TileIndex* index = state_.folder.workspace().tileIndex.get();
    // The question comes up only with "Keep uniqe tiles" ticked and no usable index. A missing
    // index and one with 0 entries count alike, and the null test must come first.
    if (!Keepuniqetiles1->isChecked() || (index != nullptr && index->table().entryCount > 0)) {
        return true;
    }
    return state_.prompts->message(
               this, QStringLiteral("No CRC list loaded"),
               QStringLiteral("No CRC list is loaded, so no tile of the map can be replaced: "
                              "the .msq will be larger than the map.\nCompress it all the "
                              "same?"),
               BoxIcon::Warning, BoxButtons::OkCancel) == BoxAnswer::Ok;
}

// The buttons go through the actions, so each command has one handler, with its error handling,
// however it is started.
void TForm1::Button5Click() { Compressmap1->trigger(); }

void TForm1::Button6Click() { Compilemap1->trigger(); }

void TForm1::Compressmap1Click() {
    Handle([this] {
        OpenDialog1 = {kUfoFilter, QStringLiteral("ufo"), QStringLiteral("*.ufo"), false,
                       QStringLiteral("Choose the map to compress")};
        const QStringList chosen = state_.prompts->openFiles(this, OpenDialog1);
        // An empty list or an empty first name means that the dialog was cancelled. Further names,
        // if there are some, are not used.
        if (chosen.isEmpty() || chosen.constFirst().isEmpty()) return;
        CompressInput(ShownPath(chosen.constFirst()));
    });
}

void TForm1::CompressInput(const QString& input) {
    // The checks come before the save dialog, so the player is not asked for a name that cannot be
    // used. The dialog and dropEvent's queue both lead here, each from inside a Handle that
    // reports what is thrown.
    if (!InputIsArchive(input) || !ConfirmCompressionWithoutTiles()) return;
    SaveDialog1 = SaveDialogFor(JobKind::Compress, input);
    const QString output = AskOutputPath(input);
    if (output.isEmpty()) return;
    RunRepack(input, output, JobKind::Compress);
}

void TForm1::Compilemap1Click() {
    Handle([this] {
        QString input;
        if (state_.commandLineExtractFlag && !state_.commandLineArgument.isEmpty()) {
            input = ShownPath(state_.commandLineArgument);
            // Used up before the extraction starts, so the next "Extract map" opens the dialog
            // even if this one fails. The path itself stays in the state.
            state_.commandLineExtractFlag = false;
        } else {
            OpenDialog1 = {kMsqFilter, QStringLiteral("msq"), QStringLiteral("*.msq"), false,
                           QStringLiteral("Choose the packed map to extract")};
            const QStringList chosen = state_.prompts->openFiles(this, OpenDialog1);
            if (chosen.isEmpty() || chosen.constFirst().isEmpty()) return;
            input = ShownPath(chosen.constFirst());
        }
        ExtractInput(input);
    });
}

void TForm1::ExtractInput(const QString& input) {
    if (!InputIsArchive(input)) return;
    // Shown before the save dialog, so the player sees which map is about to be rebuilt.
    // previewOf_ then tells RunRepack that this input need not be read a second time.
    ShowMapOf(input, MapLayout::Packed);
    SaveDialog1 = SaveDialogFor(JobKind::Extract, input);
    const QString output = AskOutputPath(input);
    if (output.isEmpty()) return;
    // The offer depends on a written output; after a failure or with tiles missing there may be an
    // older file under that name.
    if (RunRepack(input, output, JobKind::Extract)) OfferCopyIntoGame(output);
}

FileDialogRequest TForm1::SaveDialogFor(JobKind kind, const QString& input) const {
    // A compression writes a packed map, an extraction the map it rebuilds.
    const bool compress = kind == JobKind::Compress;
    return {compress ? kMsqFilter : kUfoFilter,
            compress ? QStringLiteral("msq") : QStringLiteral("ufo"),
            QString::fromStdString(ProposedOutputName(Utf8(input), kind)),
            false,
            compress ? QStringLiteral("Save the packed map as")
                     : QStringLiteral("Save the rebuilt map as"),
            GamePlaces()};
}

QString TForm1::GameFolder() const {
    const std::string system = state_.library->GetTADirectory();
    // The remembered folder is consulted only when the library names none. If the library does
    // name one that is no directory, the result is empty and the remembered folder is not tried.
    const QString folder =
        system.empty() ? ReadRememberedGameFolder() : ShownPath(QString::fromStdString(system));
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

QStringList TForm1::GamePlaces() const {
    const QString folder = GameFolder();
    return folder.isEmpty() ? QStringList() : QStringList{folder};
}

void TForm1::OfferCopyIntoGame(const QString& map) {
    const QString game = GameFolder();
    if (game.isEmpty() || CopyToGameDeclined()) return;
    // The canonical form resolves links and "..", so a map saved into the game's folder by another
    // route is recognised and no copy onto itself is offered.
    if (QFileInfo(QFileInfo(map).absolutePath()).canonicalFilePath() ==
        QFileInfo(game).canonicalFilePath()) {
        return;
    }
    const QString name = QFileInfo(map).fileName();
    const BoxAnswer answer = state_.prompts->message(
        this, QStringLiteral("Copy into the game?"),
        QStringLiteral("The game lists only the maps in its own folder, %1.\nCopy %2 there "
                       "now?")
            .arg(game, name),
        BoxIcon::Question, BoxButtons::OkCancelNever);
    // "Never" is stored for later runs of this method and then, not being Ok, ends this one at the
    // next line.
    if (answer == BoxAnswer::Never) DeclineCopyToGame();
    if (answer != BoxAnswer::Ok) return;
    const QString target = ShownPath(QDir(game).filePath(name));
    if (QFileInfo::exists(target) &&
        state_.prompts->message(this, QStringLiteral("Replace file?"),
                                QStringLiteral("%1 already exists.\nReplace it?").arg(target),
                                BoxIcon::Question, BoxButtons::OkCancel) != BoxAnswer::Ok) {
        return;
    }
    // The copy lets events through, so it runs as a job: commands are disabled and a close is put
    // off until it has ended. An exception leaves this method before the result line can claim a
    // copy.
    RunJob([&] {
        Edit3->setText(QStringLiteral("Copying into the game's folder"));
        // Painted at once, because the event loop has no turn before the copy begins.
        Edit3->repaint();
        CopyLettingEventsThrough(PathFromQString(map), PathFromQString(target));
        Edit3->setText(QStringLiteral("Done"));
    });
    // Extends the tooltip's text and not the label's, which may have been shortened.
    ShowResult(Label4->toolTip() + QStringLiteral(" Copied into the game's folder."));
}

bool TForm1::InputIsArchive(const QString& input) {
    // A file that cannot be read is said to be that, with the cause.
    if (const std::string why = WhyUnreadable(PathFromQString(input)); !why.empty()) {
        state_.prompts->message(
            this, QStringLiteral("Error"),
            QStringLiteral("Cannot read %1: %2.").arg(input, QString::fromStdString(why)),
            BoxIcon::Information, BoxButtons::Ok);
        return false;
    }
    // Opened only as a test and closed again at once, so no handle is held while the dialogs are
    // open. A handle of 0 means that the library does not take the file as an archive.
    const HpiHandle archive = state_.library->HPIOpen(Utf8(input));
    if (archive != 0) {
        state_.library->HPIClose(archive);
        return true;
    }
    ShowNotValidArchive(*state_.prompts, this, input);
    return false;
}

QString TForm1::AskOutputPath(const QString& input) {
    for (;;) {
        // The extension is completed before the checks, so they look at the name that will be
        // written and not at the one typed. An empty result means cancelled, and the callers stop
        // on it.
        const QString output = ShownPath(WithDefaultExtension(
            state_.prompts->saveFile(this, SaveDialog1), SaveDialog1.defaultExtension));
        if (output.isEmpty()) return output;
        // Must come before the test for an existing file: the input exists, so it would otherwise
        // get the "Replace it?" question, and Ok would return it as the output.
        if (IsSameFile(PathFromQString(output), PathFromQString(input))) {
            // The map being read is never written over, whatever the answer would be.
            state_.prompts->message(
                this, QStringLiteral("Choose another file"),
                QStringLiteral("%1 is the file you chose to read; the result cannot be written "
                               "over it.\nChoose another name.")
                    .arg(output),
                BoxIcon::Warning, BoxButtons::Ok);
            continue;  // the dialog comes back on the name it proposed
        }
        if (!QFileInfo::exists(output)) {
            return output;
        }
        if (state_.prompts->message(this, QStringLiteral("Replace file?"),
                                    QStringLiteral("%1 already exists.\nReplace it?").arg(output),
                                    BoxIcon::Question, BoxButtons::OkCancel) == BoxAnswer::Ok) {
            return output;
        }
        // Back to the save dialog, on the name just chosen.
        SaveDialog1.fileName = output;
    }
}

void TForm1::SearchforTilesets1Click() {
    Handle([this] {
        const BoxAnswer answer = state_.prompts->message(
            nullptr, QStringLiteral("Delete files?"),
            QStringLiteral("This will delete the CRC table built by the program allowing you to "
                           "create a new CRC table next time you start the program, this can be "
                           "usefull if you have deleted a tileset. \nClick OK to proceed or "
                           "Cancel to abort."),
            BoxIcon::Question, BoxButtons::OkCancel);
        if (answer != BoxAnswer::Ok) return;
        // Works on the default list's pair, whichever list is selected in form4.
        state_.folder.DeletePair(DataFolder::DefaultCrcList());
    });
}

void TForm1::AddfilestoCRClist1Click() {
    Handle([this] {
        // Set before exec(), which does not return until the dialog is closed.
        state_.appendModeFlag = true;
        state_.form2->exec();
    });
}

void TForm1::Keepuniqetiles1Click() {
    Handle([this] { WriteKeepUniqeSetting(Keepuniqetiles1->isChecked()); });
}

void TForm1::AssociatemsqfilewithMosaico1Click() {
    Handle([this] { RegisterAssociation(AssociationCommand(ShownPath(state_.executablePath))); });
}

// This handler does not look at jobRunning_ itself; it relies on Working() having disabled the
// menu item for the time of a job.
void TForm1::Exit1Click() { state_.endProcess(); }

void TForm1::N2Click() {
    Handle([this] { state_.form3->exec(); });
}

void TForm1::Label5Click() {
    // fromLocalFile builds the address from a plain path, so blanks and other special characters
    // in the installation folder are encoded properly.
    QDesktopServices::openUrl(QUrl::fromLocalFile(
        QString::fromStdString(platform::PathToUtf8(HelpPagePath(state_.executablePath)))));
}

// The frame around the menu commands and dropped files. FailureOf turns what the body throws into
// a text, and an empty text means success. WaitCancelled is caught inside it, so that it never
// becomes a message.
void TForm1::Handle(const std::function<void()>& body) {
    const QString message = FailureOf([&] {
        try {
            body();
        } catch (const WaitCancelled&) {
            // The job gave up its wait for the folder, and the window closes: nothing to say.
        }
    });
    if (!message.isEmpty()) ShowErrorBox(*state_.prompts, this, message);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    // Files only, and only while the commands may run.
    if (event->mimeData()->hasUrls() && Button5->isEnabled()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Addresses that are not local files are left out one by one; the local ones of the same
        // drop are still taken.
        if (url.isLocalFile()) files.append(ShownPath(url.toLocalFile()));
    }
    // Checked again here, since a job may have begun after the drag entered the window.
    if (files.isEmpty() || jobRunning_) return;
    event->acceptProposedAction();
    // The drop is finished before any dialog opens; the files follow one after another.
    dropped_.append(files);
    QMetaObject::invokeMethod(this, &TForm1::TakeDroppedFiles, Qt::QueuedConnection);
}

void TForm1::TakeDroppedFiles() {
    if (jobRunning_) return;
    // Each file is taken out of the queue before it is handled. The dialogs run their own event
    // loops, so a further drop can call this method again meanwhile, and that call must not find
    // the same file.
    while (!dropped_.isEmpty()) {
        const QString file = dropped_.takeFirst();
        // Lower case, so that MAP.UFO is accepted like map.ufo. Only the part after the last dot
        // counts: "isle.v2.msq" gives "msq".
        const QString suffix = QFileInfo(file).suffix().toLower();
        if (suffix == QLatin1String("ufo")) {
            // Each file has its own Handle, so an error in one is reported and the next still gets
            // its turn.
            Handle([&] { CompressInput(file); });
        } else if (suffix == QLatin1String("msq")) {
            Handle([&] { ExtractInput(file); });
        } else {
            state_.prompts->message(
                this, QStringLiteral("Not a map"),
                QStringLiteral("%1 is neither a map (.ufo) to compress nor a packed map (.msq) "
                               "to extract.")
                    .arg(QFileInfo(file).fileName()),
                BoxIcon::Information, BoxButtons::Ok);
        }
    }
}

bool TForm1::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && !formActivateStarted_) {
        // Run after the activation has been delivered, outside of this event.
        QMetaObject::invokeMethod(this, &TForm1::FormActivate, Qt::QueuedConnection);
    }
    // The event is passed on in every case; the base class still has to do its own work for an
    // activation.
    return QMainWindow::event(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The wait for the folder is tested separately, so a close during it is put off as well.
    // closeRequested_ then serves two readers: the wait's callback, which can give up, and RunJob,
    // which queues the close when the outermost job ends.
    if (jobRunning_ || folderWait_->waiting()) {
        // The job is not interrupted; say that the close was heard.
        closeRequested_ = true;
        Label4->setText(QStringLiteral("Mosaico closes when this job has ended."));
        Label4->adjustSize();
        // Painted at once, because the running job may not return to the event loop for a while.
        Label4->repaint();
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace mosaico::gui
