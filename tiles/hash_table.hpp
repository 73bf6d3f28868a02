// A chained hash table with caller-supplied hash and comparison, holding unowned entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mosaico {

using HashFn = std::int32_t (*)(const void* entry, std::int32_t bucketCount);
using DifferFn = std::int32_t (*)(const void* stored, const void* probe);

struct HashNode {
    void* entry;
    HashNode* next;
};

// Nodes are carved from blocks that belong to the table (see hash_table.cpp).
struct HashNodeBlock;

struct HashTable {
    std::int32_t bucketCount;  // always one of HashPrimes
    std::int32_t entryCount;   // HashInsert calls, failed ones included; drives growth
    HashFn hashFn;
    DifferFn differFn;
    HashNode** buckets;         // bucketCount chain heads
    HashNodeBlock* nodeBlocks;  // where this table's nodes live; freed whole by HashDestroy
};

inline constexpr std::array<std::int32_t, 20> HashPrimes = {
    11,   23,    47,    97,    197,    307,    617,    1237,    2477,    4957,
    9923, 19853, 39709, 79423, 158849, 317701, 635413, 1270849, 2541701, 5083423};

// Smallest of HashPrimes not below n (signed comparison); 5083423 for every n above 2541701.
std::int32_t HashPrimeAtLeast(std::int32_t n);
// A new empty table, or nullptr when memory runs out.
HashTable* HashCreate(std::int32_t requestedCount, HashFn hashFn, DifferFn differFn);
// The link holding the first node whose entry equals probe, or the empty link ending its chain.
HashNode** HashFindSlot(const void* probe, HashTable* table);
// The entry of the first equal node, or nullptr.
void* HashLookup(const void* probe, HashTable* table);
// 0 when inserted at the front of its chain; 1 when no node could be allocated.
int HashInsert(void* entry, HashTable* table);
// Grows the table by 8, 4 or 2; leaves it unchanged when memory runs out. The nodes are
// relinked into the new chains, not copied, so only the bucket array can fail to allocate.
void HashRehash(HashTable* table);
// Frees nodes, buckets and the table, never the entries. nullptr is ignored.
void HashDestroy(HashTable* table);

// Every allocation of the table functions goes through `allocate` (nullptr = out of memory)
// and is released by `release`. Passing nullptr for both restores malloc and free. Meant
// for tests that make allocations fail; not thread-safe.
void HashSetAllocator(void* (*allocate)(std::size_t), void (*release)(void*));

}  // namespace mosaico
