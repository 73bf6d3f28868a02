// The zlib codec used from many threads that come and go, as the worker pools use it.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "hpi/codec.hpp"

namespace mosaico::hpi {
namespace {

// Each of thousands of short-lived threads compresses at a few levels and decompresses;
// every result must come back whole, and no thread may crash as it ends (per-thread codec
// objects did, now and then, with mingw's emulated thread-local storage).
TEST(ZlibThreads, ShortLivedThreadsShareTheCodecs) {
    std::vector<std::uint8_t> input(20000);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 5));
    }
    std::atomic<int> failures{0};
    for (int round = 0; round < 250; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&input, &failures, level = (round + t) % 13] {
                std::vector<std::uint8_t> packed;
                ZlibCompress(input.data(), input.size(), level, packed);
                std::vector<std::uint8_t> unpacked(input.size());
                if (ZlibDecompress(packed.data(), packed.size(), unpacked.data(),
                                   unpacked.size()) != DecodeResult::Ok ||
                    unpacked != input) {
                    ++failures;
                }
            });
        }
        for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace mosaico::hpi
