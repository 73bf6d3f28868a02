// The builder's scan: every new tile of a run of archives, in file order, fingerprinted on
// worker threads while the next file is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crclist/builder.hpp"
#include "crclist/crc_workers.hpp"
#include "crclist/seen_tiles.hpp"
#include "gamedata/archive_library.hpp"
#include "gamedata/map_headers.hpp"
#include "tiles/tile_index.hpp"

namespace mosaico {

// What the counting pass finds: the map and section files of the archives to scan, by name
// only, and how many tiles their sizes could hold at most.
struct GameFileCount {
    std::int64_t files = 0;
    std::int64_t tileBound = 0;
};

// Counts the map and section files of archives first.. of `archives`.
GameFileCount CountGameFiles(const std::vector<std::string>& archives, std::size_t first,
                             ArchiveLibrary& library);

// The scan pass over archives first.. of a list: every tile that neither `before` nor an
// earlier tile of the scan holds goes to `emit`, first occurrence first. Three files are
// under way at once: the next is read while the workers fingerprint the current one and, on
// one of them, sort out which tiles of the one before are new. The observer hears, from the
// calling thread, of each file entry's name when the scan reaches it (for a map or section
// file, when its tiles start being fingerprinted), and of a file's tiles after they have
// been sorted out, in file order.
class TileScan {
  public:
    using Emit = std::function<void(const TileRef&)>;

    // `tileBound` sizes the set of met fingerprints (CountGameFiles' bound).
    TileScan(const std::vector<std::string>& archives, std::int64_t tileBound,
             const TileIndex* before, ArchiveLibrary& library, BuildObserver& observer);

    // Scans archives first.. ; `fileDone` runs after each file entry has been reported.
    void Run(std::size_t first, const Emit& emit, const std::function<void()>& fileDone);

  private:
    // A file entry of the archive being scanned.
    struct Item {
        std::string name;
        std::int32_t position;
        GameFileKind kind;
    };
    // A map or section file of the scan, read and with its fingerprints under way.
    struct LoadedFile {
        std::int32_t position = 0;  // its enumeration position
        EntryContent content;
        std::string error;  // why the library could not hand it out
        std::optional<TileSpan> span;
        std::int64_t usable = 0;  // tiles that lie wholly inside the entry
        std::vector<std::uint64_t> crcs;
        std::vector<std::int32_t> fresh;  // the tiles met here first, ascending
        bool unreadable = false;          // the library could not hand it out
    };

    // The steps of one archive, in order.
    void ScanArchive(std::size_t a);
    // Lists the archive's file entries, and the map and section files among them.
    void ListEntries(HpiHandle archive);
    // Reads game file g and finds its tiles.
    void Load(HpiHandle archive, std::size_t g);
    // Starts the fingerprints of game file g (if there is one), naming it and the entries
    // before it, and the sorting out of g - 1.
    void StartFingerprints(std::size_t g);
    // The observer's entryOpened for the items not yet named before `itemEnd`.
    void NameUpTo(std::size_t itemEnd);
    // The observer's events but the names, and the new tiles, for the items before `itemEnd`;
    // game file g is the last among them.
    void ReportUpTo(std::size_t itemEnd, std::size_t g);

    LoadedFile& Slot(std::size_t g) { return ring_[g % ring_.size()]; }
    // Which tiles of `file` are new, adding them to `seen`; for one file at a time, in order.
    static void SortOut(LoadedFile& file, SeenTiles& seen, const TileIndex* before);

    const std::vector<std::string>& archives_;
    const TileIndex* before_;
    ArchiveLibrary& library_;
    BuildObserver& observer_;
    const Emit* emit_ = nullptr;
    const std::function<void()>* fileDone_ = nullptr;

    // The ring and the set outlive the workers that write into them.
    std::array<LoadedFile, 3> ring_;
    SeenTiles seen_;
    CrcWorkers workers_;

    std::int64_t filesDone_ = 0;
    std::vector<Item> items_;
    std::vector<std::size_t> games_;  // positions in items_ of the map and section files
    // The archive being scanned: its index, counts and how far its items have been reported.
    std::size_t first_ = 0;
    std::size_t archive_ = 0;
    std::int64_t numberOfTiles_ = 0;
    std::int64_t uniqueTiles_ = 0;
    std::size_t reported_ = 0;
    std::size_t named_ = 0;
};

}  // namespace mosaico
