// RunProgram: the program started directly (no shell), output captured in files.
#include "tests/support/run_program.hpp"

#include <fstream>
#include <sstream>

#include "common/platform.hpp"
#include "tests/support/process.hpp"

namespace mosaico::test {

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& scratch, const std::filesystem::path& cwd) {
    const auto out = scratch / "stdout";
    const auto err = scratch / "stderr";
    const int status = test::RunProcess(platform::PathFromUtf8(program), args, cwd, out, err);
    return {status, ReadText(out), ReadText(err)};
}

}  // namespace mosaico::test
