// The HPI reader: every offset and size from the file is checked, in 64-bit arithmetic,
// against the file before it is used.
#include "hpi/reader.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "hpi/codec.hpp"
#include "hpi/names.hpp"

namespace mosaico::hpi {

// The archive's bytes: owned in memory, or read from the open file on demand. Reading
// (rather than mapping) means a file that another program truncates while it is open gives
// an error, not a crash. The first bytes of a file, which hold the directory, are read once
// at opening.
struct Archive::Image {
    std::uint64_t size = 0;
    std::vector<std::uint8_t> owned;  // the whole image, or a file's first bytes
    int fd = -1;
    std::string label;

    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() {
        if (fd >= 0) ::close(fd);
    }

    bool fits(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size && length <= size - offset;
    }

    // Copies `length` bytes at `offset`, which the caller has checked with fits(). Throws
    // Error when the file has become shorter since it was opened.
    void copy(std::uint64_t offset, std::size_t length, std::uint8_t* out) const {
        if (length == 0) return;
        if (offset <= owned.size() && length <= owned.size() - offset) {
            std::memcpy(out, owned.data() + offset, length);
            return;
        }
        while (length > 0) {
            ssize_t got = ::pread(fd, out, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                throw Error(label + ": cannot read " + std::to_string(length) +
                            " bytes at offset " + std::to_string(offset) +
                            (got < 0 ? std::string(": ") + std::strerror(errno)
                                     : std::string(": the file has changed since it was opened")));
            }
            out += got;
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::size_t>(got);
        }
    }
};

namespace {

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string Num(std::uint64_t value) { return std::to_string(value); }

// How much of a file is read at opening to parse the directory from memory.
constexpr std::uint64_t kMaxDirectoryPrefix = 64u << 20;

std::uint32_t LoadU32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// Bounds-checked little-endian reads of deciphered bytes. Callers check fits() first.
class View {
  public:
    View(const Archive::Image& image, const FileCipher& cipher) : image_(image), cipher_(cipher) {}

    bool fits(std::uint64_t offset, std::uint64_t length) const {
        return image_.fits(offset, length);
    }
    std::uint64_t size() const { return image_.size; }
    std::uint8_t u8(std::uint64_t offset) const {
        std::uint8_t b;
        image_.copy(offset, 1, &b);
        return cipher_.apply(offset, b);
    }
    std::uint32_t u32(std::uint64_t offset) const {
        std::uint8_t b[4];
        copy(offset, 4, b);
        return LoadU32(b);
    }
    void copy(std::uint64_t offset, std::size_t length, std::uint8_t* out) const {
        if (length == 0) return;
        image_.copy(offset, length, out);
        cipher_.apply(offset, out, length);
    }

  private:
    const Archive::Image& image_;
    const FileCipher& cipher_;
};

}  // namespace

void Archive::fail(const std::string& what) const { throw Error(label_ + ": " + what); }

void Archive::failEntry(const Entry& entry, const std::string& what) const {
    throw Error(label_ + ": " + entry.name + ": " + what);
}

Archive Archive::Open(const std::filesystem::path& path) {
    Archive archive;
    archive.label_ = path.string();
    // O_NONBLOCK: a FIFO is refused below instead of waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) archive.fail(std::string("cannot open: ") + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        archive.fail(std::string("cannot read: ") + std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        archive.fail("not a regular file");
    }
    auto image = std::make_shared<Image>();
    image->fd = fd;
    image->label = archive.label_;
    image->size = static_cast<std::uint64_t>(info.st_size);
    // The directory lies before the header's "directory end"; read that much (within reason)
    // at once, so the directory is parsed from memory.
    std::uint8_t header[kHeaderSize];
    if (image->size >= kHeaderSize) {
        image->copy(0, kHeaderSize, header);
        std::uint64_t prefix = std::min<std::uint64_t>(
            {image->size, std::max<std::uint64_t>(LoadU32(header + 8), kHeaderSize),
             kMaxDirectoryPrefix});
        std::vector<std::uint8_t> first(static_cast<std::size_t>(prefix));
        image->copy(0, first.size(), first.data());
        image->owned = std::move(first);
    }
    archive.image_ = std::move(image);
    archive.readDirectory();
    return archive;
}

Archive Archive::FromBytes(std::vector<std::uint8_t> bytes, std::string label) {
    Archive archive;
    archive.label_ = std::move(label);
    auto image = std::make_shared<Image>();
    image->owned = std::move(bytes);
    image->size = image->owned.size();
    image->label = archive.label_;
    archive.image_ = std::move(image);
    archive.readDirectory();
    return archive;
}

void Archive::readDirectory() {
    const Image& image = *image_;
    if (image.size < kHeaderSize) {
        fail("not an HPI archive: " + Num(image.size) + " bytes, shorter than the " +
             Num(kHeaderSize) + "-byte header");
    }
    std::uint8_t header[kHeaderSize];
    image.copy(0, kHeaderSize, header);
    std::uint32_t marker = LoadU32(header);
    std::uint32_t version = LoadU32(header + 4);
    if (marker != kMarker) fail("not an HPI archive (no \"HAPI\" marker at offset 0)");
    if (version == kSavedGameMarker) fail("a saved game, not an HPI archive");
    if (version != kVersion1) {
        fail("unsupported HPI version " + Hex(version) + " (only version 1, 0x10000, is read)");
    }
    std::uint32_t headerKey = LoadU32(header + 12);
    std::uint32_t start = LoadU32(header + 16);
    cipher_ = FileCipher(headerKey);
    if (start < kHeaderSize)
        fail("root directory offset " + Num(start) + " lies inside the header");

    std::vector<std::uint64_t> ancestors;
    readFolder(start, std::string(), 0, ancestors);
    seenBlocks_.clear();
    seenArrays_.clear();

    index_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(FoldCase(entries_[i].name), i);
}

void Archive::readFolder(std::uint64_t blockOffset, const std::string& prefix, int depth,
                         std::vector<std::uint64_t>& ancestors) {
    const View view(*image_, cipher_);
    // An empty folder name is possible, so the root is told by its depth, not its prefix.
    const bool root = depth == 0;
    const std::string where = root ? std::string("root folder") : "folder " + prefix;
    if (depth > kMaxDepth) fail(where + ": folders nest deeper than " + Num(kMaxDepth) + " levels");
    if (std::find(ancestors.begin(), ancestors.end(), blockOffset) != ancestors.end()) {
        fail(where + ": contains itself (directory block at offset " + Num(blockOffset) + ")");
    }
    if (!seenBlocks_.insert(blockOffset).second) {
        fail(where + ": directory block at offset " + Num(blockOffset) +
             " is already used by another folder");
    }
    if (!view.fits(blockOffset, kDirectoryBlockSize)) {
        fail(where + ": directory block at offset " + Num(blockOffset) +
             " lies past the end of the file (" + Num(view.size()) + " bytes)");
    }
    std::uint64_t count = view.u32(blockOffset);
    std::uint64_t arrayOffset = view.u32(blockOffset + 4);
    if (!view.fits(arrayOffset, count * kEntrySize)) {
        fail(where + ": " + Num(count) + " entries at offset " + Num(arrayOffset) +
             " run past the end of the file (" + Num(view.size()) + " bytes)");
    }
    if (count != 0 && !seenArrays_.insert(arrayOffset).second) {
        fail(where + ": entry array at offset " + Num(arrayOffset) +
             " is already used by another folder");
    }
    // Each entry takes 9 bytes of its own in any archive that a writer makes.
    if (entries_.size() + count > view.size() / kEntrySize) {
        fail(where + ": the directory holds more entries than the file has room for");
    }

    ancestors.push_back(blockOffset);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t at = arrayOffset + i * kEntrySize;
        std::uint64_t nameOffset = view.u32(at);
        std::uint64_t dataOffset = view.u32(at + 4);
        std::uint8_t flag = view.u8(at + 8);

        std::string name;
        std::uint64_t p = nameOffset;
        while (true) {
            if (p >= view.size()) {
                fail(where + ": entry " + Num(i) + ": name at offset " + Num(nameOffset) +
                     " runs past the end of the file");
            }
            std::uint8_t c = view.u8(p++);
            if (c == 0) break;
            if (prefix.size() + 1 + name.size() >= kMaxFullNameLength) {
                fail(where + ": entry " + Num(i) + ": name at offset " + Num(nameOffset) +
                     " makes a full name of " + Num(kMaxFullNameLength) + " bytes or more");
            }
            name.push_back(static_cast<char>(c));
        }
        Entry entry;
        entry.name = root ? name : prefix + '\\' + name;
        nameBytes_ += entry.name.size();
        // Full names repeat their folders' names; no honest directory makes them add up to
        // many times the file's size, so a directory whose names do is refused before its
        // listing can grow without bound.
        if (nameBytes_ > 64 * view.size() + 65536) {
            fail(where + ": the directory's names add up to far more than the file holds");
        }
        if (flag == 1) {
            entry.folder = true;
            entries_.push_back(entry);
            readFolder(dataOffset, entry.name, depth + 1, ancestors);
        } else if (flag == 0) {
            if (!view.fits(dataOffset, kFileRecordSize)) {
                fail(entry.name + ": file record at offset " + Num(dataOffset) +
                     " lies past the end of the file (" + Num(view.size()) + " bytes)");
            }
            entry.dataOffset = view.u32(dataOffset);
            entry.size = view.u32(dataOffset + 4);
            entry.compression = view.u8(dataOffset + 8);
            entries_.push_back(std::move(entry));
        } else {
            fail(entry.name + ": entry flag " + Num(flag) + " is neither 0 (file) nor 1 (folder)");
        }
    }
    ancestors.pop_back();
}

std::optional<std::size_t> Archive::find(std::string_view name) const {
    auto it = index_.find(FoldCase(name));
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::uint8_t> Archive::read(std::string_view name) const {
    auto position = find(name);
    if (!position) fail(std::string(name) + ": no such entry");
    return read(*position);
}

std::vector<std::uint8_t> Archive::read(std::size_t position) const {
    if (position >= entries_.size()) fail("no entry at position " + Num(position));
    const Entry& entry = entries_[position];
    if (entry.folder) failEntry(entry, "is a folder");
    std::vector<std::uint8_t> out;
    switch (entry.compression) {
        case 0: {
            const View view(*image_, cipher_);
            if (!view.fits(entry.dataOffset, entry.size)) {
                failEntry(entry, Num(entry.size) + " stored bytes at offset " +
                                     Num(entry.dataOffset) + " run past the end of the file (" +
                                     Num(view.size()) + " bytes)");
            }
            out.resize(entry.size);
            view.copy(entry.dataOffset, entry.size, out.data());
            break;
        }
        case 1:
        case 2:
            readChunks(entry, out);
            break;
        default:
            failEntry(entry, "unknown compression method " + Num(entry.compression));
    }
    return out;
}

namespace {

// Checks chunk `index` of a file of `fileSize` bytes, whose slot of `slot` bytes (from the
// chunk table) starts at `position`, and decodes it into `out`, which has room for the
// chunk's share of the file. Returns what is wrong, or an empty string.
std::string DecodeChunk(const View& view, std::uint64_t fileSize, std::uint64_t index,
                        std::uint64_t position, std::uint64_t slot, std::uint8_t* out,
                        std::vector<std::uint8_t>& data) {
    if (slot < kChunkHeaderSize) {
        return "chunk table gives " + Num(slot) + " bytes, less than a chunk header";
    }
    if (!view.fits(position, slot)) {
        return Num(slot) + " bytes run past the end of the file (" + Num(view.size()) + " bytes)";
    }
    std::uint8_t header[kChunkHeaderSize];
    view.copy(position, kChunkHeaderSize, header);
    if (LoadU32(header) != kChunkMarker) return "no \"SQSH\" chunk marker";
    std::uint8_t method = header[5];
    bool enciphered = header[6] != 0;
    std::uint64_t compressedSize = LoadU32(header + 7);
    std::uint64_t decompressedSize = LoadU32(header + 11);
    std::uint32_t checksum = LoadU32(header + 15);
    std::uint64_t expected = std::min<std::uint64_t>(kChunkSize, fileSize - index * kChunkSize);
    if (compressedSize > slot - kChunkHeaderSize) {
        return "header gives " + Num(compressedSize) + " compressed bytes, the chunk table " +
               Num(slot - kChunkHeaderSize);
    }
    if (decompressedSize != expected) {
        return "decompressed size " + Num(decompressedSize) + " where the file's size " +
               Num(fileSize) + " needs " + Num(expected);
    }
    if (method != 1 && method != 2) return "unknown chunk method " + Num(method);

    data.resize(static_cast<std::size_t>(compressedSize));
    view.copy(position + kChunkHeaderSize, data.size(), data.data());
    std::uint32_t sum = 0;
    for (std::uint8_t b : data) sum += b;
    if (sum != checksum)
        return "checksum " + Hex(sum) + " does not match the stored " + Hex(checksum);
    if (enciphered) DecipherChunk(data.data(), data.size());

    DecodeResult result = method == 1 ? Lz77Decompress(data.data(), data.size(), out, expected)
                                      : ZlibDecompress(data.data(), data.size(), out, expected);
    if (result != DecodeResult::Ok) {
        return std::string(method == 1 ? "LZ77: " : "zlib: ") + DescribeDecodeResult(result);
    }
    return {};
}

}  // namespace

void Archive::setDecodeThreads(unsigned threads) { decodeThreads_ = threads; }

void Archive::readChunks(const Entry& entry, std::vector<std::uint8_t>& out) const {
    const View view(*image_, cipher_);
    const std::uint64_t size = entry.size;
    const std::uint64_t chunks = (size + kChunkSize - 1) / kChunkSize;
    const std::uint64_t tableOffset = entry.dataOffset;
    if (!view.fits(tableOffset, chunks * 4)) {
        failEntry(entry, "chunk table of " + Num(chunks) + " chunks at offset " + Num(tableOffset) +
                             " runs past the end of the file (" + Num(view.size()) + " bytes)");
    }
    auto chunkFail = [&](std::uint64_t i, std::uint64_t position, const std::string& what) {
        failEntry(entry, "chunk " + Num(i) + " at offset " + Num(position) + ": " + what);
    };

    unsigned threads = decodeThreads_ != 0 ? decodeThreads_ : std::thread::hardware_concurrency();
    threads = static_cast<unsigned>(std::min<std::uint64_t>({threads, chunks / 2, 8}));
    // Many threads need the whole output at once; that is only done when the file's size
    // can justify it. Otherwise the output grows chunk by chunk, each one checked first, so
    // a large declared size costs memory only as far as the file really holds data for it.
    if (threads <= 1 || size > 64 * view.size()) {
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, 64 * view.size())));
        std::vector<std::uint8_t> data;
        std::uint64_t position = tableOffset + chunks * 4;
        for (std::uint64_t i = 0; i < chunks; ++i) {
            std::uint64_t slot = view.u32(tableOffset + 4 * i);
            std::size_t at = out.size();
            out.resize(at + std::min<std::size_t>(kChunkSize, size - i * kChunkSize));
            std::string error = DecodeChunk(view, size, i, position, slot, out.data() + at, data);
            if (!error.empty()) chunkFail(i, position, error);
            position += slot;
        }
        return;
    }

    // Every chunk is checked and decoded on its own; the first failing chunk in file order
    // is reported, as one thread would.
    std::vector<std::uint64_t> positions(chunks), slots(chunks);
    std::uint64_t position = tableOffset + chunks * 4;
    for (std::uint64_t i = 0; i < chunks; ++i) {
        slots[i] = view.u32(tableOffset + 4 * i);
        positions[i] = position;
        position += slots[i];
    }
    out.resize(static_cast<std::size_t>(size));
    std::vector<std::string> errors(chunks);
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> firstFailure{chunks};
    std::exception_ptr exception;
    std::mutex exceptionMutex;
    auto work = [&] {
        std::vector<std::uint8_t> data;
        try {
            for (std::uint64_t i = next++; i < chunks && i < firstFailure; i = next++) {
                errors[i] = DecodeChunk(view, size, i, positions[i], slots[i],
                                        out.data() + i * kChunkSize, data);
                if (!errors[i].empty()) {
                    std::uint64_t seen = firstFailure;
                    while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
                    }
                }
            }
        } catch (...) {
            std::lock_guard lock(exceptionMutex);
            if (!exception) exception = std::current_exception();
            firstFailure = 0;
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    for (auto& worker : workers) worker.join();
    if (exception) std::rethrow_exception(exception);
    for (std::uint64_t i = 0; i < chunks; ++i) {
        if (!errors[i].empty()) chunkFail(i, positions[i], errors[i]);
    }
}

}  // namespace mosaico::hpi
