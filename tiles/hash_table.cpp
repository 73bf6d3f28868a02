// The chained hash table: fixed prime bucket counts, front-of-chain inserts, growth by 8.
#include "tiles/hash_table.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

namespace mosaico {

namespace {

void* (*Allocate)(std::size_t) = std::malloc;
void (*Release)(void*) = std::free;

// A block of nodes; a table's blocks form a list, newest first, and double in size up to a
// cap so small tables stay small and big ones need few allocations.
constexpr std::size_t kFirstBlockNodes = 16;
constexpr std::size_t kMaxBlockNodes = 65536;

}  // namespace

// The header of a block; its capacity nodes follow it in the same allocation.
struct HashNodeBlock {
    HashNodeBlock* next;
    std::size_t capacity;
    std::size_t used;
    HashNode* nodes() { return reinterpret_cast<HashNode*>(this + 1); }
};
static_assert(sizeof(HashNodeBlock) % alignof(HashNode) == 0);

namespace {

HashNode* TakeNode(HashTable* table) {
    HashNodeBlock* block = table->nodeBlocks;
    if (block == nullptr || block->used == block->capacity) {
        std::size_t capacity =
            block == nullptr
                ? kFirstBlockNodes
                : (block->capacity < kMaxBlockNodes ? block->capacity * 2 : kMaxBlockNodes);
        auto* fresh = static_cast<HashNodeBlock*>(
            Allocate(sizeof(HashNodeBlock) + capacity * sizeof(HashNode)));
        if (fresh == nullptr) return nullptr;
        fresh->next = block;
        fresh->capacity = capacity;
        fresh->used = 0;
        table->nodeBlocks = block = fresh;
    }
    return &block->nodes()[block->used++];
}

}  // namespace

void HashSetAllocator(void* (*allocate)(std::size_t), void (*release)(void*)) {
    Allocate = allocate != nullptr ? allocate : std::malloc;
    Release = release != nullptr ? release : std::free;
}

std::int32_t HashPrimeAtLeast(std::int32_t n) {
    std::size_t i = 0;
    while (i + 1 < HashPrimes.size() && HashPrimes[i] < n) ++i;
    return HashPrimes[i];
}

HashTable* HashCreate(std::int32_t requestedCount, HashFn hashFn, DifferFn differFn) {
    std::int32_t count = HashPrimeAtLeast(requestedCount);
    auto* table = static_cast<HashTable*>(Allocate(sizeof(HashTable)));
    if (table == nullptr) return nullptr;
    auto* buckets =
        static_cast<HashNode**>(Allocate(sizeof(HashNode*) * static_cast<std::size_t>(count)));
    if (buckets == nullptr) {
        Release(table);
        return nullptr;
    }
    for (std::int32_t i = 0; i < count; ++i) buckets[i] = nullptr;
    table->bucketCount = count;
    table->entryCount = 0;
    table->hashFn = hashFn;
    table->differFn = differFn;
    table->buckets = buckets;
    table->nodeBlocks = nullptr;
    return table;
}

HashNode** HashFindSlot(const void* probe, HashTable* table) {
    HashNode** link = &table->buckets[table->hashFn(probe, table->bucketCount)];
    while (*link != nullptr && table->differFn((*link)->entry, probe) != 0) link = &(*link)->next;
    return link;
}

void* HashLookup(const void* probe, HashTable* table) {
    HashNode* node = *HashFindSlot(probe, table);
    return node != nullptr ? node->entry : nullptr;
}

int HashInsert(void* entry, HashTable* table) {
    // Saturates instead of overflowing; a table never gets near two billion entries.
    if (table->entryCount < std::numeric_limits<std::int32_t>::max()) ++table->entryCount;
    // At the largest bucket count a rehash could only rebuild the same table, once per
    // insertion from then on, so the table simply keeps its chains longer.
    if (std::int64_t{10} * table->bucketCount < table->entryCount &&
        table->bucketCount < HashPrimes.back())
        HashRehash(table);
    HashNode* node = TakeNode(table);
    if (node == nullptr) return 1;
    HashNode*& head = table->buckets[table->hashFn(entry, table->bucketCount)];
    node->entry = entry;
    node->next = head;
    head = node;
    return 0;
}

void HashRehash(HashTable* table) {
    HashTable* grown = nullptr;
    for (std::int32_t factor : {8, 4, 2}) {
        grown = HashCreate(table->bucketCount * factor, table->hashFn, table->differFn);
        if (grown != nullptr) break;
    }
    if (grown == nullptr) return;
    // Visiting the chains in order and putting each node at the front of its new chain is
    // what inserting the entries one by one would give, without a node allocation that
    // could fail halfway. Walking a chain waits for memory at every node, so the chains are
    // walked a group at a time, a step of each in turn, their nodes and entries fetched
    // ahead; then the group's nodes move in the order of the plain visit.
    constexpr std::int32_t kGroup = 8;
    constexpr int kKept = 32;  // nodes kept per chain; a longer chain's rest is walked after
    HashNode* kept[kGroup][kKept];
    int keptCount[kGroup];
    HashNode* rest[kGroup];
    auto move = [grown](HashNode* node) {
        HashNode*& head = grown->buckets[grown->hashFn(node->entry, grown->bucketCount)];
        node->next = head;
        head = node;
    };
    for (std::int32_t first = 0; first < table->bucketCount; first += kGroup) {
        const std::int32_t chains = std::min(kGroup, table->bucketCount - first);
        bool walking = false;
        for (std::int32_t c = 0; c < chains; ++c) {
            keptCount[c] = 0;
            rest[c] = table->buckets[first + c];
            walking = walking || rest[c] != nullptr;
        }
        while (walking) {
            walking = false;
            for (std::int32_t c = 0; c < chains; ++c) {
                HashNode* node = rest[c];
                if (node == nullptr || keptCount[c] == kKept) continue;
                kept[c][keptCount[c]++] = node;
                __builtin_prefetch(node->entry);
                rest[c] = node->next;
                if (rest[c] != nullptr) __builtin_prefetch(rest[c]);
                walking = walking || (rest[c] != nullptr && keptCount[c] < kKept);
            }
        }
        for (std::int32_t c = 0; c < chains; ++c) {
            for (int k = 0; k < keptCount[c]; ++k) move(kept[c][k]);
            for (HashNode* node = rest[c]; node != nullptr;) {
                HashNode* next = node->next;
                move(node);
                node = next;
            }
        }
    }
    std::swap(table->buckets, grown->buckets);
    std::swap(table->bucketCount, grown->bucketCount);
    HashDestroy(grown);  // the old bucket array; the nodes stay with the table
}

void HashDestroy(HashTable* table) {
    if (table == nullptr) return;
    for (HashNodeBlock* block = table->nodeBlocks; block != nullptr;) {
        HashNodeBlock* next = block->next;
        Release(block);
        block = next;
    }
    Release(table->buckets);
    Release(table);
}

}  // namespace mosaico
