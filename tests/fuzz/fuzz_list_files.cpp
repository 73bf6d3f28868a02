// Fuzz target: any bytes as a file list (split, written and read back) and as a CRC list
// (loaded into a TileIndex that must hold one entry per whole record and find each one).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "common/error.hpp"
#include "tests/support/temp_dir.hpp"
#include "tiles/crc_list.hpp"

namespace {

using namespace mosaico;

constexpr std::size_t kMaxInput = 64 * 1024;

const std::filesystem::path& Dir() {
    static const mosaico::test::TempDir folder;
    return folder.path();
}

// The lines as the format defines them, written independently of SplitFileList.
std::vector<std::string> ReferenceLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;  // a line has started and has no ending yet
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n' || c == '\r') {
            lines.push_back(line);
            line.clear();
            open = false;
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            line += c;
            open = true;
        }
    }
    if (open) lines.push_back(line);
    return lines;
}

void WriteRaw(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::filesystem::path& dir = Dir();
    try {
        const std::string_view bytes(reinterpret_cast<const char*>(data), size);
        const std::vector<std::string> lines = SplitFileList(bytes);
        if (lines != ReferenceLines(bytes)) std::abort();
        // Lines hold no line breaks, so written with CR LF they read back the same.
        WriteFileList(dir / "list.mcf", lines);
        if (ReadFileList(dir / "list.mcf") != lines) std::abort();

        const std::filesystem::path crcPath = dir / "list.crc";
        WriteRaw(crcPath, data, size);
        std::unique_ptr<TileIndex> index;
        LoadObserver progress;
        LoadTileIndex(crcPath, index, progress);
        const std::size_t records = size / kCrcRecordSize;
        if (!index || static_cast<std::size_t>(index->table().entryCount) != records) std::abort();
        // Each crc is found, as one of the records that carry it.
        std::set<CrcRecord> stored;
        for (std::size_t i = 0; i < records; ++i)
            stored.insert(EncodeCrcRecord(DecodeCrcRecord(data + i * kCrcRecordSize)));
        for (std::size_t i = 0; i < records; ++i) {
            const std::uint64_t crc = DecodeCrcRecord(data + i * kCrcRecordSize).crc;
            const TileRef* found = index->lookup(crc);
            if (found == nullptr || found->crc != crc || stored.count(EncodeCrcRecord(*found)) == 0)
                std::abort();
        }
    } catch (const Error&) {
        // The lists are written to and read from a folder of our own: nothing may fail.
        std::abort();
    }
    return 0;
}
