// The data folder's lock: the system's advisory file lock, behind three small functions
// (open the lock file, try to lock it, close it) that are all a platform has to provide.
#include "common/folder_lock.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/error.hpp"

namespace mosaico {

namespace {

[[noreturn]] void Fail(const std::filesystem::path& lockFile, const std::string& what) {
    throw Error("Cannot lock the data folder through " + lockFile.string() + ": " + what);
}

// Opens (creating it when missing) the lock file; never blocks, and refuses anything but a
// regular file.
std::intptr_t OpenLockFile(const std::filesystem::path& lockFile) {
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) Fail(lockFile, std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno;
        ::close(fd);
        Fail(lockFile, S_ISREG(info.st_mode) ? std::strerror(error) : "it is no regular file");
    }
    return fd;
}

// True when the lock was taken; false when another open description holds it.
bool TryLockFile(std::intptr_t handle, const std::filesystem::path& lockFile) {
    const int fd = static_cast<int>(handle);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return false;
        Fail(lockFile, std::strerror(errno));
    }
}

// Closing the file releases the lock.
void CloseLockFile(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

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
