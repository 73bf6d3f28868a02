// The platform layer on Windows: wide-character system calls on UTF-8 paths, files opened
// so that others may still rename or delete them, C runtime descriptors over system handles.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <shellapi.h>
#include <shlobj.h>
#include <thread>
#include <vector>

#include "common/platform.hpp"

namespace mosaico::platform {

namespace {

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          size);
    return wide;
}

std::string Narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                          nullptr, nullptr);
    return utf8;
}

// The errno value closest to a system error code, so that std::strerror describes it.
int ErrnoFromSystemError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_CANNOT_MAKE:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_BAD_PATHNAME:
            return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        default:
            return EIO;
    }
}

void SetErrnoFromLastError() { errno = ErrnoFromSystemError(::GetLastError()); }

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "\\server\share\..." or "\\?\...": a path whose start the shell and the C runtime leave
// alone (and std::filesystem::absolute would cut to "\server\...", a folder on the drive).
bool StartsWithTwoSeparators(const std::wstring& text) {
    return text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1]);
}

std::wstring FullPathName(const std::wstring& text) {
    const DWORD size = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (size == 0) return text;
    std::wstring full(size, L'\0');
    const DWORD written = ::GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
    if (written == 0 || written >= size) return text;
    full.resize(written);
    return full;
}

// The form of `path` the file calls take at any length. Without the system's long-path
// setting they refuse a path of MAX_PATH (260) characters or more unless it starts with
// "\\?\" (or "\\?\UNC\" for a network path), which also turns off their rewriting of
// '/', "." and "..": so the full path is made first.
std::wstring LongForm(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    // (12 fewer for a folder, which must leave room for an 8.3 name).
    if (text.size() < MAX_PATH - 12) return text;
    if (text.rfind(L"\\\\?\\", 0) == 0) return text;
    if (text.rfind(L"\\\\.\\", 0) == 0) return text;
    const std::wstring full = FullPathName(text);
    if (full.size() >= 2 && full[1] == L':') return L"\\\\?\\" + full;
    if (StartsWithTwoSeparators(full)) return L"\\\\?\\UNC\\" + full.substr(2);
    return text;
}

// Opens a system handle and wraps it in a C runtime descriptor with `flags`.
int OpenDescriptor(const std::filesystem::path& path, DWORD access, DWORD disposition, int flags,
                   DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    HANDLE handle = ::CreateFileW(LongForm(path).c_str(), access, kShareAll, nullptr, disposition,
                                  attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

constexpr std::size_t kMaxTransfer = 1u << 30;

}  // namespace

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(Widen(utf8));
}

std::string PathToUtf8(const std::filesystem::path& path) { return Narrow(path.native()); }

std::filesystem::path AbsolutePath(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.empty() || StartsWithTwoSeparators(text)) return path;
    return std::filesystem::path(FullPathName(text));
}

std::string ToNativeSeparators(std::string_view path) {
    std::string native(path);
    std::replace(native.begin(), native.end(), '/', '\\');
    return native;
}

int OpenForReading(const std::filesystem::path& path) {
    return OpenDescriptor(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY);
}

int CreateNewFile(const std::filesystem::path& path) {
    return OpenDescriptor(path, GENERIC_WRITE, CREATE_NEW, _O_WRONLY);
}

int OpenOrCreateForUpdate(const std::filesystem::path& path) {
    const int fd = OpenDescriptor(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, _O_RDWR,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (fd < 0) return fd;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(HandleOf(fd), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::_close(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}

std::FILE* OpenStream(const std::filesystem::path& path, const char* mode) {
    const std::string_view m(mode);
    const bool plus = m.find('+') != std::string_view::npos;
    DWORD access = 0;
    DWORD disposition = 0;
    int flags = 0;
    std::string streamMode;
    switch (m.empty() ? '\0' : m[0]) {
        case 'r':
            access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
            disposition = OPEN_EXISTING;
            flags = plus ? _O_RDWR : _O_RDONLY;
            streamMode = plus ? "r+b" : "rb";
            break;
        case 'w':
            access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            flags = plus ? _O_RDWR : _O_WRONLY;
            streamMode = plus ? "w+b" : "wb";
            break;
        case 'a':
            access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
            disposition = OPEN_ALWAYS;
            flags = (plus ? _O_RDWR : _O_WRONLY) | _O_APPEND;
            streamMode = plus ? "a+b" : "ab";
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    const int fd = OpenDescriptor(path, access, disposition, flags);
    if (fd < 0) return nullptr;
    std::FILE* file = ::_fdopen(fd, streamMode.c_str());
    if (file == nullptr) ::_close(fd);
    return file;
}

std::FILE* StreamFromDescriptor(int fd, const char* mode) {
    std::string streamMode(mode);
    if (streamMode.find('b') == std::string::npos) streamMode += 'b';
    return ::_fdopen(fd, streamMode.c_str());
}

std::int64_t ReadAt(int fd, void* out, std::size_t size, std::uint64_t offset) {
    HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    if (!::ReadFile(handle, out, static_cast<DWORD>(std::min(size, kMaxTransfer)), &got, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        SetErrnoFromLastError();
        return -1;
    }
    return got;
}

std::int64_t WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // A write at an offset moves the file's position on Windows, where pwrite leaves it: the
    // position is put back, so that the next plain write still lands at the end.
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
        SetErrnoFromLastError();
        return -1;
    }
    OVERLAPPED at = At(offset);
    DWORD put = 0;
    const BOOL written =
        ::WriteFile(handle, data, static_cast<DWORD>(std::min(size, kMaxTransfer)), &put, &at);
    const DWORD failure = ::GetLastError();
    if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) {
        SetErrnoFromLastError();
        return -1;
    }
    if (!written) {
        errno = ErrnoFromSystemError(failure);
        return -1;
    }
    return put;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const int put = ::_write(fd, bytes, static_cast<unsigned>(std::min(size, kMaxTransfer)));
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

int SyncFile(int fd) {
    if (::FlushFileBuffers(HandleOf(fd))) return 0;
    SetErrnoFromLastError();
    return -1;
}

// The whole sync: Windows has no call that leaves the times out.
int SyncFileData(int fd) { return SyncFile(fd); }

// Windows has no call that starts writing a file out without waiting for it.
void StartWriteback(int) {}

int CloseFile(int fd) { return ::_close(fd); }

int StatFile(int fd, FileStatus& status) {
    HANDLE handle = HandleOf(fd);
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info)) {
        SetErrnoFromLastError();
        return -1;
    }
    status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    status.regular = ::GetFileType(handle) == FILE_TYPE_DISK &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return 0;
}

int TryLockFile(int fd) {
    // One byte far past any content: the lock keeps no one from reading the file.
    OVERLAPPED at = At(std::uint64_t{0x7fffffff} << 32);
    if (::LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &at)) {
        return 1;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return 0;
    errno = ErrnoFromSystemError(error);
    return -1;
}

int TryLockFileShared(int fd) {
    OVERLAPPED at = At(std::uint64_t{0x7fffffff} << 32);
    if (::LockFileEx(HandleOf(fd), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return 1;
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return 0;
    errno = ErrnoFromSystemError(error);
    return -1;
}

int LockFile(int fd, bool shared) {
    OVERLAPPED at = At(std::uint64_t{0x7fffffff} << 32);
    if (::LockFileEx(HandleOf(fd), shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return 0;
    errno = ErrnoFromSystemError(::GetLastError());
    return -1;
}

bool PathNamesOpenFile(const std::filesystem::path& path, int fd) {
    BY_HANDLE_FILE_INFORMATION open{}, named{};
    if (!::GetFileInformationByHandle(HandleOf(fd), &open)) return false;
    // A file removed while open stays until its last handle closes, but can no longer be
    // opened: then the name is taken as gone.
    HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool got = ::GetFileInformationByHandle(handle, &named);
    ::CloseHandle(handle);
    return got && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
}

namespace {

void (*g_interruptCleanup)() = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (g_interruptCleanup != nullptr) g_interruptCleanup();
            break;
        default:
            break;
    }
    return FALSE;  // the default handler ends the process
}

// The C runtime's signals (raise, and its own Ctrl-C handling).
void OnSignal(int signal) {
    if (g_interruptCleanup != nullptr) g_interruptCleanup();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void OnInterrupt(void (*cleanup)()) {
    g_interruptCleanup = cleanup;
    ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
    for (const int signal : {SIGINT, SIGTERM, SIGBREAK}) std::signal(signal, &OnSignal);
}

void RemoveFileNow(const wchar_t* path) { ::DeleteFileW(path); }

void RemoveFolderNow(const wchar_t* path) { ::RemoveDirectoryW(path); }

namespace {

// FileRenameInfoEx, which the headers name only for newer target versions.
const auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames with the replaced file unlinked at once even while it is open (Windows 10 and
// later); false where the system refuses or does not know the request.
bool RenameWithPosixSemantics(const std::filesystem::path& from, const std::filesystem::path& to) {
    HANDLE handle = ::CreateFileW(LongForm(from).c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const std::wstring target = LongForm(AbsolutePath(to));
    const std::size_t bytes = target.size() * sizeof(wchar_t);
    std::vector<std::uint64_t> buffer((sizeof(FILE_RENAME_INFO) + bytes) / 8 + 1, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    const DWORD flags = 0x1 /* replace if exists */ | 0x2 /* POSIX semantics */;
    std::memcpy(buffer.data(), &flags, sizeof flags);  // the union of ReplaceIfExists and Flags
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, target.data(), bytes);
    const bool ok = ::SetFileInformationByHandle(handle, kFileRenameInfoEx, info,
                                                 static_cast<DWORD>(buffer.size() * 8));
    ::CloseHandle(handle);
    return ok;
}

}  // namespace

void SyncFolder(const std::filesystem::path&) {
    // A rename is made durable with the file system's journal; folders cannot be flushed.
}

void RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& ec) {
    const std::wstring source = LongForm(from), target = LongForm(to);
    // A folder is never replaced (as rename(2) refuses to).
    const DWORD kind = ::GetFileAttributesW(target.c_str());
    if (kind != INVALID_FILE_ATTRIBUTES && (kind & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ec = std::error_code(EISDIR, std::generic_category());
        return;
    }
    // A virus scanner or an indexer may hold either file for a moment: try a few times.
    DWORD error = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (::MoveFileExW(source.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            ec.clear();
            return;
        }
        error = ::GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            ec = std::error_code(ErrnoFromSystemError(error), std::generic_category());
            return;
        }
        // The target may be open (also here: compressing a map onto its own input).
        if (RenameWithPosixSemantics(from, to)) {
            ec.clear();
            return;
        }
        // Where the system cannot replace an open file, it can still rename one that was
        // opened with FILE_SHARE_DELETE (every file this program opens is): move the old
        // file aside, put the new one in place, then delete the old one (for good once the
        // last handle on it closes).
        const auto aside = LongForm(to.parent_path() / (L"." + to.filename().native() + L"." +
                                                        std::to_wstring(::GetCurrentProcessId()) +
                                                        L"-" + std::to_wstring(attempt) + L".old"));
        if (::MoveFileExW(target.c_str(), aside.c_str(), 0)) {
            if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
                ::DeleteFileW(aside.c_str());
                ec.clear();
                return;
            }
            error = ::GetLastError();
            ::MoveFileExW(aside.c_str(), target.c_str(), 0);  // the old file back in its place
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ec = std::error_code(ErrnoFromSystemError(error), std::generic_category());
}

std::filesystem::path ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0) return {};
        if (size < buffer.size()) {
            buffer.resize(size);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool IsWritableFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    // The read-only attribute says little about a folder: try to make a file there.
    static std::atomic<unsigned> counter{0};
    const auto probe = folder / (L".mosaico-probe-" + std::to_wstring(::GetCurrentProcessId()) +
                                 L"-" + std::to_wstring(counter++));
    HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(handle);
    return true;
}

std::filesystem::path UserDataFolder() {
    if (auto local = GetEnvironment("LOCALAPPDATA"); local && !local->empty()) {
        return PathFromUtf8(*local);
    }
    PWSTR known = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) {
        folder = std::filesystem::path(known);
    }
    ::CoTaskMemFree(known);
    return folder;
}

std::optional<std::string> GetEnvironment(const char* name) {
    const wchar_t* value = ::_wgetenv(Widen(name).c_str());
    if (value == nullptr) return std::nullopt;
    return Narrow(value);
}

unsigned UsableProcessorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 0;
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(Narrow(words[i]));
    ::LocalFree(words);
    return args;
}

void UseBinaryStandardStreams() {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

HANDLE StandardHandle(StandardStream stream) {
    return ::GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool IsConsole(StandardStream stream) {
    DWORD mode = 0;
    return ::GetConsoleMode(StandardHandle(stream), &mode) != 0;
}

bool WriteToConsole(StandardStream stream, std::string_view utf8) {
    const HANDLE console = StandardHandle(stream);
    DWORD mode = 0;
    if (::GetConsoleMode(console, &mode) == 0) return false;
    std::wstring text;
    text.reserve(utf8.size() + 8);
    for (const wchar_t c : Widen(utf8)) {
        if (c == L'\n' && (text.empty() || text.back() != L'\r')) text += L'\r';
        text += c;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        std::size_t part = std::min<std::size_t>(text.size() - done, 1u << 14);
        // A letter outside the basic plane is one write.
        if (done + part < text.size() && IS_HIGH_SURROGATE(text[done + part - 1])) --part;
        DWORD written = 0;
        if (!::WriteConsoleW(console, text.data() + done, static_cast<DWORD>(part), &written,
                             nullptr) ||
            written == 0)
            return false;
        done += written;
    }
    return true;
}

bool EnableTerminalEscapes() {
    const HANDLE console = StandardHandle(StandardStream::Error);
    DWORD mode = 0;
    if (::GetConsoleMode(console, &mode) == 0) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    return ::SetConsoleMode(
               console, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace mosaico::platform
