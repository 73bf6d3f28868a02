// Opening a file for reading only when it is a regular file, without ever blocking on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace mosaico {

// Opens `path` for binary reading after checking, on the open file, that it is a regular
// file: a FIFO, a device such as /dev/zero or a folder is refused, and opening never waits
// for a writer. `size`, when given, receives the open file's size. Returns null with `why`
// set ("it is no regular file", or the system's reason) on failure.
std::FILE* OpenRegularFile(const std::filesystem::path& path, std::string& why,
                           std::uint64_t* size = nullptr);

// Which step of OpenRegularFileDescriptor failed, for a caller that words each its own way.
enum class OpenFailure { None, Open, Status, NotRegular };

// The same check, handing out the open descriptor (for positioned reads; close it with
// platform::CloseFile); -1 with `why` (and `failure`, when given) set on failure.
int OpenRegularFileDescriptor(const std::filesystem::path& path, std::string& why,
                              std::uint64_t* size = nullptr, OpenFailure* failure = nullptr);

// Why the file at `path` cannot be read as a regular file ("it does not exist", "it is a
// folder", "permission denied", "it is no regular file", ...), or "" when it can.
std::string WhyUnreadable(const std::filesystem::path& path);

// Whether `a` and `b` name the same existing file, however they are spelled (links, "..",
// letter case where the file system ignores it). False when either does not exist.
bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace mosaico
