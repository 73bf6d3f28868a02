// The CRC list (18-byte records) and file list (one archive path per line) files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/progress.hpp"
#include "tiles/tile_index.hpp"

namespace mosaico {

inline constexpr std::size_t kCrcRecordSize = 18;
inline constexpr const char* kDefaultCrcList = "crclist.crc";
inline constexpr const char* kDefaultFileList = "crclist.mcf";
// archiveIndex is 16 bits wide, and 65535 stands for "unknown" where a slot holds one (an
// extraction counts such a tile missing): one file list indexes at most this many archives.
inline constexpr std::size_t kMaxArchives = 65535;

using CrcRecord = std::array<std::uint8_t, kCrcRecordSize>;

// crc, fileIndex, tileIndex, archiveIndex, little-endian, no gaps.
CrcRecord EncodeCrcRecord(const TileRef& ref);
TileRef DecodeCrcRecord(const std::uint8_t* record);

// The file list that pairs with a CRC list: its last 4 characters replaced by ".mcf"
// (a name of 4 characters or fewer becomes ".mcf").
std::string PairedFileListName(std::string_view crcListName);

// Lines of a file list's bytes: split at CR LF, lone CR and lone LF; a last line without
// an ending still counts; every empty line is an entry; empty input gives no entries.
std::vector<std::string> SplitFileList(std::string_view bytes);
// Reads a file list; throws Error naming the file when it cannot be read or is no regular
// file (a FIFO or a device is refused without waiting on it).
std::vector<std::string> ReadFileList(const std::filesystem::path& path);
// The bytes of a file list at `path`: every line ended by CR LF. Throws Error naming `path`
// when a line holds a line break (it would shift every later archive index).
std::string FileListBytes(const std::filesystem::path& path, const std::vector<std::string>& lines);
// Replaces the file list atomically, every line ended by CR LF; throws Error on failure.
void WriteFileList(const std::filesystem::path& path, const std::vector<std::string>& lines);

enum class LoadPhase {
    Loading,  // the table is being filled
    Done,     // the load has ended, well or not
};

// What LoadTileIndex tells its front end.
class LoadObserver : public Progress {
  public:
    virtual void phase(LoadPhase /*phase*/) {}
};

// Replaces `index` with a new TileIndex filled from the CRC list at `path`, sized from the
// file (one chain per record, up to the largest of HashPrimes) so that it fills without a
// rehash: phase Loading, progress maximum = file size / 18000, one step and one
// processPendingEvents per 1000 records, then phase Done however the load ends. A trailing
// piece shorter than a record is ignored. When the file cannot be opened or read, or is no
// regular file (refused without waiting on it), `index` is left as a new empty table of 11
// chains and Error names the file.
void LoadTileIndex(const std::filesystem::path& path, std::unique_ptr<TileIndex>& index,
                   LoadObserver& observer);

// The same, keeping only the records whose crc is one of `crcs`: for a job that needs a
// map's fingerprints, the list is read once and the index holds what the map can use, so
// the job costs little more than that read whatever the list's length. Lookups of those
// fingerprints answer as after LoadTileIndex (a CRC list holds each fingerprint once).
void LoadTileIndexFor(const std::filesystem::path& path, const std::vector<std::uint64_t>& crcs,
                      std::unique_ptr<TileIndex>& index, LoadObserver& observer);

}  // namespace mosaico
