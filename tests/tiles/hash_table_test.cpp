// The hash table: prime walk, growth thresholds and sequence, chain order, out-of-memory paths.
#include "tiles/hash_table.hpp"

#include <climits>
#include <cstdlib>
#include <deque>
#include <gtest/gtest.h>
#include <vector>

namespace mosaico {
namespace {

struct Item {
    std::int32_t key;
    int payload;
};

std::int32_t ItemHash(const void* entry, std::int32_t bucketCount) {
    return static_cast<const Item*>(entry)->key % bucketCount;
}

std::int32_t ItemDiffers(const void* stored, const void* probe) {
    return static_cast<const Item*>(stored)->key != static_cast<const Item*>(probe)->key;
}

// An allocator that fails on request and keeps count of what is still allocated.
struct FailingAllocator {
    static inline long live = 0;
    static inline long allowed = -1;        // allocations left before failing; -1 = no limit
    static inline std::size_t maxSize = 0;  // fail any larger block; 0 = no limit

    static void* allocate(std::size_t size) {
        if (allowed == 0 || (maxSize != 0 && size > maxSize)) return nullptr;
        if (allowed > 0) --allowed;
        ++live;
        return std::malloc(size);
    }
    static void release(void* p) {
        if (p != nullptr) --live;
        std::free(p);
    }
};

class HashTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FailingAllocator::live = 0;
        FailingAllocator::allowed = -1;
        FailingAllocator::maxSize = 0;
        HashSetAllocator(FailingAllocator::allocate, FailingAllocator::release);
    }
    void TearDown() override {
        HashSetAllocator(nullptr, nullptr);
        EXPECT_EQ(FailingAllocator::live, 0) << "the table leaked or double-freed blocks";
    }

    // Items live in a deque so their addresses stay put while more are added.
    Item* make(std::int32_t key, int payload = 0) {
        items_.push_back({key, payload});
        return &items_.back();
    }
    void fill(HashTable* table, int count) {
        for (int i = 0; i < count; ++i) ASSERT_EQ(HashInsert(make(i), table), 0);
    }
    static std::vector<int> chainPayloads(HashTable* table, std::int32_t key) {
        std::vector<int> payloads;
        Item probe{key, 0};
        for (HashNode* n = table->buckets[ItemHash(&probe, table->bucketCount)]; n; n = n->next)
            if (static_cast<Item*>(n->entry)->key == key)
                payloads.push_back(static_cast<Item*>(n->entry)->payload);
        return payloads;
    }

    std::deque<Item> items_;
};

TEST_F(HashTableTest, PrimeAtLeastWalk) {
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {INT_MIN, 11},      {-1, 11},           {0, 11},
        {11, 11},           {12, 23},           {20, 23},
        {98, 197},          {2541701, 2541701}, {2541702, 5083423},
        {5083423, 5083423}, {5083424, 5083423}, {INT_MAX, 5083423},
    };
    for (auto [n, expected] : cases) EXPECT_EQ(HashPrimeAtLeast(n), expected) << "n = " << n;
    for (std::size_t i = 0; i + 1 < HashPrimes.size(); ++i) {
        EXPECT_EQ(HashPrimeAtLeast(HashPrimes[i]), HashPrimes[i]);
        EXPECT_EQ(HashPrimeAtLeast(HashPrimes[i] + 1), HashPrimes[i + 1]);
    }
}

TEST_F(HashTableTest, GrowthThresholds) {
    struct Case {
        std::int32_t requested, chains, lastBeforeGrowth, grownChains;
    };
    for (const Case& c : {Case{11, 11, 110, 97}, Case{20, 23, 230, 197}, Case{97, 97, 970, 1237}}) {
        HashTable* table = HashCreate(c.requested, ItemHash, ItemDiffers);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->bucketCount, c.chains);
        fill(table, c.lastBeforeGrowth);
        EXPECT_EQ(table->bucketCount, c.chains);
        ASSERT_EQ(HashInsert(make(c.lastBeforeGrowth), table), 0);
        EXPECT_EQ(table->bucketCount, c.grownChains) << "created with " << c.requested;
        EXPECT_EQ(table->entryCount, c.lastBeforeGrowth + 1);
        for (int i = 0; i <= c.lastBeforeGrowth; ++i) {
            Item probe{i, 0};
            EXPECT_NE(HashLookup(&probe, table), nullptr) << i;
        }
        HashDestroy(table);
    }
}

TEST_F(HashTableTest, SecondGrowthComesWithThe971stEntry) {
    HashTable* table = HashCreate(11, ItemHash, ItemDiffers);
    fill(table, 970);
    EXPECT_EQ(table->bucketCount, 97);
    fill(table, 1);
    EXPECT_EQ(table->bucketCount, 1237);
    HashDestroy(table);
}

TEST_F(HashTableTest, GrowthSequenceStopsAtTheLargestPrime) {
    // entryCount drives growth, so setting it lets a few entries walk the whole sequence.
    const std::vector<std::int32_t> from11 = {97, 1237, 9923, 79423, 635413, 5083423, 5083423};
    const std::vector<std::int32_t> from20 = {197, 2477, 19853, 158849, 1270849, 5083423};
    for (auto [requested, sequence] : {std::pair{11, from11}, std::pair{20, from20}}) {
        HashTable* table = HashCreate(requested, ItemHash, ItemDiffers);
        fill(table, 3);
        for (std::int32_t expected : sequence) {
            table->entryCount = 10 * table->bucketCount;
            ASSERT_EQ(HashInsert(make(7), table), 0);
            EXPECT_EQ(table->bucketCount, expected);
        }
        Item probe{2, 0};
        EXPECT_NE(HashLookup(&probe, table), nullptr);
        HashDestroy(table);
    }
}

TEST_F(HashTableTest, LookupAndFindSlot) {
    HashTable* table = HashCreate(11, ItemHash, ItemDiffers);
    Item probe{0, 0};
    EXPECT_EQ(HashLookup(&probe, table), nullptr) << "empty table";
    EXPECT_EQ(*HashFindSlot(&probe, table), nullptr);

    // Keys 0, 11 and 22 share chain 0; 0 is a key like any other.
    Item* zero = make(0);
    Item* eleven = make(11);
    HashInsert(zero, table);
    HashInsert(eleven, table);
    EXPECT_EQ(HashLookup(&probe, table), zero);
    HashNode** slot = HashFindSlot(&probe, table);
    ASSERT_NE(*slot, nullptr);
    EXPECT_EQ((*slot)->entry, zero);
    EXPECT_EQ(slot, &table->buckets[0]->next) << "0 lies behind 11, at the front";

    Item absent{22, 0};
    HashNode** end = HashFindSlot(&absent, table);
    EXPECT_EQ(*end, nullptr);
    EXPECT_EQ(end, &table->buckets[0]->next->next) << "the empty link ending chain 0";
    EXPECT_EQ(HashLookup(&absent, table), nullptr);
    HashDestroy(table);
}

TEST_F(HashTableTest, EqualKeysFrontOfChainThenReversedByRehash) {
    HashTable* table = HashCreate(11, ItemHash, ItemDiffers);
    HashInsert(make(5, 1), table);
    HashInsert(make(5, 2), table);
    Item probe{5, 0};
    EXPECT_EQ(static_cast<Item*>(HashLookup(&probe, table))->payload, 2) << "the later one";
    EXPECT_EQ(chainPayloads(table, 5), (std::vector<int>{2, 1}));
    fill(table, 109);  // the 111th insertion grows the table to 97 chains
    ASSERT_EQ(table->bucketCount, 97);
    EXPECT_EQ(static_cast<Item*>(HashLookup(&probe, table))->payload, 1);
    // Before the rehash the chain read: fill's key 5, then 2, then 1. Moving each to the
    // front of its new chain reverses that.
    EXPECT_EQ(chainPayloads(table, 5), (std::vector<int>{1, 2, 0}));
    HashDestroy(table);
}

// Every chain after each growth against the plain rule: visit the old chains from head 0,
// each front to back, and put each entry at the front of its new chain. Equal keys make the
// order visible; many keys of one chain make chains longer than any batch the rehash
// walks at once.
TEST_F(HashTableTest, RehashedChainsAreInTheOrderOfThePlainVisit) {
    HashTable* table = HashCreate(11, ItemHash, ItemDiffers);
    std::vector<std::vector<Item*>> model(11);
    std::uint32_t seed = 7;
    for (int i = 0; i < 2500; ++i) {
        seed = seed * 1103515245 + 12345;
        // A third of the keys fall on multiples of 11 * 97 * 1237 (chain 0 at every size),
        // the rest on 300 keys, each met many times.
        const auto key = static_cast<std::int32_t>(i % 3 == 0 ? (seed >> 16) % 8 * 11 * 97 * 1237
                                                              : (seed >> 16) % 300);
        Item* item = make(key, i);
        ASSERT_EQ(HashInsert(item, table), 0);
        if (static_cast<std::size_t>(table->bucketCount) != model.size()) {
            std::vector<std::vector<Item*>> grown(static_cast<std::size_t>(table->bucketCount));
            for (const auto& chain : model)
                for (Item* moved : chain) {
                    auto& head =
                        grown[static_cast<std::size_t>(ItemHash(moved, table->bucketCount))];
                    head.insert(head.begin(), moved);
                }
            model.swap(grown);
        }
        auto& head = model[static_cast<std::size_t>(ItemHash(item, table->bucketCount))];
        head.insert(head.begin(), item);
    }
    ASSERT_EQ(table->bucketCount, 1237);
    EXPECT_GT(model[0].size(), 100u);
    for (std::int32_t b = 0; b < table->bucketCount; ++b) {
        std::vector<Item*> chain;
        for (HashNode* n = table->buckets[b]; n; n = n->next)
            chain.push_back(static_cast<Item*>(n->entry));
        ASSERT_EQ(chain, model[static_cast<std::size_t>(b)]) << "chain " << b;
    }
    HashDestroy(table);
}

TEST_F(HashTableTest, CreateFailsCleanly) {
    FailingAllocator::allowed = 0;
    EXPECT_EQ(HashCreate(11, ItemHash, ItemDiffers), nullptr) << "no table";
    FailingAllocator::allowed = 1;
    EXPECT_EQ(HashCreate(11, ItemHash, ItemDiffers), nullptr) << "table but no buckets";
    HashDestroy(nullptr);
}

TEST_F(HashTableTest, InsertWithoutNodeFailsButCounts) {
    HashTable* table = HashCreate(11, ItemHash, ItemDiffers);
    FailingAllocator::allowed = 0;
    Item* item = make(3);
    EXPECT_EQ(HashInsert(item, table), 1);
    EXPECT_EQ(table->entryCount, 1);
    EXPECT_EQ(HashLookup(item, table), nullptr);
    HashDestroy(table);
}

TEST_F(HashTableTest, RehashFallsBackToSmallerFactors) {
    // Bucket arrays above 50 heads fail: 8 × 11 = 88 is refused, 4 × 11 gives 47 chains.
    HashTable* table = HashCreate(11, ItemHash, ItemDiffers);
    fill(table, 110);
    FailingAllocator::maxSize = 50 * sizeof(HashNode*);
    fill(table, 1);
    EXPECT_EQ(table->bucketCount, 47);
    HashDestroy(table);

    table = HashCreate(11, ItemHash, ItemDiffers);
    FailingAllocator::maxSize = 0;
    fill(table, 110);
    FailingAllocator::maxSize = 30 * sizeof(HashNode*);
    fill(table, 1);
    EXPECT_EQ(table->bucketCount, 23);
    HashDestroy(table);
}

TEST_F(HashTableTest, FailedRehashLeavesTableIntactAndRetriesLater) {
    HashTable* table = HashCreate(11, ItemHash, ItemDiffers);
    fill(table, 110);
    // No memory for any larger bucket array: the table keeps its 11 chains, and the entry
    // still goes in when its node can be had.
    FailingAllocator::maxSize = 12 * sizeof(HashNode*);
    EXPECT_EQ(HashInsert(make(500), table), 0);
    EXPECT_EQ(table->bucketCount, 11);
    for (int key : {0, 57, 109, 500}) {
        Item probe{key, 0};
        EXPECT_NE(HashLookup(&probe, table), nullptr) << key;
    }
    // Memory is back: the next insertion past the threshold grows the table.
    FailingAllocator::maxSize = 0;
    EXPECT_EQ(HashInsert(make(501), table), 0);
    EXPECT_EQ(table->bucketCount, 97);
    EXPECT_EQ(table->entryCount, 112);
    for (int key : {0, 57, 109, 500, 501}) {
        Item probe{key, 0};
        EXPECT_NE(HashLookup(&probe, table), nullptr) << key;
    }
    HashDestroy(table);
}

TEST_F(HashTableTest, InsertFailsOnlyWhenANewNodeBlockCannotBeHad) {
    HashTable* table = HashCreate(11, ItemHash, ItemDiffers);
    FailingAllocator::allowed = 1;  // the first block of nodes, then nothing
    int inserted = 0;
    while (HashInsert(make(inserted), table) == 0) ++inserted;
    EXPECT_GT(inserted, 0);
    EXPECT_EQ(table->entryCount, inserted + 1) << "the failed insertion counts";
    Item failed{inserted, 0};
    EXPECT_EQ(HashLookup(&failed, table), nullptr);
    for (int key = 0; key < inserted; ++key) {
        Item probe{key, 0};
        EXPECT_NE(HashLookup(&probe, table), nullptr) << key;
    }
    HashDestroy(table);
}

}  // namespace
}  // namespace mosaico
