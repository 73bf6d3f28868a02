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

struct Options {
    std::optional<std::filesystem::path> dir;  // --dir DIR; default ProgramDir
    std::string crcName = "crclist.crc";       // --crc NAME
    bool keepUnique = true;                    // --no-keep-unique clears it
    bool quiet = false;                        // --quiet: no progress bar
    std::vector<std::string> args;             // the command's operands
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
// True for a file name without a folder (what --crc takes).
bool IsBareName(const std::string& name);

// Prints "mosaico-cli: " + message to stderr; returns kExitFailure.
int Fail(const std::string& message);
// Prints the message and a hint to run --help; returns kExitUsage.
int UsageError(const std::string& message);

}  // namespace mosaico::cli
