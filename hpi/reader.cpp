// The HPI reader: every offset and size from the file is checked, in 64-bit arithmetic,
// against the file before it is used.
#include "hpi/reader.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include "common/platform.hpp"
#include "common/regular_file.hpp"
#include "common/worker_pool.hpp"
#include "hpi/chunk.hpp"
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
    mutable std::atomic<std::uint64_t> reads{0};  // system reads made so far
    std::uint64_t directoryEnd = 0;               // the furthest byte the directory parser used

    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() {
        if (fd >= 0) platform::CloseFile(fd);
    }

    bool fits(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size && length <= size - offset;
    }

    // Reads `length` bytes at `offset` from the file itself. Throws Error when the file has
    // become shorter since it was opened.
    void pread(std::uint64_t offset, std::size_t length, std::uint8_t* out) const {
        while (length > 0) {
            ++reads;
            const std::int64_t got = platform::ReadAt(fd, out, length, offset);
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

    // Copies `length` bytes at `offset`, which the caller has checked with fits().
    void copy(std::uint64_t offset, std::size_t length, std::uint8_t* out) const {
        if (length == 0) return;
        if (offset <= owned.size() && length <= owned.size() - offset) {
            std::memcpy(out, owned.data() + offset, length);
            return;
        }
        pread(offset, length, out);
    }

    // While the directory is read: makes sure that [offset, offset + length) is in memory,
    // when it lies within the first kMaxDirectoryPrefix bytes, by growing the bytes kept
    // from the file's start at least twofold; a directory is so read in a few large reads
    // whatever its header says. Returns false for bytes beyond that prefix.
    bool load(std::uint64_t offset, std::uint64_t length);
};

namespace {

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string Num(std::uint64_t value) { return std::to_string(value); }

// How much of a file's start is kept in memory, at most, to parse the directory from.
constexpr std::uint64_t kMaxDirectoryPrefix = 64u << 20;
// The first read at opening, unless the header's directory end asks for more.
constexpr std::uint64_t kFirstRead = 256u << 10;

}  // namespace

bool Archive::Image::load(std::uint64_t offset, std::uint64_t length) {
    if (!fits(offset, length)) return false;
    const std::uint64_t end = offset + length;
    if (end <= owned.size()) return true;
    if (fd < 0 || end > kMaxDirectoryPrefix) return false;
    const std::uint64_t grown = std::min<std::uint64_t>(
        {size, kMaxDirectoryPrefix, std::max<std::uint64_t>(2 * owned.size(), end + kFirstRead)});
    const std::size_t had = owned.size();
    owned.resize(static_cast<std::size_t>(grown));
    try {
        pread(had, owned.size() - had, owned.data() + had);
    } catch (...) {
        owned.resize(had);
        throw;
    }
    return true;
}

namespace {

// Bounds-checked little-endian reads of deciphered bytes. Callers check fits() first.
class View {
  public:
    View(const Archive::Image& image, const FileCipher& cipher) : image_(image), cipher_(cipher) {}

    bool fits(std::uint64_t offset, std::uint64_t length) const {
        return image_.fits(offset, length);
    }
    std::uint64_t size() const { return image_.size; }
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

// The reads of the directory parser: from the bytes kept in memory, which grow as needed;
// bytes beyond that prefix (a directory no writer makes) are read one small piece at a time.
class DirectoryView {
  public:
    DirectoryView(Archive::Image& image, const FileCipher& cipher)
        : image_(image), cipher_(cipher) {}

    bool fits(std::uint64_t offset, std::uint64_t length) const {
        return image_.fits(offset, length);
    }
    std::uint64_t size() const { return image_.size; }
    std::uint8_t u8(std::uint64_t offset) {
        std::uint8_t b;
        copy(offset, 1, &b);
        return b;
    }
    std::uint32_t u32(std::uint64_t offset) {
        std::uint8_t b[4];
        copy(offset, 4, b);
        return LoadU32(b);
    }
    // Up to `length` bytes at `offset` that lie in the file, in one piece: names are read
    // through this so that a name costs one read even beyond the prefix.
    std::size_t copySome(std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        if (offset >= image_.size) return 0;
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, image_.size - offset));
        copy(offset, length, out);
        return length;
    }
    void copy(std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        image_.load(offset, length);
        image_.directoryEnd = std::max<std::uint64_t>(image_.directoryEnd, offset + length);
        image_.copy(offset, length, out);
        cipher_.apply(offset, out, length);
    }

  private:
    Archive::Image& image_;
    const FileCipher& cipher_;
};

}  // namespace

void Archive::fail(const std::string& what) const { throw Error(label_ + ": " + what); }

void Archive::failEntry(const Entry& entry, const std::string& what) const {
    throw Error(label_ + ": " + entry.name + ": " + what);
}

Archive Archive::Open(const std::filesystem::path& path) {
    Archive archive;
    archive.label_ = platform::PathToUtf8(path);
    // The open does not wait: a FIFO is refused instead of waiting for a writer.
    std::string why;
    std::uint64_t size = 0;
    OpenFailure failure = OpenFailure::None;
    const int fd = OpenRegularFileDescriptor(path, why, &size, &failure);
    if (fd < 0) {
        archive.fail(failure == OpenFailure::NotRegular ? "not a regular file"
                     : failure == OpenFailure::Status   ? "cannot read: " + why
                                                        : "cannot open: " + why);
    }
    auto image = std::make_shared<Image>();
    image->fd = fd;
    image->label = archive.label_;
    image->size = size;
    // The directory lies before the header's "directory end"; that much (within reason) is
    // read at once, and more in growing steps when the directory reaches further.
    if (image->size >= kHeaderSize) {
        std::uint8_t header[kHeaderSize];
        image->pread(0, kHeaderSize, header);
        image->load(
            0,
            std::min<std::uint64_t>(
                {image->size, kMaxDirectoryPrefix,
                 std::max<std::uint64_t>(ArchiveHeader::Parse(header).directoryEnd, kFirstRead)}));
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
    const ArchiveHeader parsed = ArchiveHeader::Parse(header);
    const std::uint32_t version = parsed.version;
    if (parsed.marker != kMarker) fail("not an HPI archive (no \"HAPI\" marker at offset 0)");
    if (version == kSavedGameMarker) fail("a saved game, not an HPI archive");
    if (version != kVersion1) {
        fail("unsupported HPI version " + Hex(version) + " (only version 1, 0x10000, is read)");
    }
    const std::uint32_t start = parsed.start;
    cipher_ = FileCipher(parsed.headerKey);
    if (start < kHeaderSize)
        fail("root directory offset " + Num(start) + " lies inside the header");

    std::vector<std::uint64_t> ancestors;
    readFolder(start, std::string(), 0, ancestors);
    seenBlocks_.clear();
    seenArrays_.clear();
    // Entries may share or overlap their data: each is read as it says, within the file.
    for (Entry& entry : entries_) entry.dataLimit = image.size;
    // Of a file, only the bytes the directory used stay in memory; file data is read when
    // it is asked for.
    Image& kept = *image_;
    if (kept.fd >= 0 && kept.owned.size() > kept.directoryEnd) {
        kept.owned.resize(static_cast<std::size_t>(kept.directoryEnd));
        kept.owned.shrink_to_fit();
    }

    index_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto [at, added] = index_.emplace(FoldCase(entries_[i].name), i);
        // The game finds a file by its name ignoring case, so it cannot tell such two apart.
        if (!added) {
            fail(entries_[at->second].name + " and " + entries_[i].name +
                 (entries_[at->second].name == entries_[i].name
                      ? ": two entries of one name in one folder"
                      : ": two entries in one folder whose names differ only in letter case"));
        }
    }
}

namespace {

// The fewest bytes a file's data can take: a compressed file has a chunk table entry and a
// chunk header for every 64 KiB.
std::uint64_t LeastDataSize(const Entry& entry) {
    if (entry.compression == 0) return entry.size;
    const std::uint64_t chunks = (std::uint64_t{entry.size} + kChunkSize - 1) / kChunkSize;
    return chunks * (4 + kChunkHeaderSize);
}

}  // namespace

void Archive::readFolder(std::uint64_t blockOffset, const std::string& prefix, int depth,
                         std::vector<std::uint64_t>& ancestors) {
    DirectoryView view(*image_, cipher_);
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
    // The whole entry array in memory at once, when it lies in the directory prefix.
    image_->load(arrayOffset, count * kEntrySize);

    ancestors.push_back(blockOffset);
    std::uint8_t piece[256];
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t at = arrayOffset + i * kEntrySize;
        std::uint8_t raw[kEntrySize];
        view.copy(at, kEntrySize, raw);
        std::uint64_t nameOffset = LoadU32(raw);
        std::uint64_t dataOffset = LoadU32(raw + 4);
        std::uint8_t flag = raw[8];

        std::string name;
        for (std::uint64_t p = nameOffset;;) {
            std::size_t got = view.copySome(p, sizeof piece, piece);
            if (got == 0) {
                fail(where + ": entry " + Num(i) + ": name at offset " + Num(nameOffset) +
                     " runs past the end of the file");
            }
            const auto* end = static_cast<const std::uint8_t*>(std::memchr(piece, 0, got));
            const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - piece) : got;
            if (prefix.size() + 1 + name.size() + length >= kMaxFullNameLength) {
                fail(where + ": entry " + Num(i) + ": name at offset " + Num(nameOffset) +
                     " makes a full name of " + Num(kMaxFullNameLength) + " bytes or more");
            }
            name.append(reinterpret_cast<const char*>(piece), length);
            if (end != nullptr) break;
            p += got;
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
            std::uint8_t record[kFileRecordSize];
            view.copy(dataOffset, kFileRecordSize, record);
            entry.dataOffset = LoadU32(record);
            entry.size = LoadU32(record + 4);
            entry.compression = record[8];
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

const Entry& Archive::fileEntry(std::size_t position) const {
    if (position >= entries_.size()) fail("no entry at position " + Num(position));
    const Entry& entry = entries_[position];
    if (entry.folder) failEntry(entry, "is a folder");
    if (entry.size > kMaxFileSize) {
        failEntry(entry, Num(entry.size) + " bytes, more than the " + Num(kMaxFileSize >> 20) +
                             " MiB a file may hold");
    }
    if (!FindCodec(entry.compression))
        failEntry(entry, "unknown compression method " + Num(entry.compression));
    if (entry.compression == 0 && !image_->fits(entry.dataOffset, entry.size)) {
        failEntry(entry, Num(entry.size) + " stored bytes at offset " + Num(entry.dataOffset) +
                             " run past the end of the file (" + Num(image_->size) + " bytes)");
    }
    return entry;
}

FileBytes Archive::readWhole(std::size_t position, Progress* progress) const {
    const Entry& entry = fileEntry(position);
    FileBytes out(static_cast<std::size_t>(entry.size));
    // Both ways write every byte or throw: a stored file's bytes are read in full, and every
    // chunk must decode to exactly its share of the file.
    if (entry.compression == 0) {
        View(*image_, cipher_).copy(entry.dataOffset, entry.size, out.writable());
    } else {
        readChunks(entry, out.writable(), progress);
    }
    return out;
}

std::vector<std::uint8_t> Archive::read(std::size_t position) const {
    const FileBytes content = readWhole(position);
    return {content.begin(), content.end()};
}

namespace {

// Where the chunks of a compressed file lie, from its chunk table (read in one piece).
struct ChunkTable {
    std::vector<std::uint64_t> positions;  // of chunk i's header
    std::vector<std::uint32_t> slots;      // chunk i's bytes, header included
};

// Checks chunk `index` of a file of `fileSize` bytes, whose slot of `slot` bytes starts at
// `position` and must end by `limit`, and decodes it into `out`, which has room for the
// chunk's share of the file. `data` is scratch space. Returns what is wrong, or an empty
// string.
std::string DecodeChunk(const View& view, std::uint64_t fileSize, std::uint64_t index,
                        std::uint64_t position, std::uint64_t slot, std::uint64_t limit,
                        std::uint8_t* out, std::vector<std::uint8_t>& data) {
    if (slot < kChunkHeaderSize) {
        return "chunk table gives " + Num(slot) + " bytes, less than a chunk header";
    }
    if (!view.fits(position, slot)) {
        return Num(slot) + " bytes run past the end of the file (" + Num(view.size()) + " bytes)";
    }
    std::uint8_t bytes[kChunkHeaderSize];
    view.copy(position, kChunkHeaderSize, bytes);
    const std::optional<ChunkHeader> header = ChunkHeader::Parse(bytes);
    if (!header) return "no \"SQSH\" chunk marker";
    const std::uint8_t method = header->method;
    const std::uint64_t compressedSize = header->compressedSize;
    const std::uint64_t decompressedSize = header->decompressedSize;
    const std::uint32_t checksum = header->checksum;
    std::uint64_t expected = std::min<std::uint64_t>(kChunkSize, fileSize - index * kChunkSize);
    if (compressedSize > slot - kChunkHeaderSize) {
        return "header gives " + Num(compressedSize) + " compressed bytes, the chunk table " +
               Num(slot - kChunkHeaderSize);
    }
    if (position + kChunkHeaderSize + compressedSize > limit) {
        return Num(compressedSize) + " compressed bytes run past the end of the file (at offset " +
               Num(limit) + ")";
    }
    if (decompressedSize != expected) {
        return "decompressed size " + Num(decompressedSize) + " where the file's size " +
               Num(fileSize) + " needs " + Num(expected);
    }
    const Codec* codec = FindCodec(method);
    if (!codec || !codec->chunked()) return "unknown chunk method " + Num(method);

    if (data.size() < compressedSize) data.resize(static_cast<std::size_t>(compressedSize));
    view.copy(position + kChunkHeaderSize, static_cast<std::size_t>(compressedSize), data.data());
    std::uint32_t sum = ChunkChecksum(data.data(), static_cast<std::size_t>(compressedSize));
    if (sum != checksum)
        return "checksum " + Hex(sum) + " does not match the stored " + Hex(checksum);
    if (header->enciphered) DecipherChunk(data.data(), static_cast<std::size_t>(compressedSize));

    const auto inSize = static_cast<std::size_t>(compressedSize);
    DecodeResult result = codec->decode(data.data(), inSize, out, expected);
    if (result != DecodeResult::Ok) {
        return std::string(codec->name) + ": " + DescribeDecodeResult(result);
    }
    return {};
}

// Scratch space for a chunk's compressed bytes for the length of one call, lent from a pool
// that all threads share and kept between chunks. (A per-thread buffer would be freed as its
// thread ends, which crashes now and then with mingw's emulated thread-local storage.)
class ChunkScratch {
  public:
    ChunkScratch() {
        std::lock_guard lock(Mutex());
        auto& free = Free();
        if (!free.empty()) {
            data_ = std::move(free.back());
            free.pop_back();
        }
    }
    ~ChunkScratch() {
        std::lock_guard lock(Mutex());
        Free().push_back(std::move(data_));
    }
    ChunkScratch(const ChunkScratch&) = delete;
    ChunkScratch& operator=(const ChunkScratch&) = delete;
    operator std::vector<std::uint8_t>&() { return data_; }

  private:
    // Never destroyed, so no thread can find them gone at exit.
    static std::mutex& Mutex() {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static std::vector<std::vector<std::uint8_t>>& Free() {
        static auto* free = new std::vector<std::vector<std::uint8_t>>;
        return *free;
    }

    std::vector<std::uint8_t> data_;
};

}  // namespace

void Archive::setDecodeThreads(unsigned threads) { decodeThreads_ = threads; }

std::uint64_t Archive::fileSize() const { return image_->size; }

std::uint64_t Archive::dataEnd() const {
    std::uint64_t end = std::max<std::uint64_t>(image_->directoryEnd, kHeaderSize);
    for (const Entry& entry : entries_) {
        if (!entry.folder && entry.size > 0)
            end = std::max(end, std::uint64_t{entry.dataOffset} + LeastDataSize(entry));
    }
    return std::min(end, image_->size);
}

void Archive::readStored(std::uint64_t offset, std::size_t length, std::uint8_t* out) const {
    if (!image_->fits(offset, length)) {
        fail("cannot read " + Num(length) + " bytes at offset " + Num(offset) + " of " +
             Num(image_->size));
    }
    image_->copy(offset, length, out);
}

std::uint64_t Archive::readCalls() const { return image_->reads; }

// The chunk table of a compressed file, up to chunk `last`, checked against the file.
static ChunkTable ReadChunkTable(const View& view, const Entry& entry, std::uint64_t last,
                                 const std::function<void(const std::string&)>& fail) {
    const std::uint64_t chunks = (std::uint64_t{entry.size} + kChunkSize - 1) / kChunkSize;
    const std::uint64_t tableOffset = entry.dataOffset;
    if (!view.fits(tableOffset, chunks * 4) || tableOffset + chunks * 4 > entry.dataLimit) {
        fail("chunk table of " + Num(chunks) + " chunks at offset " + Num(tableOffset) +
             " runs past the end of the file (" + Num(view.size()) + " bytes)");
    }
    const std::uint64_t wanted = std::min(last + 1, chunks);
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(wanted * 4));
    view.copy(tableOffset, raw.size(), raw.data());
    ChunkTable table;
    table.positions.resize(static_cast<std::size_t>(wanted));
    table.slots.resize(static_cast<std::size_t>(wanted));
    std::uint64_t position = tableOffset + chunks * 4;
    for (std::size_t i = 0; i < wanted; ++i) {
        table.slots[i] = LoadU32(raw.data() + 4 * i);
        table.positions[i] = position;
        position += table.slots[i];
    }
    return table;
}

void Archive::readChunks(const Entry& entry, std::uint8_t* out, Progress* progress) const {
    const View view(*image_, cipher_);
    const std::uint64_t size = entry.size;
    const std::uint64_t chunks = (size + kChunkSize - 1) / kChunkSize;
    if (chunks == 0) return;
    auto failWith = [&](const std::string& what) { failEntry(entry, what); };
    const ChunkTable table = ReadChunkTable(view, entry, chunks - 1, failWith);
    auto chunkFail = [&](std::uint64_t i, const std::string& what) {
        failEntry(entry, "chunk " + Num(i) + " at offset " + Num(table.positions[i]) + ": " + what);
    };

    // Chunk i decodes into its own share of the output, [i * kChunkSize, its end); the
    // chunks together cover the whole file.
    WorkerPool& pool = WorkerPool::Shared();
    unsigned threads = decodeThreads_ != 0 ? decodeThreads_ : pool.concurrency();
    threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, chunks / 2));
    PoolProgress events(progress);
    if (threads <= 1) {
        for (std::uint64_t i = 0; i < chunks; ++i) {
            std::string error = DecodeChunk(view, size, i, table.positions[i], table.slots[i],
                                            entry.dataLimit, out + i * kChunkSize, ChunkScratch());
            if (!error.empty()) chunkFail(i, error);
            events.breathe();
        }
        return;
    }

    // Every chunk is checked and decoded on its own; the first failing chunk in file order
    // is reported, as one thread would.
    std::vector<std::string> errors(static_cast<std::size_t>(chunks));
    std::atomic<std::uint64_t> firstFailure{chunks};
    pool.parallelFor(
        static_cast<std::size_t>(chunks),
        [&](std::size_t i) {
            if (i > firstFailure.load()) return;
            errors[i] = DecodeChunk(view, size, i, table.positions[i], table.slots[i],
                                    entry.dataLimit, out + i * kChunkSize, ChunkScratch());
            if (!errors[i].empty()) {
                std::uint64_t seen = firstFailure;
                while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
                }
            }
            events.breathe();
        },
        threads);
    for (std::uint64_t i = 0; i < chunks; ++i) {
        if (!errors[i].empty()) chunkFail(i, errors[i]);
    }
}

void Archive::readRange(std::size_t position, std::uint64_t offset, std::size_t length,
                        std::uint8_t* out) const {
    const Entry& entry = fileEntry(position);
    if (offset > entry.size || length > entry.size - offset) {
        failEntry(entry, "bytes " + Num(offset) + " to " + Num(offset + length) +
                             " lie outside the file's " + Num(entry.size) + " bytes");
    }
    if (length == 0) return;
    const View view(*image_, cipher_);
    if (entry.compression == 0) {
        view.copy(entry.dataOffset + offset, length, out);
        return;
    }
    const std::uint64_t first = offset / kChunkSize;
    const std::uint64_t last = (offset + length - 1) / kChunkSize;
    auto failWith = [&](const std::string& what) { failEntry(entry, what); };
    const ChunkTable table = ReadChunkTable(view, entry, last, failWith);
    // Chunks wholly inside the range are decoded in place; the ones cut by its ends go
    // through a chunk-sized buffer.
    std::vector<std::uint8_t> partial;
    for (std::uint64_t i = first; i <= last; ++i) {
        const std::uint64_t chunkStart = i * kChunkSize;
        const std::uint64_t chunkSize =
            std::min<std::uint64_t>(kChunkSize, entry.size - chunkStart);
        const std::uint64_t from = std::max(offset, chunkStart);
        const std::uint64_t to = std::min(offset + length, chunkStart + chunkSize);
        const bool whole = from == chunkStart && to == chunkStart + chunkSize;
        if (!whole && partial.empty()) partial.resize(kChunkSize);
        std::uint8_t* target = whole ? out + (chunkStart - offset) : partial.data();
        std::string error = DecodeChunk(view, entry.size, i, table.positions[i], table.slots[i],
                                        entry.dataLimit, target, ChunkScratch());
        if (!error.empty()) {
            failEntry(entry,
                      "chunk " + Num(i) + " at offset " + Num(table.positions[i]) + ": " + error);
        }
        if (!whole) {
            std::memcpy(out + (from - offset), partial.data() + (from - chunkStart),
                        static_cast<std::size_t>(to - from));
        }
    }
}

}  // namespace mosaico::hpi
