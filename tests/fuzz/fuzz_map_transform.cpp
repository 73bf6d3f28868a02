// Fuzz target: any bytes as a map entry through UnpackMap and through PackMap, whose output for
// a map with every tile inside must come back through UnpackMap exactly, tiles that cannot be
// fetched reported as missing, and no archive or file left open.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/error.hpp"
#include "gamedata/map_headers.hpp"
#include "packing/map_transform.hpp"
#include "tests/support/temp_dir.hpp"
#include "tiles/crc64.hpp"

namespace {

using namespace mosaico;

constexpr std::size_t kMaxInput = 20000;
constexpr std::uint32_t kTntHeader = 64;

// Tile k of the seeds and of the archive: 1024 bytes of value k + 1.
std::vector<std::uint8_t> PatternTile(int k) {
    return std::vector<std::uint8_t>(kTileSize, static_cast<std::uint8_t>(k + 1));
}

std::uint64_t TileCrc(const std::uint8_t* tile) { return Crc64(tile, tile + kTileSize); }

// One archive ("mem.hpi") held in memory: a folder, a map with tiles 0..6, a text file.
// Every handle and content is counted, and releasing one twice aborts.
class MemoryLibrary : public ArchiveLibrary {
  public:
    MemoryLibrary() {
        std::vector<std::uint8_t> map(kTntHeader, 0);
        map[20] = kTntHeader;
        map[24] = 7;
        for (int k = 0; k < 7; ++k) {
            std::vector<std::uint8_t> tile = PatternTile(k);
            map.insert(map.end(), tile.begin(), tile.end());
        }
        entries_ = {{"maps", true, {}},
                    {"maps\\src.tnt", false, map},
                    {"maps\\readme.txt", false, {'h', 'i'}}};
    }

    std::string GetTADirectory() override { return {}; }
    HpiHandle HPIOpen(const std::string& path) override {
        if (path != "mem.hpi") return 0;
        open_.insert(next_);
        return next_++;
    }
    std::int32_t HPIGetFiles(HpiHandle archive, std::int32_t position, std::string& name,
                             std::int32_t& type, std::int32_t& size) override {
        if (open_.count(archive) == 0) std::abort();
        if (position < 0 || static_cast<std::size_t>(position) >= entries_.size()) return 0;
        const Entry& e = entries_[static_cast<std::size_t>(position)];
        name = e.name;
        type = e.folder ? kEntryFolder : kEntryFile;
        size = static_cast<std::int32_t>(e.bytes.size());
        return position + 1;
    }
    EntryContent HPIOpenFile(HpiHandle archive, const std::string& name,
                             Progress* = nullptr) override {
        if (open_.count(archive) == 0) std::abort();
        for (const Entry& e : entries_) {
            if (!e.folder && e.name == name) {
                ++openContents;
                return std::make_shared<const hpi::FileBytes>(e.bytes);
            }
        }
        return nullptr;
    }
    bool HPIReadFileRange(HpiHandle archive, const std::string& name, std::uint64_t offset,
                          std::uint64_t length, std::uint8_t* destination) override {
        if (open_.count(archive) == 0) std::abort();
        for (const Entry& e : entries_) {
            if (!e.folder && e.name == name) {
                if (offset > e.bytes.size() || length > e.bytes.size() - offset) return false;
                std::memcpy(destination, e.bytes.data() + offset, length);
                return true;
            }
        }
        return false;
    }
    void HPICloseFile(EntryContent& content) override {
        if (!content || openContents == 0) std::abort();
        --openContents;
        content.reset();
    }
    void HPIClose(HpiHandle archive) override {
        if (archive == 0) return;
        if (open_.erase(archive) == 0) std::abort();
    }
    HpiHandle HPICreate(const std::string&) override { return 0; }
    bool HPIAddFile(HpiHandle, const std::string&, const std::string&) override { return false; }
    bool HPIPackArchive(HpiHandle, Method, Progress* = nullptr) override { return false; }
    void HPIDiscardPack(HpiHandle) override {}
    std::string lastError() const override { return "no such archive"; }

    std::size_t openArchives() const { return open_.size(); }
    int openContents = 0;

  private:
    struct Entry {
        std::string name;
        bool folder;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Entry> entries_;
    std::set<HpiHandle> open_;
    HpiHandle next_ = 1;
};

class Observer : public RepackObserver {
  public:
    explicit Observer(bool keep) : keep_(keep) {}
    bool keepUniqueTiles() override { return keep_; }

  private:
    bool keep_;
};

struct World {
    mosaico::test::TempDir folder;
    std::filesystem::path dir = folder.path();
    MemoryLibrary library;
    TileIndex index{11};
    std::vector<std::string> archiveList{"mem.hpi", "gone.hpi"};
    std::set<std::uint64_t> fetchable;  // crcs the fetcher can copy out of the archive

    World() {
        auto add = [this](int k, std::int32_t file, std::int32_t tile, std::uint16_t archive) {
            TileRef ref{TileCrc(PatternTile(k).data()), file, tile, archive};
            if (index.insert(ref) != 0) std::abort();
        };
        for (int k = 0; k < 4; ++k) {
            add(k, 1, k, 0);
            fetchable.insert(TileCrc(PatternTile(k).data()));
        }
        add(4, 1, 4, 1);       // an archive that cannot be opened
        add(5, 1, 5, 0xFFFF);  // an archive index past every list
        add(6, 1, 99, 0);      // a tile past the file's tiles
        add(7, 0, 0, 0);       // a folder
        add(8, 1, 0, 0);       // a tile whose bytes no longer match
        add(9, 2, 0, 0);       // a file that is no map or section
    }
};

World& TheWorld() {
    static World world;
    return world;
}

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) std::abort();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::filesystem::file_size(path)));
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
        std::abort();
    std::fclose(f);
    return bytes;
}

// A heap copy of exactly the bytes, so that ASan sees any read past them.
std::unique_ptr<std::uint8_t[]> Exact(const std::uint8_t* data, std::size_t size) {
    auto copy = std::make_unique<std::uint8_t[]>(size);
    if (size != 0) std::memcpy(copy.get(), data, size);
    return copy;
}

// Runs UnpackMap on bytes; returns the tiles it counted missing and the rebuilt map.
std::int32_t Unpack(World& w, const std::vector<std::uint8_t>& bytes,
                    const std::filesystem::path& out, std::vector<std::uint8_t>& rebuilt) {
    auto copy = Exact(bytes.data(), bytes.size());
    Observer observer(true);
    TileFetchCache cache;
    UnpackJob job{&w.index, w.archiveList, cache, w.library, observer};
    UnpackMap(copy.get(), bytes.size(), out, job);
    ResetTileFetchCache(cache, w.library);
    if (w.library.openArchives() != 0 || w.library.openContents != 0) std::abort();
    rebuilt = ReadAll(out);
    return job.missingCount;
}

// PackMap with the option as given, then UnpackMap of its output.
void RoundTrip(World& w, const std::uint8_t* data, std::size_t size, bool keepUnique) {
    const std::vector<std::uint8_t> input(data, data + size);
    auto copy = Exact(data, size);
    Observer observer(keepUnique);
    PackJob job{&w.index, observer};
    const std::filesystem::path packedPath = w.dir / "packed.tnt";
    const auto span = LocateTiles(GameFileKind::Map, data, size);
    try {
        PackMap(copy.get(), size, packedPath, job);
    } catch (const Error&) {
        // Only a map of too many tiles, or a damaged one (tiles past its end), is refused.
        if (!span || (span->count <= kMaxTilesPerFile && (span->inside || span->count < 1)))
            std::abort();
        return;
    }
    const std::vector<std::uint8_t> packed = ReadAll(packedPath);

    if (!span || !span->inside) {
        if (packed != input || job.uniqueCount != 0) std::abort();
        // A map kept as it is must come back from extraction as it is.
        std::vector<std::uint8_t> rebuilt;
        if (Unpack(w, packed, w.dir / "rebuilt.tnt", rebuilt) != 0 || rebuilt != input)
            std::abort();
        return;
    }
    // What the packed map must hold, and which tiles cannot come back.
    std::int32_t raw = 0;
    std::int32_t unfetchable = 0;
    std::vector<bool> lost(static_cast<std::size_t>(span->count), false);
    for (std::int64_t n = 1; n < span->count; ++n) {
        const std::uint64_t crc = TileCrc(data + span->tileAt(n));
        const bool replaced = crc != 0 && (!keepUnique || LookupTile(&w.index, crc) != nullptr);
        if (!replaced) {
            ++raw;
        } else if (w.fetchable.count(crc) == 0) {
            ++unfetchable;
            lost[static_cast<std::size_t>(n)] = true;
        }
    }
    const std::uint64_t records = 8u * static_cast<std::uint64_t>(span->count - 1) +
                                  kTileSize * static_cast<std::uint64_t>(raw);
    if (job.uniqueCount != raw || packed.size() != span->tileAt(1) + records + (size - span->end()))
        std::abort();

    std::vector<std::uint8_t> rebuilt;
    const std::int32_t missing = Unpack(w, packed, w.dir / "rebuilt.tnt", rebuilt);
    if (missing != unfetchable || rebuilt.size() != size) std::abort();
    // Everything but the lost tiles (whose bytes are undefined) comes back as it was.
    std::vector<std::uint8_t> expected = input;
    for (std::int64_t n = 1; n < span->count; ++n) {
        if (!lost[static_cast<std::size_t>(n)]) continue;
        std::memset(rebuilt.data() + span->tileAt(n), 0, kTileSize);
        std::memset(expected.data() + span->tileAt(n), 0, kTileSize);
    }
    if (rebuilt != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    World& w = TheWorld();
    try {
        std::vector<std::uint8_t> rebuilt;
        try {
            (void)Unpack(w, std::vector<std::uint8_t>(data, data + size), w.dir / "unpacked.tnt",
                         rebuilt);
        } catch (const Error&) {
            // Extraction refuses only a map of more tiles than a map can use.
            const auto span = LocateTiles(GameFileKind::Map, data, size);
            if (!span || span->count <= kMaxTilesPerFile) std::abort();
        }
        RoundTrip(w, data, size, true);
        RoundTrip(w, data, size, false);
    } catch (const Error&) {
        // Only a file that cannot be written may fail, and the staging folder is writable.
        std::abort();
    }
    return 0;
}
