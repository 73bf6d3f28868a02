// The tile fetcher: copies tiles out of the user's archives, one archive and file kept open,
// reading only the pieces of a file that hold the wanted tiles and keeping them for the job.
#include "packing/tile_fetcher.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/worker_pool.hpp"
#include "tiles/crc64.hpp"

namespace mosaico {

namespace {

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
        const auto size64 = static_cast<std::uint64_t>(size);
        std::uint8_t head[sizeof(TntHeader::bytes)];
        const std::size_t headSize =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, size64));
        std::optional<TileFetchCache::Source> source;
        if (CopyFromPieces(cache, &library, archiveIndex, fileIndex, size64, 0, headSize, head))
            source = SourceFromHead(kind, size64, head, headSize);
        if (!source) {
            DropOpen(cache, library);
            return false;
        }
        cache.sources[SourceKey(archiveIndex, fileIndex)] = *source;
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
    const auto [first, last] = PiecesOfTile(start);
    for (std::uint32_t piece = first; piece <= last; ++piece) {
        if (cache.pieces.count({archiveIndex, fileIndex, piece}) == 0) return false;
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
        const auto source =
            SourceFromHead(file.kind, file.size, file.first->data(), file.first->size());
        if (!source) continue;
        cache.sources[SourceKey(archiveIndex, file.fileIndex)] = *source;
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
            const auto [first, last] = PiecesOfTile(start);
            for (std::uint32_t piece = first; piece <= last; ++piece) pieces.push_back(piece);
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
