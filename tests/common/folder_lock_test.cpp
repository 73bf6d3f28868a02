// The data folder's lock, held by another process that ends, is killed, or is waited for.
#include "common/folder_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

// A child process that takes the lock, says so on a pipe, and then waits for a byte on a
// second pipe before it exits (or is killed first).
class Holder {
  public:
    explicit Holder(const std::filesystem::path& folder) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            LockWait quiet;
            FolderLock lock(folder, quiet);
            char byte = 'L';
            if (::write(up[1], &byte, 1) != 1) ::_exit(2);
            (void)!::read(down[0], &byte, 1);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        release_ = down[1];
        char byte = 0;
        if (::read(up[0], &byte, 1) != 1) throw std::runtime_error("the holder did not lock");
        ::close(up[0]);
    }
    ~Holder() {
        release();
        if (pid_ > 0) wait();
    }
    void release() {
        if (release_ < 0) return;
        ::close(release_);  // the child's read returns
        release_ = -1;
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        release();
    }
    void wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
};

TEST(FolderLock, AnotherProcessHoldsItUntilItEndsOrIsKilled) {
    test::TempDir dir;
    for (bool killed : {false, true}) {
        Holder holder(dir.path());
        EXPECT_FALSE(FolderLock::TryLock(dir.path()).has_value());
        if (killed) {
            holder.kill();
        } else {
            holder.release();
            holder.wait();
        }
        EXPECT_TRUE(FolderLock::TryLock(dir.path()).has_value()) << "killed: " << killed;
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
        void waitingForOtherJob(const std::filesystem::path&) override { ++told; }
        void doneWaiting() override { ++done; }
        void stillWaiting() override {
            if (++waits == 3) holder.release();
        }
    } wait{holder};
    FolderLock lock(dir.path(), wait);
    EXPECT_EQ(wait.told, 1);
    EXPECT_GE(wait.waits, 3);
    EXPECT_EQ(wait.done, 1);
}

TEST(FolderLock, RefusesALockFileThatIsNoRegularFile) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / FolderLock::kLockFileName).c_str(), 0600), 0);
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
