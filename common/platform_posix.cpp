// The platform layer on Linux (and other POSIX systems): thin wrappers of the system calls.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/platform.hpp"

// Carries out file access, locking, renaming, interrupt cleanup and queries about the process
// through POSIX calls. Open files travel between the functions as plain descriptors: the opening
// functions return one, or -1 with errno set, and the reading, writing, syncing, locking and
// closing functions take it. The only state kept here between calls is the cleanup function that
// OnInterrupt stores and the signal handler runs.
extern char** environ;

namespace mosaico::platform {

std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string PathToUtf8(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path AbsolutePath(const std::filesystem::path& path) {
    // Normalizing works on the text alone: "a/link/../b" becomes "a/b" even where link is a
    // symlink to another folder.
    return std::filesystem::absolute(path).lexically_normal();
}

std::string ToNativeSeparators(std::string_view path) { return std::string(path); }

int OpenForReading(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here. The flag is cleared
    // again below so that later reads wait as usual.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

int CreateNewFile(const std::filesystem::path& path) {
    // O_EXCL makes an existing name fail with EEXIST, even a dangling symlink. The umask narrows
    // 0666.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int OpenOrCreateForUpdate(const std::filesystem::path& path) {
    // Existing content is kept, since O_TRUNC is absent. A symlink as the last path component
    // fails because of O_NOFOLLOW.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
}

std::FILE* OpenStream(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::FILE* StreamFromDescriptor(int fd, const char* mode) { return ::fdopen(fd, mode); }

std::int64_t ReadAt(int fd, void* out, std::size_t size, std::uint64_t offset) {
    for (;;) {
        // pread leaves the file position alone and may return less than size; 0 means the end of
        // the file.
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

std::int64_t WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    for (;;) {
        const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        return put;
    }
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, or the loop might never end. After a short write,
        // say 4 of 10 bytes, the next round sends the remaining 6.
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

int SyncFile(int fd) { return ::fsync(fd); }

int SyncFileData(int fd) { return ::fdatasync(fd); }

// Offset 0 with length 0 covers the whole file. This only starts the writing, so it gives no
// durability; SyncFile or SyncFileData does that.
void StartWriteback([[maybe_unused]] int fd) {
#ifdef __linux__
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

int CloseFile(int fd) { return ::close(fd); }

int StatFile(int fd, FileStatus& status) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return -1;
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.regular = S_ISREG(info.st_mode);
    return 0;
}

// Returns 1 when locked, 0 when another holder is in the way, -1 on error. A flock lock belongs to
// the open file description, so two separate opens conflict even within one process.
int TryLockFile(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? 0 : -1;
    }
}

int TryLockFileShared(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return 1;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? 0 : -1;
    }
}

int LockFile(int fd, bool shared) {
    for (;;) {
        if (::flock(fd, shared ? LOCK_SH : LOCK_EX) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

bool PathNamesOpenFile(const std::filesystem::path& path, int fd) {
    struct stat open {
    }, named{};
    // lstat does not follow a symlink, so a link pointing to the open file is not a match.
    if (::fstat(fd, &open) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    // Inode numbers are unique only within one device, so both must agree.
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

namespace {

void (*g_interruptCleanup)() = nullptr;

void OnSignal(int signal) {
    // This runs inside a signal handler, so the cleanup may use only async-signal-safe calls, such
    // as the unlink and rmdir behind RemoveFileNow and RemoveFolderNow. Restoring the default
    // action and raising again lets the process end by the signal itself.
    if (g_interruptCleanup != nullptr) g_interruptCleanup();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void OnInterrupt(void (*cleanup)()) {
    // Stored before the handlers are installed, so that an early signal already finds it.
    g_interruptCleanup = cleanup;
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void RemoveFileNow(const char* path) { ::unlink(path); }

void RemoveFolderNow(const char* path) { ::rmdir(path); }

void SyncFolder(const std::filesystem::path& folder) {
    // Syncing the folder makes its entries durable, such as a name just created or renamed.
    // Failures are not reported.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& ec) {
    std::filesystem::rename(from, to, ec);
}

std::filesystem::path ExecutablePath() {
#if defined(__EMSCRIPTEN__)
    // /proc/self/exe there names the JavaScript runtime: a data folder beside it would be
    // beside the browser or node.
    return {};
#endif
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

bool IsWritableFolder(const std::filesystem::path& folder) {
    // Creating an entry in a folder takes both write and search permission.
    return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::filesystem::path UserDataFolder() {
    // A relative XDG_DATA_HOME is ignored and HOME is used instead: "/home/u" gives
    // "/home/u/.local/share".
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
        return xdg;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return {};
}

std::optional<std::string> GetEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

unsigned UsableProcessorCount() {
    if constexpr (!kHasThreads) return 1;
#if defined(__linux__)
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // Counts the processors this process may run on, not those installed: pinned to 2 of 16, it
    // gives 2. A result of 0 means unknown.
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    return 0;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void UseBinaryStandardStreams() {}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool IsConsole(StandardStream) { return false; }

bool WriteToConsole(StandardStream, std::string_view) { return false; }

bool EnableTerminalEscapes() { return StandardErrorIsTerminal(); }

}  // namespace mosaico::platform
