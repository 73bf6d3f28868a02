// The commands of mosaico-cli and the options they share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// Prints "mosaico-cli: " + message to stderr; returns kExitFailure.
int Fail(const std::string& message);
// Prints the message and a hint to run --help; returns kExitUsage.
int UsageError(const std::string& message);

}  // namespace mosaico::cli
