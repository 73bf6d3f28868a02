// The read-ahead of a map's tiles: every wanted tile's pieces read once, on the worker
// pool, from all their archives at once.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/unique_buffer.hpp"
#include "common/worker_pool.hpp"
#include "packing/tile_fetcher.hpp"

namespace mosaico {

// Reads in two parallel passes: first the opening piece of each file, which holds its header and
// perhaps some tiles, then the remaining pieces, each once. `tileDone` runs on whichever thread
// completes a tile, so calls can overlap; `meanwhile` runs only on the calling thread. A tile that
// cannot be read is not reported and is left to the fetches.
void ReadAheadTiles(const std::vector<std::string>& archiveList,
                    const std::vector<TileWanted>& wanted, TileFetchCache& cache,
                    ArchiveLibrary& library,
                    const std::function<void(std::size_t, const std::uint8_t*)>& tileDone,
                    const std::function<void()>& meanwhile) {
    // The entries are offsets into `aheadBytes`, so both go together, and before the early
    // returns, or a later fetch could find tiles of the previous map.
    cache.aheadTiles.clear();
    cache.aheadBytes.reset();
    // The budget cuts off the end of `wanted`; MapReadAhead sorts it by first chunk, so the tiles
    // needed latest are the ones left out.
    const std::size_t count = std::min(wanted.size(), cache.decodedBudget / kTileSize);
    if (!library.concurrentReads() || count == 0) return;
    WorkerPool& pool = WorkerPool::Shared();

    // The archives, each opened once.
    struct Archive {
        std::uint16_t index;
        // 0 until a task has opened it, after a failed open, and once the cache has taken it over.
        HpiHandle handle = 0;
    };
    std::vector<Archive> archives;
    std::unordered_map<std::uint16_t, std::size_t> archiveAt;
    // The files, each with its wanted tiles.
    struct File {
        // Position in `archives`, not the archive number of the CRC list.
        std::size_t archive;
        std::int32_t fileIndex;
        std::string name;
        GameFileKind kind = GameFileKind::None;
        TileFetchCache::Source source;
        bool known = false;  // its header was read
        std::vector<std::size_t> tiles;
    };
    std::vector<File> files;
    std::unordered_map<std::uint64_t, std::size_t> fileAt;
    // Tiles skipped below keep 0 here, which is no valid answer for them; their `pending` of -1
    // keeps it from being used.
    std::vector<std::size_t> fileOf(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TileWanted& w = wanted[i];
        if (w.archiveIndex >= archiveList.size()) continue;
        auto a = archiveAt.find(w.archiveIndex);
        if (a == archiveAt.end()) {
            // Only tiles of further archives are skipped; those of archives already taken in still
            // go on.
            if (archives.size() == kMaxReadAheadArchives) continue;  // left for the fetches
            a = archiveAt.emplace(w.archiveIndex, archives.size()).first;
            archives.push_back({w.archiveIndex});
        }
        // The size before the push is the position the new file gets, so map and vector agree.
        auto [f, newFile] = fileAt.emplace(SourceKey(w.archiveIndex, w.fileIndex), files.size());
        if (newFile) files.push_back({a->second, w.fileIndex, {}, {}, {}, false, {}});
        files[f->second].tiles.push_back(i);
        fileOf[i] = f->second;
    }
    if (files.empty()) return;
    struct CloseAll {
        ArchiveLibrary& library;
        std::vector<Archive>& archives;
        // Runs on early exits and exceptions too. A handle given to the cache has been set to 0
        // and is passed over.
        ~CloseAll() {
            for (Archive& a : archives)
                if (a.handle != 0) library.HPIClose(a.handle);
        }
    } closeAll{library, archives};
    // Each archive is opened by the first of its files' tasks below.
    std::vector<std::once_flag> opened(archives.size());

    // Each wanted tile: where it starts in its file, and how many of its pieces are still to
    // come; the tile is done when that reaches 0.
    std::vector<std::uint64_t> tileStart(count, 0);
    // Above 0 a tile still waits for pieces, at 0 it is complete, and at -1 it was never started.
    // A failed piece leaves its tiles above 0 for good.
    std::vector<std::atomic<std::int32_t>> pending(count);
    for (auto& p : pending) p.store(-1, std::memory_order_relaxed);  // -1: not to be read
    // Not cleared, so a slot may be read only once its tile's count is 0. Tile i owns the
    // kTileSize bytes at i * kTileSize.
    cache.aheadBytes = MakeUniqueForOverwrite<std::uint8_t[]>(count * kTileSize);
    std::uint8_t* const store = cache.aheadBytes.get();

    // Copies the part of tile i that piece `piece` (its bytes at `bytes`) holds.
    auto takePart = [&](std::size_t i, std::uint32_t piece, const std::uint8_t* bytes,
                        std::size_t length) {
        const std::uint64_t pieceStart = std::uint64_t{piece} * kFetchPieceSize;
        // The overlap of tile and piece in file positions. A tile that starts 300 bytes before a
        // piece's end takes 300 bytes from it and the other 724 from the next piece.
        const std::uint64_t from = std::max(tileStart[i], pieceStart);
        const std::uint64_t to = std::min(tileStart[i] + kTileSize, pieceStart + length);
        if (from >= to) return;
        std::memcpy(store + i * kTileSize + (from - tileStart[i]), bytes + (from - pieceStart),
                    static_cast<std::size_t>(to - from));
        // The old value 1 marks the thread that brought the last part, so `tileDone` runs once per
        // tile. The acquire-release order makes parts copied by other threads visible to it.
        if (pending[i].fetch_sub(1, std::memory_order_acq_rel) == 1)
            tileDone(i, store + i * kTileSize);
    };
    auto piecesOf = [&](std::size_t i) { return PiecesOfTile(tileStart[i]); };

    const std::thread::id caller = std::this_thread::get_id();
    auto onCaller = [&] {
        if (std::this_thread::get_id() == caller) meanwhile();
    };

    // The files' headers, each from the file's first piece, whose tiles are taken at once.
    meanwhile();
    pool.parallelFor(files.size(), [&](std::size_t f) {
        onCaller();
        File& file = files[f];
        Archive& archive = archives[file.archive];
        // Tasks for several files of one archive can run together; the first opens it and the
        // others wait here until the handle is set.
        std::call_once(opened[file.archive],
                       [&] { archive.handle = library.HPIOpen(archiveList[archive.index]); });
        const HpiHandle handle = archive.handle;
        std::int32_t type = 0;
        std::int32_t size = 0;
        // Any failure up to the header just returns: the file's tiles stay at -1 and the file
        // stays unknown.
        if (handle == 0 || file.fileIndex < 0 ||
            library.HPIGetFiles(handle, file.fileIndex, file.name, type, size) == 0 ||
            type != kEntryFile || size < 0) {
            return;
        }
        file.kind = KindOfName(file.name);
        const auto fileSize = static_cast<std::uint64_t>(size);
        if (file.kind == GameFileKind::None) return;
        std::vector<std::uint8_t> first(
            static_cast<std::size_t>(std::min(kFetchPieceSize, fileSize)));
        if (!library.HPIReadFileRange(handle, file.name, 0, first.size(), first.data())) return;
        const auto source = SourceFromHead(file.kind, fileSize, first.data(), first.size());
        if (!source) return;
        file.source = *source;
        file.known = true;
        for (std::size_t i : file.tiles) {
            if (!TileStart(file.source, wanted[i].tileIndex, tileStart[i])) continue;
            const auto [firstPiece, lastPiece] = piecesOf(i);
            // The count must be set before takePart lowers it. A tile across two pieces starts at
            // 2. Only this task touches the tile in this pass, so relaxed order is enough.
            pending[i].store(static_cast<std::int32_t>(lastPiece - firstPiece + 1),
                             std::memory_order_relaxed);
            if (firstPiece == 0) takePart(i, 0, first.data(), first.size());
        }
    });

    // The other pieces, each once, those of the earliest wanted tiles first.
    struct Piece {
        std::size_t first;  // the earliest wanted tile it holds
        std::size_t file;
        std::uint32_t piece;
        std::vector<std::size_t> tiles;
    };
    std::vector<Piece> pieces;
    {
        std::unordered_map<std::uint64_t, std::size_t> pieceAt;
        for (std::size_t i = 0; i < count; ++i) {
            // Leaves out tiles already completed by the first piece (0) and those not to be read
            // (-1).
            if (pending[i].load(std::memory_order_relaxed) <= 0) continue;
            const auto [firstPiece, lastPiece] = piecesOf(i);
            // Piece 0 was read with the header, so a tile across pieces 0 and 1 asks only for
            // piece 1 here.
            for (std::uint32_t piece = std::max<std::uint32_t>(firstPiece, 1); piece <= lastPiece;
                 ++piece) {
                // File position in the upper 32 bits, piece number in the lower, so tiles sharing
                // a piece share one read.
                const std::uint64_t key = (std::uint64_t{fileOf[i]} << 32) | piece;
                auto [at, added] = pieceAt.emplace(key, pieces.size());
                if (added) pieces.push_back({i, fileOf[i], piece, {}});
                pieces[at->second].tiles.push_back(i);
            }
        }
    }
    // `wanted` comes in the order in which chunks need the tiles, so this order lets the early
    // chunks of the map be completed first.
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.first < b.first; });
    meanwhile();
    pool.parallelFor(pieces.size(), [&](std::size_t p) {
        onCaller();
        const Piece& piece = pieces[p];
        const File& file = files[piece.file];
        const std::uint64_t start = std::uint64_t{piece.piece} * kFetchPieceSize;
        std::vector<std::uint8_t> bytes(
            static_cast<std::size_t>(std::min(kFetchPieceSize, file.source.size - start)));
        // The handle needs no check: a piece is listed only for a file whose header was read
        // through it in the first pass.
        if (!library.HPIReadFileRange(archives[file.archive].handle, file.name, start, bytes.size(),
                                      bytes.data())) {
            return;
        }
        for (std::size_t i : piece.tiles) takePart(i, piece.piece, bytes.data(), bytes.size());
    });

    // What was read stays for the fetches; the last file in fetch order becomes the open one.
    cache.aheadTiles.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Tiles with a missing piece hold unwritten bytes and must not be offered to the fetches.
        if (pending[i].load(std::memory_order_relaxed) != 0) continue;
        cache.aheadTiles.emplace(
            TileFetchCache::PieceKey{wanted[i].archiveIndex, wanted[i].fileIndex,
                                     static_cast<std::uint32_t>(wanted[i].tileIndex)},
            i * kTileSize);
    }
    const File* last = nullptr;
    for (const File& file : files) {
        if (!file.known) continue;
        cache.sources[SourceKey(archives[file.archive].index, file.fileIndex)] = file.source;
        // Compares archive first, then file, as the fetch pass sorts its slots: archive 2 file 7
        // comes after archive 1 file 40.
        if (last == nullptr || std::make_pair(archives[file.archive].index, file.fileIndex) >
                                   std::make_pair(archives[last->archive].index, last->fileIndex)) {
            last = &file;
        }
    }
    if (last != nullptr) {
        Archive& archive = archives[last->archive];
        // When the cache already has this archive open it keeps its own handle, and the one opened
        // here is closed by closeAll. Otherwise the old one is dropped before the new one moves
        // in.
        if (cache.openArchiveIndex != archive.index) {
            DropOpen(cache, library);
            cache.openArchive = archive.handle;
            archive.handle = 0;  // the cache's now
            cache.openArchiveIndex = archive.index;
        }
        // Set in both cases, and together, since the open file may differ even within the same
        // archive.
        cache.openFileIndex = last->fileIndex;
        cache.openFileName = last->name;
    }
}

}  // namespace mosaico
