// build, append, compress and extract: the CRC list and map jobs of mosaico-cli.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/commands.hpp"
#include "common/error.hpp"
#include "common/folder_lock.hpp"
#include "common/platform.hpp"
#include "common/program_dir.hpp"
#include "crclist/builder.hpp"
#include "datafolder/data_folder.hpp"
#include "gamedata/archive_library.hpp"
#include "hpi/code_page.hpp"
#include "packing/repack.hpp"
#include "packing/tile_fetcher.hpp"
#include "tiles/crc_list.hpp"

namespace mosaico::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kOutdated = "CRC list is outdated, scanned map files are missing.";

// A one-line progress bar on stderr, drawn only on a terminal and at most every 80 ms.
class ProgressLine {
  public:
    explicit ProgressLine(bool quiet)
        : enabled_(!quiet && platform::StandardErrorIsTerminal()),
          escapes_(enabled_ && platform::EnableTerminalEscapes()) {}
    ~ProgressLine() { clear(); }

    void setLabel(std::string_view text) { label_ = text; }
    void setMaximum(std::int64_t maximum) { maximum_ = maximum; }
    void setPosition(std::int64_t position) { position_ = position; }
    // Whether tick() would draw now: callers make a label only then.
    bool due() const {
        return enabled_ && std::chrono::steady_clock::now() - lastDraw_ >= kInterval;
    }
    void tick() {
        if (!enabled_) return;
        auto now = std::chrono::steady_clock::now();
        if (now - lastDraw_ < kInterval) return;
        lastDraw_ = now;
        constexpr int kWidth = 30;
        int filled =
            maximum_ > 0 ? static_cast<int>(kWidth * std::min(position_, maximum_) / maximum_) : 0;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(kWidth, '-');
        std::size_t from = label_.size() > 40 ? label_.size() - 37 : 0;
        while (from > 0 && from < label_.size() && (label_[from] & 0xC0) == 0x80) ++from;
        const std::string line = "[" + bar + "] " + (from > 0 ? "..." : "") + label_.substr(from);
        draw(line);
    }
    // Removes the bar so that a message can be printed on a clean line.
    void clear() {
        if (drawn_ == 0) return;
        draw({});
        std::cerr << '\r' << std::flush;
    }

  private:
    static constexpr std::chrono::milliseconds kInterval{80};

    // Draws `line` over the last one: the rest of the old line is erased by the escape code
    // where the terminal takes it, else overwritten by spaces.
    void draw(const std::string& line) {
        std::size_t width = 0;
        for (const char c : line) width += (c & 0xC0) != 0x80;
        std::string text = "\r" + line;
        if (escapes_)
            text += "\033[K";
        else if (width < drawn_)
            text.append(drawn_ - width, ' ');
        std::cerr << text << std::flush;
        drawn_ = width;
    }

    bool enabled_;
    bool escapes_;
    std::size_t drawn_ = 0;  // the characters on the line, 0 when nothing is drawn
    std::string label_;
    std::int64_t maximum_ = 0;
    std::int64_t position_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// The builder's events as the progress bar's label, and one line per archive scanned.
class CliBuildObserver : public BuildObserver {
  public:
    CliBuildObserver(ProgressLine& bar, const std::vector<std::string>& archives)
        : bar_(bar), archives_(archives) {}
    void phase(BuildPhase phase) override {
        switch (phase) {
            case BuildPhase::Starting:
                bar_.setLabel("Building the file list");
                bar_.tick();
                break;
            case BuildPhase::CountingFiles:
                phase_ = "Counting files";
                break;
            case BuildPhase::SearchingForTiles:
                phase_ = "Searching for tiles";
                break;
        }
    }
    void entryOpened(std::string_view name) override {
        bar_.setLabel(phase_ + " " + hpi::Windows1252ToUtf8(name));
        bar_.tick();
    }
    void archiveScanned(std::size_t index, std::int64_t tiles, std::int64_t newTiles) override {
        bar_.clear();
        std::cout << (index < archives_.size() ? archives_[index] : std::string())
                  << "     |     Number of tiles: " << tiles << "     |     Uniqe: " << newTiles
                  << '\n';
    }
    void entryUnreadable(std::string_view archive, std::string_view entry,
                         std::string_view reason) override {
        bar_.clear();
        std::cerr << "mosaico-cli: warning: cannot read " << hpi::Windows1252ToUtf8(entry) << " in "
                  << archive << " (" << reason << "); its tiles are left out of the CRC list\n";
    }
    void setProgressMaximum(std::int64_t m) override { bar_.setMaximum(m); }
    void setProgressPosition(std::int64_t p) override { bar_.setPosition(p); }
    void processPendingEvents() override { bar_.tick(); }

  private:
    ProgressLine& bar_;
    const std::vector<std::string>& archives_;
    std::string phase_;
};

class CliLoadObserver : public LoadObserver {
  public:
    explicit CliLoadObserver(ProgressLine& bar) : bar_(bar) {}
    void phase(LoadPhase phase) override {
        bar_.setLabel(phase == LoadPhase::Loading ? "Loading the CRC list" : "");
    }
    void setProgressMaximum(std::int64_t m) override { bar_.setMaximum(m); }
    void setProgressPosition(std::int64_t p) override { bar_.setPosition(p); }
    void processPendingEvents() override { bar_.tick(); }

  private:
    ProgressLine& bar_;
};

// A map job's events as the progress bar's label: the tile, then the running count.
class CliRepackObserver : public RepackObserver {
  public:
    CliRepackObserver(ProgressLine& bar, bool keepUnique) : bar_(bar), keepUnique_(keepUnique) {}
    void phase(RepackPhase phase) override {
        switch (phase) {
            case RepackPhase::Starting:
                setResult("");
                break;
            case RepackPhase::Reading:
                step_ = "Reading";
                tile_ = -1;
                break;
            case RepackPhase::Writing:
                setResult("Writing the archive");
                break;
            case RepackPhase::Done:
                setResult("Done");
                break;
        }
    }
    void tileProcessed(std::int64_t n) override { tile_ = n; }
    void uniqueTilesSoFar(std::int32_t count) override {
        setResult(std::to_string(count) + " uniqe tiles");
    }
    void missingTilesSoFar(std::int32_t count) override {
        setResult(std::to_string(count) + " tiles missing");
    }
    bool keepUniqueTiles() override { return keepUnique_; }
    void notValidArchive(std::string_view reason) override { notValidReason = reason; }
    void tilesMissing(std::int32_t count) override { missing = count; }
    void setProgressMaximum(std::int64_t m) override { bar_.setMaximum(m); }
    void setProgressPosition(std::int64_t p) override { bar_.setPosition(p); }
    // Called after every tile: the label is made only when the bar is drawn.
    void processPendingEvents() override {
        if (!bar_.due()) return;
        const std::string step = tile_ >= 0 ? "Tile " + std::to_string(tile_) : step_;
        bar_.setLabel(step + (result_.empty() ? "" : "  " + result_));
        bar_.tick();
    }

    std::string notValidReason;
    std::int32_t missing = 0;

  private:
    void setResult(std::string text) {
        result_ = std::move(text);
        bar_.setLabel(result_);
        bar_.tick();
    }

    ProgressLine& bar_;
    bool keepUnique_;
    std::string step_;
    std::int64_t tile_ = -1;  // the last tile processed, -1 before the first
    std::string result_;
};

// Says once on stderr that the job waits for another one that uses the same data folder.
class CliLockWait : public LockWait {
  public:
    void waitingForOtherJob(const fs::path& folder) override {
        std::cerr << "mosaico-cli: waiting for another job using " << folder.string()
                  << " to finish\n";
    }
};

fs::path ProgramDirOf(const Options& options) {
    if (!options.dir) return ResolveProgramDir();
    fs::path dir = platform::AbsolutePath(*options.dir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir))
        throw Error("Cannot use " + dir.string() + " as the data folder: it is no folder");
    return dir;
}

bool IsBareName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

std::uintmax_t SizeOf(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// The archives named on the command line as absolute paths; every one must exist.
int CollectArchives(const Options& options, ArchiveLibrary& library,
                    std::vector<std::string>& paths) {
    for (const auto& arg : options.args) {
        fs::path path = platform::AbsolutePath(platform::PathFromUtf8(arg));
        if (!IsUsableArchive(path.string()))
            return Fail("Cannot find the archive " + path.string() + ": check the path");
        if (HpiHandle h = library.HPIOpen(path.string()); h == 0) {
            std::cerr << "mosaico-cli: warning: " << path.string()
                      << " is no readable HPI archive (" << library.lastError()
                      << "); it is listed but adds no tiles\n";
        } else {
            library.HPIClose(h);
        }
        paths.push_back(path.string());
    }
    return kExitOk;
}

// Loads the CRC list in use and its file list for a map job: of the CRC list, only the
// records the job's map may use. Returns kExitOk to go on.
int LoadForJob(const Options& options, DataFolder& folder, ProgressLine& bar, const char* without,
               const fs::path& input, JobKind kind, ArchiveLibrary& library) {
    if (folder.StateOf(options.crcName) != PairState::Complete) {
        std::cerr << "mosaico-cli: warning: no CRC list "
                  << (folder.dir() / platform::PathFromUtf8(options.crcName)).string()
                  << " with its file list " << PairedFileListName(options.crcName) << ": "
                  << without << ". Build one with 'mosaico-cli build ARCHIVE...'.\n";
        return kExitOk;
    }
    folder.ReadArchiveList(options.crcName);
    if (const std::vector<std::string> gone = folder.MissingArchives(); !gone.empty()) {
        Fail(kOutdated);
        for (const auto& path : gone) std::cerr << "  missing: " << path << '\n';
        std::cerr << "Rebuild the CRC list with 'mosaico-cli build ARCHIVE...', or restore these "
                     "archives.\n";
        return kExitFailure;
    }
    CliLoadObserver progress(bar);
    folder.LoadCrcListFor(options.crcName, input, kind, library, progress);
    bar.clear();
    return kExitOk;
}

int RunMapJob(const Options& options, JobKind kind) {
    const bool compress = kind == JobKind::Compress;
    const char* command = compress ? "compress" : "extract";
    if (options.args.empty() || options.args.size() > 2) {
        return UsageError(std::string(command) + " takes IN and an optional OUT");
    }
    if (!IsBareName(options.crcName))
        return UsageError("--crc takes a file name in the data folder");
    const fs::path input = platform::AbsolutePath(platform::PathFromUtf8(options.args[0]));
    const fs::path output = options.args.size() > 1
                                ? platform::AbsolutePath(platform::PathFromUtf8(options.args[1]))
                                : platform::PathFromUtf8(ProposedOutputName(
                                      input.string(), compress ? ".msq" : ".ufo"));
    if (!IsUsableArchive(input.string()))
        return Fail("Cannot find " + input.string() + ": check the path");

    DataFolder folder(ProgramDirOf(options));
    // One job at a time in the folder: the list is read, used and reported under one hold.
    CliLockWait wait;
    folder.setLockWait(&wait);
    DataFolder::Hold hold(folder);
    ProgressLine bar(options.quiet);
    auto library = CreateHpiArchiveLibrary();
    if (int status = LoadForJob(options, folder, bar,
                                compress ? "every tile is kept in the packed map"
                                         : "only tiles stored in the packed map can be rebuilt",
                                input, kind, *library);
        status != kExitOk) {
        return status;
    }
    CliRepackObserver observer(bar, options.keepUnique);
    RepackOutcome outcome;
    try {
        outcome = compress ? folder.Compress(input, output, *library, observer)
                           : folder.Extract(input, output, *library, observer);
    } catch (...) {
        folder.ReleaseFetchCache(*library);
        throw;
    }
    folder.ReleaseFetchCache(*library);
    bar.clear();
    if (!outcome.opened) {
        return Fail("Not a valid HAPI file: " + input.string() + " (" + observer.notValidReason +
                    ")");
    }
    if (compress) {
        std::cout << "Compressed " << input.string() << " (" << SizeOf(input) << " bytes) into "
                  << output.string() << " (" << SizeOf(output) << " bytes); " << outcome.uniqueCount
                  << " uniqe tiles kept whole\n";
        return kExitOk;
    }
    if (observer.missing > 0) {
        std::cerr << "Couldn't find all tiles\nYou are missing " << observer.missing << " tiles\n"
                  << "mosaico-cli: " << output.string()
                  << " was not written. Add the archives that hold these tiles with "
                     "'mosaico-cli append ARCHIVE...' and extract again.\n";
        return kExitMissingTiles;
    }
    std::cout << "Extracted " << input.string() << " into " << output.string() << " ("
              << SizeOf(output) << " bytes)\n";
    return kExitOk;
}

}  // namespace

int RunBuild(const Options& options) {
    if (options.args.empty()) return UsageError("build needs at least one archive");
    auto library = CreateHpiArchiveLibrary();
    std::vector<std::string> archives;
    if (int status = CollectArchives(options, *library, archives); status != kExitOk) return status;
    DataFolder folder(ProgramDirOf(options));
    // One job at a time in the folder: the list is read, used and reported under one hold.
    CliLockWait wait;
    folder.setLockWait(&wait);
    DataFolder::Hold hold(folder);
    ProgressLine bar(options.quiet);
    CliBuildObserver report(bar, archives);
    folder.Build(archives, *library, report);
    bar.clear();
    const fs::path crcPath = folder.dir() / kDefaultCrcList;
    std::cout << "Built " << crcPath.string() << ": " << SizeOf(crcPath) / kCrcRecordSize
              << " distinct tiles from " << archives.size()
              << (archives.size() == 1 ? " archive" : " archives") << ", listed in "
              << (folder.dir() / kDefaultFileList).string() << '\n';
    return kExitOk;
}

int RunAppend(const Options& options) {
    if (options.args.empty()) return UsageError("append needs at least one archive");
    if (!IsBareName(options.crcName))
        return UsageError("--crc takes a file name in the data folder");
    auto library = CreateHpiArchiveLibrary();
    std::vector<std::string> archives;
    if (int status = CollectArchives(options, *library, archives); status != kExitOk) return status;
    DataFolder folder(ProgramDirOf(options));
    // One job at a time in the folder: the list is read, used and reported under one hold.
    CliLockWait wait;
    folder.setLockWait(&wait);
    DataFolder::Hold hold(folder);
    const fs::path crcPath = folder.dir() / platform::PathFromUtf8(options.crcName);
    ProgressLine bar(options.quiet);
    switch (folder.StateOf(options.crcName)) {
        case PairState::CrcListOnly:
            return Fail("The CRC list " + crcPath.string() + " has no file list " +
                        PairedFileListName(options.crcName) +
                        " beside it, so its records name no archives. Build a new one with "
                        "'mosaico-cli build'.");
        case PairState::Complete: {
            folder.ReadArchiveList(options.crcName);
            CliLoadObserver progress(bar);
            folder.LoadCrcList(options.crcName, progress);
            break;
        }
        case PairState::FileListOnly:
        case PairState::Absent:
            break;  // a new list: the append starts it
    }
    const std::uintmax_t before = SizeOf(crcPath) / kCrcRecordSize;
    CliBuildObserver report(bar, archives);
    folder.Append(options.crcName, archives, *library, report);
    bar.clear();
    const std::uintmax_t after = SizeOf(crcPath) / kCrcRecordSize;
    std::cout << "Appended " << archives.size() << (archives.size() == 1 ? " archive" : " archives")
              << " to " << crcPath.string() << ": " << after - before << " new tiles, " << after
              << " in all\n";
    return kExitOk;
}

int RunCompress(const Options& options) { return RunMapJob(options, JobKind::Compress); }
int RunExtract(const Options& options) { return RunMapJob(options, JobKind::Extract); }

}  // namespace mosaico::cli
