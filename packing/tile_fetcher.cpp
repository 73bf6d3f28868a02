// The tile fetcher: copies tiles out of the user's archives, one archive and file kept open,
// reading only the pieces of a file that hold the wanted tiles and keeping them for the job.
#include "packing/tile_fetcher.hpp"

#include <algorithm>
#include <cstring>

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
