// TileRef, the record of one known tile, and TileIndex, the table of them keyed by crc.
#pragma once

#include <cstdint>
#include <memory>

#include "tiles/hash_table.hpp"

namespace mosaico {

struct TileRef {
    std::uint64_t crc;
    std::int32_t fileIndex;      // position of the map or section file in its archive's enumeration
    std::int32_t tileIndex;      // tile number within that file
    std::uint16_t archiveIndex;  // position of the archive in ArchiveList
};

// crc modulo bucketCount, as an unsigned 64-bit remainder.
std::int32_t TileRefHash(const void* entry, std::int32_t bucketCount);
// 1 when the crc values differ, else 0.
std::int32_t TileRefDiffers(const void* stored, const void* probe);

// The program's index of known tiles: a HashTable of TileRef entries that it owns.
// Destroying it frees the table and every TileRef that was inserted.
class TileIndex {
  public:
    // HashCreate(requestedCount, TileRefHash, TileRefDiffers); throws std::bad_alloc if that fails.
    explicit TileIndex(std::int32_t requestedCount);
    ~TileIndex();
    TileIndex(const TileIndex&) = delete;
    TileIndex& operator=(const TileIndex&) = delete;

    // A copy of ref, owned by the index, is HashInsert-ed without looking first.
    // Returns HashInsert's result: 0 inserted, 1 out of memory (the entry is then absent).
    int insert(const TileRef& ref);
    // A hint that crc is about to be inserted or looked up: starts loading its chain head.
    void prefetch(std::uint64_t crc) const {
        __builtin_prefetch(&table_->buckets[crc % static_cast<std::uint64_t>(table_->bucketCount)]);
    }
    // The entry HashLookup finds for crc, or nullptr.
    const TileRef* lookup(std::uint64_t crc) const;

    const HashTable& table() const { return *table_; }
    std::int32_t bucketCount() const { return table_->bucketCount; }

  private:
    struct Arena;
    HashTable* table_;
    std::unique_ptr<Arena> arena_;
};

// A lookup that answers as an empty table when there is no index yet.
inline const TileRef* LookupTile(const TileIndex* index, std::uint64_t crc) {
    return index != nullptr ? index->lookup(crc) : nullptr;
}

}  // namespace mosaico
