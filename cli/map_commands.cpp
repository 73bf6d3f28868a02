// build, append, compress and extract: the CRC list and map jobs of mosaico-cli.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/commands.hpp"
#include "cli/terminal.hpp"
#include "common/error.hpp"
#include "common/folder_lock.hpp"
#include "common/platform.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "crclist/builder.hpp"
#include "datafolder/data_folder.hpp"
#include "datafolder/program_dir.hpp"
#include "gamedata/archive_library.hpp"
#include "gamedata/game_dir.hpp"
#include "hpi/code_page.hpp"
#include "packing/repack.hpp"
#include "packing/tile_fetcher.hpp"
#include "tiles/crc_list.hpp"

namespace mosaico::cli {

namespace {

namespace fs = std::filesystem;

std::string Utf8Of(const fs::path& path) { return platform::PathToUtf8(path); }

// Headline for CheckListForJob, which prints the missing archives line by line below it.
constexpr const char* kOutdated = "CRC list is outdated, scanned map files are missing.";

// The builder's events as the progress bar's label, and one line per archive scanned.
class CliBuildObserver : public BuildObserver {
  public:
    // Keeps references to both arguments, so the bar and the archive list must outlive the
    // observer. The list must also be the one handed to the builder, because archiveScanned looks
    // names up by index.
    CliBuildObserver(ProgressLine& bar, const std::vector<std::string>& archives)
        : bar_(bar), archives_(archives) {}
    // Starting shows its label at once. The other two phases only store their text, which
    // entryOpened then puts before the name of each entry it shows.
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
        // The bar is cleared before a full line is printed, so that the line does not run into a
        // half-drawn bar. An index beyond the list prints an empty name instead of reading out of
        // range.
        bar_.clear();
        Say() << (index < archives_.size() ? archives_[index] : std::string())
              << "     |     Number of tiles: " << tiles << "     |     Uniqe: " << newTiles
              << '\n';
    }
    void entryUnreadable(std::string_view archive, std::string_view entry,
                         std::string_view reason) override {
        // A warning, not an error: nothing is thrown here, so the observer does not itself stop
        // the build. Entry names are converted from Windows-1252 for display, while `archive` is
        // printed as it comes.
        bar_.clear();
        Warn() << "cannot read " << hpi::Windows1252ToUtf8(entry) << " in " << archive << " ("
               << reason << "); its tiles are left out of the CRC list\n";
    }
    void setProgressMaximum(std::int64_t m) override { bar_.setMaximum(m); }
    void setProgressPosition(std::int64_t p) override { bar_.setPosition(p); }
    void processPendingEvents() override { bar_.tick(); }

  private:
    ProgressLine& bar_;
    const std::vector<std::string>& archives_;
    std::string phase_;
};

// Shows the loading of the CRC list on the same bar that the job uses afterwards. A phase other
// than Loading empties the label, so no stale text is left for the next user of the bar.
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
    // `keepUnique` is the switch that --no-keep-unique turns off; the job asks for it through
    // keepUniqueTiles. The bar is held by reference and must outlive the observer.
    CliRepackObserver(ProgressLine& bar, bool keepUnique) : bar_(bar), keepUnique_(keepUnique) {}
    void phase(RepackPhase phase) override {
        switch (phase) {
            case RepackPhase::Starting:
                setResult("");
                break;
            case RepackPhase::Reading:
                step_ = "Reading";
                // Forgets the last tile number, so the label reads "Reading" until tileProcessed
                // reports a new one.
                tile_ = -1;
                break;
            case RepackPhase::Writing:
                setResult("Writing the archive");
                break;
            case RepackPhase::Done:
                result_.clear();
                // The closing text depends on what was reported before this phase: noPackedMap
                // wins over tilesMissing, and "Done" appears when neither was called. With
                // `missing` at 12 the bar ends as "12 tiles missing".
                bar_.finish(notPacked     ? "No packed map"
                            : missing > 0 ? std::to_string(missing) + " tiles missing"
                                          : "Done");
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
    void noPackedMap() override { notPacked = true; }
    void setProgressMaximum(std::int64_t m) override { bar_.setMaximum(m); }
    void setProgressPosition(std::int64_t p) override { bar_.setPosition(p); }
    // Called after every tile: the label is made only when the bar is drawn.
    void processPendingEvents() override {
        // Building strings for each tile would be wasted work when the bar is not about to be
        // drawn, hence the early return. With tile 57 and a count of 3 the label becomes "Tile 57
        // 3 uniqe tiles".
        if (!bar_.due()) return;
        const std::string step = tile_ >= 0 ? "Tile " + std::to_string(tile_) : step_;
        bar_.setLabel(step + (result_.empty() ? "" : "  " + result_));
        bar_.tick();
    }

    // These three start out as "nothing to report" and are filled by the callbacks. RunOneMapJob
    // reads the reason and the missing count after the job, so use a fresh observer for each
    // input.
    std::string notValidReason;
    std::int32_t missing = 0;
    bool notPacked = false;

  private:
    // Remembers the text for the labels made later in processPendingEvents and also shows it now,
    // without the tile number in front.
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
        std::cerr << "mosaico-cli: waiting for another job using " << Utf8Of(folder)
                  << " to finish\n";
    }
};

// Without --dir the program's usual folder is resolved. A folder named by --dir is made if needed,
// parents included, and returned as an absolute path.
fs::path ProgramDirOf(const Options& options) {
    if (!options.dir) return ResolveProgramDir();
    fs::path dir = platform::AbsolutePath(*options.dir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The test of the folder itself decides, not the error code of its creation. The code only
    // helps to word the message: first whether something else stands at that path, then the
    // system's own reason, then a general one.
    if (!fs::is_directory(dir)) {
        std::error_code kind;
        throw Error("Cannot use " + Utf8Of(dir) + " as the data folder: " +
                    (fs::exists(dir, kind) ? std::string("it is a file, not a folder")
                     : ec                  ? ec.message()
                                           : std::string("it cannot be made")));
    }
    return dir;
}

// The data folder of the command's options, held for the whole command: one job at a time in
// the folder, so the list is read, used and reported under one hold. A wait for another job
// is told on the terminal.
struct HeldDataFolder {
    // The member order matters: members are constructed top to bottom, so `wait` exists before
    // `hold` is made. The comma expression registers `wait` with the folder first and then passes
    // the folder on, so a wait while taking the hold can already be announced. Destruction runs
    // backwards and gives up the hold before `wait` and `folder` go.
    explicit HeldDataFolder(const Options& options)
        : folder(ProgramDirOf(options)), hold((folder.setLockWait(&wait), folder)) {}
    DataFolder folder;
    CliLockWait wait;
    DataFolder::Hold hold;
};

// Returns 0 when the size cannot be read, for instance when the file does not exist. RunAppend
// relies on this to count 0 records for a list not yet made.
std::uintmax_t SizeOf(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

fs::path Absolute(const std::string& arg) {
    return platform::AbsolutePath(platform::PathFromUtf8(arg));
}

// The HPI archives directly in `folder`, in name order.
std::vector<fs::path> ArchivesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = platform::PathToUtf8(entry.path().filename());
        if (IsArchiveName(name) && entry.is_regular_file(ec)) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The archives a build or an append takes from the command line, as absolute paths: each
// named archive, and a folder's HPI archives. A file that cannot be read or is no HPI
// archive is refused (named, and not listed); one already in `listed` or named twice is
// skipped with a line saying so. Returns the worst status of the refusals.
int CollectArchives(const std::vector<std::string>& args, ArchiveLibrary& library,
                    const std::vector<std::string>& listed, std::vector<std::string>& paths) {
    int status = kExitOk;
    std::vector<fs::path> candidates;
    for (const auto& arg : args) {
        const fs::path path = Absolute(arg);
        std::error_code ec;
        // A path that does not exist is no directory either, so it becomes a candidate and is
        // judged in the second loop along with the other files.
        if (fs::is_directory(path, ec)) {
            const std::vector<fs::path> inside = ArchivesIn(path);
            if (inside.empty()) Warn() << Utf8Of(path) << " holds no HPI archive\n";
            candidates.insert(candidates.end(), inside.begin(), inside.end());
        } else {
            candidates.push_back(path);
        }
    }
    for (const fs::path& path : candidates) {
        const std::string shown = Utf8Of(path);
        // Rebuilt for each candidate because `paths` grows on the way: that is how a repeat within
        // the command is noticed. For "build a.ufo a.ufo" the first pass knows nothing and accepts
        // the file; the second already finds it in `known`.
        std::vector<std::string> known = listed;
        known.insert(known.end(), paths.begin(), paths.end());
        const ListCandidateCheck check = CheckListCandidate(shown, known, library);
        switch (check.verdict) {
            case ListCandidate::Unreadable:
                // A refusal worsens the status but does not end the loop, so the remaining
                // archives are still used and the command reports the failure at its end. A
                // skipped duplicate leaves the status alone.
                status = WorseStatus(status, Fail("Cannot read " + shown + ": " + check.reason));
                break;
            case ListCandidate::NoArchive:
                status = WorseStatus(status, Fail(shown + " is no HPI archive (" + check.reason +
                                                  "); it is not listed"));
                break;
            case ListCandidate::Listed:
                Say() << shown << " is in the CRC list already; skipped\n";
                break;
            case ListCandidate::Archive:
                Detail() << "archive " << shown << '\n';
                paths.push_back(shown);
                break;
        }
    }
    return status;
}

// Checks that the CRC list in use can serve a map job, and reads its archive list. Returns
// kExitOk to go on (also without a list, after a warning).
int CheckListForJob(const Options& options, DataFolder& folder, const char* without) {
    // Without a complete pair the job can still run with less knowledge; `without` is the caller's
    // wording of what that means for compress or extract.
    if (folder.StateOf(options.crcName) != PairState::Complete) {
        Warn() << "no CRC list " << Utf8Of(folder.dir() / platform::PathFromUtf8(options.crcName))
               << " with its file list " << PairedFileListName(options.crcName) << ": " << without
               << ". Build one with 'mosaico-cli build ARCHIVE...'.\n";
        return kExitOk;
    }
    // Must come before MissingArchives, which is asked about the list just read. If an archive of
    // the list is gone, the whole command stops, not just one input.
    folder.ReadArchiveList(options.crcName);
    if (const std::vector<std::string> gone = folder.MissingArchives(); !gone.empty()) {
        Fail(kOutdated);
        for (const auto& path : gone) std::cerr << "  missing: " << path << '\n';
        std::cerr << "Rebuild the CRC list with 'mosaico-cli build ARCHIVE...', or restore these "
                     "archives.\n";
        return kExitFailure;
    }
    return kExitOk;
}

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// One input of compress or extract, and where its output goes.
struct MapJob {
    fs::path input;
    fs::path output;
};

// Why `job` may not run (a message naming the file), or "" when it may. Nothing of another
// input of the command, nor an earlier output of it, is ever written over.
std::string RefusalOf(const MapJob& job, const std::vector<MapJob>& jobs, std::size_t at,
                      const Options& options, JobKind kind) {
    if (const std::string why = WhyUnreadable(job.input); !why.empty()) {
        std::string text = "Cannot read " + Utf8Of(job.input) + ": " + why;
        // The old form "compress IN OUT" names an output that is now read as an input.
        const char* outExtension = kind == JobKind::Compress ? ".msq" : ".ufo";
        // Applies to the second of exactly two names that does not exist and carries the output
        // extension. "compress lava.ufo lava.msq" without a lava.msq on disk gets the hint here,
        // and the first input is refused below because its output is named as another input.
        if (at == 1 && jobs.size() == 2 && !options.output && !fs::exists(job.input) &&
            EndsWithNoCase(Utf8Of(job.input), outExtension)) {
            text += " (every name is an input; to name the output, use -o FILE)";
        }
        return text;
    }
    if (IsSameFile(job.input, job.output)) {
        return "Cannot write " + Utf8Of(job.output) + ": it is the input itself";
    }
    for (std::size_t other = 0; other < jobs.size(); ++other) {
        if (other == at) continue;
        // The plain path comparison beside IsSameFile catches an input name that equals the output
        // even when no file stands there yet.
        if (IsSameFile(jobs[other].input, job.output) || jobs[other].input == job.output) {
            return "Cannot write " + Utf8Of(job.output) + ": it is another input of this command";
        }
        // Looks at earlier jobs only, so the first of two clashing jobs keeps its output. With
        // --output-dir out, a/lava.ufo and b/lava.ufo both lead to out/lava.msq; the second is
        // refused.
        if (other < at && jobs[other].output == job.output) {
            return "Cannot write " + Utf8Of(job.output) + ": it is the output of " +
                   Utf8Of(jobs[other].input) + " too";
        }
    }
    std::error_code ec;
    // The link itself is examined, not its target, so a symbolic link that points nowhere still
    // counts as an existing output and needs --force. The folder test then follows links, and a
    // folder is refused even with --force.
    const fs::file_status status = fs::symlink_status(job.output, ec);
    if (fs::exists(status)) {
        if (fs::is_directory(fs::status(job.output, ec))) {
            return "Cannot write " + Utf8Of(job.output) + ": it is a folder";
        }
        if (!options.force) {
            return Utf8Of(job.output) + " already exists; use --force to replace it";
        }
    }
    return {};
}

// Runs one compression or extraction and reports it; returns its exit status.
int RunOneMapJob(const Options& options, JobKind kind, DataFolder& folder, const MapJob& job,
                 ProgressLine& bar, bool listLoaded, ArchiveLibrary& library) {
    const bool compress = kind == JobKind::Compress;
    // Taken before the list is loaded, so the time shown for the job at the end includes the
    // loading.
    const auto started = std::chrono::steady_clock::now();
    const std::uintmax_t inputSize = SizeOf(job.input);
    if (listLoaded) {
        CliLoadObserver progress(bar);
        // Loaded anew for each job, since the call is given this input and the kind of job.
        // `listLoaded` is false when the pair is not complete, and the step is then skipped.
        folder.LoadCrcListFor(options.crcName, job.input, kind, library, progress);
        bar.clear();
        Detail() << "CRC list " << options.crcName << " read for " << Utf8Of(job.input) << " in "
                 << MillisecondsSince(started) << " ms\n";
    }
    CliRepackObserver observer(bar, options.keepUnique);
    RepackOutcome outcome;
    try {
        outcome = compress ? folder.Compress(job.input, job.output, library, observer)
                           : folder.Extract(job.input, job.output, library, observer);
    } catch (...) {
        // The fetch cache is released on both ways out. The exception goes on to RunMapJobs, which
        // reports it and continues with the next input.
        folder.ReleaseFetchCache(library);
        throw;
    }
    folder.ReleaseFetchCache(library);
    bar.clear();
    Detail() << (compress ? "compress" : "extract") << " of " << Utf8Of(job.input) << " took "
             << MillisecondsSince(started) << " ms\n";
    // The outcome is read in a fixed order: an unreadable archive first, as the other results mean
    // nothing for it, then the wrong kind of map, then success or missing tiles.
    if (!outcome.opened) {
        return Fail(Utf8Of(job.input) + " is no HPI archive (" + observer.notValidReason + ")");
    }
    if (outcome.alreadyPacked) {
        Fail(Utf8Of(job.input) +
             " is already a packed map; use 'mosaico-cli extract' to "
             "rebuild it. Nothing was written.");
        return kExitWrongKind;
    }
    if (compress) {
        Say() << "Compressed " << Utf8Of(job.input) << " (" << inputSize << " bytes) into "
              << Utf8Of(job.output) << " (" << outcome.outputBytes << " bytes); "
              << outcome.uniqueCount << " uniqe tiles kept whole\n";
        // An empty note means that no archive of the list is required to rebuild the map;
        // otherwise the sender is told what the receiver must have.
        Say() << (outcome.note.archives.empty()
                      ? std::string("The receiver needs no archive of your CRC list.")
                      : "The receiver needs: " + NeedsText(outcome.note.archives))
              << '\n';
        if (outcome.unheldCount > 0) Warn() << UnheldTilesSentence(outcome.unheldCount) << '\n';
        return kExitOk;
    }
    if (outcome.noPackedMap) {
        Fail(Utf8Of(job.input) +
             " holds no packed map: its maps are whole, as in a map that "
             "was never compressed. Nothing was written.");
        return kExitWrongKind;
    }
    // The count comes from the observer's tilesMissing callback, while the names of the archives
    // to add come from the outcome.
    if (observer.missing > 0) {
        std::cerr << "Couldn't find all tiles\nYou are missing " << observer.missing << " tiles\n"
                  << "mosaico-cli: " << Utf8Of(job.output) << " was not written. ";
        // What to add, by name when the packed map's note says where its tiles came from.
        if (outcome.lacking.empty()) {
            std::cerr << "Add the archives that hold these tiles";
        } else {
            // Chooses singular or plural. With one lacking archive the text reads "They come from
            // NAME, which is not in your CRC list: add it with ...".
            const bool one = outcome.lacking.size() == 1;
            std::cerr << "They come from " << JoinedNames(outcome.lacking)
                      << (one ? ", which is" : ", which are") << " not in your CRC list: add "
                      << (one ? "it" : "them");
        }
        std::cerr << " with 'mosaico-cli append ARCHIVE...' and extract again.\n";
        return kExitMissingTiles;
    }
    // The size of the archive this job wrote: another job may have put its own there since.
    Say() << "Extracted " << Utf8Of(job.input) << " into " << Utf8Of(job.output) << " ("
          << outcome.outputBytes << " bytes)\n";
    return kExitOk;
}

int RunMapJobs(const Options& options, JobKind kind) {
    const bool compress = kind == JobKind::Compress;
    const char* command = compress ? "compress" : "extract";
    // Contradictory options are turned down before a path is resolved or the data folder is
    // touched, so a usage error leaves no trace on disk.
    if (options.args.empty()) {
        return UsageError(std::string(command) + " needs at least one " +
                          (compress ? "map archive (.ufo)" : "packed map (.msq)"));
    }
    if (options.output && options.args.size() > 1) {
        return UsageError(
            "-o names the output of a single input; with several, use "
            "--output-dir DIR");
    }
    if (options.output && options.outputDir) {
        return UsageError("-o and --output-dir exclude each other");
    }
    if (!IsCrcListName(options.crcName)) return CrcNameError();
    std::optional<fs::path> outputDir;
    if (options.outputDir) {
        outputDir = Absolute(*options.outputDir);
        std::error_code ec;
        // The output folder must already exist and is not created here, unlike a data folder named
        // by --dir.
        if (!fs::is_directory(*outputDir, ec)) {
            return Fail("Cannot use " + Utf8Of(*outputDir) + " as the output folder: " +
                        (fs::exists(*outputDir, ec) ? "it is no folder" : "it does not exist"));
        }
    }
    std::vector<MapJob> jobs;
    for (const std::string& arg : options.args) {
        MapJob job{Absolute(arg), {}};
        // The proposed name is built from the whole input path, so by default the output lies
        // beside the input. With an output folder only its last part is kept: maps/lava.ufo gives
        // maps/lava.msq, or out/lava.msq with --output-dir out.
        const fs::path proposed =
            platform::PathFromUtf8(ProposedOutputName(platform::PathToUtf8(job.input), kind));
        job.output = options.output ? Absolute(*options.output)
                     : outputDir    ? *outputDir / proposed.filename()
                                    : proposed;
        jobs.push_back(std::move(job));
    }
    int status = kExitOk;
    // Every input is judged before the first job runs, so the checks see the disk as it was before
    // this command wrote anything. A refused input is marked and skipped, and the others still
    // run.
    std::vector<bool> runs(jobs.size(), true);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (const std::string why = RefusalOf(jobs[i], jobs, i, options, kind); !why.empty()) {
            status = WorseStatus(status, Fail(why));
            runs[i] = false;
        }
    }
    // Returns before the data folder is taken, so a command with nothing to do neither creates
    // that folder nor waits for another job.
    if (std::find(runs.begin(), runs.end(), true) == runs.end()) return status;

    // Held until the function returns, across all inputs, so the list cannot be changed between
    // two maps by another job that honours the same hold.
    HeldDataFolder held(options);
    DataFolder& folder = held.folder;
    ProgressLine bar;
    auto library = CreateHpiArchiveLibrary();
    if (int listStatus = CheckListForJob(options, folder,
                                         compress ? "every tile is kept in the packed map"
                                                  : "only tiles stored in the packed map can be "
                                                    "rebuilt");
        listStatus != kExitOk) {
        return WorseStatus(status, listStatus);
    }
    // The state was already found good or warned about in CheckListForJob; here it only decides
    // whether the jobs load the list.
    const bool listLoaded = folder.StateOf(options.crcName) == PairState::Complete;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!runs[i]) continue;
        int one;
        try {
            one = RunOneMapJob(options, kind, folder, jobs[i], bar, listLoaded, *library);
        } catch (const std::exception& error) {
            // Clears a bar left half-drawn by the exception before the message is printed. One
            // failing map does not stop the rest; it only worsens the final status.
            bar.clear();
            one = Fail(error.what());
        }
        status = WorseStatus(status, one);
    }
    return status;
}

}  // namespace

// A CRC list's name: a file name in the data folder ending in ".crc", with a name before
// it, so that it and its file list are files of their own and never the folder's others.
bool IsCrcListName(const std::string& name) {
    // Separators are refused so that the name cannot lead out of the data folder, and a leading
    // dot so that the name before the extension is not empty or hidden. "a.crc" with five
    // characters is the shortest name accepted; ".crc" is not.
    return !name.empty() && name.find_first_of("/\\") == std::string::npos && name[0] != '.' &&
           name.size() > 4 && EndsWithNoCase(name, ".crc");
}

int CrcNameError() {
    return UsageError(
        "--crc takes a file name ending in .crc, such as maps.crc, in the data folder");
}

int RunBuild(const Options& options) {
    if (!IsCrcListName(options.crcName)) return CrcNameError();
    auto library = CreateHpiArchiveLibrary();
    std::vector<std::string> archives;
    std::vector<std::string> named = options.args;
    if (named.empty()) {
        // The game's own archives, as the desktop program lists them for a new list.
        const std::string game = library->GetTADirectory();
        // An empty string means that the game's folder is unknown, so the user has to name
        // archives or set the variable.
        if (game.empty()) {
            return Fail(
                "The game's folder was not found, so its archives cannot be listed: name "
                "the archives (or a folder of them), or set MOSAICO_GAME_DIR");
        }
        for (const fs::path& path : DefaultGameArchives(platform::PathFromUtf8(game)))
            named.push_back(platform::PathToUtf8(path));
        if (named.empty()) return Fail("The game's folder " + game + " holds none of its archives");
    }
    // Archives are checked before the data folder is held, so a build without a usable archive
    // neither creates the folder nor waits for it. `listed` is empty because a new list starts
    // from nothing; only repeats within the command are skipped.
    const int status = CollectArchives(named, *library, {}, archives);
    if (archives.empty()) return WorseStatus(status, Fail("No archive to build a CRC list from"));
    HeldDataFolder held(options);
    DataFolder& folder = held.folder;
    ProgressLine bar;
    CliBuildObserver report(bar, archives);
    const auto started = std::chrono::steady_clock::now();
    // The default list and a list named by --crc take different calls; the second passes the name
    // along. Both receive the archives in the order collected.
    if (options.crcName == DataFolder::DefaultCrcList()) {
        folder.Build(archives, *library, report);
    } else {
        folder.Rebuild(options.crcName, archives, *library, report);
    }
    bar.clear();
    Detail() << "build took " << MillisecondsSince(started) << " ms\n";
    const fs::path crcPath = folder.dir() / platform::PathFromUtf8(options.crcName);
    // The file's size divided by the record size gives the number of tiles, as the list is a row
    // of records of equal length.
    Say() << "Built " << Utf8Of(crcPath) << ": " << SizeOf(crcPath) / kCrcRecordSize
          << " distinct tiles from " << archives.size()
          << (archives.size() == 1 ? " archive" : " archives") << ", listed in "
          << Utf8Of(folder.dir() / platform::PathFromUtf8(PairedFileListName(options.crcName)))
          << '\n';
    // Not necessarily success: if one of three archives was refused, the list is built from the
    // other two and the refusal still shows in the exit status.
    return status;
}

int RunAppend(const Options& options) {
    if (options.args.empty()) return UsageError("append needs at least one archive");
    if (!IsCrcListName(options.crcName)) return CrcNameError();
    auto library = CreateHpiArchiveLibrary();
    // Taken before the state is read, unlike in RunBuild, because which archives are new depends
    // on a list that must not change until the append is done.
    HeldDataFolder held(options);
    DataFolder& folder = held.folder;
    const fs::path crcPath = folder.dir() / platform::PathFromUtf8(options.crcName);
    ProgressLine bar;
    const PairState state = folder.StateOf(options.crcName);
    // Refused because the archives behind the existing records are unknown, so neither duplicates
    // nor missing archives could be told.
    if (state == PairState::CrcListOnly) {
        return Fail("The CRC list " + Utf8Of(crcPath) + " has no file list " +
                    PairedFileListName(options.crcName) +
                    " beside it, so its records name no archives. Build a new one with "
                    "'mosaico-cli build'.");
    }
    // An append to a list whose CRC list is gone starts it anew: nothing is listed then.
    if (state == PairState::Complete) folder.ReadArchiveList(options.crcName);
    std::vector<std::string> archives;
    int status = CollectArchives(
        options.args, *library,
        state == PairState::Complete ? folder.archiveList() : std::vector<std::string>{}, archives);
    // With no refusal, everything named was listed already or the folders were empty, and that
    // counts as success. Otherwise the refusals have been printed and their status is passed on.
    if (archives.empty()) {
        if (status == kExitOk) Say() << "Nothing to append to " << Utf8Of(crcPath) << '\n';
        return status;
    }
    // The records are loaded only once there is something to add, which spares the time when all
    // archives are skipped.
    if (state == PairState::Complete) {
        CliLoadObserver progress(bar);
        folder.LoadCrcList(options.crcName, progress);
    }
    // Must be read before Append changes the file. Going from 1000 to 1250 records is reported as
    // 250 new tiles, 1250 in all; for a list started anew this is 0 and all its tiles count as
    // new.
    const std::uintmax_t before = SizeOf(crcPath) / kCrcRecordSize;
    CliBuildObserver report(bar, archives);
    const auto started = std::chrono::steady_clock::now();
    folder.Append(options.crcName, archives, *library, report);
    bar.clear();
    Detail() << "append took " << MillisecondsSince(started) << " ms\n";
    const std::uintmax_t after = SizeOf(crcPath) / kCrcRecordSize;
    Say() << "Appended " << archives.size() << (archives.size() == 1 ? " archive" : " archives")
          << " to " << Utf8Of(crcPath) << ": " << after - before << " new tiles, " << after
          << " in all\n";
    return status;
}

// compress and extract differ only in the kind passed on; the checks, the naming of outputs and
// the loop over the inputs are shared.
int RunCompress(const Options& options) { return RunMapJobs(options, JobKind::Compress); }
int RunExtract(const Options& options) { return RunMapJobs(options, JobKind::Extract); }

}  // namespace mosaico::cli
