// The desktop program's answers on a terminal: --help and --version, given before any
// window (or display) exists.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mosaico::gui {

// When the first argument after the program's name is -h/--help or -V/--version, writes the
// answer to `out` and returns the exit status (0); otherwise nullopt and the program starts
// its windows, taking the arguments as a packed map's path. (A file named like an option is
// opened as ./--help.)
std::optional<int> AnswerTerminalOption(const std::vector<std::string>& arguments,
                                        std::ostream& out);

}  // namespace mosaico::gui
