// The fingerprint's check values and table entries, and the fast path against the definition.
#include "tiles/crc64.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace mosaico {
namespace {

// Checks the CRC-64 functions against fixed table entries and known results, then compares Crc64
// and Crc64Sliced with Crc64Bytewise, which serves as the reference. The fixture calls Crc64Init
// once before its first test, so the table is ready for all of them.
class Crc64Test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { Crc64Init(); }
};

TEST_F(Crc64Test, TableEntries) {
    EXPECT_EQ(Crc64Table[0], 0u);
    EXPECT_EQ(Crc64Table[1], 0x77076D84F58D6296ULL);
    // In a right-shifting table, entry 128 is the polynomial P itself: seven steps shift 0x80 down
    // to 1 and the eighth turns that into P. Entry 1 follows from it as (P >> 7) ^ (P >> 1), so
    // the two entries fix both the polynomial and the bit order.
    EXPECT_EQ(Crc64Table[128], 0xEDB83BE672D18320ULL);
    EXPECT_EQ(Crc64Table[255], 0x2D02DB7C537B218DULL);
}

TEST_F(Crc64Test, InitIsIdempotent) {
    auto before = Crc64Table;
    std::vector<std::uint8_t> data(100, 0x5A);
    std::uint64_t crc = Crc64(data.data(), data.data() + data.size());
    Crc64Init();
    EXPECT_EQ(Crc64Table, before);
    EXPECT_EQ(Crc64(data.data(), data.data() + data.size()), crc);
}

TEST_F(Crc64Test, CheckValues) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t crc;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0xFFFFFFFFFFFFFFFFULL},
        {"abc", {'a', 'b', 'c'}, 0xA806660A1464ABA3ULL},
        {"digits", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x1424A35308A24027ULL},
        {"zero tile", std::vector<std::uint8_t>(1024, 0x00), 0x50DEEB834D9CEADCULL},
        {"0xFF tile", std::vector<std::uint8_t>(1024, 0xFF), 0xC25B623B2DDD3023ULL},
    };
    // Fixed results catch a mistake shared by all three functions, which the random test,
    // comparing them only with one another, would miss.
    for (const Case& c : cases) {
        const std::uint8_t* b = c.bytes.data();
        const std::uint8_t* e = b + c.bytes.size();
        EXPECT_EQ(Crc64(b, e), c.crc) << c.name;
        EXPECT_EQ(Crc64Sliced(b, e), c.crc) << c.name;
        EXPECT_EQ(Crc64Bytewise(b, e), c.crc) << c.name;
    }
}

TEST_F(Crc64Test, EndBeforeBeginReadsNothing) {
    std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Under AddressSanitizer a read outside `bytes` would be reported.
    EXPECT_EQ(Crc64(bytes + 8, bytes), 0xFFFFFFFFFFFFFFFFULL);
    // The difference end - begin is -8 here, which would become a huge count if taken as unsigned.
    // The range must count as empty and give the same value as a zero-length one.
    EXPECT_EQ(Crc64Sliced(bytes + 8, bytes), 0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(Crc64Bytewise(bytes + 8, bytes), 0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(Crc64(bytes + 3, bytes + 3), 0xFFFFFFFFFFFFFFFFULL);
}

TEST_F(Crc64Test, FastPathsMatchDefinitionAtRandomLengthsAndAlignments) {
    // The fixed seed repeats the same ranges in each run, so a failure can be reproduced.
    std::mt19937_64 random(20261222);
    // Starts reach 63 and lengths reach 4096, so the furthest end, 4159, stays within the 4160
    // bytes.
    std::vector<std::uint8_t> pool(4096 + 64);
    for (auto& b : pool) b = static_cast<std::uint8_t>(random());
    for (int round = 0; round < 4000; ++round) {
        std::size_t start = random() % 64;
        // Short ranges, where the tails and the switch between methods lie, and long ones
        // that exercise every folding loop.
        std::size_t length = round % 3 == 0 ? random() % 4097 : random() % 200;
        // Copy into an exact-size heap block so an overrun at either end is caught.
        std::vector<std::uint8_t> exact(pool.begin() + start, pool.begin() + start + length);
        // Length 0 gives an empty vector, whose data() may be null, so an empty range without
        // memory behind it must work too.
        const std::uint8_t* b = exact.data();
        const std::uint64_t expected = Crc64Bytewise(b, b + length);
        ASSERT_EQ(Crc64(b, b + length), expected) << "length " << length;
        ASSERT_EQ(Crc64Sliced(b, b + length), expected) << "length " << length;
        // The same bytes are read again in place, because a fresh heap block usually starts
        // aligned while these starts cover all offsets from 0 to 63.
        const std::uint8_t* shifted = pool.data() + start;
        ASSERT_EQ(Crc64(shifted, shifted + length), expected) << "start " << start;
    }
}

}  // namespace
}  // namespace mosaico
