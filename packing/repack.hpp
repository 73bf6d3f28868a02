// Rewriting one archive into another through staging files: compression and extraction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/progress.hpp"
#include "gamedata/archive_library.hpp"
#include "packing/tile_fetcher.hpp"
#include "tiles/workspace.hpp"

namespace mosaico {

// The steps of a compression or an extraction, in the order they come.
enum class RepackPhase {
    Starting,  // the job begins; nothing has been read yet
    Reading,   // the input is open and its entries are read and rewritten one by one
    Writing,   // every entry is staged; the output archive is being written
    Done,      // the job has ended well (after a missing-tiles report too)
};

// What a compression or an extraction tells its front end, and asks of it.
class RepackObserver : public Progress {
  public:
    virtual void phase(RepackPhase /*phase*/) {}
    // Tile `n` of the current map has been packed (compression: n from 1) or looked for
    // (extraction: n from 0, in fetch order).
    virtual void tileProcessed(std::int64_t /*n*/) {}
    // Compression: a tile was kept raw; `count` in this job so far.
    virtual void uniqueTilesSoFar(std::int32_t /*count*/) {}
    // Extraction: a tile could not be found; `count` in this job so far.
    virtual void missingTilesSoFar(std::int32_t /*count*/) {}
    // Whether tiles the index does not know stay raw; asked anew for every tile.
    virtual bool keepUniqueTiles() { return true; }
    // The input could not be opened as an archive (the library's reason); the job ends.
    virtual void notValidArchive(std::string_view /*reason*/) {}
    // Extraction ended with tiles missing. The incomplete archive is deleted when this
    // returns; it never takes the output path's place, so a file that was there before stays.
    virtual void tilesMissing(std::int32_t /*missingCount*/) {}
    // Extraction: the input holds no packed map (its maps are whole, and none of the tiles
    // read from them as fingerprints could be found); said instead of tilesMissing. Nothing
    // is written.
    virtual void noPackedMap() {}
    // Extraction with tiles missing, just before tilesMissing and only when there are any:
    // the base names of the archives the input's note names that the job's list lacks.
    virtual void archivesLacking(const std::vector<std::string>& /*names*/) {}
};

enum class JobKind { Compress, Extract };

// The method every archive a job writes is packed with.
inline constexpr Method kRepackMethod = Method::Zlib;

struct RepackOutcome {
    bool opened = false;           // false: the input was no readable archive
    std::int32_t uniqueCount = 0;  // compression: tiles stored raw
    // Compression with keepUniqueTiles() off: tiles replaced although no archive but the
    // input holds them; the receiver rebuilds the map only if their own archives do.
    std::int32_t unheldCount = 0;
    std::int32_t missingCount = 0;  // extraction: tiles that could not be found
    bool outputWritten = false;     // the output archive exists when the job returns
    // Compression: every map of the input is packed already; nothing was written.
    bool alreadyPacked = false;
    // Extraction: the input holds no packed map (see RepackObserver::noPackedMap).
    bool noPackedMap = false;
    // Compression: the archives the replaced tiles come from (NeedsOf), and whether the
    // library wrote them as the output's note (hpi/note.hpp). Extraction: the input's note.
    hpi::ArchiveNote note;
    // Extraction: the base names of the note's archives that the job's archive list lacks.
    std::vector<std::string> lacking;
};

// What the maps of an archive look like, taken together (see FormOfMap): all whole, all
// packed, some of each kind or of neither, or no map at all (also when it cannot be read).
enum class ArchiveMaps { None, Whole, Packed, Mixed };
ArchiveMaps FormOfArchiveMaps(ArchiveLibrary& library, const std::filesystem::path& path);

// Map entries of a job's input that were read before the job (by CrcsNeededBy) and are
// still open: the job takes them instead of reading and decoding them again.
struct ReadMaps {
    // How many bytes of maps are kept, at most; the others are read again by the job.
    static constexpr std::size_t kBudget = std::size_t{64} << 20;
    std::filesystem::path input;
    std::unordered_map<std::string, EntryContent> contents;  // by entry name
    std::size_t bytes = 0;
};

// Releases (HPICloseFile) the maps `maps` holds and empties it.
void ReleaseReadMaps(ReadMaps& maps, ArchiveLibrary& library);

// Runs one job from `input` to `output` (never the same file: the front ends refuse that).
// A compression does not count a tile as known from a record of the input archive itself. Staging
// files live in workspace.programDir and are removed on every way out. An extraction writes beside
// the output and renames into place only when no tile is missing. Throws Error (after cleanup, with
// any earlier output file intact, and without "Done") when an entry cannot be read or staged, or
// the output archive cannot be written. With `known` (maps read before), a map entry of `input`
// found there is taken from it; `known` is emptied and what the job did not take is released.
// A compression writes a note of the archives its fingerprints come from before the output's
// closing line; an extraction reads the input's note and writes none.
RepackOutcome RepackArchive(const std::filesystem::path& input, const std::filesystem::path& output,
                            JobKind kind, Workspace& workspace, TileFetchCache& cache,
                            ArchiveLibrary& library, RepackObserver& observer,
                            ReadMaps* known = nullptr);

// Removes what a killed job left beside `output`: an extraction's partial archive and the
// temporary files of the archive being written there (hidden names made from the output's).
// For a job that holds the data folder's lock and is about to write `output`.
void RemovePartialOutputs(const std::filesystem::path& output);

// The fingerprints a compression or an extraction of `input` may look up, sorted, each once
// (see CollectMapCrcs); empty when `input` cannot be opened or read, which the job itself
// then reports. With `keep`, what it held is released and the maps read stay open there
// (within its budget) for the job.
std::vector<std::uint64_t> CrcsNeededBy(const std::filesystem::path& input, JobKind kind,
                                        ArchiveLibrary& library, ReadMaps* keep = nullptr);

// Removes programDir's "*.tmp" entries (either case) whose name contains "~splittTMP".
void DeleteTempFiles(const std::filesystem::path& programDir);

// The sentence that tells the sender of `unheldCount` tiles replaced by their fingerprint
// although none of the sender's archives holds them ("Keep uniqe tiles" off).
std::string UnheldTilesSentence(std::int32_t unheldCount);

// The proposed output name of a job: when the input's file name ends with `inputExtension`
// (any letter case) after at least one other character, that extension is replaced by
// `outputExtension`; otherwise `outputExtension` is appended ("map.zip" -> "map.zip.msq",
// "p.msq" -> "p.msq.msq" for a compression), so the proposal is never the input's name.
// Folders are left as they are.
std::string ProposedOutputName(std::string_view input, std::string_view inputExtension,
                               std::string_view outputExtension);
// The same for a job of `kind`: ".ufo" -> ".msq" for a compression, ".msq" -> ".ufo" for an
// extraction.
std::string ProposedOutputName(std::string_view input, JobKind kind);

}  // namespace mosaico
