// The chained hash table: fixed prime bucket counts, front-of-chain inserts, growth by 8.
#include "tiles/hash_table.hpp"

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
    // could fail halfway.
    for (std::int32_t b = 0; b < table->bucketCount; ++b) {
        HashNode* node = table->buckets[b];
        while (node != nullptr) {
            HashNode* next = node->next;
            HashNode*& head = grown->buckets[grown->hashFn(node->entry, grown->bucketCount)];
            node->next = head;
            head = node;
            node = next;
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
