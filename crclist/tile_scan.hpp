// The builder's scan: every new tile of a run of archives, in file order, with the files read,
// inflated and fingerprinted on the worker pool ahead of the reports.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/worker_pool.hpp"
#include "crclist/builder.hpp"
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
// earlier tile of the scan holds goes to `emit`, first occurrence first. Map and section
// files are read, inflated and fingerprinted on the program's worker pool, several at once
// and across archive boundaries, a bounded number of files and bytes ahead. Which tiles are
// new is sorted out one file at a time in file order, on whichever thread finishes the file
// or its predecessor; the tiles are emitted and the observer hears of every entry in file
// order on the calling thread, so the records are the same whatever the number of threads. The
// files of one archive are read from several threads only when the library allows it
// (ArchiveLibrary::concurrentReads); otherwise each is read on the calling thread, one file
// ahead of its report. The observer hears of each entry in enumeration order: a map or
// section file is named once it has been read, just before its tiles are reported.
class TileScan {
  public:
    using Emit = std::function<void(const TileRef&)>;

    // `tileBound` sizes the set of met fingerprints (CountGameFiles' bound). `threads`
    // limits the threads that read and fingerprint at once; 0: the whole pool.
    TileScan(const std::vector<std::string>& archives, std::int64_t tileBound,
             const TileIndex* before, ArchiveLibrary& library, BuildObserver& observer,
             unsigned threads = 0);
    ~TileScan();
    TileScan(const TileScan&) = delete;
    TileScan& operator=(const TileScan&) = delete;

    // Scans archives first.. ; `fileDone` runs after each file entry has been reported.
    void Run(std::size_t first, const Emit& emit, const std::function<void()>& fileDone);

  private:
    // A file entry of an archive being scanned.
    struct Item {
        std::string name;
        std::int32_t position;
        std::int32_t size;
        GameFileKind kind;
    };
    // An archive open for the scan: listed, its game files being handed to the pool.
    struct OpenArchive {
        std::size_t index = 0;
        HpiHandle handle = 0;
        std::vector<Item> items;
        std::size_t nextItem = 0;  // the first item not yet handed out
    };
    // A map or section file of the scan: read and fingerprinted by a pool task, which keeps
    // only the fingerprints, then sorted out. The fields below `task` are guarded by
    // chainMutex_.
    struct LoadedFile {
        std::int32_t position = 0;  // its enumeration position
        std::int64_t bytes = 0;     // the entry's size, for the budget of bytes in flight
        std::string error;          // why the library could not hand it out
        bool unreadable = false;
        std::optional<TileSpan> span;
        std::int64_t usable = 0;  // tiles that lie wholly inside the entry
        std::vector<std::uint64_t> crcs;
        std::vector<std::int32_t> fresh;  // the tiles met here first, ascending
        std::shared_ptr<WorkerPool::Task> task;
        bool loaded = false;
        bool previousSorted = false;  // every earlier file of the scan has been sorted out
        bool sorted = false;
        std::exception_ptr sortError;
        LoadedFile* next = nullptr;  // the next file handed out, once there is one
    };

    // Hands game files to the pool until `limit` files or the budget of bytes are under way.
    void Fill(std::size_t limit);
    // Opens and lists the next archive to scan; false when there is none left.
    bool OpenNext();
    // Reads and fingerprints one file (on a pool thread, or the caller's), then sorts it out
    // when every earlier file has been.
    void Load(HpiHandle archive, const Item& item, LoadedFile& file);
    void Fingerprint(HpiHandle archive, const Item& item, LoadedFile& file) const;
    // Sorts out `file`, then every following file already loaded, in order.
    void SortFrom(LoadedFile* file);
    // Waits until `file` has been sorted out; rethrows what its sorting threw.
    void WaitSorted(LoadedFile& file);
    // Reports the front archive, entry by entry, waiting for each game file's task.
    void ReportFront();
    // Which tiles of `file` are new, adding them to `seen`; for one file at a time, in order.
    static void SortOut(LoadedFile& file, SeenTiles& seen, const TileIndex* before);
    // Waits for every task still under way, so that none outlives what it writes into.
    void Drain();

    const std::vector<std::string>& archives_;
    const TileIndex* before_;
    ArchiveLibrary& library_;
    BuildObserver& observer_;
    const Emit* emit_ = nullptr;
    const std::function<void()>* fileDone_ = nullptr;
    SeenTiles seen_;
    WorkerPool& pool_;
    bool concurrent_ = false;
    unsigned threads_ = 1;
    std::size_t windowFiles_ = 1;
    std::size_t archivesOpen_ = 1;
    std::int64_t windowBytes_ = 0;

    std::size_t first_ = 0;
    std::size_t nextArchive_ = 0;
    std::deque<OpenArchive> open_;
    std::deque<std::unique_ptr<LoadedFile>> inFlight_;  // in file order
    std::mutex chainMutex_;
    std::condition_variable sortedChanged_;
    LoadedFile* lastHandedOut_ = nullptr;  // guarded by chainMutex_
    std::int64_t bytesInFlight_ = 0;
    std::int64_t filesDone_ = 0;
};

}  // namespace mosaico
