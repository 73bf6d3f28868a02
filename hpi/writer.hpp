// Writing HPI version 1 archives from (full name, content) pairs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/progress.hpp"
#include "common/worker_pool.hpp"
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

struct WriteOptions;

// Chunks of a future archive encoded ahead of its writing, by someone who knows them early
// (an extraction hands over the parts of a rebuilt map that are complete while it still
// fetches the rest), on the worker pool. The writer takes a stored encoding only for the same
// file name, chunk number, method, level and chunk cipher and bytes equal to the byte, so the
// archive is the same as without them. Safe to use from several threads at once.
class ChunksAhead {
  public:
    // How many bytes of chunks (as given, and room for them encoded) one store keeps, at most.
    static constexpr std::size_t kBudget = std::size_t{96} << 20;

    // Keeps a copy of `size` bytes (at most one chunk) as chunk `chunk` of the file `name`
    // and starts encoding them on the worker pool as a file written with `options` would
    // have them; nothing is kept past the budget, for a method without chunks, or for a chunk
    // already kept.
    void add(const std::string& name, std::uint32_t chunk, const std::uint8_t* data,
             std::size_t size, const WriteOptions& options);
    // The encoding of that chunk when its bytes and options are these, else nothing. Waits
    // for an encoding under way, and does it here when no thread has started it.
    std::optional<std::vector<std::uint8_t>> find(const std::string& name, std::uint32_t chunk,
                                                  const std::uint8_t* data, std::size_t size,
                                                  const WriteOptions& options) const;
    std::size_t size() const;   // chunks kept
    std::size_t taken() const;  // encodings handed out by find()

  private:
    struct Bytes {
        std::vector<std::uint8_t> input;
        std::vector<std::uint8_t> encoded;  // once the task has run
    };
    struct Chunk {
        std::shared_ptr<Bytes> bytes;
        std::shared_ptr<WorkerPool::Task> task;
        Method method;
        int zlibLevel;
        bool encipherChunks;
    };
    mutable std::mutex mutex_;
    std::size_t bytes_ = 0;
    mutable std::size_t taken_ = 0;
    std::map<std::pair<std::string, std::uint32_t>, Chunk> chunks_;
};

struct WriteOptions {
    Method method = Method::Zlib;
    int zlibLevel = kDefaultZlibLevel;   // libdeflate's 0 to 12
    std::uint32_t headerKey = 0;         // not 0: the whole-file cipher with this key
    bool encipherChunks = false;         // the chunk cipher on every chunk
    unsigned threads = 0;                // chunk compression threads at most; 0: the whole pool
    const ChunksAhead* ahead = nullptr;  // chunks encoded ahead, used where they match
    // Told the bytes of file content written so far (the maximum: all of them), and asked to
    // let events through after every chunk; called on the writing thread only.
    Progress* progress = nullptr;
    // Bytes written after the last file's data and before kTrailer, never enciphered and
    // referenced by no entry: an archive note (note.hpp), or nothing.
    std::span<const std::uint8_t> note = {};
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
