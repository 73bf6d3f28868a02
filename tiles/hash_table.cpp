// The chained hash table: fixed prime bucket counts, front-of-chain inserts, growth by 8.
#include "tiles/hash_table.hpp"

#include <cstdlib>
#include <limits>
#include <utility>

namespace mosaico {

namespace {

void* (*Allocate)(std::size_t) = std::malloc;
void (*Release)(void*) = std::free;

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
    auto* node = static_cast<HashNode*>(Allocate(sizeof(HashNode)));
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
    for (std::int32_t b = 0; b < table->bucketCount; ++b) {
        for (HashNode* node = table->buckets[b]; node != nullptr; node = node->next) {
            if (HashInsert(node->entry, grown) != 0) {
                HashDestroy(grown);
                return;
            }
        }
    }
    std::swap(table->buckets, grown->buckets);
    std::swap(table->bucketCount, grown->bucketCount);
    HashDestroy(grown);
}

void HashDestroy(HashTable* table) {
    if (table == nullptr) return;
    for (std::int32_t b = 0; b < table->bucketCount; ++b) {
        HashNode* node = table->buckets[b];
        while (node != nullptr) {
            HashNode* next = node->next;
            Release(node);
            node = next;
        }
    }
    Release(table->buckets);
    Release(table);
}

}  // namespace mosaico
