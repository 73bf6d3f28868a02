// The data folder's lock: the system's advisory file lock, behind three small functions
// (open the lock file, try to lock it, close it) that are all a platform has to provide.
#include "common/folder_lock.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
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
// regular file.
std::intptr_t OpenLockFile(const std::filesystem::path& lockFile) {
    int fd = platform::OpenOrCreateForUpdate(lockFile);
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
    try {
        if (TryLockFile(handle_, lockFile)) return;
        wait.waitingForOtherJob(folder);
        for (;;) {
            wait.stillWaiting();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (TryLockFile(handle_, lockFile)) break;
        }
        wait.doneWaiting();
    } catch (...) {
        CloseLockFile(handle_);
        handle_ = -1;
        throw;
    }
}

std::optional<FolderLock> FolderLock::TryLock(const std::filesystem::path& folder) {
    FolderLock lock;
    lock.folder_ = folder;
    const auto lockFile = folder / kLockFileName;
    lock.handle_ = OpenLockFile(lockFile);
    if (!TryLockFile(lock.handle_, lockFile)) return std::nullopt;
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
