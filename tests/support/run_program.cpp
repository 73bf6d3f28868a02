// RunProgram: the program started directly (no shell), output captured in files.
#include "tests/support/run_program.hpp"

#include <fstream>
#include <ostream>
#include <sstream>

#include "common/platform.hpp"
#include "tests/support/process.hpp"

namespace mosaico::test {

// Starts a program through RunProcess with its output sent to two files in the scratch folder,
// then reads both into a ProgramRun that a failed assertion can print. The files are read after
// RunProcess has waited for the child.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // An empty or unopened file inserts nothing and sets failbit on `text`, but str() still
    // returns an empty string.
    text << in.rdbuf();
    return text.str();
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& scratch, const std::filesystem::path& cwd) {
    // The names are fixed, so a later run with the same `scratch` overwrites both files; the
    // returned strings are independent of them.
    const auto out = scratch / "stdout";
    const auto err = scratch / "stderr";
    std::string ending;
    const int status =
        test::RunProcess(platform::PathFromUtf8(program), args, cwd, out, err, &ending);
    return {status, ReadText(out), ReadText(err), std::move(ending)};
}

std::ostream& operator<<(std::ostream& stream, const ProgramRun& run) {
    if (run.status == -1 && !run.ending.empty())
        stream << run.ending;
    else
        stream << "exit status " << run.status;
    return stream << "; standard error: " << (run.err.empty() ? "(nothing)" : "\n" + run.err);
}

}  // namespace mosaico::test
