// The worker pool: sized from the affinity mask, every index run once, errors in index
// order, nested use without deadlock; and the one helper thread beside it.
#include "common/worker_pool.hpp"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/helper_thread.hpp"

#if defined(__linux__)
#include <sched.h>
#include <unistd.h>
#endif

namespace mosaico {
namespace {

#if defined(__linux__)
// Restricts this process to the first `n` processors it may use now; false when it has fewer.
bool KeepProcessors(int n) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) < n) return false;
    cpu_set_t kept;
    CPU_ZERO(&kept);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
            CPU_SET(cpu, &kept);
            ++taken;
        }
    }
    return sched_setaffinity(0, sizeof kept, &kept) == 0;
}

TEST(WorkerPoolTest, SizedFromTheAffinityMask) {
    // In a child process, so that the program's pool starts under the narrowed mask.
    for (int n : {1, 2}) {
        EXPECT_EXIT(
            {
                if (!KeepProcessors(n)) _exit(3);
                if (UsableProcessorCount() != static_cast<unsigned>(n)) _exit(1);
                if (WorkerPool::Shared().concurrency() != static_cast<unsigned>(n)) _exit(2);
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << n << " processors";
    }
}
#endif

TEST(WorkerPoolTest, RunsEveryIndexOnceWithinTheThreadLimit) {
    WorkerPool pool(5);
    for (unsigned limit : {0u, 1u, 3u}) {
        std::vector<std::atomic<int>> runs(1000);
        std::atomic<int> inside{0}, peak{0};
        pool.parallelFor(
            runs.size(),
            [&](std::size_t i) {
                int now = ++inside;
                for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
                }
                ++runs[i];
                --inside;
            },
            limit);
        for (auto& count : runs) ASSERT_EQ(count, 1);
        EXPECT_LE(peak, limit == 0 ? 6 : static_cast<int>(limit));
    }
}

TEST(WorkerPoolTest, RethrowsTheLowestFailingIndexAndSkipsLaterOnes) {
    WorkerPool pool(3);
    for (unsigned limit : {1u, 0u}) {
        std::atomic<int> after{0};
        try {
            pool.parallelFor(
                10000,
                [&](std::size_t i) {
                    if (i == 7 || i == 5000) throw std::runtime_error(std::to_string(i));
                    if (i > 7) ++after;
                },
                limit);
            FAIL() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "7");
        }
        if (limit == 1) {
            EXPECT_EQ(after, 0);  // on one thread nothing after 7 starts
        }
    }
}

TEST(WorkerPoolTest, NestedUseAndTasksFinishOnAnyPoolSize) {
    for (unsigned workers : {0u, 1u, 4u}) {
        WorkerPool pool(workers);
        std::atomic<int> total{0};
        std::vector<std::shared_ptr<WorkerPool::Task>> tasks;
        for (int t = 0; t < 8; ++t) {
            tasks.push_back(pool.submit([&] {
                pool.parallelFor(
                    50, [&](std::size_t) { pool.parallelFor(4, [&](std::size_t) { ++total; }); });
            }));
        }
        auto failing = pool.submit([] { throw std::runtime_error("task failed"); });
        for (auto& task : tasks) task->wait();
        EXPECT_EQ(total, 8 * 50 * 4) << workers << " workers";
        EXPECT_THROW(failing->wait(), std::runtime_error);
    }
}

// The helper takes work only when idle, runs the last work after the work in hand, and the
// caller never runs the helper's work itself.
TEST(HelperThreadTest, RunsHandedWorkInOrderOnItsOwnThread) {
    HelperThread helper;
    ASSERT_TRUE(helper.threaded());
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<int> order;
    std::thread::id ranOn;
    ASSERT_TRUE(helper.idle());
    helper.run([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        order.push_back(1);
        ranOn = std::this_thread::get_id();
    });
    EXPECT_FALSE(helper.idle());  // busy until released
    helper.close([&] {
        std::lock_guard lock(mutex);
        order.push_back(2);
    });
    EXPECT_FALSE(helper.idle());
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    helper.finish();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace mosaico
