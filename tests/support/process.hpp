// What the tests need of the system beyond what the program does: child processes, FIFOs,
// the environment, temporary folders. Each system has its file (process_posix.cpp,
// process_windows.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mosaico::test {

// Runs `program` with `args` (no shell), in `cwd` when given, its standard output and error
// written to the files `out` and `err`. Returns the exit status, or -1 when it could not be
// started or did not end normally; then `ending`, when given, says which: "killed by signal 11
// (Segmentation fault)", "ended by exception 0xC0000005", "could not be started: ...".
int RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& cwd, const std::filesystem::path& out,
               const std::filesystem::path& err, std::string* ending = nullptr);

// Makes a FIFO (a named pipe in the file system) at `path`: 0, or -1 where the system has
// none (Windows).
int MakeFifo(const std::filesystem::path& path);

// Sets (or, with nullopt, removes) an environment variable of this process.
void SetEnvironment(const char* name, const std::optional<std::string>& value);

// A new, empty folder under the system's temporary folder whose name starts with `prefix`.
// Throws std::system_error when none can be made.
std::filesystem::path MakeTemporaryFolder(std::string_view prefix);

}  // namespace mosaico::test
