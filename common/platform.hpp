// What differs between the systems Mosaico runs on, behind plain functions: files by path
// (UTF-8 inside the program), positioned reads and writes, flushing to disk, renaming over a
// file, the program's and the user's folders, the environment, the command line, standard
// streams and child processes. platform_posix.cpp and platform_windows.cpp implement it;
// nothing else in the tree asks which system it runs on.
//
// The file functions follow the POSIX calls they replace: a descriptor (an int), -1 or a
// negative count on failure with errno set, so that std::strerror(errno) describes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace mosaico::platform {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// --- Paths ---------------------------------------------------------------------------

// A path from UTF-8 text (a command-line word, a line of a file list, a Qt string). On
// Windows a plain std::string would be read in the ANSI code page instead.
std::filesystem::path PathFromUtf8(std::string_view utf8);

// The path as UTF-8 text, as written to file lists and shown in messages.
std::string PathToUtf8(const std::filesystem::path& path);

// The path made absolute against the current folder, with "." and ".." resolved. On Windows
// a network path (\\server\share\...) and a device or long path (\\?\..., \\.\...) is
// whole already and is kept exactly as given.
std::filesystem::path AbsolutePath(const std::filesystem::path& path);

// `path` with every '/' and '\\' replaced by the system's separator (on POSIX systems only
// '/' separates, so there the text is returned unchanged).
std::string ToNativeSeparators(std::string_view path);

// --- Files -----------------------------------------------------------------------------

// Opens an existing file for reading, never waiting (for a FIFO's writer, say); reads then
// block as usual. Other programs may still read, write, rename or delete it while it is open.
int OpenForReading(const std::filesystem::path& path);

// Creates a new file for writing; fails with EEXIST when the name is taken.
int CreateNewFile(const std::filesystem::path& path);

// Opens (creating when missing) a file for reading and writing; refuses to follow a
// symbolic link at the last component where the system can tell.
int OpenOrCreateForUpdate(const std::filesystem::path& path);

// A C stream on a path; `mode` as for std::fopen, always binary.
std::FILE* OpenStream(const std::filesystem::path& path, const char* mode);

// A C stream on a descriptor opened above; the stream then owns the descriptor.
std::FILE* StreamFromDescriptor(int fd, const char* mode);

// Reads or writes up to `size` bytes at `offset`, leaving any file position alone. Returns
// the count (0 at the end of the file for reads), or -1.
std::int64_t ReadAt(int fd, void* out, std::size_t size, std::uint64_t offset);
std::int64_t WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset);

// Writes everything `data` holds at the descriptor's current position; false on failure.
bool WriteAll(int fd, const void* data, std::size_t size);

// Makes what was written durable. 0 on success, -1.
int SyncFile(int fd);
// Makes what was written durable as far as reading it back needs (the data, and the size
// but not the times), which may take less. Another thread may write on meanwhile. 0 on
// success, -1.
int SyncFileData(int fd);
// Asks the system to start writing what was written to the disk without waiting, so that a
// later sync has less left to do. Only a hint: nothing is promised about the disk.
void StartWriteback(int fd);

int CloseFile(int fd);

struct FileStatus {
    std::uint64_t size = 0;
    bool regular = false;
};
// The size and kind of an open file. 0 on success, -1.
int StatFile(int fd, FileStatus& status);

// Takes or tries the exclusive advisory lock of an open file: 1 taken, 0 held by another
// open file, -1 on error. The lock ends when the file is closed (also when the process ends).
int TryLockFile(int fd);

// Takes or tries the shared advisory lock of an open file (which may be open for reading
// only): 1 taken, 0 held exclusively by another open file, -1 on error.
int TryLockFileShared(int fd);

// Waits, blocking, for the exclusive (or shared) lock of an open file: 0 taken, -1 on error.
int LockFile(int fd, bool shared);

// Whether `path` still names the file open as `fd` (not removed, nor replaced by another).
bool PathNamesOpenFile(const std::filesystem::path& path, int fd);

// Makes the renames and creations in `folder` durable where the system allows it.
void SyncFolder(const std::filesystem::path& folder);

// Renames `from` to `to`, replacing `to` when it exists, also while it is open for reading
// here or elsewhere (a program that reads an archive and writes its result over it).
void RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& ec);

// --- Folders and the environment -----------------------------------------------------------

// The full path of the running executable; empty when the system does not say (always in
// the web build, whose runtime is no program of ours).
std::filesystem::path ExecutablePath();

// True when the user may create files in `folder`.
bool IsWritableFolder(const std::filesystem::path& folder);

// The per-user folder for the program's data: $XDG_DATA_HOME (default ~/.local/share),
// %LOCALAPPDATA% on Windows; empty when none is known.
std::filesystem::path UserDataFolder();

// An environment variable as UTF-8; nullopt when it is not set.
std::optional<std::string> GetEnvironment(const char* name);

// The processors this process may run on (its affinity mask); 0 when the system does not say.
// 1 in a build without threads.
unsigned UsableProcessorCount();

// False in a build without threads (the web page's single-thread build): no thread can be
// started there, so the helpers that would run beside the caller are left out and their
// work is done in place.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
inline constexpr bool kHasThreads = false;
#else
inline constexpr bool kHasThreads = true;
#endif

// --- Interrupts -----------------------------------------------------------------------------

// Calls `cleanup` when the user interrupts the program (SIGINT, SIGTERM, SIGHUP; Ctrl-C,
// Ctrl-Break or closing the console on Windows), then lets the program end as it would have.
// `cleanup` may do only what a signal handler may: RemoveFileNow and RemoveFolderNow.
void OnInterrupt(void (*cleanup)());
// Removes a file or an empty folder by its native path, as a signal handler may.
void RemoveFileNow(const std::filesystem::path::value_type* path);
void RemoveFolderNow(const std::filesystem::path::value_type* path);

// --- The process -------------------------------------------------------------------------

// The command line's arguments as UTF-8, the program's name first. On Windows they come
// from the system's UTF-16 command line; elsewhere they are argv.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Puts standard input and output in binary mode (no newline translation), and makes a
// console show UTF-8 text.
void UseBinaryStandardStreams();

// True when standard error is a terminal or console.
bool StandardErrorIsTerminal();

enum class StandardStream { Output, Error };

// True when the stream is a Windows console, which takes text rather than bytes (a console
// shows each write on its own, so a letter written in pieces comes out as garbage). False
// for pipes and files, and on other systems, whose terminals take the bytes as they come.
bool IsConsole(StandardStream stream);

// Writes UTF-8 text to the stream's console in one call, as UTF-16 with "\r\n" line ends;
// false when the stream is no console or the write failed.
bool WriteToConsole(StandardStream stream, std::string_view utf8);

// Lets the terminal or console on standard error understand escape codes (as the erase to
// the line's end): on Windows by turning on the console's virtual-terminal processing. True
// when they are understood; false for a pipe or file, or a console that cannot.
bool EnableTerminalEscapes();

}  // namespace mosaico::platform
