// The tile fetcher: copies tiles out of the user's archives, one archive and file kept open,
// reading only the pieces of a file that hold the wanted tiles and keeping them for the job.
#include "packing/tile_fetcher.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/unique_buffer.hpp"
#include "common/worker_pool.hpp"
#include "tiles/crc64.hpp"

namespace mosaico {

namespace {

std::uint64_t SourceKey(std::uint16_t archive, std::int32_t file) {
    return (std::uint64_t{archive} << 32) | static_cast<std::uint32_t>(file);
}

// Forgets the open archive and file; the archive is closed when one is open.
void DropOpen(TileFetchCache& cache, ArchiveLibrary& library) {
    if (cache.openArchiveIndex != -1) library.HPIClose(cache.openArchive);
    cache.openArchiveIndex = -1;
    cache.openArchive = 0;
    cache.openFileIndex = -1;
    cache.openFileName.clear();
    cache.entryKind = 0;
}

// The decoded piece `key`, when the job holds it; it becomes the most recently used.
TileFetchCache::Piece FindPiece(TileFetchCache& cache, const TileFetchCache::PieceKey& key) {
    auto it = cache.pieces.find(key);
    if (it == cache.pieces.end()) return nullptr;
    cache.pieceOrder.splice(cache.pieceOrder.begin(), cache.pieceOrder, it->second.place);
    return it->second.bytes;
}

void KeepPiece(TileFetchCache& cache, const TileFetchCache::PieceKey& key,
               TileFetchCache::Piece bytes) {
    cache.pieceOrder.push_front(key);
    cache.decodedBytes += bytes->size();
    cache.pieces.emplace(key, TileFetchCache::Held{std::move(bytes), cache.pieceOrder.begin()});
    // The newest piece always stays, so a budget below one piece still works.
    while (cache.decodedBytes > cache.decodedBudget && cache.pieceOrder.size() > 1) {
        auto oldest = cache.pieces.find(cache.pieceOrder.back());
        cache.decodedBytes -= oldest->second.bytes->size();
        cache.pieces.erase(oldest);
        cache.pieceOrder.pop_back();
    }
}

// Piece `piece` of the open file, from the job's pieces or read through the library;
// nullptr when it cannot be read.
TileFetchCache::Piece OpenFilePiece(TileFetchCache& cache, ArchiveLibrary& library,
                                    std::uint64_t fileSize, std::uint32_t piece) {
    const TileFetchCache::PieceKey key{static_cast<std::uint16_t>(cache.openArchiveIndex),
                                       cache.openFileIndex, piece};
    if (auto held = FindPiece(cache, key)) return held;
    const std::uint64_t start = std::uint64_t{piece} * kFetchPieceSize;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(
        static_cast<std::size_t>(std::min(kFetchPieceSize, fileSize - start)));
    if (!library.HPIReadFileRange(cache.openArchive, cache.openFileName, start, bytes->size(),
                                  bytes->data())) {
        return nullptr;
    }
    KeepPiece(cache, key, bytes);
    return bytes;
}

// Copies [start, start + length) of a source file from the job's pieces into out. With
// `library` null only pieces already held are used; returns false when one is missing (or,
// with a library, cannot be read).
bool CopyFromPieces(TileFetchCache& cache, ArchiveLibrary* library, std::uint16_t archive,
                    std::int32_t file, std::uint64_t fileSize, std::uint64_t start,
                    std::size_t length, std::uint8_t* out) {
    const std::uint64_t end = start + length;
    for (std::uint64_t at = start; at < end;) {
        const auto piece = static_cast<std::uint32_t>(at / kFetchPieceSize);
        const std::uint64_t pieceStart = std::uint64_t{piece} * kFetchPieceSize;
        TileFetchCache::Piece bytes = library != nullptr
                                          ? OpenFilePiece(cache, *library, fileSize, piece)
                                          : FindPiece(cache, {archive, file, piece});
        if (!bytes) return false;
        const std::uint64_t take = std::min(end, pieceStart + bytes->size()) - at;
        if (take == 0) return false;
        std::memcpy(out + (at - start), bytes->data() + (at - pieceStart),
                    static_cast<std::size_t>(take));
        at += take;
    }
    return true;
}

// Where tile tileIndex of `source` starts, or false when the file holds no such tile.
bool TileStart(const TileFetchCache::Source& source, std::int32_t tileIndex, std::uint64_t& start) {
    if (tileIndex < 0 || tileIndex >= source.tileCount) return false;
    start = source.tileOffset + kTileSize * static_cast<std::uint64_t>(tileIndex);
    return start <= source.size && source.size - start >= kTileSize;
}

// Makes the archive and the file the open ones, as ReadArchiveTile does, and learns where
// the file's tiles lie; false (the cache then holds nothing open) when it cannot.
bool OpenSource(const std::string& archivePath, std::uint16_t archiveIndex, std::int32_t fileIndex,
                TileFetchCache& cache, ArchiveLibrary& library) {
    const std::int32_t wantedArchive = archiveIndex;
    bool archiveChanged = false;
    if (wantedArchive != cache.openArchiveIndex) {
        DropOpen(cache, library);
        cache.openArchive = library.HPIOpen(archivePath);
        if (cache.openArchive == 0) return false;
        archiveChanged = true;
    }
    // An open file whose layout the job no longer holds (its pieces were released) is
    // listed and read again like another file.
    if (archiveChanged || fileIndex != cache.openFileIndex ||
        cache.sources.count(SourceKey(archiveIndex, fileIndex)) == 0) {
        cache.openFileIndex = -1;
        cache.openFileName.clear();
        cache.entryKind = 0;
        // From here until a file is open the cache holds an archive without a file, so
        // every way out below either opens one or drops the archive too.
        cache.openArchiveIndex = wantedArchive;
        std::string name;
        std::int32_t type = 0;
        std::int32_t size = 0;
        if (fileIndex < 0 ||
            library.HPIGetFiles(cache.openArchive, fileIndex, name, type, size) == 0 ||
            type != kEntryFile || size < 0) {
            DropOpen(cache, library);
            return false;
        }
        const GameFileKind kind = KindOfName(name);
        if (kind == GameFileKind::None) {
            DropOpen(cache, library);
            return false;
        }
        cache.openFileName = name;
        cache.openFileIndex = fileIndex;
        TileFetchCache::Source source;
        source.size = static_cast<std::uint64_t>(size);
        const std::size_t headerSize = kind == GameFileKind::Section ? sizeof cache.sctHeader.bytes
                                                                     : sizeof cache.tntHeader.bytes;
        std::uint8_t* header =
            kind == GameFileKind::Section ? cache.sctHeader.bytes : cache.tntHeader.bytes;
        if (source.size < headerSize || !CopyFromPieces(cache, &library, archiveIndex, fileIndex,
                                                        source.size, 0, headerSize, header)) {
            DropOpen(cache, library);
            return false;
        }
        if (kind == GameFileKind::Section) {
            cache.entryKind = 2;
            source.tileOffset = cache.sctHeader.tileOffset();
            source.tileCount = cache.sctHeader.tileCount();
        } else {
            cache.entryKind = 1;
            source.tileOffset = cache.tntHeader.tileOffset();
            source.tileCount = cache.tntHeader.tileCount();
        }
        source.kind = cache.entryKind;
        cache.sources[SourceKey(archiveIndex, fileIndex)] = source;
    }
    return true;
}

}  // namespace

void ReleaseFetchedPieces(TileFetchCache& cache) {
    cache.aheadTiles.clear();
    cache.aheadBytes.reset();
    cache.sources.clear();
    cache.pieces.clear();
    cache.pieceOrder.clear();
    cache.decodedBytes = 0;
}

void ResetTileFetchCache(TileFetchCache& cache, ArchiveLibrary& library) {
    DropOpen(cache, library);
    ReleaseFetchedPieces(cache);
}

std::int32_t ReadArchiveTile(const std::string& archivePath, std::int32_t tileIndex,
                             std::int32_t fileIndex, std::uint8_t* destination,
                             std::uint16_t archiveIndex, TileFetchCache& cache,
                             ArchiveLibrary& library) {
    // A tile read ahead for this map: a copy.
    if (auto ahead =
            cache.aheadTiles.find({archiveIndex, fileIndex, static_cast<std::uint32_t>(tileIndex)});
        tileIndex >= 0 && ahead != cache.aheadTiles.end()) {
        std::memcpy(destination, cache.aheadBytes.get() + ahead->second, kTileSize);
        return 1;
    }
    // A file this job has read before, whose tile's pieces are still held: a copy.
    if (auto known = cache.sources.find(SourceKey(archiveIndex, fileIndex));
        known != cache.sources.end()) {
        std::uint64_t start = 0;
        if (!TileStart(known->second, tileIndex, start)) return 0;
        if (CopyFromPieces(cache, nullptr, archiveIndex, fileIndex, known->second.size, start,
                           kTileSize, destination)) {
            return 1;
        }
    }

    if (!OpenSource(archivePath, archiveIndex, fileIndex, cache, library)) return 0;
    const TileFetchCache::Source& source = cache.sources[SourceKey(archiveIndex, fileIndex)];
    std::uint64_t start = 0;
    if (!TileStart(source, tileIndex, start)) return 0;
    return CopyFromPieces(cache, &library, archiveIndex, fileIndex, source.size, start, kTileSize,
                          destination)
               ? 1
               : 0;
}

bool TileHeld(const TileFetchCache& cache, std::uint16_t archiveIndex, std::int32_t fileIndex,
              std::int32_t tileIndex) {
    if (tileIndex >= 0 && cache.aheadTiles.count({archiveIndex, fileIndex,
                                                  static_cast<std::uint32_t>(tileIndex)}) != 0) {
        return true;
    }
    auto known = cache.sources.find(SourceKey(archiveIndex, fileIndex));
    if (known == cache.sources.end()) return false;
    std::uint64_t start = 0;
    if (!TileStart(known->second, tileIndex, start)) return true;  // nothing to read
    for (std::uint64_t at = start / kFetchPieceSize;
         at <= (start + kTileSize - 1) / kFetchPieceSize; ++at) {
        if (cache.pieces.count({archiveIndex, fileIndex, static_cast<std::uint32_t>(at)}) == 0)
            return false;
    }
    return true;
}

void PrefetchTiles(const std::string& archivePath, std::uint16_t archiveIndex,
                   const std::vector<TileFetchRun>& runs, TileFetchCache& cache,
                   ArchiveLibrary& library) {
    if (!library.concurrentReads() || runs.empty()) return;
    WorkerPool& pool = WorkerPool::Shared();
    // The archive is opened (and the first file made the open one) as a fetch would.
    if (cache.sources.find(SourceKey(archiveIndex, runs.front().fileIndex)) ==
            cache.sources.end() ||
        cache.openArchiveIndex != archiveIndex) {
        if (!OpenSource(archivePath, archiveIndex, runs.front().fileIndex, cache, library)) return;
    }
    const HpiHandle handle = cache.openArchive;

    // The files the job has not met yet: their names, and their headers read all at once.
    struct File {
        std::int32_t fileIndex;
        std::string name;
        std::uint64_t size = 0;
        GameFileKind kind = GameFileKind::None;
        TileFetchCache::Piece first;
    };
    std::vector<File> unknown;
    std::unordered_map<std::int32_t, std::string> names;
    for (const TileFetchRun& run : runs) {
        std::string name;
        std::int32_t type = 0;
        std::int32_t size = 0;
        if (run.fileIndex < 0 ||
            library.HPIGetFiles(handle, run.fileIndex, name, type, size) == 0 ||
            type != kEntryFile || size < 0 || KindOfName(name) == GameFileKind::None) {
            continue;
        }
        names[run.fileIndex] = name;
        if (cache.sources.count(SourceKey(archiveIndex, run.fileIndex)) == 0)
            unknown.push_back(
                {run.fileIndex, name, static_cast<std::uint64_t>(size), KindOfName(name), {}});
    }
    pool.parallelFor(unknown.size(), [&](std::size_t i) {
        File& file = unknown[i];
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(
            static_cast<std::size_t>(std::min(kFetchPieceSize, file.size)));
        if (library.HPIReadFileRange(handle, file.name, 0, bytes->size(), bytes->data()))
            file.first = std::move(bytes);
    });
    for (File& file : unknown) {
        if (!file.first) continue;
        TileFetchCache::Source source;
        source.size = file.size;
        if (file.kind == GameFileKind::Section) {
            SctHeader header{};
            if (file.first->size() < sizeof header.bytes) continue;
            std::memcpy(header.bytes, file.first->data(), sizeof header.bytes);
            source = {2, file.size, header.tileOffset(), header.tileCount()};
        } else {
            TntHeader header{};
            if (file.first->size() < sizeof header.bytes) continue;
            std::memcpy(header.bytes, file.first->data(), sizeof header.bytes);
            source = {1, file.size, header.tileOffset(), header.tileCount()};
        }
        cache.sources[SourceKey(archiveIndex, file.fileIndex)] = source;
        if (cache.pieces.count({archiveIndex, file.fileIndex, 0}) == 0)
            KeepPiece(cache, {archiveIndex, file.fileIndex, 0}, std::move(file.first));
    }

    // Every piece the runs' tiles need and the job does not hold, within the budget, read
    // all at once.
    struct Wanted {
        std::int32_t fileIndex;
        std::uint32_t piece;
        std::uint64_t size;
        const std::string* name;
        TileFetchCache::Piece bytes;
    };
    std::vector<Wanted> wanted;
    const std::size_t fit = std::max<std::size_t>(1, cache.decodedBudget / kFetchPieceSize);
    for (const TileFetchRun& run : runs) {
        auto known = cache.sources.find(SourceKey(archiveIndex, run.fileIndex));
        auto named = names.find(run.fileIndex);
        if (known == cache.sources.end() || named == names.end()) continue;
        const TileFetchCache::Source& source = known->second;
        std::vector<std::uint32_t> pieces;
        for (std::int32_t tile : run.tileIndices) {
            std::uint64_t start = 0;
            if (!TileStart(source, tile, start)) continue;
            for (std::uint64_t at = start / kFetchPieceSize;
                 at <= (start + kTileSize - 1) / kFetchPieceSize; ++at) {
                pieces.push_back(static_cast<std::uint32_t>(at));
            }
        }
        std::sort(pieces.begin(), pieces.end());
        pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
        for (std::uint32_t piece : pieces) {
            if (wanted.size() >= fit) break;
            if (cache.pieces.count({archiveIndex, run.fileIndex, piece}) != 0) continue;
            const std::uint64_t start = std::uint64_t{piece} * kFetchPieceSize;
            wanted.push_back({run.fileIndex, piece, std::min(kFetchPieceSize, source.size - start),
                              &named->second, nullptr});
        }
    }
    pool.parallelFor(wanted.size(), [&](std::size_t i) {
        Wanted& w = wanted[i];
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w.size));
        if (library.HPIReadFileRange(handle, *w.name, std::uint64_t{w.piece} * kFetchPieceSize,
                                     bytes->size(), bytes->data())) {
            w.bytes = std::move(bytes);
        }
    });
    for (Wanted& w : wanted) {
        if (w.bytes) KeepPiece(cache, {archiveIndex, w.fileIndex, w.piece}, std::move(w.bytes));
    }
}

void ReadAheadTiles(const std::vector<std::string>& archiveList,
                    const std::vector<TileWanted>& wanted, TileFetchCache& cache,
                    ArchiveLibrary& library,
                    const std::function<void(std::size_t, const std::uint8_t*)>& tileDone,
                    const std::function<void()>& meanwhile) {
    cache.aheadTiles.clear();
    cache.aheadBytes.reset();
    const std::size_t count = std::min(wanted.size(), cache.decodedBudget / kTileSize);
    if (!library.concurrentReads() || count == 0) return;
    WorkerPool& pool = WorkerPool::Shared();

    // The archives, each opened once.
    struct Archive {
        std::uint16_t index;
        HpiHandle handle = 0;
    };
    std::vector<Archive> archives;
    std::unordered_map<std::uint16_t, std::size_t> archiveAt;
    // The files, each with its wanted tiles.
    struct File {
        std::size_t archive;
        std::int32_t fileIndex;
        std::string name;
        GameFileKind kind = GameFileKind::None;
        TileFetchCache::Source source;
        bool known = false;  // its header was read
        std::uint8_t header[64] = {};
        std::vector<std::size_t> tiles;
    };
    std::vector<File> files;
    std::unordered_map<std::uint64_t, std::size_t> fileAt;
    std::vector<std::size_t> fileOf(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TileWanted& w = wanted[i];
        if (w.archiveIndex >= archiveList.size()) continue;
        auto a = archiveAt.find(w.archiveIndex);
        if (a == archiveAt.end()) {
            if (archives.size() == kMaxReadAheadArchives) continue;  // left for the fetches
            a = archiveAt.emplace(w.archiveIndex, archives.size()).first;
            archives.push_back({w.archiveIndex});
        }
        auto [f, newFile] = fileAt.emplace(SourceKey(w.archiveIndex, w.fileIndex), files.size());
        if (newFile) files.push_back({a->second, w.fileIndex, {}, {}, {}, false, {}, {}});
        files[f->second].tiles.push_back(i);
        fileOf[i] = f->second;
    }
    if (files.empty()) return;
    struct CloseAll {
        ArchiveLibrary& library;
        std::vector<Archive>& archives;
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
    std::vector<std::atomic<std::int32_t>> pending(count);
    for (auto& p : pending) p.store(-1, std::memory_order_relaxed);  // -1: not to be read
    cache.aheadBytes = MakeUniqueForOverwrite<std::uint8_t[]>(count * kTileSize);
    std::uint8_t* const store = cache.aheadBytes.get();

    // Copies the part of tile i that piece `piece` (its bytes at `bytes`) holds.
    auto takePart = [&](std::size_t i, std::uint32_t piece, const std::uint8_t* bytes,
                        std::size_t length) {
        const std::uint64_t pieceStart = std::uint64_t{piece} * kFetchPieceSize;
        const std::uint64_t from = std::max(tileStart[i], pieceStart);
        const std::uint64_t to = std::min(tileStart[i] + kTileSize, pieceStart + length);
        if (from >= to) return;
        std::memcpy(store + i * kTileSize + (from - tileStart[i]), bytes + (from - pieceStart),
                    static_cast<std::size_t>(to - from));
        if (pending[i].fetch_sub(1, std::memory_order_acq_rel) == 1)
            tileDone(i, store + i * kTileSize);
    };
    auto piecesOf = [&](std::size_t i) {
        return std::make_pair(
            static_cast<std::uint32_t>(tileStart[i] / kFetchPieceSize),
            static_cast<std::uint32_t>((tileStart[i] + kTileSize - 1) / kFetchPieceSize));
    };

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
        std::call_once(opened[file.archive],
                       [&] { archive.handle = library.HPIOpen(archiveList[archive.index]); });
        const HpiHandle handle = archive.handle;
        std::int32_t type = 0;
        std::int32_t size = 0;
        if (handle == 0 || file.fileIndex < 0 ||
            library.HPIGetFiles(handle, file.fileIndex, file.name, type, size) == 0 ||
            type != kEntryFile || size < 0) {
            return;
        }
        file.kind = KindOfName(file.name);
        const std::size_t headerSize = file.kind == GameFileKind::Section ? sizeof(SctHeader::bytes)
                                       : file.kind == GameFileKind::Map   ? sizeof(TntHeader::bytes)
                                                                          : 0;
        const auto fileSize = static_cast<std::uint64_t>(size);
        if (headerSize == 0 || fileSize < headerSize) return;
        std::vector<std::uint8_t> first(
            static_cast<std::size_t>(std::min(kFetchPieceSize, fileSize)));
        if (!library.HPIReadFileRange(handle, file.name, 0, first.size(), first.data())) return;
        std::memcpy(file.header, first.data(), headerSize);
        if (file.kind == GameFileKind::Section) {
            SctHeader header{};
            std::memcpy(header.bytes, first.data(), sizeof header.bytes);
            file.source = {2, fileSize, header.tileOffset(), header.tileCount()};
        } else {
            TntHeader header{};
            std::memcpy(header.bytes, first.data(), sizeof header.bytes);
            file.source = {1, fileSize, header.tileOffset(), header.tileCount()};
        }
        file.known = true;
        for (std::size_t i : file.tiles) {
            if (!TileStart(file.source, wanted[i].tileIndex, tileStart[i])) continue;
            const auto [firstPiece, lastPiece] = piecesOf(i);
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
            if (pending[i].load(std::memory_order_relaxed) <= 0) continue;
            const auto [firstPiece, lastPiece] = piecesOf(i);
            for (std::uint32_t piece = std::max<std::uint32_t>(firstPiece, 1); piece <= lastPiece;
                 ++piece) {
                const std::uint64_t key = (std::uint64_t{fileOf[i]} << 32) | piece;
                auto [at, added] = pieceAt.emplace(key, pieces.size());
                if (added) pieces.push_back({i, fileOf[i], piece, {}});
                pieces[at->second].tiles.push_back(i);
            }
        }
    }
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
        if (!library.HPIReadFileRange(archives[file.archive].handle, file.name, start, bytes.size(),
                                      bytes.data())) {
            return;
        }
        for (std::size_t i : piece.tiles) takePart(i, piece.piece, bytes.data(), bytes.size());
    });

    // What was read stays for the fetches; the last file in fetch order becomes the open one.
    cache.aheadTiles.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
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
        if (last == nullptr || std::make_pair(archives[file.archive].index, file.fileIndex) >
                                   std::make_pair(archives[last->archive].index, last->fileIndex)) {
            last = &file;
        }
    }
    if (last != nullptr) {
        Archive& archive = archives[last->archive];
        if (cache.openArchiveIndex != archive.index) {
            DropOpen(cache, library);
            cache.openArchive = archive.handle;
            archive.handle = 0;  // the cache's now
            cache.openArchiveIndex = archive.index;
        }
        cache.openFileIndex = last->fileIndex;
        cache.openFileName = last->name;
        cache.entryKind = last->source.kind;
        if (last->kind == GameFileKind::Section) {
            std::memcpy(cache.sctHeader.bytes, last->header, sizeof cache.sctHeader.bytes);
        } else {
            std::memcpy(cache.tntHeader.bytes, last->header, sizeof cache.tntHeader.bytes);
        }
    }
}

std::int32_t FetchTile(std::uint64_t crc, const std::vector<std::string>& archiveList,
                       std::uint8_t* destination, const TileIndex* index, TileFetchCache& cache,
                       ArchiveLibrary& library) {
    const TileRef* ref = LookupTile(index, crc);
    if (ref == nullptr || ref->archiveIndex >= archiveList.size()) return 0;
    if (ReadArchiveTile(archiveList[ref->archiveIndex], ref->tileIndex, ref->fileIndex, destination,
                        ref->archiveIndex, cache, library) == 0) {
        return 0;
    }
    // A tile that no longer has its fingerprint means the archive changed since the CRC
    // list was built; copying it would rebuild a different map.
    return Crc64(destination, destination + kTileSize) == crc ? 1 : 0;
}

}  // namespace mosaico
