// mosaico-cli: the command-line front end over the same core as the desktop program.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "common/console_stream.hpp"
#include "common/platform.hpp"
#include "common/version.hpp"

namespace mosaico::cli {

namespace {

constexpr const char* kUsage = R"(Usage: mosaico-cli [OPTIONS] COMMAND [ARGS...]

Packs TA maps into small .msq archives by replacing the tiles every player already has
with their fingerprints, and rebuilds the maps from the player's own archives.

Archive commands:
  list ARCHIVE             list every entry: position, kind, size, name
  cat ARCHIVE NAME         write one file of the archive to standard output
  pack ARCHIVE FOLDER      make an archive (a .ufo) of every file under FOLDER
  unpack ARCHIVE FOLDER    write every file of the archive under FOLDER

CRC list and map commands:
  build ARCHIVE...         build a new CRC list (crclist.crc, crclist.mcf) from the archives
  append ARCHIVE...        add archives to the CRC list in use
  compress IN [OUT]        pack the map archive IN (.ufo) into OUT (default IN as .msq)
  extract IN [OUT]         rebuild the map archive IN (.msq) into OUT (default IN as .ufo)

Options (before the command):
  --dir DIR                folder of the CRC lists and staging files (default: the
                           program's folder, as the desktop program uses)
  --crc NAME               the CRC list in use, a file name in DIR (default crclist.crc)
  --no-keep-unique         compress: replace every tile by its fingerprint, known or not
  --quiet                  no progress bar
  --help                   show this help
  --version                show the version

Exit status: 0 success, 1 failure, 2 usage error, 3 extraction with missing tiles.
)";

struct Command {
    std::string_view name;
    int (*run)(const Options&);
};

constexpr Command kCommands[] = {
    {"list", RunList},   {"cat", RunCat},       {"pack", RunPack},         {"unpack", RunUnpack},
    {"build", RunBuild}, {"append", RunAppend}, {"compress", RunCompress}, {"extract", RunExtract},
};

}  // namespace

int Fail(const std::string& message) {
    std::cerr << "mosaico-cli: " << message << '\n';
    return kExitFailure;
}

int UsageError(const std::string& message) {
    std::cerr << "mosaico-cli: " << message << "\nTry 'mosaico-cli --help' for more information.\n";
    return kExitUsage;
}

int Main(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return kExitOk;
        }
        if (arg == "--version") {
            std::cout << "mosaico-cli " << kVersion << "\n";
            return kExitOk;
        }
        if (arg == "--dir" || arg == "--crc") {
            if (i + 1 >= argc) return UsageError(std::string(arg) + " needs a value");
            if (arg == "--dir") {
                options.dir = platform::PathFromUtf8(argv[++i]);
            } else {
                options.crcName = argv[++i];
            }
        } else if (arg == "--no-keep-unique") {
            options.keepUnique = false;
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (arg.starts_with("-") && arg != "-") {
            return UsageError("unknown option " + std::string(arg));
        } else {
            break;
        }
    }
    if (i >= argc) return UsageError("no command given");
    std::string_view name = argv[i++];
    for (; i < argc; ++i) options.args.emplace_back(argv[i]);
    for (const auto& command : kCommands) {
        if (command.name == name) {
            try {
                return command.run(options);
            } catch (const std::exception& error) {
                return Fail(error.what());
            }
        }
    }
    return UsageError("unknown command " + std::string(name));
}

}  // namespace mosaico::cli

int main(int argc, char** argv) {
    // Binary standard streams (cat writes archive bytes) and UTF-8 arguments on every system.
    mosaico::platform::UseBinaryStandardStreams();
    // A console is written a whole line at a time, as UTF-16.
    const mosaico::ConsoleStreams console;
    std::vector<std::string> args = mosaico::platform::CommandLineArguments(argc, argv);
    std::vector<char*> words;
    for (auto& arg : args) words.push_back(arg.data());
    words.push_back(nullptr);
    return mosaico::cli::Main(static_cast<int>(args.size()), words.data());
}
