// The page's core: the data folder's jobs for the Web Worker, over the archives it mounts.
// Every call runs one job to its end and leaves a one-sentence message for the page.
#include <algorithm>
#include <cstdio>
#include <emscripten.h>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/platform.hpp"
#include "crclist/builder.hpp"
#include "datafolder/data_folder.hpp"
#include "gamedata/archive_library.hpp"
#include "hpi/code_page.hpp"
#include "packing/repack.hpp"
#include "tiles/crc_list.hpp"

// The worker's side: progress (label, position, maximum) and one line per archive scanned.
EM_JS(void, WebProgress, (const char* label, double position, double maximum), {
    if (Module.onProgress) Module.onProgress(UTF8ToString(label), position, maximum);
});
// Text crosses as a pointer into the module's memory; UTF8ToString copies it into a JavaScript
// string at once, so callers may pass the c_str() of a local string. Without an onLine handler the
// line is dropped.
EM_JS(void, WebLine, (const char* text), {
    if (Module.onLine) Module.onLine(UTF8ToString(text));
});

namespace mosaico::web {

namespace {

namespace fs = std::filesystem;

// Where the worker keeps the CRC list pair while a job runs (restored from the browser's
// storage before, saved back after a build).
constexpr const char* kDataFolder = "/data";

// Job results.
constexpr int kOk = 0;
// Also what Guarded returns after an exception, with the reason in gMessage.
constexpr int kFailed = 1;
// Only extraction returns this.
constexpr int kMissingTiles = 3;
// MapJob returns this before it loads the CRC list or starts on the map, so the page can ask for
// archives and run the same job again.
constexpr int kNeedsArchives = 4;

// Build and MapJob set this on each path that returns, and Guarded sets it for an exception it
// catches. mosaico_message hands out a pointer into it, so that pointer holds only until the next
// job assigns a new text.
std::string gMessage;

// The page's progress bar and label, sent at most every 100 ms.
class Reporter {
  public:
    // A new label goes out at once, whatever the time since the last message, and restarts the 100
    // ms wait. Callers that change labels often must therefore limit themselves.
    void label(std::string text) {
        label_ = std::move(text);
        send(true);
    }
    // Only stores the value; it reaches the page with the next send. Doubles match the parameters
    // of WebProgress and hold whole numbers exactly up to 2^53.
    void maximum(std::int64_t m) { maximum_ = static_cast<double>(m); }
    void position(std::int64_t p) { position_ = static_cast<double>(p); }
    void send(bool now = false) {
        const double time = emscripten_get_now();
        // After a message at 1000 ms, a call at 1060 returns here and one at 1100 goes through. A
        // skipped call loses nothing, since the fields keep the newest values for the next send.
        if (!now && time - last_ < 100) return;
        last_ = time;
        WebProgress(label_.c_str(), position_, maximum_);
    }

  private:
    std::string label_;
    double maximum_ = 0;
    double position_ = 0;
    // Far enough in the past that the first send is never held back.
    double last_ = -1e9;
};

// The last part of a path, as text.
std::string FileName(const std::string& path) {
    return platform::PathToUtf8(fs::path(path).filename());
}

// Turns the events of a build or an append into labels and lines. It keeps references only, so the
// reporter and the archive list must outlive it, and the list must be the same one given to the
// folder, because archiveScanned looks names up by index.
class BuildReport : public BuildObserver {
  public:
    BuildReport(Reporter& reporter, const std::vector<std::string>& archives)
        : reporter_(reporter), archives_(archives) {}
    void phase(BuildPhase phase) override {
        switch (phase) {
            case BuildPhase::Starting:
                reporter_.label("Building FileList");
                break;
            case BuildPhase::CountingFiles:
                // Kept as well as shown, because entryOpened puts it in front of each entry name.
                phase_ = "Counting files";
                reporter_.label(phase_);
                break;
            case BuildPhase::SearchingForTiles:
                phase_ = "Searching for tiles";
                reporter_.label(phase_);
                break;
        }
    }
    void entryOpened(std::string_view name) override {
        // Shows entries 0, 16, 32 and so on. The counter does the limiting here because label()
        // skips the 100 ms check. Entry names are converted from Windows-1252 since the page
        // decodes UTF-8.
        if (due_++ % 16 == 0) reporter_.label(phase_ + " " + hpi::Windows1252ToUtf8(name));
    }
    void archiveScanned(std::size_t index, std::int64_t tiles, std::int64_t newTiles) override {
        // An index beyond the list gives an empty name instead of a read out of bounds.
        const std::string name = index < archives_.size() ? FileName(archives_[index]) : "";
        const std::string line = name + "     |     Number of tiles: " + std::to_string(tiles) +
                                 "     |     Uniqe: " + std::to_string(newTiles);
        WebLine(line.c_str());
    }
    void entryUnreadable(std::string_view archive, std::string_view entry,
                         std::string_view reason) override {
        const std::string line = "Cannot read " + hpi::Windows1252ToUtf8(entry) + " in " +
                                 FileName(std::string(archive)) + " (" + std::string(reason) +
                                 "); its tiles are left out.";
        WebLine(line.c_str());
    }
    void setProgressMaximum(std::int64_t m) override { reporter_.maximum(m); }
    void setProgressPosition(std::int64_t p) override { reporter_.position(p); }
    // The unforced send, so frequent calls still give at most one message per 100 ms.
    void processPendingEvents() override { reporter_.send(); }

  private:
    Reporter& reporter_;
    const std::vector<std::string>& archives_;
    std::string phase_;
    unsigned due_ = 0;
};

class LoadReport : public LoadObserver {
  public:
    explicit LoadReport(Reporter& reporter) : reporter_(reporter) {}
    void phase(LoadPhase phase) override {
        if (phase == LoadPhase::Loading) reporter_.label("Building hashtable please wait.");
    }
    void setProgressMaximum(std::int64_t m) override { reporter_.maximum(m); }
    void setProgressPosition(std::int64_t p) override { reporter_.position(p); }
    void processPendingEvents() override { reporter_.send(); }

  private:
    Reporter& reporter_;
};

// Shows a map job's progress and also carries results back: MapJob reads notValidReason and
// missing from it once the job has ended.
class RepackReport : public RepackObserver {
  public:
    RepackReport(Reporter& reporter, bool extract, bool keepUnique)
        : reporter_(reporter), extract_(extract), keepUnique_(keepUnique) {}
    void phase(RepackPhase phase) override {
        switch (phase) {
            case RepackPhase::Starting:
                break;
            case RepackPhase::Reading:
                if (extract_) reporter_.label("Reading data");
                break;
            case RepackPhase::Writing:
                reporter_.label("Compressing file");
                break;
            case RepackPhase::Done:
                reporter_.label("Done");
                break;
        }
    }
    void tileProcessed(std::int64_t n) override { tile_ = n; }
    // Both counts share count_, and extract_ picks the wording when it is shown.
    void uniqueTilesSoFar(std::int32_t count) override { count_ = count; }
    void missingTilesSoFar(std::int32_t count) override { count_ = count; }
    bool keepUniqueTiles() override { return keepUnique_; }
    // Copies the text into a string, because MapJob reads it long after this call has returned.
    void notValidArchive(std::string_view reason) override { notValidReason = reason; }
    void tilesMissing(std::int32_t count) override { missing = count; }
    void setProgressMaximum(std::int64_t m) override { reporter_.maximum(m); }
    void setProgressPosition(std::int64_t p) override { reporter_.position(p); }
    void processPendingEvents() override {
        // Needs its own clock, since label() always sends. Until the first tile is reported tile_
        // is -1 and nothing goes out from here; positions stored meanwhile travel with the next
        // label.
        if (tile_ >= 0 && emscripten_get_now() - last_ >= 100) {
            last_ = emscripten_get_now();
            reporter_.label("Tile " + std::to_string(tile_) + "  " +
                            (extract_ ? "Tiles missing: " : "Uniqe tiles: ") +
                            std::to_string(count_));
        }
    }

    std::string notValidReason;
    std::int32_t missing = 0;

  private:
    Reporter& reporter_;
    bool extract_;
    bool keepUnique_;
    std::int64_t tile_ = -1;
    std::int32_t count_ = 0;
    double last_ = -1e9;
};

// Joins names as a sentence does: for three paths, i = 1 adds ", " and i = 2, the last, adds " and
// ", giving "a, b and c". One path gives just its name, none an empty string.
std::string NameList(const std::vector<std::string>& paths) {
    std::string names;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) names += i + 1 == paths.size() ? " and " : ", ";
        names += FileName(paths[i]);
    }
    return names;
}

// Splits on newlines and drops empty lines, so "a\n\nb" gives a and b. The last line needs no
// newline at its end.
std::vector<std::string> Lines(const char* text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Zero stands for a size that cannot be read; the error_code overload reports failure without
// throwing.
std::uintmax_t SizeOf(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// The window's line after a compression.
std::string PackedText(std::uintmax_t mapSize, std::uintmax_t packedSize, std::int64_t kept) {
    // Converted to double before subtracting, because the unsigned difference would wrap when the
    // result is larger than the map. From 1000 bytes to 250 gives 75.0% saved; from 1000 to 1100
    // gives -10, worded as "10.0% more". An empty map counts as 0 to avoid dividing by zero.
    const double saved =
        mapSize == 0 ? 0.0
                     : 100.0 * (static_cast<double>(mapSize) - static_cast<double>(packedSize)) /
                           static_cast<double>(mapSize);
    char share[32];
    std::snprintf(share, sizeof share, "%.1f%%", saved < 0 ? -saved : saved);
    const std::string sizes = saved >= 0
                                  ? "Packed: " + std::to_string(packedSize) + " of " +
                                        std::to_string(mapSize) + " bytes, " + share + " saved"
                                  : "Packed: " + std::to_string(packedSize) + " bytes, " + share +
                                        " more than the map's " + std::to_string(mapSize);
    return sizes + "; " + std::to_string(kept) + " tiles stayed in the map.";
}

// Runs a job; an exception becomes the message.
template <class Job>
int Guarded(Job job) {
    // bad_alloc derives from std::exception, so its handler must come first or its advice would
    // never be shown.
    try {
        return job();
    } catch (const std::bad_alloc&) {
        gMessage = "Out of memory: close other tabs or use fewer archives, then try again.";
    } catch (const std::exception& error) {
        gMessage = error.what();
    }
    return kFailed;
}

// Extends the present list when it can, and otherwise builds a new one from all chosen archives.
// The full build also serves an extend request when the pair is not complete, when it names an
// archive not chosen, or when one of its archives is missing.
int Build(const std::vector<std::string>& chosen, bool extend) {
    if (chosen.empty()) {
        gMessage = "Choose the game's folder or its archives first.";
        return kFailed;
    }
    auto library = CreateHpiArchiveLibrary();
    DataFolder folder{fs::path(kDataFolder)};
    DataFolder::Hold hold(folder);
    Reporter reporter;
    const fs::path crcPath = folder.dir() / kDefaultCrcList;
    if (extend && folder.StateOf(kDefaultCrcList) == PairState::Complete) {
        folder.ReadArchiveList(kDefaultCrcList);
        const std::vector<std::string>& listed = folder.archiveList();
        // Paths are compared as exact text. With a and b listed and a and c chosen, b is not among
        // the chosen, so the list is built anew.
        const bool keeps = std::all_of(listed.begin(), listed.end(), [&](const std::string& a) {
            return std::find(chosen.begin(), chosen.end(), a) != chosen.end();
        });
        if (keeps && folder.MissingArchives().empty()) {
            std::vector<std::string> added;
            for (const auto& a : chosen) {
                // Keeps the order in which the archives were chosen.
                if (std::find(listed.begin(), listed.end(), a) == listed.end()) added.push_back(a);
            }
            if (added.empty()) {
                gMessage = "The CRC list already holds every archive chosen.";
                return kOk;
            }
            LoadReport load(reporter);
            folder.LoadCrcList(kDefaultCrcList, load);
            // Must be read before Append changes the file. Tiles are counted as file size divided
            // by record size: 500 records before and 620 after are reported as 120 new tiles, 620
            // in all.
            const std::uintmax_t before = SizeOf(crcPath) / kCrcRecordSize;
            BuildReport report(reporter, added);
            folder.Append(kDefaultCrcList, added, *library, report);
            const std::uintmax_t after = SizeOf(crcPath) / kCrcRecordSize;
            gMessage = "Added " + NameList(added) +
                       " to the CRC list: " + std::to_string(after - before) + " new tiles, " +
                       std::to_string(after) + " in all.";
            return kOk;
        }
    }
    BuildReport report(reporter, chosen);
    folder.Build(chosen, *library, report);
    gMessage = "Built the CRC list: " + std::to_string(SizeOf(crcPath) / kCrcRecordSize) +
               " distinct tiles from " + std::to_string(chosen.size()) +
               (chosen.size() == 1 ? " archive." : " archives.");
    return kOk;
}

// Runs one compression or extraction, using the CRC list if a complete pair exists. Without one
// the job still runs, and note tells the user what that meant for the result.
int MapJob(bool compress, const fs::path& input, const fs::path& output, bool keepUnique) {
    const JobKind kind = compress ? JobKind::Compress : JobKind::Extract;
    auto library = CreateHpiArchiveLibrary();
    DataFolder folder{fs::path(kDataFolder)};
    DataFolder::Hold hold(folder);
    Reporter reporter;
    std::string note;
    if (folder.StateOf(kDefaultCrcList) == PairState::Complete) {
        folder.ReadArchiveList(kDefaultCrcList);
        // MissingArchives is asked after ReadArchiveList and before the load, so a job lacking
        // archives stops early and names them.
        if (const auto gone = folder.MissingArchives(); !gone.empty()) {
            gMessage = "Choose the game's folder or archives again: the CRC list needs " +
                       NameList(gone) + ".";
            return kNeedsArchives;
        }
        LoadReport load(reporter);
        folder.LoadCrcListFor(kDefaultCrcList, input, kind, *library, load);
    } else {
        note = compress ? " No CRC list yet, so every tile was kept."
                        : " No CRC list yet, so only the tiles stored in the map were used.";
    }
    RepackReport report(reporter, !compress, keepUnique);
    RepackOutcome outcome;
    // The fetch cache is released on both ways out; a failure is then thrown on for Guarded to
    // turn into a message.
    try {
        outcome = compress ? folder.Compress(input, output, *library, report)
                           : folder.Extract(input, output, *library, report);
    } catch (...) {
        folder.ReleaseFetchCache(*library);
        throw;
    }
    folder.ReleaseFetchCache(*library);
    // Tested before the missing tiles and sizes, which mean something only for a map that was
    // opened.
    if (!outcome.opened) {
        gMessage = "Not a valid HAPI file: " + FileName(platform::PathToUtf8(input)) + " (" +
                   report.notValidReason + ").";
        return kFailed;
    }
    if (!compress && report.missing > 0) {
        gMessage = "Couldn't find all tiles: you are missing " + std::to_string(report.missing) +
                   " tiles, so no map was written. Add the archives that hold them to the CRC "
                   "list and extract again.";
        return kMissingTiles;
    }
    if (compress) {
        gMessage = PackedText(SizeOf(input), SizeOf(output), outcome.uniqueCount) + note;
    } else {
        gMessage =
            "Rebuilt: " + std::to_string(SizeOf(output)) + " bytes, every tile found." + note;
    }
    return kOk;
}

}  // namespace

}  // namespace mosaico::web

extern "C" {

// Builds the CRC list from the archives (one path a line, in order), or with `extend` adds
// those it does not name yet when it names only archives among them.
EMSCRIPTEN_KEEPALIVE int mosaico_build(const char* archives, int extend) {
    using namespace mosaico::web;
    // The text is split inside the lambda, so running out of memory there is reported too.
    // Capturing by reference is fine because the job ends before this call returns.
    return Guarded([&] { return Build(Lines(archives), extend != 0); });
}

// Compresses (`compress` 1) or extracts the map at `input` into `output`.
EMSCRIPTEN_KEEPALIVE int mosaico_map(int compress, const char* input, const char* output,
                                     int keepUnique) {
    using namespace mosaico::web;
    return Guarded([&] { return MapJob(compress != 0, input, output, keepUnique != 0); });
}

// The proposed name of a job's output for the map named `input`.
EMSCRIPTEN_KEEPALIVE const char* mosaico_proposed_name(const char* input, int compress) {
    // Static so the returned pointer outlives the call; the next call overwrites the text, so the
    // page must copy it first.
    static std::string name;
    name = mosaico::ProposedOutputName(
        input, compress != 0 ? mosaico::JobKind::Compress : mosaico::JobKind::Extract);
    return name.c_str();
}

// The bytes of one record of a CRC list.
EMSCRIPTEN_KEEPALIVE int mosaico_crc_record_size() {
    // Lets the page turn a list's file size into a tile count, as Build does.
    return static_cast<int>(mosaico::kCrcRecordSize);
}

// The last job's message.
EMSCRIPTEN_KEEPALIVE const char* mosaico_message() { return mosaico::web::gMessage.c_str(); }

}  // extern "C"
