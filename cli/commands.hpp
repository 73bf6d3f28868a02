// The commands of mosaico-cli and the options they share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hpi/note.hpp"

namespace mosaico::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitMissingTiles = 3;
// compress of a map that is packed already, extract of one that is not packed.
inline constexpr int kExitWrongKind = 4;

// The worse of two exit statuses, for a command over several inputs: a usage error, then a
// failure, then a map of the wrong kind, then missing tiles, then success.
int WorseStatus(int a, int b);

struct Options {
    std::optional<std::filesystem::path> dir;      // --dir DIR; default ProgramDir
    std::string crcName = "crclist.crc";           // --crc NAME
    bool keepUnique = true;                        // --no-keep-unique clears it
    bool force = false;                            // -f, --force: replace existing outputs
    std::optional<std::string> output;             // -o, --output FILE: of a single input
    std::optional<std::string> outputDir;          // --output-dir DIR: every output there
    bool json = false;                             // info --json: one JSON object
    std::optional<std::filesystem::path> picture;  // info --picture PNG
    std::optional<std::string> pictureScale;       // info --picture-scale N
    std::vector<std::string> args;                 // the command's operands
};

// Archive commands: list, cat, pack, unpack.
int RunList(const Options& options);
int RunCat(const Options& options);
int RunPack(const Options& options);
int RunUnpack(const Options& options);

// CRC list and map commands: build, append, compress, extract.
int RunBuild(const Options& options);
int RunAppend(const Options& options);
int RunCompress(const Options& options);
int RunExtract(const Options& options);

// info: what a .msq or .ufo holds and needs, against the CRC list in use.
int RunInfo(const Options& options);

// The number with a comma between groups of three digits: "1,204".
std::string Grouped(std::int64_t number);
// "totala2.hpi (1,204 tiles), ccmaps.ccx (310)": the archives in their order, the tile count
// named after the first; with `withSizes` every one as "(1,204 tiles, 5,000 bytes)".
std::string NeedsText(const std::vector<hpi::NoteArchive>& archives, bool withSizes = false);
// "a", "a and b", "a, b and c".
std::string JoinedNames(const std::vector<std::string>& names);
// A CRC list's name: a file name in the data folder ending in ".crc", with a name before
// it (what --crc takes); CrcNameError is the usage error for any other.
bool IsCrcListName(const std::string& name);
int CrcNameError();

// Prints "mosaico-cli: " + message to stderr; returns kExitFailure.
int Fail(const std::string& message);
// Prints the message and a hint to run --help; returns kExitUsage.
int UsageError(const std::string& message);

}  // namespace mosaico::cli
