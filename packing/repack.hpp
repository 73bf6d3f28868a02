// Rewriting one archive into another through staging files: compression and extraction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/progress.hpp"
#include "gamedata/archive_library.hpp"
#include "packing/tile_fetcher.hpp"
#include "tiles/workspace.hpp"

namespace mosaico {

// What a packing job shows on the main window and asks of it.
class JobObserver : public Progress {
  public:
    // Edit2: "Reading data", "Tile " + n. Shown at once.
    virtual void setStep(std::string_view /*text*/) {}
    // Edit3: counts and phases ("12 uniqe tiles", "Tiles missing: 3", "Compressing file", "Done").
    virtual void setResult(std::string_view /*text*/) {}
    // The "Keep uniqe tiles" option, read anew for every tile.
    virtual bool keepUniqueTiles() { return true; }
    // The input could not be opened: the "Not a valid HAPI file" box.
    virtual void notValidArchive(std::string_view /*reason*/) {}
    // Extraction left tiles missing: the "Couldn't find all tiles" box. The incomplete
    // archive is deleted when this returns; it never takes the output path's place, so a
    // file that was there before stays.
    virtual void reportMissingTiles(std::int32_t /*missingCount*/) {}
};

enum class JobKind { Compress, Extract };

struct RepackOutcome {
    bool opened = false;            // false: the input was no readable archive
    std::int32_t uniqueCount = 0;   // compression: tiles stored raw
    std::int32_t missingCount = 0;  // extraction: tiles that could not be found
    bool outputWritten = false;     // the output archive exists when the job returns
};

// Runs one job from `input` to `output` (which may be the same path). Staging files live in
// workspace.programDir and are removed on every way out. An extraction writes beside the
// output and renames into place only when no tile is missing. Throws Error (after cleanup,
// with any earlier output file intact, and without "Done") when an entry cannot be read or
// staged, or the output archive cannot be written.
RepackOutcome RepackArchive(const std::filesystem::path& input, const std::filesystem::path& output,
                            JobKind kind, Workspace& workspace, TileFetchCache& cache,
                            ArchiveLibrary& library, JobObserver& observer);

// Removes programDir's "*.tmp" entries (either case) whose name contains "~splittTMP".
void DeleteTempFiles(const std::filesystem::path& programDir);

// The save dialog's proposal: when the lower-case input contains `inputExtension` (".ufo")
// anywhere, its last four characters are dropped; then `outputExtension` is appended.
std::string ProposedOutputName(std::string_view input, std::string_view inputExtension,
                               std::string_view outputExtension);

}  // namespace mosaico
