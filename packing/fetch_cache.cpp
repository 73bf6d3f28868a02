/*
 * Keeps a job's decoded pieces within a byte budget, tracks its open archive and file, and finds
 * where tiles lie in a source file. The order list and the piece map hold the same keys, so
 * inserts and evictions change both. The functions take no lock.
 */
#include "packing/fetch_cache.hpp"

namespace mosaico {

void DropOpen(TileFetchCache& cache, ArchiveLibrary& library) {
    if (cache.openArchiveIndex != -1) library.HPIClose(cache.openArchive);
    cache.openArchiveIndex = -1;
    cache.openArchive = 0;
    cache.openFileIndex = -1;
    cache.openFileName.clear();
}

TileFetchCache::Piece FindPiece(TileFetchCache& cache, const TileFetchCache::PieceKey& key) {
    auto it = cache.pieces.find(key);
    if (it == cache.pieces.end()) return nullptr;
    // Splicing moves the list node itself, so the iterator kept in the map stays valid.
    cache.pieceOrder.splice(cache.pieceOrder.begin(), cache.pieceOrder, it->second.place);
    return it->second.bytes;
}

void KeepPiece(TileFetchCache& cache, const TileFetchCache::PieceKey& key,
               TileFetchCache::Piece bytes) {
    cache.pieceOrder.push_front(key);
    // Must come before the move below, which leaves the pointer null.
    cache.decodedBytes += bytes->size();
    cache.pieces.emplace(key, TileFetchCache::Held{std::move(bytes), cache.pieceOrder.begin()});
    while (cache.decodedBytes > cache.decodedBudget && cache.pieceOrder.size() > 1) {
        auto oldest = cache.pieces.find(cache.pieceOrder.back());
        cache.decodedBytes -= oldest->second.bytes->size();
        cache.pieces.erase(oldest);
        cache.pieceOrder.pop_back();
    }
}

std::optional<TileFetchCache::Source> SourceFromHead(GameFileKind kind, std::uint64_t size,
                                                     const std::uint8_t* head, std::size_t length) {
    // Only the header is read from `head`; whether the tiles fit is checked tile by tile
    // against the file's size (TileStart), so a file cut short still gives its first tiles.
    const auto span = LocateTiles(kind, head, length);
    if (!span) return std::nullopt;
    return TileFetchCache::Source{kind, size, *span};
}

bool TileStart(const TileFetchCache::Source& source, std::int32_t tileIndex, std::uint64_t& start) {
    if (tileIndex < 0 || tileIndex >= source.tiles.count) return false;
    start = source.tiles.tileAt(tileIndex);
    // Testing start first keeps the unsigned subtraction from wrapping; a tile that ends exactly
    // at the end of the file still counts.
    return start <= source.size && source.size - start >= kTileSize;
}

}  // namespace mosaico
