// What a job keeps between tile fetches: the open archive and file, where its source files'
// tiles lie, and decoded pieces of those files within a byte budget; and the steps on it
// that the fetches and the read-ahead share.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gamedata/archive_library.hpp"
#include "gamedata/map_headers.hpp"
#include "tiles/crc64.hpp"

namespace mosaico {

// Source files are fetched in aligned pieces of this size: the archives' chunk size, so a
// piece of a compressed file costs one chunk's decoding.
inline constexpr std::uint64_t kFetchPieceSize = 65536;
// How many decoded bytes a job keeps by default: far more than any map or section of the
// game, so that a job decodes each piece it needs once.
inline constexpr std::size_t kDefaultFetchBudget = 32u << 20;

struct TileFetchCache {
    std::int32_t openArchiveIndex = -1;  // -1: nothing open
    HpiHandle openArchive = 0;
    std::int32_t openFileIndex = -1;  // -1 right after an archive was opened
    std::string openFileName;         // the open file's entry name, for range reads

    // What the job has learnt of its source files, kept until the cache is reset: where
    // each file's tiles lie, and decoded pieces of the files, the least recently used
    // dropped first once they pass `decodedBudget` bytes.
    struct Source {
        GameFileKind kind = GameFileKind::None;
        std::uint64_t size = 0;
        TileSpan tiles;
    };
    struct PieceKey {
        std::uint16_t archive;
        std::int32_t file;
        std::uint32_t piece;
        bool operator==(const PieceKey&) const = default;
    };
    struct PieceKeyHash {
        std::size_t operator()(const PieceKey& k) const {
            return std::hash<std::uint64_t>()(
                (std::uint64_t{k.archive} << 48) ^
                (std::uint64_t{static_cast<std::uint32_t>(k.file)} << 16) ^
                (std::uint64_t{k.piece} * 0x9E3779B97F4A7C15ull));
        }
    };
    using Piece = std::shared_ptr<const std::vector<std::uint8_t>>;
    std::size_t decodedBudget = kDefaultFetchBudget;
    std::size_t decodedBytes = 0;
    std::unordered_map<std::uint64_t, Source> sources;  // by archive << 32 | file
    std::list<PieceKey> pieceOrder;                     // most recently used first
    struct Held {
        Piece bytes;
        std::list<PieceKey>::iterator place;
    };
    std::unordered_map<PieceKey, Held, PieceKeyHash> pieces;
    // Tiles read ahead for the current map (ReadAheadTiles): by archive, file and tile (the
    // key's `piece` holds the tile's number), where they lie in aheadBytes.
    std::unordered_map<PieceKey, std::size_t, PieceKeyHash> aheadTiles;
    std::unique_ptr<std::uint8_t[]> aheadBytes;  // only the tiles held are ever read
};

// The key of a source file in TileFetchCache::sources.
inline std::uint64_t SourceKey(std::uint16_t archive, std::int32_t file) {
    return (std::uint64_t{archive} << 32) | static_cast<std::uint32_t>(file);
}

// Forgets the open archive and file; the archive is closed when one is open.
void DropOpen(TileFetchCache& cache, ArchiveLibrary& library);

// The decoded piece `key`, when the job holds it; it becomes the most recently used.
TileFetchCache::Piece FindPiece(TileFetchCache& cache, const TileFetchCache::PieceKey& key);

// Keeps a decoded piece as the most recently used, dropping the least recently used ones
// beyond the budget (the newest always stays, so a budget below one piece still works).
void KeepPiece(TileFetchCache& cache, const TileFetchCache::PieceKey& key,
               TileFetchCache::Piece bytes);

// A source file of `kind` and `size` bytes, from the first `length` bytes of it at `head`;
// nothing when they do not hold the whole header.
std::optional<TileFetchCache::Source> SourceFromHead(GameFileKind kind, std::uint64_t size,
                                                     const std::uint8_t* head, std::size_t length);

// Where tile tileIndex of `source` starts, or false when the file holds no such tile.
bool TileStart(const TileFetchCache::Source& source, std::int32_t tileIndex, std::uint64_t& start);

// The pieces that hold the tile starting at `start`: first and last.
inline std::pair<std::uint32_t, std::uint32_t> PiecesOfTile(std::uint64_t start) {
    return {static_cast<std::uint32_t>(start / kFetchPieceSize),
            static_cast<std::uint32_t>((start + kTileSize - 1) / kFetchPieceSize)};
}

}  // namespace mosaico
