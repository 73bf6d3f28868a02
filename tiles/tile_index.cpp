// TileIndex: the hash table of known tiles, with its TileRef entries kept in blocks it owns.
#include "tiles/tile_index.hpp"

#include <memory>
#include <new>
#include <vector>

namespace mosaico {

std::int32_t TileRefHash(const void* entry, std::int32_t bucketCount) {
    const auto* ref = static_cast<const TileRef*>(entry);
    return static_cast<std::int32_t>(ref->crc % static_cast<std::uint64_t>(bucketCount));
}

std::int32_t TileRefDiffers(const void* stored, const void* probe) {
    return static_cast<const TileRef*>(stored)->crc != static_cast<const TileRef*>(probe)->crc ? 1
                                                                                               : 0;
}

// Entries are carved from blocks that only grow, so their addresses stay valid for the
// table's lifetime, and one allocation serves thousands of entries.
struct TileIndex::Arena {
    static constexpr std::size_t kBlockEntries = 16384;
    std::vector<std::unique_ptr<TileRef[]>> blocks;
    std::size_t usedInLast = kBlockEntries;

    TileRef* take() {
        if (usedInLast == kBlockEntries) {
            blocks.push_back(std::unique_ptr<TileRef[]>(new TileRef[kBlockEntries]));
            usedInLast = 0;
        }
        return &blocks.back()[usedInLast++];
    }
    // Gives back the entry that take() returned last.
    void giveBack() { --usedInLast; }
};

TileIndex::TileIndex(std::int32_t requestedCount)
    : table_(nullptr), arena_(std::make_unique<Arena>()) {
    table_ = HashCreate(requestedCount, TileRefHash, TileRefDiffers);
    if (table_ == nullptr) throw std::bad_alloc();
}

TileIndex::~TileIndex() { HashDestroy(table_); }

int TileIndex::insert(const TileRef& ref) {
    TileRef* entry;
    try {
        entry = arena_->take();
    } catch (const std::bad_alloc&) {
        return 1;
    }
    *entry = ref;
    int result = HashInsert(entry, table_);
    if (result != 0) arena_->giveBack();
    return result;
}

const TileRef* TileIndex::lookup(std::uint64_t crc) const {
    TileRef probe{};
    probe.crc = crc;
    return static_cast<const TileRef*>(HashLookup(&probe, table_));
}

}  // namespace mosaico
