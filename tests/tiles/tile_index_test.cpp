// TileRef hashing and comparison, and TileIndex ownership, growth and lookups.
#include "tiles/tile_index.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace mosaico {
namespace {

// A signed remainder would be negative here and so no valid chain number. The all-ones value
// repeats the check with the largest bucket count the table grows to.
TEST(TileRefTest, HashIsUnsignedRemainderOfTheWholeCrc) {
    TileRef ref{};
    ref.crc = 0x8000000000000001ULL;  // negative if taken as signed
    EXPECT_EQ(TileRefHash(&ref, 97), static_cast<std::int32_t>(0x8000000000000001ULL % 97));
    ref.crc = 0xFFFFFFFFFFFFFFFFULL;
    EXPECT_EQ(TileRefHash(&ref, 5083423),
              static_cast<std::int32_t>(0xFFFFFFFFFFFFFFFFULL % 5083423));
}

// Each of upper and lower changes one 32-bit half only, so a comparison that dropped either half
// would call one of them equal.
TEST(TileRefTest, DiffersLooksAtBothHalvesAndOnlyTheCrc) {
    TileRef a{0x1234567800000001ULL, 1, 2, 3};
    TileRef upper{0x8765432100000001ULL, 1, 2, 3};
    TileRef lower{0x1234567800000002ULL, 1, 2, 3};
    TileRef samePayloadDiffers{0x1234567800000001ULL, 9, 9, 9};
    EXPECT_EQ(TileRefDiffers(&a, &upper), 1);
    EXPECT_EQ(TileRefDiffers(&a, &lower), 1);
    EXPECT_EQ(TileRefDiffers(&a, &samePayloadDiffers), 0);
}

TEST(TileIndexTest, OwnsCopiesAndAnswersLookups) {
    TileIndex index(11);
    EXPECT_EQ(index.bucketCount(), 11);
    // Looking up 0 before anything is inserted shows that crc 0 is not mistaken for an empty
    // place.
    EXPECT_EQ(index.lookup(0), nullptr);
    TileRef ref{0, 3, 17, 2};  // crc 0 is a key like any other
    ASSERT_EQ(index.insert(ref), 0);
    ref.fileIndex = 99;  // the index holds its own copy
    const TileRef* found = index.lookup(0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->fileIndex, 3);
    EXPECT_EQ(found->tileIndex, 17);
    EXPECT_EQ(found->archiveIndex, 2);
    EXPECT_EQ(index.lookup(1), nullptr);
}

TEST(TileIndexTest, GrowsAndKeepsEveryEntryAddressable) {
    TileIndex index(20);
    EXPECT_EQ(index.bucketCount(), 23);
    // Enough entries to span several arena blocks and rehashes.
    const int count = 40000;
    // The multiplier is odd, so multiplying modulo 2^64 gives each i a different crc, and i = 0
    // gives crc 0.
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(index.insert(TileRef{std::uint64_t(i) * 0x9E3779B97F4A7C15ULL, i, -i, 7}), 0);
    // Growth comes when an insertion finds ten entries per chain: 23 chains become 197 at entry
    // 231, 2477 at entry 1971 and 19853 at entry 24771. The next step would need more than 198530
    // entries.
    EXPECT_EQ(index.bucketCount(), 19853);
    EXPECT_EQ(index.table().entryCount, count);
    for (int i = 0; i < count; ++i) {
        const TileRef* ref = index.lookup(std::uint64_t(i) * 0x9E3779B97F4A7C15ULL);
        ASSERT_NE(ref, nullptr) << i;
        EXPECT_EQ(ref->fileIndex, i);
        EXPECT_EQ(ref->tileIndex, -i);
    }
}

// The later entry goes to the front of its chain, where lookup meets it first. A rehash reverses
// equal keys, so this order holds only because two entries stay far below the 111th insertion,
// which grows 11 chains.
TEST(TileIndexTest, DuplicateCrcAnswersTheLaterEntry) {
    TileIndex index(11);
    index.insert(TileRef{42, 1, 0, 0});
    index.insert(TileRef{42, 2, 0, 0});
    EXPECT_EQ(index.lookup(42)->fileIndex, 2);
}

TEST(TileIndexTest, NoIndexAnswersAsEmpty) {
    EXPECT_EQ(LookupTile(nullptr, 0x50DEEB834D9CEADCULL), nullptr);
    TileIndex index(11);
    index.insert(TileRef{5, 1, 2, 3});
    EXPECT_EQ(LookupTile(&index, 5)->tileIndex, 2);
}

void* Refuse(std::size_t) { return nullptr; }

TEST(TileIndexTest, FailedInsertLeavesEntryAbsent) {
    TileIndex index(11);
    // Insert until the table's nodes run out, then refuse the next block of nodes.
    ASSERT_EQ(index.insert(TileRef{1, 0, 0, 0}), 0);
    std::uint64_t crc = 2;
    // Nodes left from the first insertion's block still serve some insertions. As crc advances
    // only after a success, it ends on the refused key.
    HashSetAllocator(Refuse, std::free);
    while (index.insert(TileRef{crc, 0, 0, 0}) == 0) ++crc;
    HashSetAllocator(nullptr, nullptr);
    EXPECT_EQ(index.lookup(crc), nullptr);
    EXPECT_NE(index.lookup(1), nullptr);
    // The refused crc can be inserted once memory is back.
    EXPECT_EQ(index.insert(TileRef{crc, 5, 0, 0}), 0);
    ASSERT_NE(index.lookup(crc), nullptr);
    EXPECT_EQ(index.lookup(crc)->fileIndex, 5);
}

TEST(TileIndexTest, ConstructorThrowsWhenTheTableCannotBeMade) {
    HashSetAllocator(Refuse, std::free);
    EXPECT_THROW(TileIndex index(11), std::bad_alloc);
    // The allocator is shared by all tables, so it is reset for later tests; EXPECT_THROW lets
    // this line run even when the check fails.
    HashSetAllocator(nullptr, nullptr);
}

}  // namespace
}  // namespace mosaico
