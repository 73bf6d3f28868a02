// Writing HPI version 1 archives from (full name, content) pairs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hpi/error.hpp"
#include "hpi/format.hpp"

namespace mosaico::hpi {

// The libdeflate level used for zlib chunks unless a caller asks for another. Measured on
// map data (bench_hpi): level 10 makes archives 4 to 17% smaller than level 9 and smaller
// than zlib's own level 9, at about zlib -9's speed; 11 and 12 gain under 1% more at up to
// twice the time.
inline constexpr int kDefaultZlibLevel = 10;

// One file of a new archive: its full entry name (folders joined by '\') and where its
// content comes from: `bytes` when set, else the local file `localPath`, which is read only
// while the archive is written.
struct PackSource {
    std::string name;
    std::filesystem::path localPath;
    std::optional<std::vector<std::uint8_t>> bytes;
};

struct WriteOptions {
    Method method = Method::Zlib;
    int zlibLevel = kDefaultZlibLevel;  // libdeflate's 0 to 12
    std::uint32_t headerKey = 0;        // not 0: the whole-file cipher with this key
    bool encipherChunks = false;        // the chunk cipher on every chunk
    unsigned threads = 0;               // chunk compression threads at most; 0: the whole pool
};

// Throws Error when a name cannot be written (see CheckEntryName), when two names are
// equal ignoring letter case, or when a name is both a file and a folder of another.
void CheckPackNames(const std::vector<PackSource>& sources);

// Writes a new archive of `sources` at `path`: folder tree built from the names, each
// folder's entries sorted by name ignoring case, file data in directory order, and kTrailer
// as the last bytes (never enciphered). Names are stored as given, byte for byte. The archive
// is written to a temporary file in the same folder and renamed over `path` only once it is
// complete, so a failure leaves an earlier file at `path` as it was; `path` may be an
// archive that is open for reading, or one of the sources. Throws Error.
void WriteArchive(const std::filesystem::path& path, const std::vector<PackSource>& sources,
                  const WriteOptions& options = {});

// The same archive as bytes in memory.
std::vector<std::uint8_t> WriteArchiveToMemory(const std::vector<PackSource>& sources,
                                               const WriteOptions& options = {});

}  // namespace mosaico::hpi
