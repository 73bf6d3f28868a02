// Reading HPI version 1 archives: the directory as one flat listing, and whole-file contents.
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

#include "hpi/cipher.hpp"
#include "hpi/error.hpp"
#include "hpi/format.hpp"

namespace mosaico::hpi {

// One entry of the flat listing.
struct Entry {
    std::string name;  // full name: the folders' names and its own, joined by '\'
    bool folder = false;
    std::uint32_t size = 0;        // a file's uncompressed size; 0 for a folder
    std::uint8_t compression = 0;  // as stored: 0 stored, 1 LZ77, 2 zlib (others fail on read)
    std::uint32_t dataOffset = 0;  // where the file's data (or chunk table) starts
};

// An open archive. Opening checks the header and reads the whole directory; file contents
// are decoded, and checked, on each read. Const member functions may be called from several
// threads at once. Every failure throws Error with a message naming the archive, the entry
// and the damage.
class Archive {
  public:
    // Maps the file at `path` and reads its directory.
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
    // The whole uncompressed content of the file entry at `position`.
    std::vector<std::uint8_t> read(std::size_t position) const;
    // The content of the file `name`, found ignoring letter case.
    std::vector<std::uint8_t> read(std::string_view name) const;

    // How many threads decode the chunks of one large file: 0 (the default) one per
    // processor, up to 8; 1 decodes on the calling thread only. Results and errors are the
    // same either way.
    void setDecodeThreads(unsigned threads);

    // Limits on what a directory may hold; beyond them the archive is refused as damaged.
    static constexpr int kMaxDepth = 128;
    static constexpr std::size_t kMaxFullNameLength = 1024;

    struct Image;

  private:
    Archive() = default;
    void readDirectory();
    void readFolder(std::uint64_t blockOffset, const std::string& prefix, int depth,
                    std::vector<std::uint64_t>& ancestors);
    void readChunks(const Entry& entry, std::vector<std::uint8_t>& out) const;
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void failEntry(const Entry& entry, const std::string& what) const;

    std::shared_ptr<const Image> image_;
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
