// RunProgram: a shell command line with every word quoted, output captured in files.
#include "tests/support/run_program.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace mosaico::test {

namespace {

std::string Quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& scratch, const std::filesystem::path& cwd) {
    std::string command;
    if (!cwd.empty()) command = "cd " + Quote(cwd.string()) + " && ";
    command += Quote(program);
    for (const auto& arg : args) command += " " + Quote(arg);
    const auto out = scratch / "stdout";
    const auto err = scratch / "stderr";
    command += " >" + Quote(out.string()) + " 2>" + Quote(err.string());
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
}

}  // namespace mosaico::test
