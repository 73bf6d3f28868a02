// The CRC list and file list files, and LoadTileIndex, which fills a TileIndex from a list.
#include "tiles/crc_list.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/atomic_file.hpp"
#include "common/error.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"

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
    if (!file) throw Error("Cannot open the file list " + path.string() + ": " + why);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, got);
        if (got < sizeof buffer) break;
    }
    if (std::ferror(file.get()))
        throw Error("Cannot read the file list " + path.string() + ": " + std::strerror(errno));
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
            throw Error("Cannot write the file list " + path.string() + ": the archive path \"" +
                        line + "\" contains a line break");
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

void LoadTileIndex(const std::filesystem::path& path, std::unique_ptr<TileIndex>& index,
                   LoadObserver& observer) {
    index.reset();  // the old table goes before the new one fills
    index = std::make_unique<TileIndex>(11);

    auto fail = [&](const char* what, int error) {
        index = std::make_unique<TileIndex>(11);
        throw Error(std::string("Cannot ") + what + " the CRC list " + path.string() + ": " +
                    std::strerror(error));
    };

    std::string why;
    std::uint64_t size = 0;
    FilePtr file(OpenRegularFile(path, why, &size));
    if (!file) {
        index = std::make_unique<TileIndex>(11);
        throw Error("Cannot open the CRC list " + path.string() + ": " + why);
    }

    DoneGuard done{observer};
    observer.phase(LoadPhase::Loading);
    observer.setProgressPosition(0);
    observer.setProgressMaximum(static_cast<std::int64_t>(size / 18000));

    // Whole records per read; a partial record at the end of one read is carried over.
    constexpr std::size_t kBufferSize = kCrcRecordSize * 65536;
    std::vector<std::uint8_t> buffer(kBufferSize);
    std::size_t carried = 0;
    std::int64_t records = 0;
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
            // Chain heads are scattered over megabytes; asking early hides the cache miss.
            if (at + kAhead < whole)
                index->prefetch(DecodeCrcRecord(buffer.data() + at + kAhead).crc);
            index->insert(DecodeCrcRecord(buffer.data() + at));
            if (++records % 1000 == 0) {
                observer.setProgressPosition(records / 1000);
                observer.processPendingEvents();
            }
        }
        carried = available - whole;
        if (carried > 0) std::memmove(buffer.data(), buffer.data() + whole, carried);
    }
}

}  // namespace mosaico
