// The CRC list and file list files, and LoadTileIndex, which fills a TileIndex from a list.
#include "tiles/crc_list.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/atomic_file.hpp"
#include "common/error.hpp"
#include "common/platform.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "common/unique_buffer.hpp"
#include "common/worker_pool.hpp"

namespace mosaico {

namespace {

void Put(std::uint8_t* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t Get(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{in[i]} << (8 * i);
    return value;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Tells the observer that the load has ended, however LoadTileIndex leaves.
struct DoneGuard {
    LoadObserver& observer;
    ~DoneGuard() { observer.phase(LoadPhase::Done); }
};

}  // namespace

CrcRecord EncodeCrcRecord(const TileRef& ref) {
    CrcRecord record;
    Put(record.data(), ref.crc, 8);
    Put(record.data() + 8, static_cast<std::uint32_t>(ref.fileIndex), 4);
    Put(record.data() + 12, static_cast<std::uint32_t>(ref.tileIndex), 4);
    Put(record.data() + 16, ref.archiveIndex, 2);
    return record;
}

TileRef DecodeCrcRecord(const std::uint8_t* record) {
    TileRef ref{};
    ref.crc = Get(record, 8);
    ref.fileIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(Get(record + 8, 4)));
    ref.tileIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(Get(record + 12, 4)));
    ref.archiveIndex = static_cast<std::uint16_t>(Get(record + 16, 2));
    return ref;
}

std::string PairedFileListName(std::string_view crcListName) {
    return std::string(DropLastCharacters(crcListName, 4)) + ".mcf";
}

std::vector<std::string> SplitFileList(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c != '\r' && c != '\n') continue;
        lines.emplace_back(bytes.substr(start, i - start));
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
    return lines;
}

std::vector<std::string> ReadFileList(const std::filesystem::path& path) {
    std::string why;
    FilePtr file(OpenRegularFile(path, why));
    if (!file) throw Error("Cannot open the file list " + platform::PathToUtf8(path) + ": " + why);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, got);
        if (got < sizeof buffer) break;
    }
    if (std::ferror(file.get()))
        throw Error("Cannot read the file list " + platform::PathToUtf8(path) + ": " +
                    std::strerror(errno));
    return SplitFileList(bytes);
}

void WriteFileList(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    WriteFileAtomically(path, FileListBytes(path, lines));
}

std::string FileListBytes(const std::filesystem::path& path,
                          const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) {
        // A line break inside a path would shift every later archive index.
        if (line.find_first_of("\r\n") != std::string::npos)
            throw Error("Cannot write the file list " + platform::PathToUtf8(path) +
                        ": the archive path \"" + line + "\" contains a line break");
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

namespace {

// A set of fingerprints for the filtered load: open addressing in a power-of-two table at
// most half full, so that a record of the list costs one probe or two.
class CrcSet {
  public:
    explicit CrcSet(const std::vector<std::uint64_t>& crcs) {
        std::size_t capacity = 16;
        while (capacity < 2 * crcs.size()) capacity *= 2;
        slots_.assign(capacity, 0);
        mask_ = capacity - 1;
        for (std::uint64_t crc : crcs) {
            if (crc == 0) {
                hasZero_ = true;
                continue;
            }
            std::size_t at = Home(crc);
            while (slots_[at] != 0 && slots_[at] != crc) at = (at + 1) & mask_;
            slots_[at] = crc;
            marks_[(crc >> 48) / 64] |= std::uint64_t{1} << ((crc >> 48) % 64);
        }
    }
    bool contains(std::uint64_t crc) const {
        if (crc == 0) return hasZero_;
        // Most records of a long list fail this one test, on 8 KiB that stay in the cache.
        if ((marks_[(crc >> 48) / 64] >> ((crc >> 48) % 64) & 1) == 0) return false;
        for (std::size_t at = Home(crc);; at = (at + 1) & mask_) {
            if (slots_[at] == crc) return true;
            if (slots_[at] == 0) return false;
        }
    }

  private:
    std::size_t Home(std::uint64_t crc) const {
        return static_cast<std::size_t>((crc * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    }
    std::vector<std::uint64_t> slots_;
    std::vector<std::uint64_t> marks_ = std::vector<std::uint64_t>(1024);  // top 16 bits seen
    std::size_t mask_ = 0;
    bool hasZero_ = false;
};

std::uint64_t LoadCrc(const std::uint8_t* record) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t crc;
        std::memcpy(&crc, record, sizeof crc);
        return crc;
    } else {
        return Get(record, 8);
    }
}

// Reads the CRC list at `path` record by record into a new `index` of `chains(records)`
// chains, inserting the records that `keep` accepts, with LoadTileIndex's progress.
template <typename Chains, typename Keep>
void FillFromCrcList(const std::filesystem::path& path, std::unique_ptr<TileIndex>& index,
                     LoadObserver& observer, Chains chains, Keep keep) {
    index.reset();  // the old table goes before the new one fills
    index = std::make_unique<TileIndex>(11);

    auto fail = [&](const char* what, int error) {
        index = std::make_unique<TileIndex>(11);
        throw Error(std::string("Cannot ") + what + " the CRC list " + platform::PathToUtf8(path) +
                    ": " + std::strerror(error));
    };

    std::string why;
    std::uint64_t size = 0;
    FilePtr file(OpenRegularFile(path, why, &size));
    if (!file) {
        index = std::make_unique<TileIndex>(11);
        throw Error("Cannot open the CRC list " + platform::PathToUtf8(path) + ": " + why);
    }
    index = std::make_unique<TileIndex>(chains(size / kCrcRecordSize));

    DoneGuard done{observer};
    observer.phase(LoadPhase::Loading);
    observer.setProgressPosition(0);
    observer.setProgressMaximum(static_cast<std::int64_t>(size / 18000));

    // Whole records per read; a partial record at the end of one read is carried over.
    constexpr std::size_t kBufferSize = kCrcRecordSize * 65536;
    std::vector<std::uint8_t> buffer(kBufferSize);
    std::size_t carried = 0;
    std::int64_t records = 0;
    std::int64_t nextStep = 1000;
    for (;;) {
        std::size_t got = std::fread(buffer.data() + carried, 1, kBufferSize - carried, file.get());
        if (got == 0) {
            if (std::ferror(file.get())) fail("read", errno);
            break;
        }
        std::size_t available = carried + got;
        std::size_t whole = available - available % kCrcRecordSize;
        constexpr std::size_t kAhead = 16 * kCrcRecordSize;
        for (std::size_t at = 0; at < whole; at += kCrcRecordSize) {
            const std::uint8_t* record = buffer.data() + at;
            if (keep(LoadCrc(record))) {
                // Chain heads are scattered over megabytes; asking early hides the cache
                // miss.
                if (at + kAhead < whole) index->prefetch(LoadCrc(record + kAhead));
                index->insert(DecodeCrcRecord(record));
            }
            if (++records == nextStep) {
                nextStep += 1000;
                observer.setProgressPosition(records / 1000);
                observer.processPendingEvents();
            }
        }
        carried = available - whole;
        if (carried > 0) std::memmove(buffer.data(), buffer.data() + whole, carried);
    }
}

// One chain per record, as far as the table's sizes go: a list with no two equal
// fingerprints then fills the table without a rehash, and chains stay short.
std::int32_t ChainsFor(std::uint64_t records) {
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(records, static_cast<std::uint64_t>(HashPrimes.back())));
}

}  // namespace

void LoadTileIndex(const std::filesystem::path& path, std::unique_ptr<TileIndex>& index,
                   LoadObserver& observer) {
    FillFromCrcList(path, index, observer, ChainsFor, [](std::uint64_t) { return true; });
}

void LoadTileIndexFor(const std::filesystem::path& path, const std::vector<std::uint64_t>& crcs,
                      std::unique_ptr<TileIndex>& index, LoadObserver& observer) {
    const CrcSet wanted(crcs);
    index.reset();  // the old table goes before the new one fills
    index = std::make_unique<TileIndex>(11);

    std::string why;
    std::uint64_t size = 0;
    const int fd = OpenRegularFileDescriptor(path, why, &size);
    if (fd < 0) throw Error("Cannot open the CRC list " + platform::PathToUtf8(path) + ": " + why);
    struct Closer {
        int fd;
        ~Closer() { platform::CloseFile(fd); }
    } closer{fd};
    const std::uint64_t records = size / kCrcRecordSize;  // a trailing piece is ignored
    index = std::make_unique<TileIndex>(ChainsFor(std::min<std::uint64_t>(records, crcs.size())));

    DoneGuard done{observer};
    observer.phase(LoadPhase::Loading);
    observer.setProgressPosition(0);
    observer.setProgressMaximum(static_cast<std::int64_t>(size / 18000));

    // The list is read and sifted in pieces of whole records on the worker pool; the few
    // records kept are inserted afterwards in the file's order. The progress is the one of a
    // load record by record (a step per 1000 records, in order), given on the calling thread
    // as the pieces get done.
    constexpr std::uint64_t kPieceRecords = 65536;
    const auto pieces = static_cast<std::size_t>((records + kPieceRecords - 1) / kPieceRecords);
    std::vector<std::vector<TileRef>> kept(pieces);
    std::vector<int> readError(pieces, 0);
    std::atomic<std::uint64_t> sifted{0};
    std::int64_t steps = 0;
    auto report = [&](std::uint64_t upTo) {
        for (; steps < static_cast<std::int64_t>(upTo / 1000); ++steps) {
            observer.setProgressPosition(steps + 1);
            observer.processPendingEvents();
        }
    };
    const std::thread::id caller = std::this_thread::get_id();
    WorkerPool::Shared().parallelFor(pieces, [&](std::size_t p) {
        const std::uint64_t first = p * kPieceRecords;
        const auto count = static_cast<std::size_t>(std::min(kPieceRecords, records - first));
        const std::size_t length = count * kCrcRecordSize;
        auto bytes = MakeUniqueForOverwrite<std::uint8_t[]>(length);
        std::size_t got = 0;
        while (got < length) {
            const std::int64_t n =
                platform::ReadAt(fd, bytes.get() + got, length - got, first * kCrcRecordSize + got);
            if (n < 0) {
                readError[p] = errno;
                return;
            }
            if (n == 0) break;  // the file got shorter: what is there is taken
            got += static_cast<std::size_t>(n);
        }
        for (std::size_t at = 0; at + kCrcRecordSize <= got; at += kCrcRecordSize) {
            if (wanted.contains(LoadCrc(bytes.get() + at)))
                kept[p].push_back(DecodeCrcRecord(bytes.get() + at));
        }
        const std::uint64_t now = sifted += count;
        if (std::this_thread::get_id() == caller) report(now);
    });
    for (int error : readError) {
        if (error != 0) {
            index = std::make_unique<TileIndex>(11);
            throw Error("Cannot read the CRC list " + platform::PathToUtf8(path) + ": " +
                        std::strerror(error));
        }
    }
    report(records);
    for (const auto& piece : kept) {
        for (const TileRef& ref : piece) index->insert(ref);
    }
}

}  // namespace mosaico
