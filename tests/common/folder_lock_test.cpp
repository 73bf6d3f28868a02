// The data folder's lock, held by another process that ends, dies, or is waited for.
#include "common/folder_lock.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "common/error.hpp"
#include "common/platform.hpp"
#include "tests/support/child_role.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Touch(const fs::path& file) { std::ofstream{file}; }

// The other process: takes the folder's lock, says so with the file "locked", then waits for
// "release" (it lets go and ends) or "die" (it ends at once with the lock still taken, as a
// killed job does).
[[maybe_unused]] const bool kHolder =
    test::PlayRoleIfAsked("hold-lock", [](const std::string& folder) {
        const fs::path dir = platform::PathFromUtf8(folder);
        LockWait quiet;
        FolderLock lock(dir, quiet);
        Touch(dir / "locked");
        for (auto until = std::chrono::steady_clock::now() + 60s;;) {
            if (fs::exists(dir / "die")) std::_Exit(0);
            if (fs::exists(dir / "release")) return 0;
            if (std::chrono::steady_clock::now() > until) return 3;
            std::this_thread::sleep_for(5ms);
        }
    });

// Starts the other process on a thread of its own and returns once it holds the lock.
class Holder {
  public:
    explicit Holder(const fs::path& folder) : folder_(folder) {
        process_ = std::thread([this] {
            status_ = test::RunSelfAs("hold-lock", platform::PathToUtf8(folder_), scratch_.path());
            ended_ = true;
        });
        while (!fs::exists(folder_ / "locked") && !ended_) std::this_thread::sleep_for(5ms);
        if (!fs::exists(folder_ / "locked")) {
            process_.join();
            throw std::runtime_error("the holder did not take the lock");
        }
    }
    ~Holder() {
        if (process_.joinable()) release();
    }
    // Lets go of the lock and ends; returns once the process has ended.
    void release() { end("release"); }
    // Ends with the lock still taken.
    void die() { end("die"); }
    // Only asks for the release; the process ends soon after.
    void askToRelease() { Touch(folder_ / "release"); }
    int status() const { return status_; }

  private:
    void end(const char* word) {
        Touch(folder_ / word);
        process_.join();
    }

    fs::path folder_;
    test::TempDir scratch_;
    std::thread process_;
    std::atomic<bool> ended_{false};
    int status_ = -1;
};

TEST(FolderLock, AnotherProcessHoldsItUntilItEndsOrDies) {
    for (bool dies : {false, true}) {
        test::TempDir dir;
        Holder holder(dir.path());
        EXPECT_FALSE(FolderLock::TryLock(dir.path()).has_value());
        if (dies) {
            holder.die();
        } else {
            holder.release();
        }
        EXPECT_EQ(holder.status(), 0);
        EXPECT_TRUE(FolderLock::TryLock(dir.path()).has_value()) << "died: " << dies;
    }
}

TEST(FolderLock, TwoLocksInOneProcessExcludeEachOther) {
    test::TempDir dir;
    auto first = FolderLock::TryLock(dir.path());
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(FolderLock::TryLock(dir.path()).has_value());
    first.reset();
    EXPECT_TRUE(FolderLock::TryLock(dir.path()).has_value());
}

// The waiter is told once, then keeps waiting until the holder lets go.
TEST(FolderLock, WaitsForTheHolderAndSaysSoOnce) {
    test::TempDir dir;
    Holder holder(dir.path());
    struct Counting : LockWait {
        Holder& holder;
        int told = 0;
        int waits = 0;
        int done = 0;
        explicit Counting(Holder& h) : holder(h) {}
        void waitingForOtherJob(const fs::path&) override { ++told; }
        void doneWaiting() override { ++done; }
        void stillWaiting() override {
            if (++waits == 3) holder.askToRelease();
        }
    } wait{holder};
    FolderLock lock(dir.path(), wait);
    EXPECT_EQ(wait.told, 1);
    EXPECT_GE(wait.waits, 3);
    EXPECT_EQ(wait.done, 1);
}

TEST(FolderLock, RefusesALockFileThatIsNoRegularFile) {
    if (platform::kWindows) GTEST_SKIP() << "Windows has no FIFOs";
    test::TempDir dir;
    ASSERT_EQ(test::MakeFifo(dir / FolderLock::kLockFileName), 0);
    LockWait quiet;
    try {
        FolderLock lock(dir.path(), quiet);
        FAIL() << "a FIFO was taken as the lock file";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find(FolderLock::kLockFileName), std::string::npos);
    }
}

}  // namespace
}  // namespace mosaico
