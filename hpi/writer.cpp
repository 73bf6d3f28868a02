// The HPI writer: directory laid out first, data streamed file by file, then the trailer,
// directory patched in at the end, all through a temporary file that is renamed into place.
#include "hpi/writer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "common/atomic_file.hpp"
#include "common/platform.hpp"
#include "common/worker_pool.hpp"
#include "hpi/chunk.hpp"
#include "hpi/cipher.hpp"
#include "hpi/codec.hpp"
#include "hpi/names.hpp"

namespace mosaico::hpi {

namespace {

// Offsets and sizes are stored in 32 bits, and this is the largest value that fits; CheckSize and
// LoadContent throw above it.
constexpr std::uint64_t kMaxOffset = 0xFFFFFFFFull;

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t b[4];
    StoreU32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Where the archive's bytes go: appended in order, with the head patched at the end.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void append(const std::uint8_t* data, std::size_t size) = 0;
    virtual void patch(std::uint64_t offset, const std::uint8_t* data, std::size_t size) = 0;
};

class MemorySink : public Sink {
  public:
    void append(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    // The range must already have been appended, since memcpy neither grows the vector nor checks
    // its bounds.
    void patch(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        std::memcpy(bytes.data() + offset, data, size);
    }
    std::vector<std::uint8_t> bytes;
};

// The archive's file: a temporary file beside the target (see AtomicFile), removed unless
// commit() puts it in place.
class FileSink : public Sink {
  public:
    explicit FileSink(const std::filesystem::path& target) : file_(target, "cannot write") {}

    void append(const std::uint8_t* data, std::size_t size) override { file_.write(data, size); }
    void patch(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        file_.writeAt(offset, data, size);
    }
    // Returns the bytes written.
    std::uint64_t commit() {
        file_.commit();
        return file_.size();
    }

  private:
    AtomicFile file_;
};

// A folder or file of the tree built from the names.
struct Node {
    std::string name;
    std::string folded;
    bool folder = false;
    std::size_t source = 0;
    // Held through pointers so that a node keeps its address while the vector grows or is sorted;
    // byName points at these same nodes.
    std::vector<std::unique_ptr<Node>> children;
    std::map<std::string, Node*> byName;  // folded name -> child, while the tree is built
};

// The files in directory order, with where their record lies in the directory bytes.
struct FileSlot {
    std::size_t source;
    std::size_t recordOffset;
};

// Splits each name at backslashes and walks down from the root, reusing folders that exist and
// making the missing ones. Lookups use the folded part, so maps\a and Maps\b land in one folder,
// which keeps the spelling that came first. A bad name or a clash throws, which is all
// CheckPackNames needs from it.
std::unique_ptr<Node> BuildTree(const std::vector<PackSource>& sources) {
    auto root = std::make_unique<Node>();
    root->folder = true;
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const std::string& fullName = sources[s].name;
        std::string problem = CheckEntryName(fullName);
        if (!problem.empty()) throw Error("cannot add \"" + fullName + "\": " + problem);
        Node* node = root.get();
        std::size_t start = 0;
        while (true) {
            std::size_t end = fullName.find('\\', start);
            bool last = end == std::string::npos;
            std::string part = fullName.substr(start, last ? std::string::npos : end - start);
            std::string folded = FoldCase(part);
            auto it = node->byName.find(folded);
            if (it != node->byName.end()) {
                Node* existing = it->second;
                // Only a folder met before the last part may be shared. With a\b already added,
                // adding a fails because its last part meets a folder, and adding a\b\c fails
                // because b is a file; a second a\b is a plain duplicate.
                if (last || !existing->folder) {
                    throw Error("cannot add \"" + fullName + "\": " +
                                (last && !existing->folder
                                     ? "another file has that name (letter case ignored)"
                                     : "a file and a folder would have the same name"));
                }
                node = existing;
            } else {
                auto child = std::make_unique<Node>();
                child->name = part;
                child->folded = folded;
                child->folder = !last;
                child->source = s;
                Node* raw = child.get();
                node->byName.emplace(folded, raw);
                node->children.push_back(std::move(child));
                node = raw;
            }
            if (last) break;
            start = end + 1;
        }
    }
    return root;
}

// Folded names are unique among siblings, as BuildTree ensures, so the result does not depend on
// the order of the sources. Files and folders are sorted together, and the file data later follows
// the same order.
void SortTree(Node& node) {
    std::sort(node.children.begin(), node.children.end(),
              [](const auto& a, const auto& b) { return a->folded < b->folded; });
    for (auto& child : node.children) {
        if (child->folder) SortTree(*child);
    }
}

void CheckSize(std::uint64_t size) {
    if (size > kMaxOffset) throw Error("the archive would pass the format's limit of 4 GiB");
}

// Appends the directory block of `node` to `dir`, then each entry's name followed by its
// nested block or its file record (placeholder, filled in once the data is written).
void LayOut(const Node& node, std::vector<std::uint8_t>& dir, std::vector<FileSlot>& files) {
    std::size_t block = dir.size();
    std::size_t array = block + kDirectoryBlockSize;
    // Makes room for the whole entry array first, so one folder's entries lie side by side while
    // names and nested blocks go after them.
    dir.resize(array + node.children.size() * kEntrySize);
    CheckSize(dir.size());
    StoreU32(dir.data() + block, static_cast<std::uint32_t>(node.children.size()));
    StoreU32(dir.data() + block + 4, static_cast<std::uint32_t>(array));
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        const Node& child = *node.children[i];
        std::size_t nameOffset = dir.size();
        dir.insert(dir.end(), child.name.begin(), child.name.end());
        dir.push_back(0);
        std::size_t dataOffset = dir.size();
        if (child.folder) {
            LayOut(child, dir, files);
        } else {
            files.push_back({child.source, dataOffset});
            dir.resize(dir.size() + kFileRecordSize);
        }
        CheckSize(dir.size());
        // Worked out afresh for each entry, since the inserts and the recursion above may have
        // moved the storage of dir.
        std::uint8_t* entry = dir.data() + array + i * kEntrySize;
        StoreU32(entry, static_cast<std::uint32_t>(nameOffset));
        StoreU32(entry + 4, static_cast<std::uint32_t>(dataOffset));
        entry[8] = child.folder ? 1 : 0;
    }
}

// A staged file's bytes, read in pieces so that `report` can let events through between them.
std::vector<std::uint8_t> LoadContent(const PackSource& source, PoolProgress& report) {
    if (source.bytes) return *source.bytes;
    auto fail = [&](const std::string& what) -> Error {
        return Error("cannot add \"" + source.name + "\" from " +
                     platform::PathToUtf8(source.localPath) + ": " + what);
    };
    std::ifstream in(source.localPath, std::ios::binary);
    if (!in) throw fail(std::strerror(errno));
    in.seekg(0, std::ios::end);
    std::streamoff length = in.tellg();
    if (length < 0) throw fail("cannot tell its size");
    if (static_cast<std::uint64_t>(length) > kMaxOffset) throw fail("larger than 4 GiB");
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> content(static_cast<std::size_t>(length));
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    // A 10 MiB file is read as 4, 4 and 2 MiB, with a pause for events after each piece; an empty
    // one skips the loop. A file that shrank since it was measured ends in the read error.
    for (std::size_t at = 0; at < content.size(); at += kPiece) {
        const std::size_t piece = std::min(kPiece, content.size() - at);
        if (!in.read(reinterpret_cast<char*>(content.data() + at),
                     static_cast<std::streamsize>(piece))) {
            throw fail("read error");
        }
        report.breathe();
    }
    return content;
}

// One chunk as stored: 19-byte header and data.
std::vector<std::uint8_t> EncodeChunk(const std::uint8_t* data, std::size_t size,
                                      const Codec& codec, const WriteOptions& options) {
    std::vector<std::uint8_t> chunk(kChunkHeaderSize);
    codec.encode(data, size, options.zlibLevel, chunk);
    // Looked up only after encode, which may have reallocated the vector.
    std::uint8_t* body = chunk.data() + kChunkHeaderSize;
    std::size_t bodySize = chunk.size() - kChunkHeaderSize;
    // Runs before the checksum is taken, so the checksum covers the bytes as they are stored,
    // enciphered or not.
    if (options.encipherChunks) EncipherChunk(body, bodySize);
    ChunkHeader header;
    header.method = static_cast<std::uint8_t>(codec.method);
    header.enciphered = options.encipherChunks;
    header.compressedSize = static_cast<std::uint32_t>(bodySize);
    header.decompressedSize = static_cast<std::uint32_t>(size);
    header.checksum = ChunkChecksum(body, bodySize);
    header.store(chunk.data());
    return chunk;
}

// Feeds only the progress total, so a file whose size cannot be read counts as 0 here; LoadContent
// reports the trouble when its turn comes.
std::uint64_t ContentSize(const PackSource& source) {
    if (source.bytes) return source.bytes->size();
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(source.localPath, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Encodes the chunks on the shared pool and returns them in file order, whichever finishes first:
// each call writes only its own slot of the result, so the slots need no lock.
std::vector<std::vector<std::uint8_t>> EncodeChunks(const std::string& name,
                                                    const std::vector<std::uint8_t>& content,
                                                    const Codec& codec, const WriteOptions& options,
                                                    PoolProgress& report) {
    // Rounds up: with chunks of 65536 bytes, 100000 bytes make 2 chunks, the second of 34464, and
    // an empty file makes none.
    std::size_t count = (content.size() + kChunkSize - 1) / kChunkSize;
    std::vector<std::vector<std::uint8_t>> chunks(count);
    auto encode = [&](std::size_t i) {
        std::size_t begin = i * kChunkSize;
        std::size_t size = std::min(kChunkSize, content.size() - begin);
        if (options.ahead != nullptr) {
            if (auto stored = options.ahead->find(name, static_cast<std::uint32_t>(i),
                                                  content.data() + begin, size, options)) {
                chunks[i] = std::move(*stored);
                report.add(size);
                return;
            }
        }
        chunks[i] = EncodeChunk(content.data() + begin, size, codec, options);
        report.add(size);
    };
    WorkerPool::Shared().parallelFor(count, encode, options.threads);
    return chunks;
}

// The directory is laid out first because the data begins right after it, so its size must be
// known before its contents are. Each record is completed when its file is reached, and the
// finished directory replaces the zeros at the very end. After an exception the sink holds no
// usable head and must be dropped.
void Write(Sink& sink, const std::vector<PackSource>& sources, const WriteOptions& options) {
    const Codec* codec = FindCodec(options.method);
    if (!codec) {
        throw Error("unknown compression method " +
                    std::to_string(static_cast<int>(options.method)));
    }
    auto root = BuildTree(sources);
    SortTree(*root);
    // Starts with room for the header, so that positions in dir are also positions in the archive.
    std::vector<std::uint8_t> dir(kHeaderSize);
    std::vector<FileSlot> files;
    LayOut(*root, dir, files);

    const FileCipher cipher(options.headerKey);
    std::uint64_t position = 0;
    std::vector<std::uint8_t> scratch;
    // Every byte appended before the note passes through here, because the cipher depends on the
    // position in the archive. The input is const, so enciphering works on a copy in scratch,
    // whose storage is reused between calls.
    auto append = [&](const std::uint8_t* data, std::size_t size) {
        CheckSize(position + size);
        if (cipher.active()) {
            scratch.assign(data, data + size);
            cipher.apply(position, scratch.data(), size);
            data = scratch.data();
        }
        sink.append(data, size);
        position += size;
    };

    // The directory's room, filled in at the end.
    std::vector<std::uint8_t> zeros(dir.size());
    // Puts the first data offset at dir.size(). From here on dir keeps its length, so the final
    // patch covers exactly this stretch and pointers into it stay valid.
    append(zeros.data(), zeros.size());

    PoolProgress report(options.progress);
    std::uint64_t total = 0;
    for (const FileSlot& slot : files) total += ContentSize(sources[slot.source]);
    report.start(total);

    for (const FileSlot& slot : files) {
        std::vector<std::uint8_t> content = LoadContent(sources[slot.source], report);
        std::uint8_t* record = dir.data() + slot.recordOffset;
        // The cast loses nothing, as append has kept position within 32 bits. For a chunked file
        // this is the offset of its size table, not of its first chunk.
        StoreU32(record, static_cast<std::uint32_t>(position));
        StoreU32(record + 4, static_cast<std::uint32_t>(content.size()));
        record[8] = static_cast<std::uint8_t>(codec->method);
        if (!codec->chunked()) {
            append(content.data(), content.size());
            report.add(content.size());
            continue;
        }
        auto chunks = EncodeChunks(sources[slot.source].name, content, *codec, options, report);
        std::vector<std::uint8_t> table;
        // These sizes include each chunk's header, so adding them up leads from one chunk to the
        // next.
        for (const auto& chunk : chunks) AppendU32(table, static_cast<std::uint32_t>(chunk.size()));
        append(table.data(), table.size());
        for (const auto& chunk : chunks) {
            append(chunk.data(), chunk.size());
            report.breathe();
        }
    }

    // Past every cipher: readers find the note, and the game the closing line, as plain bytes.
    CheckSize(position + options.note.size());
    if (!options.note.empty()) sink.append(options.note.data(), options.note.size());
    position += options.note.size();
    CheckSize(position + kTrailer.size());
    sink.append(reinterpret_cast<const std::uint8_t*>(kTrailer.data()), kTrailer.size());
    position += kTrailer.size();

    ArchiveHeader header;
    header.directoryEnd = static_cast<std::uint32_t>(dir.size());
    header.headerKey = options.headerKey;
    header.store(dir.data());
    // Comes after the header and all records are filled in, since a later write to dir would put
    // plain bytes among enciphered ones. Position 0 is where the block lands.
    cipher.apply(0, dir.data(), dir.size());
    sink.patch(0, dir.data(), dir.size());
}

}  // namespace

void ChunksAhead::add(const std::string& name, std::uint32_t chunk, const std::uint8_t* data,
                      std::size_t size, const WriteOptions& options) {
    const Codec* codec = FindCodec(options.method);
    if (codec == nullptr || !codec->chunked() || size == 0 || size > kChunkSize) return;
    // The task holds the bytes, not the entry that holds the task.
    auto bytes = std::make_shared<Bytes>();
    // Copied before the lock is taken, so other threads do not wait for it; a chunk refused below
    // costs only this copy.
    bytes->input.assign(data, data + size);
    std::lock_guard lock(mutex_);
    // Each chunk counts twice, for its input and for room for its encoding: one of 65536 bytes
    // costs 131072, and 768 of them fill the 96 MiB exactly. A chunk past that is not kept, and
    // the writer encodes it itself.
    if (bytes_ + 2 * size > kBudget || chunks_.count({name, chunk}) != 0) return;
    WriteOptions encoding = options;
    encoding.ahead = nullptr;
    auto task = WorkerPool::Shared().submit([bytes, codec, encoding] {
        bytes->encoded = EncodeChunk(bytes->input.data(), bytes->input.size(), *codec, encoding);
    });
    chunks_.emplace(std::make_pair(name, chunk),
                    Chunk{std::move(bytes), std::move(task), options.method, options.zlibLevel,
                          options.encipherChunks});
    bytes_ += 2 * size;
}

// The header key is not compared, because Write applies that cipher to finished chunks and
// EncodeChunk never sees it. The encoding is copied out rather than handed over, so the same chunk
// can be asked for again.
std::optional<std::vector<std::uint8_t>> ChunksAhead::find(const std::string& name,
                                                           std::uint32_t chunk,
                                                           const std::uint8_t* data,
                                                           std::size_t size,
                                                           const WriteOptions& options) const {
    Chunk kept;
    {
        std::lock_guard lock(mutex_);
        auto it = chunks_.find({name, chunk});
        if (it == chunks_.end()) return std::nullopt;
        // Copying the shared pointers lets the comparison and the wait run without the lock, so a
        // slow encoding does not hold up add or other lookups.
        kept = it->second;
    }
    // The input never changes once kept, so it is compared unlocked.
    if (kept.method != options.method || kept.zlibLevel != options.zlibLevel ||
        kept.encipherChunks != options.encipherChunks || kept.bytes->input.size() != size ||
        std::memcmp(kept.bytes->input.data(), data, size) != 0) {
        return std::nullopt;
    }
    try {
        // The encoded bytes may be read only after this returns, since the task may be filling
        // them on another thread.
        kept.task->wait();
    } catch (...) {
        return std::nullopt;  // the writer encodes it itself
    }
    {
        std::lock_guard lock(mutex_);
        ++taken_;
    }
    return kept.bytes->encoded;
}

std::size_t ChunksAhead::size() const {
    std::lock_guard lock(mutex_);
    return chunks_.size();
}

std::size_t ChunksAhead::taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

void CheckPackNames(const std::vector<PackSource>& sources) { BuildTree(sources); }

std::uint64_t WriteArchive(const std::filesystem::path& path,
                           const std::vector<PackSource>& sources, const WriteOptions& options) {
    // Fails on a bad name before the temporary file is created; Write then builds its own tree.
    CheckPackNames(sources);
    FileSink sink(path);
    Write(sink, sources, options);
    // Syncing many megabytes may take a while on a slow disk.
    std::uint64_t size = 0;
    // The target is replaced only here; an exception from Write leaves the sink uncommitted, and
    // its temporary file is removed.
    RunLettingEventsThrough(options.progress, [&] { size = sink.commit(); });
    return size;
}

std::vector<std::uint8_t> WriteArchiveToMemory(const std::vector<PackSource>& sources,
                                               const WriteOptions& options) {
    MemorySink sink;
    Write(sink, sources, options);
    // A member of a local object is not moved implicitly, so without std::move the whole archive
    // would be copied.
    return std::move(sink.bytes);
}

}  // namespace mosaico::hpi
