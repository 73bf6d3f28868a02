// Running a program of the project as a user would, capturing its status and output.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace mosaico::test {

struct ProgramRun {
    int status;  // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
    std::string ending;  // with status -1, how it ended (a signal, an exception, no start)
};

// The run as a test failure tells it: its status or how it ended, then its standard error.
std::ostream& operator<<(std::ostream& stream, const ProgramRun& run);

// Runs `program` with `args` (UTF-8; no shell), in `cwd` when given, with no standard input.
// Standard output and error go through files in `scratch`, which must exist.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& scratch, const std::filesystem::path& cwd = {});

// The whole file as text; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);

}  // namespace mosaico::test
