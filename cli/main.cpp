// mosaico-cli: the command-line front end over the same core as the desktop program.
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/terminal.hpp"
#include "common/console_stream.hpp"
#include "common/platform.hpp"
#include "common/version.hpp"

namespace mosaico::cli {

namespace {

// The commands, as bits, so that an option can say which ones it applies to.
enum : unsigned {
    // Each command owns one bit, so a set of commands is an OR of bits and membership is a single
    // AND. kMapJobs is 0x40 | 0x80 = 0xC0; kListJobs adds 0x10 and 0x20 to make 0xF0, which leaves
    // out list, cat, pack, unpack and info.
    kList = 1u << 0,
    kCat = 1u << 1,
    kPack = 1u << 2,
    kUnpack = 1u << 3,
    kBuild = 1u << 4,
    kAppend = 1u << 5,
    kCompress = 1u << 6,
    kExtract = 1u << 7,
    kInfo = 1u << 8,
    kMapJobs = kCompress | kExtract,
    kListJobs = kBuild | kAppend | kMapJobs,
    // Bits 0 to 8 set, one for each command above. A tenth command at bit 9 needs this widened to
    // 0x3FF; otherwise Main refuses -q and -v for it, and its own help leaves out the options
    // marked kEvery.
    kEvery = 0x1FFu,
};

// One row of the command table: FindCommand matches `name`, Main calls `run` once the options are
// checked, and the remaining text feeds the two help printers. `bit` is tested against
// Option::commands.
struct Command {
    std::string_view name;
    unsigned bit;
    int (*run)(const Options&);
    std::string_view synopsis;  // after "mosaico-cli [OPTIONS] NAME "
    std::string_view summary;   // one line for the overview
    std::string_view details;   // the command's own help, after its usage line
};

// The order here is the order in the general help. FindCommand takes the first match, so names
// must stay distinct. `details` ends with a newline because PrintCommandUsage puts "\nOptions:"
// right after it, which yields one blank line between them.
constexpr Command kCommands[] = {
    {"list", kList, RunList, "ARCHIVE", "list every entry: position, kind, size, name",
     "Lists every entry of ARCHIVE, one line each:\n"
     "position<TAB>kind<TAB>size<TAB>name.\n"},
    {"cat", kCat, RunCat, "ARCHIVE NAME", "write one file of the archive to standard output",
     "Writes the file NAME (as 'list' shows it) of ARCHIVE to standard output.\n"},
    {"pack", kPack, RunPack, "ARCHIVE FOLDER", "make an archive (.ufo) of every file under FOLDER",
     "Makes the archive ARCHIVE of every file under FOLDER, named by its path in\n"
     "FOLDER with backslashes (maps\\MyMap.tnt). An existing ARCHIVE is kept unless\n"
     "--force is given.\n"},
    {"unpack", kUnpack, RunUnpack, "ARCHIVE FOLDER", "write every file of the archive under FOLDER",
     "Writes every file of ARCHIVE under FOLDER; names that would land outside it\n"
     "are refused.\n"},
    {"build", kBuild, RunBuild, "[ARCHIVE|FOLDER]...",
     "a new CRC list (default: the game's archives)",
     "Builds a new CRC list (crclist.crc with its file list crclist.mcf, or the list\n"
     "--crc names) in the data folder from the archives named, in their order. A\n"
     "FOLDER stands for its HPI archives in name order. With no archive named, the\n"
     "game's own archives are used (totala2.hpi, ccmiss.ccx, ccmaps.ccx in the\n"
     "game's folder).\n"},
    {"append", kAppend, RunAppend, "ARCHIVE|FOLDER...", "add archives to the CRC list in use",
     "Adds the archives named (a FOLDER: its HPI archives in name order) to the CRC\n"
     "list in use. An archive already listed is skipped; a file that is no HPI\n"
     "archive is refused.\n"},
    {"compress", kCompress, RunCompress, "MAP.ufo...",
     "pack each map archive into a .msq beside it",
     "Packs each map archive into a .msq: every tile that an archive of the CRC list\n"
     "holds becomes its fingerprint. MAP.ufo gives MAP.msq beside it; any other name\n"
     "gets .msq added. An existing output is kept unless --force is given.\n"
     "Examples:\n"
     "  mosaico-cli compress lava.ufo               writes lava.msq\n"
     "  mosaico-cli compress *.ufo --output-dir out  one .msq per map, in out/\n"
     "  mosaico-cli compress lava.ufo -o send.msq   names the output\n"},
    {"extract", kExtract, RunExtract, "MAP.msq...", "rebuild each packed map into a .ufo beside it",
     "Rebuilds each packed map from the archives of the CRC list: MAP.msq gives\n"
     "MAP.ufo beside it; any other name gets .ufo added. When tiles are missing,\n"
     "nothing is written. An existing output is kept unless --force is given.\n"
     "Examples:\n"
     "  mosaico-cli extract lava.msq                writes lava.ufo\n"
     "  mosaico-cli extract a.msq b.msq -f          replaces a.ufo and b.ufo\n"},
    {"info", kInfo, RunInfo, "FILE", "what a .msq or .ufo holds and needs",
     "Reads FILE (a .msq or a .ufo) and writes nothing: its entries, its maps (tiles, how many\n"
     "are fingerprints and how many raw), the archives its note says its tiles come from, and,\n"
     "against the CRC list in use, how many fingerprints it knows and lacks and which of the\n"
     "note's archives the list does not hold. The exit status is 0 whether tiles are missing\n"
     "or not.\n"
     "Examples:\n"
     "  mosaico-cli info Greenhaven.msq\n"
     "  mosaico-cli info Greenhaven.msq --json\n"},
};

// What Parse gathers and Main acts on. Options may come before the command, so whether they suit
// it cannot be judged while reading; `given` remembers them until the command is known.
struct Parsed {
    Options options;
    const Command* command = nullptr;
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool verbose = false;
    unsigned given = 0;  // the options given, as bits of kOptions' positions
};

// One row of the option table, used for parsing, for the help and for the check against the
// command. An empty `value` makes it a switch, and `apply` then receives an empty string.
struct Option {
    char shortName;  // 0: none
    std::string_view longName;
    std::string_view value;  // the value's name; empty for a switch
    unsigned commands;       // the commands it applies to
    // Taken by every command, used only by `commands` (a data folder named for all of a
    // script's calls); any other option given to a command it does not apply to is an error.
    bool anywhere;
    std::string_view help;
    void (*apply)(Parsed&, const std::string&);
};

// An option's position here is its bit in Parsed::given, a 32-bit mask on the usual platforms, so
// the table must not outgrow it. The lambdas capture nothing, which lets them become plain
// function pointers. They store values unchecked, leaving checks such as that of the --crc name to
// the command. A repeated option overwrites the earlier value: "-o a -o b" leaves "b".
constexpr Option kOptions[] = {
    {'o', "output", "FILE", kMapJobs, false, "the output of a single input",
     [](Parsed& p, const std::string& v) { p.options.output = v; }},
    {0, "output-dir", "DIR", kMapJobs, false, "put each output into DIR (which must exist)",
     [](Parsed& p, const std::string& v) { p.options.outputDir = v; }},
    {'f', "force", "", kMapJobs | kPack, false, "replace outputs that exist (never an input)",
     [](Parsed& p, const std::string&) { p.options.force = true; }},
    {0, "no-keep-unique", "", kCompress, false, "replace every tile, known or not",
     [](Parsed& p, const std::string&) { p.options.keepUnique = false; }},
    {0, "json", "", kInfo, false, "info: print the report as one JSON object",
     [](Parsed& p, const std::string&) { p.options.json = true; }},
    {0, "picture", "PNG", kInfo, false, "info: write the first map's picture as a PNG",
     [](Parsed& p, const std::string& v) { p.options.picture = platform::PathFromUtf8(v); }},
    {0, "picture-scale", "N", kInfo, false, "info: enlarge the picture N times (1 to 16)",
     [](Parsed& p, const std::string& v) { p.options.pictureScale = v; }},
    {0, "dir", "DIR", kListJobs | kInfo, true, "the data folder: CRC lists, lock, staging files",
     [](Parsed& p, const std::string& v) { p.options.dir = platform::PathFromUtf8(v); }},
    {0, "crc", "NAME", kListJobs | kInfo, true, "the CRC list in use (default crclist.crc)",
     [](Parsed& p, const std::string& v) { p.options.crcName = v; }},
    {'q', "quiet", "", kEvery, false, "show nothing but errors",
     [](Parsed& p, const std::string&) { p.quiet = true; }},
    {'v', "verbose", "", kEvery, false, "show more: each archive opened, timings",
     [](Parsed& p, const std::string&) { p.verbose = true; }},
    {'h', "help", "", kEvery, false, "show this help (after a command: that command's)",
     [](Parsed& p, const std::string&) { p.help = true; }},
    {'V', "version", "", kEvery, false, "show the version",
     [](Parsed& p, const std::string&) { p.version = true; }},
};

constexpr std::size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

// Options without a short name get four blanks, the width of "-o, ", so the long names line up in
// one column. The table's first row gives "-o, --output FILE".
std::string OptionName(const Option& option) {
    std::string name = option.shortName != 0 ? std::string("-") + option.shortName + ", " : "    ";
    name += "--" + std::string(option.longName);
    if (!option.value.empty()) name += " " + std::string(option.value);
    return name;
}

// Lists the options that share a bit with `commands`: kEvery for the general help, a single bit
// for one command's. `anywhere` is not looked at, so --dir is accepted after cat but is absent
// from the help of cat.
void PrintOptions(std::ostream& out, unsigned commands) {
    for (const Option& option : kOptions) {
        if ((option.commands & commands) == 0) continue;
        std::string name = "  " + OptionName(option);
        // Pads the name to column 30, or two blanks past its end if it is longer. "  -o, --output
        // FILE" has 19 characters and is filled up to 30; a name of 29 would grow to 31 and push
        // its help text one column right.
        name.resize(std::max<std::size_t>(name.size() + 2, 30), ' ');
        out << name << option.help << '\n';
    }
}

void PrintUsage(std::ostream& out) {
    out << "Usage: mosaico-cli [OPTIONS] COMMAND [OPTIONS] [ARGS...]\n\n"
           "Packs TA maps into small .msq archives by replacing the tiles every player\n"
           "already has with their fingerprints, and rebuilds the maps from the player's\n"
           "own archives.\n\n"
           "Commands:\n";
    for (const Command& command : kCommands) {
        std::string line = "  " + std::string(command.name) + " " + std::string(command.synopsis);
        // Same column rule as in PrintOptions, so that the command summaries and the option texts
        // start at the same column.
        line.resize(std::max<std::size_t>(line.size() + 2, 30), ' ');
        out << line << command.summary << '\n';
    }
    out << "\nOptions (before or after the command; --opt=value works, -- ends the options):\n";
    PrintOptions(out, kEvery);
    out << "\n'mosaico-cli COMMAND --help' shows a command's own help.\n"
           "Exit status: 0 success, 1 failure, 2 usage error, 3 extraction with missing\n"
           "tiles, 4 a map of the wrong kind (compress of a packed map, extract of a plain\n"
           "one); with several inputs, the worst of them.\n"
           "The data folder is $XDG_DATA_HOME/Mosaico (default ~/.local/share/Mosaico; on\n"
           "Windows %LOCALAPPDATA%\\Mosaico), or the program's own folder for a portable\n"
           "copy: one with a file named portable or a CRC list pair beside the program.\n";
}

void PrintCommandUsage(std::ostream& out, const Command& command) {
    out << "Usage: mosaico-cli [OPTIONS] " << command.name << ' ' << command.synopsis << "\n\n"
        << command.details << "\nOptions:\n";
    PrintOptions(out, command.bit);
}

// Exact, case-sensitive match; nullptr when nothing matches. The pointer goes into the static
// table, so it stays valid for the whole run.
const Command* FindCommand(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// Reads the command line into `parsed`; returns kExitOk, or the usage error's status.
int Parse(int argc, char** argv, Parsed& parsed) {
    // Set by a bare "--". Words after it are taken as the command or its arguments even when they
    // start with a dash, which is how a file named "-x.ufo" can be passed.
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is too short to be an option and counts as an ordinary word. The first
        // ordinary word must be a command name; later ones become its arguments.
        const bool isOption = !optionsEnd && arg.size() > 1 && arg[0] == '-';
        if (!isOption) {
            if (parsed.command == nullptr) {
                parsed.command = FindCommand(arg);
                if (parsed.command == nullptr) return UsageError("unknown command " + arg);
            } else {
                parsed.options.args.push_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        // The options of this word: one long one, or one or more short ones (-qf, -oFILE).
        auto take = [&](std::size_t index, std::optional<std::string> attached,
                        const std::string& shown) -> int {
            const Option& option = kOptions[index];
            std::string value;
            // A value comes from the same word if one was attached, otherwise from the next word,
            // which is consumed by advancing the outer loop's `i`. That next word is taken as it
            // is, even if it starts with a dash. An attached but empty value, as in "--crc=",
            // still counts as given.
            if (!option.value.empty()) {
                if (attached) {
                    value = *attached;
                } else if (i + 1 < argc) {
                    value = argv[++i];
                } else {
                    return UsageError(shown + " needs a value (" + std::string(option.value) + ")");
                }
            } else if (attached) {
                return UsageError(shown + " takes no value");
            }
            option.apply(parsed, value);
            // Recorded only after the value was accepted, and checked against the command in Main.
            parsed.given |= 1u << index;
            return kExitOk;
        };
        if (arg.starts_with("--")) {
            // Splits at the first "=", so a value may hold more of them: "--output=a=b" has its
            // "=" at 8, giving the name substr(2, 6) = "output" and the value "a=b". Without one,
            // npos as the length takes the rest of the word.
            const std::size_t equals = arg.find('=');
            const std::string name =
                arg.substr(2, equals == std::string::npos ? equals : equals - 2);
            std::optional<std::string> attached;
            if (equals != std::string::npos) attached = arg.substr(equals + 1);
            std::size_t index = 0;
            while (index < kOptionCount && kOptions[index].longName != name) ++index;
            if (index == kOptionCount) return UsageError("unknown option --" + name);
            if (int status = take(index, attached, "--" + name); status != kExitOk) return status;
            continue;
        }
        // Walks a cluster of short options. "-qf" applies q, then f. "-fo" followed by "x.msq"
        // applies f, then o, which ends the word and so takes the next one. Options whose
        // shortName is 0 cannot match, since no character inside the word is a null.
        for (std::size_t at = 1; at < arg.size(); ++at) {
            std::size_t index = 0;
            while (index < kOptionCount && kOptions[index].shortName != arg[at]) ++index;
            if (index == kOptionCount) return UsageError("unknown option -" + arg.substr(at, 1));
            std::optional<std::string> attached;
            // Only an option that wants a value swallows the rest of the word: in "-oFILE" that is
            // "FILE". For a switch the following characters are further options.
            if (!kOptions[index].value.empty() && at + 1 < arg.size())
                attached = arg.substr(at + 1);
            if (int status = take(index, attached, "-" + arg.substr(at, 1)); status != kExitOk)
                return status;
            // The rest of the word was the value, so its characters must not be read as options.
            if (attached) break;
        }
    }
    return kExitOk;
}

}  // namespace

// Combines the results of several inputs by severity, not by number: by the exit numbers in the
// help, missing tiles (3) ranks below plain failure (1), so the two together give 1. Unlisted
// statuses, the usage error among them, rank worst. On a tie `a` is returned.
int WorseStatus(int a, int b) {
    auto rank = [](int status) {
        switch (status) {
            case kExitOk:
                return 0;
            case kExitMissingTiles:
                return 1;
            case kExitWrongKind:
                return 2;
            case kExitFailure:
                return 3;
            default:
                return 4;
        }
    };
    return rank(a) >= rank(b) ? a : b;
}

// Prints and returns the status in one go, so that callers can write `return Fail(...)` or feed
// the result to WorseStatus and carry on.
int Fail(const std::string& message) {
    std::cerr << "mosaico-cli: " << message << '\n';
    return kExitFailure;
}

int UsageError(const std::string& message) {
    std::cerr << "mosaico-cli: " << message << "\nTry 'mosaico-cli --help' for more information.\n";
    return kExitUsage;
}

// Help and version are answered before the checks below, so they need no command and tolerate
// unsuitable options; a word that Parse rejects still ends the run first. With both given, help
// wins.
int Main(int argc, char** argv) {
    Parsed parsed;
    if (int status = Parse(argc, argv, parsed); status != kExitOk) return status;
    if (parsed.help) {
        if (parsed.command != nullptr) {
            PrintCommandUsage(std::cout, *parsed.command);
        } else {
            PrintUsage(std::cout);
        }
        return kExitOk;
    }
    if (parsed.version) {
        std::cout << "mosaico-cli " << kVersion << "\n";
        return kExitOk;
    }
    if (parsed.quiet && parsed.verbose) return UsageError("-q and -v exclude each other");
    SetVerbosity(parsed.quiet     ? Verbosity::Quiet
                 : parsed.verbose ? Verbosity::Verbose
                                  : Verbosity::Normal);
    if (parsed.command == nullptr) return UsageError("no command given");
    // Reports the first unsuitable option in table order, not in the order typed. For "list -f",
    // bit 2 is set, the commands of force are 0xC4 and the bit of list is 0x01; the AND is 0, so
    // it is refused.
    for (std::size_t index = 0; index < kOptionCount; ++index) {
        if ((parsed.given & (1u << index)) != 0 && !kOptions[index].anywhere &&
            (kOptions[index].commands & parsed.command->bit) == 0) {
            return UsageError("--" + std::string(kOptions[index].longName) + " does not apply to " +
                              std::string(parsed.command->name));
        }
    }
    // Exceptions derived from std::exception that leave a command end here as one message and the
    // status of a failure.
    try {
        return parsed.command->run(parsed.options);
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
}

}  // namespace mosaico::cli

int main(int argc, char** argv) {
    // Binary standard streams (cat writes archive bytes) and UTF-8 arguments on every system.
    mosaico::platform::UseBinaryStandardStreams();
    // A console is written a whole line at a time, as UTF-16.
    const mosaico::ConsoleStreams console;
    // Owns the text that `words` points into, so it must outlive the call to Main and must not
    // change once the pointers are taken.
    std::vector<std::string> args = mosaico::platform::CommandLineArguments(argc, argv);
    std::vector<char*> words;
    for (auto& arg : args) words.push_back(arg.data());
    // Keeps the convention that argv[argc] is null. The count passed on comes from `args`, so it
    // does not include this entry.
    words.push_back(nullptr);
    return mosaico::cli::Main(static_cast<int>(args.size()), words.data());
}
