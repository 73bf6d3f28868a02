// The data folder's lock: the system's advisory file lock, behind three small functions
// (open the lock file, try to lock it, close it) that are all a platform has to provide.
#include "common/folder_lock.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "common/error.hpp"
#include "common/platform.hpp"

namespace mosaico {

namespace {

[[noreturn]] void Fail(const std::filesystem::path& lockFile, const std::string& what) {
    throw Error("Cannot lock the data folder through " + platform::PathToUtf8(lockFile) + ": " +
                what);
}

// Opens (creating it when missing) the lock file; never blocks, and refuses anything but a
// regular file. A lock file the user may only read (another user's, or in a folder the user
// may only read) is opened for reading: the system's lock works on it all the same. -1 when
// there is none and the folder cannot take one: nobody this job could meet writes there.
std::intptr_t OpenLockFile(const std::filesystem::path& lockFile) {
    int fd = platform::OpenOrCreateForUpdate(lockFile);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        const int denied = errno;
        fd = platform::OpenForReading(lockFile);
        if (fd < 0 && errno == ENOENT) return -1;
        if (fd < 0) errno = denied;
    }
    if (fd < 0) Fail(lockFile, std::strerror(errno));
    platform::FileStatus info;
    if (platform::StatFile(fd, info) != 0 || !info.regular) {
        const int error = errno;
        platform::CloseFile(fd);
        Fail(lockFile, info.regular ? std::strerror(error) : "it is no regular file");
    }
    return fd;
}

// True when the lock was taken; false when another open description holds it.
bool TryLockFile(std::intptr_t handle, const std::filesystem::path& lockFile) {
    const int taken = platform::TryLockFile(static_cast<int>(handle));
    if (taken < 0) Fail(lockFile, std::strerror(errno));
    return taken == 1;
}

// Closing the file releases the lock.
void CloseLockFile(std::intptr_t handle) { platform::CloseFile(static_cast<int>(handle)); }

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder, LockWait& wait) : folder_(folder) {
    const auto lockFile = folder / kLockFileName;
    handle_ = OpenLockFile(lockFile);
    if (handle_ == -1) return;
    try {
        if (TryLockFile(handle_, lockFile)) return;
        wait.waitingForOtherJob(folder);
        waitForLock(lockFile, wait);
        wait.doneWaiting();
    } catch (...) {
        CloseLockFile(handle_);
        handle_ = -1;
        throw;
    }
}

namespace {

// A blocking lock under way on a helper thread. A wait given up leaves the lock file to the
// helper, which closes it (letting go of the lock) once the lock comes.
struct PendingLock {
    std::mutex mutex;
    std::condition_variable changed;
    int fd = -1;
    bool done = false;
    bool abandoned = false;
    int result = 0;
    int error = 0;
};

}  // namespace

void FolderLock::waitForLock(const std::filesystem::path& lockFile, LockWait& wait) {
    constexpr auto kInterval = std::chrono::milliseconds(50);
    auto pending = std::make_shared<PendingLock>();
    pending->fd = static_cast<int>(handle_);
    try {
        std::thread([pending] {
            const int result = platform::LockFile(pending->fd, false);
            const int error = errno;
            std::lock_guard lock(pending->mutex);
            pending->done = true;
            pending->result = result;
            pending->error = error;
            if (pending->abandoned) platform::CloseFile(pending->fd);
            pending->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the lock is tried between the pauses instead.
        for (;;) {
            if (wait.cancelled())
                throw WaitCancelled("The wait for " + platform::PathToUtf8(folder_) +
                                    " was given up");
            wait.stillWaiting();
            std::this_thread::sleep_for(kInterval);
            if (TryLockFile(handle_, lockFile)) return;
        }
    }
    std::unique_lock lock(pending->mutex);
    while (!pending->done) {
        if (wait.cancelled()) {
            pending->abandoned = true;
            handle_ = -1;  // the helper's now
            throw WaitCancelled("The wait for " + platform::PathToUtf8(folder_) + " was given up");
        }
        lock.unlock();
        wait.stillWaiting();
        lock.lock();
        pending->changed.wait_for(lock, kInterval, [&] { return pending->done; });
    }
    if (pending->result != 0) Fail(lockFile, std::strerror(pending->error));
}

std::optional<FolderLock> FolderLock::TryLock(const std::filesystem::path& folder) {
    FolderLock lock;
    lock.folder_ = folder;
    const auto lockFile = folder / kLockFileName;
    lock.handle_ = OpenLockFile(lockFile);
    if (lock.handle_ != -1 && !TryLockFile(lock.handle_, lockFile)) return std::nullopt;
    return lock;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : folder_(std::move(other.folder_)), handle_(other.handle_) {
    other.handle_ = -1;
}

FolderLock::~FolderLock() {
    if (handle_ != -1) CloseLockFile(handle_);
}

}  // namespace mosaico
