// Reading HPI version 1 archives: the directory as one flat listing, whole-file contents and
// byte ranges of files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/progress.hpp"
#include "hpi/cipher.hpp"
#include "hpi/error.hpp"
#include "hpi/file_bytes.hpp"
#include "hpi/format.hpp"

namespace mosaico::hpi {

// One entry of the flat listing.
struct Entry {
    std::string name;  // full name: the folders' names and its own, joined by '\'
    bool folder = false;
    std::uint32_t size = 0;        // a file's uncompressed size; 0 for a folder
    std::uint8_t compression = 0;  // as stored: 0 stored, 1 LZ77, 2 zlib (others fail on read)
    std::uint32_t dataOffset = 0;  // where the file's data (or chunk table) starts
    // Where the next file's data starts (or the end of the archive): this file's data, chunk
    // table and chunks included, must end there.
    std::uint64_t dataLimit = 0;
};

// An open archive. Opening checks the header, reads the whole directory in a few large
// reads and refuses entries that share or overlap their data; file contents are decoded,
// and checked, on each read. Const member functions may be called from several
// threads at once. Every failure throws Error with a message naming the archive, the entry
// and the damage.
class Archive {
  public:
    // Opens the regular file at `path` (it stays open for the reads) and reads its directory.
    static Archive Open(const std::filesystem::path& path);
    // The same for an archive image in memory; `label` names it in messages.
    static Archive FromBytes(std::vector<std::uint8_t> bytes, std::string label = "archive");

    // The path or label that messages use.
    const std::string& label() const { return label_; }
    // Every entry, depth-first pre-order over the stored tree: a folder is followed at once
    // by everything inside it. Position 0 is the root's first entry.
    const std::vector<Entry>& entries() const { return entries_; }
    // The position of the entry named `name` (folder or file), ignoring ASCII letter case;
    // the first one when several match.
    std::optional<std::size_t> find(std::string_view name) const;
    // The whole uncompressed content of the file entry at `position`, each byte written once
    // (the buffer is not zero-filled first). `progress`, when given, is let to handle events
    // between chunks (on the calling thread).
    FileBytes readWhole(std::size_t position, Progress* progress = nullptr) const;
    // The same as a vector (a copy of it).
    std::vector<std::uint8_t> read(std::size_t position) const;
    // The content of the file `name`, found ignoring letter case.
    std::vector<std::uint8_t> read(std::string_view name) const;
    // Bytes [offset, offset + length) of the file entry at `position` into `out`: a stored
    // file's bytes are read directly, a compressed file's from the chunks that cover the
    // range only. The range must lie inside the file.
    void readRange(std::size_t position, std::uint64_t offset, std::size_t length,
                   std::uint8_t* out) const;

    // The archive's length in bytes.
    std::uint64_t fileSize() const;
    // Where the directory and the data of every file end, as far as the directory tells:
    // past the furthest directory byte and the least each file's data can take. Bytes from
    // here on are referenced by no entry (a note, the closing line).
    std::uint64_t dataEnd() const;
    // Bytes [offset, offset + length) of the file as stored, outside any cipher; the range
    // must lie inside the file (Error otherwise).
    void readStored(std::uint64_t offset, std::size_t length, std::uint8_t* out) const;

    // How many threads of the program's worker pool decode the chunks of one large file at
    // most: 0 (the default) as many as the pool has; 1 decodes on the calling thread only.
    // Results and errors are the same either way.
    void setDecodeThreads(unsigned threads);
    // How many reads of the file the archive has made so far (0 for one in memory).
    std::uint64_t readCalls() const;

    // Limits on what a directory may hold; beyond them the archive is refused as damaged.
    static constexpr int kMaxDepth = 128;
    static constexpr std::size_t kMaxFullNameLength = 1024;
    // No file of the game comes near this size; a larger one is refused when it is read, so
    // that a small archive cannot make a reader allocate without bound.
    static constexpr std::uint64_t kMaxFileSize = 256u << 20;

    struct Image;

  private:
    Archive() = default;
    void readDirectory();
    void readFolder(std::uint64_t blockOffset, const std::string& prefix, int depth,
                    std::vector<std::uint64_t>& ancestors);
    void checkDataLayout();
    const Entry& fileEntry(std::size_t position) const;
    void readChunks(const Entry& entry, std::uint8_t* out, Progress* progress) const;
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void failEntry(const Entry& entry, const std::string& what) const;

    // Shared by copies of the archive; changed only while the directory is read.
    std::shared_ptr<Image> image_;
    std::string label_;
    FileCipher cipher_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    unsigned decodeThreads_ = 0;
    // Bookkeeping while the directory is read.
    std::unordered_set<std::uint64_t> seenBlocks_;
    std::unordered_set<std::uint64_t> seenArrays_;
    std::uint64_t nameBytes_ = 0;
};

}  // namespace mosaico::hpi
