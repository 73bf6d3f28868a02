// mosaico --help / --version.
#include "app/terminal_options.hpp"

#include <string_view>

#include "common/version.hpp"

namespace mosaico::gui {

namespace {

// A raw literal, so the backslash in the Windows path and the quotation marks print as typed. The
// text may hold quotes and brackets, but a closing bracket directly followed by a quotation mark
// would end it early.
constexpr std::string_view kUsage = R"(Usage: mosaico [FILE.msq]
       mosaico --help | --version

Mosaico, the desktop program: makes TA maps small enough to swap. It fingerprints the
tiles of your installed archives into a CRC list, packs a map (.ufo) into a small .msq
("Compress map") and rebuilds the map from the receiver's own archives ("Extract map").

  FILE.msq        rebuild this packed map at start, as opening it from a file manager does
  -h, --help      show this help and exit
  -V, --version   show the version and exit

The CRC lists are kept in $XDG_DATA_HOME/Mosaico (default ~/.local/share/Mosaico; on
Windows %LOCALAPPDATA%\Mosaico), or beside the program for a portable copy: one with a file
named "portable" or a CRC list pair in its folder. The same jobs from a terminal:
mosaico-cli --help. The manual: man mosaico.
)";

}  // namespace

std::optional<int> AnswerTerminalOption(const std::vector<std::string>& arguments,
                                        std::ostream& out) {
    // The first element is the program's own name, so a second one must exist before it is read.
    if (arguments.size() < 2) return std::nullopt;
    const std::string_view first = arguments[1];
    if (first == "--help" || first == "-h") {
        out << kUsage;
    } else if (first == "--version" || first == "-V") {
        out << "mosaico " << kVersion << '\n';
    } else {
        // Options are looked for in the first place only: "mosaico map.msq --help" ends here too,
        // and nothing has been written.
        return std::nullopt;
    }
    out.flush();
    return 0;
}

}  // namespace mosaico::gui
