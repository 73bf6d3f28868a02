// The scan pass of a build: listing, loading, fingerprinting and reporting, file by file.
#include "crclist/tile_scan.hpp"

#include <algorithm>
#include <stdexcept>

#include "tiles/crc64.hpp"
#include "tiles/crc_list.hpp"

namespace mosaico {

GameFileCount CountGameFiles(const std::vector<std::string>& archives, std::size_t first,
                             ArchiveLibrary& library) {
    GameFileCount count;
    for (std::size_t a = first; a < archives.size(); ++a) {
        HpiHandle archive = library.HPIOpen(archives[a]);
        ForEachFileEntry(
            library, archive, [&](const std::string& name, std::int32_t, std::int32_t size) {
                if (KindOfName(name) == GameFileKind::None) return;
                ++count.files;
                count.tileBound +=
                    std::max<std::int32_t>(size, 0) / static_cast<std::int32_t>(kTileSize);
            });
        library.HPIClose(archive);
    }
    return count;
}

namespace {

// How far the scan reads ahead of its reports, in files and in the files' sizes (one file
// always goes). A file read but not yet reported keeps only its fingerprints, so the window
// can reach well past a slow file: archives often list their large maps first and then
// many small sections, and a window of a few files per thread would fill up with those
// while a handful of threads finish the maps. Only the files being decoded hold their
// content, one per thread at most.
constexpr std::size_t kFilesPerThread = 16;
// Archives opened ahead of the one being reported, at most; each keeps its directory in memory.
constexpr std::size_t kArchivesPerThread = 3;
constexpr std::int64_t kBytesInFlight = 128 << 20;
// Below this many tiles a file is fingerprinted by its own task alone.
constexpr std::int64_t kTilesPerPiece = 256;

}  // namespace

TileScan::TileScan(const std::vector<std::string>& archives, std::int64_t tileBound,
                   const TileIndex* before, ArchiveLibrary& library, BuildObserver& observer,
                   unsigned threads)
    : archives_(archives),
      before_(before),
      library_(library),
      observer_(observer),
      seen_(tileBound),
      pool_(WorkerPool::Shared()) {
    threads_ = threads == 0 ? pool_.concurrency() : std::min(threads, pool_.concurrency());
    concurrent_ = library.concurrentReads() && threads_ > 1;
    // One file at a time is still read one file ahead of its report.
    windowFiles_ = concurrent_ ? kFilesPerThread * threads_ : 2;
    archivesOpen_ = kArchivesPerThread * threads_;
    windowBytes_ = kBytesInFlight;
}

TileScan::~TileScan() { Drain(); }

void TileScan::Drain() {
    for (auto& file : inFlight_) {
        if (!file->task) continue;
        try {
            file->task->wait();
        } catch (...) {
        }
    }
    inFlight_.clear();
    lastHandedOut_ = nullptr;
    for (auto& archive : open_) library_.HPIClose(archive.handle);
    open_.clear();
}

void TileScan::Run(std::size_t first, const Emit& emit, const std::function<void()>& fileDone) {
    emit_ = &emit;
    fileDone_ = &fileDone;
    first_ = first;
    nextArchive_ = first;
    try {
        while (true) {
            if (open_.empty() && !OpenNext()) break;
            ReportFront();
        }
    } catch (...) {
        Drain();
        throw;
    }
}

bool TileScan::OpenNext() {
    if (nextArchive_ >= archives_.size()) return false;
    OpenArchive archive;
    archive.index = nextArchive_++;
    archive.handle = library_.HPIOpen(archives_[archive.index]);
    ForEachFileEntry(library_, archive.handle,
                     [&](const std::string& name, std::int32_t position, std::int32_t size) {
                         archive.items.push_back({name, position, size, KindOfName(name)});
                     });
    open_.push_back(std::move(archive));
    return true;
}

void TileScan::Fill(std::size_t limit) {
    // Archives are opened ahead only as far as the window reaches.
    while (inFlight_.size() < limit && (inFlight_.empty() || bytesInFlight_ < windowBytes_)) {
        if (open_.empty() || open_.back().nextItem >= open_.back().items.size()) {
            // Reading one file at a time, the scan opens an archive only once it has
            // reported the one before.
            if (!concurrent_ || open_.size() > archivesOpen_ || !OpenNext()) return;
            continue;
        }
        OpenArchive& archive = open_.back();
        const Item& item = archive.items[archive.nextItem++];
        if (item.kind == GameFileKind::None) continue;
        auto file = std::make_unique<LoadedFile>();
        file->position = item.position;
        file->bytes = std::max<std::int32_t>(item.size, 0);
        bytesInFlight_ += file->bytes;
        LoadedFile* target = file.get();
        {
            std::lock_guard lock(chainMutex_);
            if (lastHandedOut_ == nullptr || lastHandedOut_->sorted) {
                target->previousSorted = true;
            } else {
                lastHandedOut_->next = target;
            }
            lastHandedOut_ = target;
        }
        const HpiHandle handle = archive.handle;
        const Item* source = &item;  // items of an open archive stay where they are
        if (concurrent_) {
            file->task =
                pool_.submit([this, handle, source, target] { Load(handle, *source, *target); });
        } else {
            Load(handle, item, *file);
        }
        inFlight_.push_back(std::move(file));
    }
}

void TileScan::Load(HpiHandle archive, const Item& item, LoadedFile& file) {
    Fingerprint(archive, item, file);
    bool sortNow = false;
    {
        std::lock_guard lock(chainMutex_);
        file.loaded = true;
        sortNow = file.previousSorted;
    }
    if (sortNow) SortFrom(&file);
}

void TileScan::SortFrom(LoadedFile* file) {
    while (file != nullptr) {
        std::exception_ptr error;
        try {
            if (!file->unreadable && file->span) SortOut(*file, seen_, before_);
        } catch (...) {
            error = std::current_exception();
        }
        LoadedFile* next = nullptr;
        {
            std::lock_guard lock(chainMutex_);
            file->sorted = true;
            file->sortError = error;
            // After a failure nothing further is sorted out: the scan ends at that file.
            if (!error && file->next != nullptr) {
                file->next->previousSorted = true;
                if (file->next->loaded) next = file->next;
            }
        }
        sortedChanged_.notify_all();
        file = next;
    }
}

void TileScan::WaitSorted(LoadedFile& file) {
    std::unique_lock lock(chainMutex_);
    sortedChanged_.wait(lock, [&] { return file.sorted; });
    if (file.sortError) std::rethrow_exception(file.sortError);
}

void TileScan::Fingerprint(HpiHandle archive, const Item& item, LoadedFile& file) const {
    EntryContent content = library_.HPIOpenFile(archive, item.name);
    if (!content) {
        file.unreadable = true;
        file.error = library_.lastError();
        return;
    }
    const std::size_t entrySize = content->size();
    file.span = LocateTiles(item.kind, content->data(), entrySize);
    if (file.span && file.span->count > kMaxTilesPerFile) {
        file.unreadable = true;
        file.error = "it claims " + std::to_string(file.span->count) + " tiles, more than the " +
                     std::to_string(kMaxTilesPerFile) + " a map can use";
        file.span.reset();
        library_.HPICloseFile(content);
        return;
    }
    if (file.span && file.span->count > 0 && file.span->offset <= entrySize) {
        file.usable = std::min<std::int64_t>(
            file.span->count,
            static_cast<std::int64_t>((entrySize - file.span->offset) / kTileSize));
    }
    file.crcs.resize(static_cast<std::size_t>(file.usable));
    const std::uint8_t* tiles = content->data() + (file.usable > 0 ? file.span->offset : 0);
    auto fingerprint = [&](std::size_t piece) {
        const std::int64_t begin = static_cast<std::int64_t>(piece) * kTilesPerPiece;
        const std::int64_t end = std::min(begin + kTilesPerPiece, file.usable);
        for (std::int64_t t = begin; t < end; ++t) {
            const std::uint8_t* tile = tiles + kTileSize * static_cast<std::uint64_t>(t);
            file.crcs[static_cast<std::size_t>(t)] = Crc64(tile, tile + kTileSize);
        }
    };
    const auto pieces =
        static_cast<std::size_t>((file.usable + kTilesPerPiece - 1) / kTilesPerPiece);
    if (concurrent_ && pieces > 1) {
        pool_.parallelFor(pieces, fingerprint, threads_);
    } else {
        for (std::size_t piece = 0; piece < pieces; ++piece) fingerprint(piece);
    }
    // Only the fingerprints stay; the content goes as soon as they are known.
    library_.HPICloseFile(content);
}

void TileScan::ReportFront() {
    OpenArchive& archive = open_.front();
    std::int64_t numberOfTiles = 0;
    std::int64_t uniqueTiles = 0;
    for (std::size_t i = 0; i < archive.items.size(); ++i) {
        const Item& item = archive.items[i];
        if (item.kind == GameFileKind::None) {
            observer_.entryOpened(item.name);
            continue;
        }
        // Files are handed out in order, so the first one under way is this one; with none
        // under way, this one has not been handed out yet.
        if (inFlight_.empty()) Fill(1);
        if (inFlight_.empty() || inFlight_.front()->position != item.position) {
            throw std::logic_error("tile scan: files reported out of order");
        }
        LoadedFile& file = *inFlight_.front();
        if (file.task) file.task->wait();
        WaitSorted(file);
        // Named once it has been read, while the next ones are read on.
        observer_.entryOpened(item.name);
        Fill(windowFiles_);
        if (file.unreadable) {
            observer_.entryUnreadable(archives_[archive.index], item.name, file.error);
        } else if (file.span) {
            numberOfTiles += file.span->count;
            std::size_t k = 0;
            for (std::int64_t t = 0; t < file.usable; ++t) {
                if (k < file.fresh.size() && file.fresh[k] == t) {
                    ++k;
                    (*emit_)(TileRef{file.crcs[static_cast<std::size_t>(t)], file.position,
                                     static_cast<std::int32_t>(t),
                                     static_cast<std::uint16_t>(archive.index)});
                    ++uniqueTiles;
                }
                observer_.processPendingEvents();
            }
        }
        bytesInFlight_ -= file.bytes;
        {
            std::lock_guard lock(chainMutex_);
            if (lastHandedOut_ == &file) lastHandedOut_ = nullptr;
        }
        inFlight_.pop_front();
        (*fileDone_)();
        observer_.setProgressPosition(++filesDone_);
    }
    observer_.archiveScanned(archive.index - first_, numberOfTiles, uniqueTiles);
    library_.HPIClose(archive.handle);
    open_.pop_front();
}

void TileScan::SortOut(LoadedFile& file, SeenTiles& seen, const TileIndex* before) {
    for (std::int64_t t = 0; t < file.usable; ++t) {
        if (t + 16 < file.usable) seen.prefetch(file.crcs[static_cast<std::size_t>(t + 16)]);
        const std::uint64_t crc = file.crcs[static_cast<std::size_t>(t)];
        if (!seen.contains(crc) && LookupTile(before, crc) == nullptr) {
            seen.insert(crc);
            file.fresh.push_back(static_cast<std::int32_t>(t));
        }
    }
}

}  // namespace mosaico
