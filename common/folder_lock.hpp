// One job at a time per data folder: an advisory lock on a lock file inside the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/error.hpp"

namespace mosaico {

// What a front end does while a FolderLock waits for another job.
class LockWait {
  public:
    virtual ~LockWait() = default;
    // Called once, when another job holds the lock, before the first wait.
    virtual void waitingForOtherJob(const std::filesystem::path& /*folder*/) {}
    // Called about every 50 ms while waiting: a GUI handles its events here.
    virtual void stillWaiting() {}
    // Asked while waiting: true gives up the wait (the FolderLock then throws WaitCancelled).
    virtual bool cancelled() { return false; }
    // Called once the lock is taken after a wait (not when it was free at once).
    virtual void doneWaiting() {}
};

// A wait for the folder's lock that LockWait::cancelled() gave up: the job does not start.
class WaitCancelled : public Error {
  public:
    using Error::Error;
};

// Holds the lock of a data folder for its lifetime. The lock is the operating system's
// advisory lock on the file kLockFileName in the folder (created when missing), so it is
// released when the holder ends in any way, a kill included. Two FolderLock objects on one
// folder exclude each other also within one process. A lock file the user may only read is
// locked all the same; a folder the user may only read, without a lock file, is not locked
// at all (nobody this job could meet changes it).
class FolderLock {
  public:
    static constexpr const char* kLockFileName = "mosaico.lock";

    // Takes the lock, waiting as long as another job holds it: the system's blocking lock on
    // a helper thread, so the wait ends as soon as the holder lets go. Throws Error naming the
    // lock file when it cannot be opened or locked, WaitCancelled when `wait` gives up.
    FolderLock(const std::filesystem::path& folder, LockWait& wait);
    // Takes the lock when it is free now; nullopt when another job holds it.
    static std::optional<FolderLock> TryLock(const std::filesystem::path& folder);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&&) = delete;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    const std::filesystem::path& folder() const { return folder_; }

  private:
    FolderLock() = default;
    void waitForLock(const std::filesystem::path& lockFile, LockWait& wait);

    std::filesystem::path folder_;
    std::intptr_t handle_ = -1;  // the open lock file, -1 when none
};

}  // namespace mosaico
