// The CRC list builder: the full build and the append build over a list of archives.
#include "crclist/builder.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "common/atomic_file.hpp"
#include "common/error.hpp"
#include "gamedata/map_headers.hpp"
#include "tiles/crc64.hpp"
#include "tiles/crc_list.hpp"

namespace mosaico {

namespace {

constexpr const char* kNumberOfTiles = "     |     Number of tiles: ";
constexpr const char* kUniqe = "     |     Uniqe: ";

bool IsGameFile(std::int32_t type, const std::string& name) {
    return type == kEntryFile && KindOfName(name) != GameFileKind::None;
}

void CheckArchiveCount(std::size_t count) {
    if (count > kMaxArchives) {
        throw Error("A CRC list can name at most " + std::to_string(kMaxArchives) +
                    " archives, and this one would name " + std::to_string(count) +
                    ": build it from fewer archives");
    }
}

// Counting pass: the matching entries of archives first.. of `archives`, by name only.
std::int64_t CountGameFiles(const std::vector<std::string>& archives, std::size_t first,
                            ArchiveLibrary& library) {
    std::int64_t count = 0;
    std::string name;
    std::int32_t type = 0;
    std::int32_t size = 0;
    for (std::size_t a = first; a < archives.size(); ++a) {
        HpiHandle archive = library.HPIOpen(archives[a]);
        for (std::int32_t next = library.HPIGetFiles(archive, 0, name, type, size); next != 0;
             next = library.HPIGetFiles(archive, next, name, type, size)) {
            if (IsGameFile(type, name)) ++count;
        }
        library.HPIClose(archive);
    }
    return count;
}

// The tiles already known: those of the index the build started with, and those the scan
// has added so far.
struct KnownTiles {
    const TileIndex* before;
    TileIndex& added;
    bool contains(std::uint64_t crc) const {
        return LookupTile(before, crc) != nullptr || added.lookup(crc) != nullptr;
    }
};

// Scan pass over archives first.. of `archives`: every tile not yet known goes to `emit`
// and into known.added, first occurrence first. `lines` are the dialog's lines for them.
void Scan(const std::vector<std::string>& archives, std::size_t first,
          const std::vector<std::string>& lines, KnownTiles known,
          const std::function<void(const TileRef&)>& emit, ArchiveLibrary& library,
          BuildReport& report) {
    std::int64_t filesDone = 0;
    std::string name;
    std::int32_t type = 0;
    std::int32_t size = 0;
    for (std::size_t a = first; a < archives.size(); ++a) {
        std::int64_t numberOfTiles = 0;
        std::int64_t uniqueTiles = 0;
        HpiHandle archive = library.HPIOpen(archives[a]);
        for (std::int32_t next = library.HPIGetFiles(archive, 0, name, type, size); next != 0;
             next = library.HPIGetFiles(archive, next, name, type, size)) {
            if (type != kEntryFile) continue;
            report.setDetail(name);
            GameFileKind kind = KindOfName(name);
            if (kind == GameFileKind::None) continue;
            EntryContent content = library.HPIOpenFile(archive, name);
            if (!content) {
                report.entryUnreadable(archives[a], name, library.lastError());
            } else {
                const std::uint8_t* data = content->data();
                const std::size_t entrySize = content->size();
                if (auto span = LocateTiles(kind, data, entrySize)) {
                    numberOfTiles += span->count;
                    // Only tiles that lie wholly inside the entry are fingerprinted.
                    std::int64_t usable = 0;
                    if (span->count > 0 && span->offset <= entrySize) {
                        usable = std::min<std::int64_t>(
                            span->count, static_cast<std::int64_t>((entrySize - span->offset) / kTileSize));
                    }
                    for (std::int64_t i = 0; i < usable; ++i) {
                        const std::uint8_t* tile = data + span->tileAt(i);
                        std::uint64_t crc = Crc64(tile, tile + kTileSize);
                        if (!known.contains(crc)) {
                            TileRef ref{crc, next - 1, static_cast<std::int32_t>(i),
                                        static_cast<std::uint16_t>(a)};
                            emit(ref);
                            known.added.insert(ref);
                            ++uniqueTiles;
                        }
                        report.processPendingEvents();
                    }
                }
                library.HPICloseFile(content);
            }
            report.setProgressPosition(++filesDone);
        }
        report.setListLine(a - first, lines[a - first] + kNumberOfTiles + std::to_string(numberOfTiles) +
                                          kUniqe + std::to_string(uniqueTiles));
        library.HPIClose(archive);
    }
}

// Appends bytes to a file; on any failure the file is cut back to the size it had.
void AppendToFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    bool existed = std::filesystem::exists(path, ec);
    std::uintmax_t oldSize = existed ? std::filesystem::file_size(path, ec) : 0;
    if (ec) throw Error("Cannot read " + path.string() + ": " + ec.message());
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) throw Error("Cannot write " + path.string() + ": " + std::strerror(errno));
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fflush(file) == 0 && ok;
    int error = errno;
    ok = ::fsync(::fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        std::filesystem::resize_file(path, oldSize, ec);
        throw Error("Cannot write " + path.string() + ": " + std::strerror(error != 0 ? error : EIO));
    }
}

}  // namespace

void BuildCrcList(const std::vector<std::string>& lines, Workspace& workspace,
                  ArchiveLibrary& library, BuildReport& report) {
    CheckArchiveCount(lines.size());
    static const bool crcReady = (Crc64Init(), true);
    (void)crcReady;
    report.setDetail("Building FileList");
    const std::vector<std::string>& archives = lines;

    report.setPhase("Counting files");
    std::int64_t files = CountGameFiles(archives, 0, library);

    auto index = std::make_unique<TileIndex>(20);
    report.setProgressMaximum(files);
    report.setProgressPosition(0);
    AtomicFile crcList(workspace.programDir / kDefaultCrcList);
    report.setPhase("Searching for tiles");
    Scan(archives, 0, lines, KnownTiles{nullptr, *index},
         [&](const TileRef& ref) {
             CrcRecord record = EncodeCrcRecord(ref);
             crcList.write(record.data(), record.size());
         },
         library, report);

    // Both files change only once the whole scan has succeeded, the file list first.
    WriteFileList(workspace.programDir / kDefaultFileList, archives);
    crcList.commit();
    workspace.archiveList = archives;
    workspace.tileIndex = std::move(index);
}

void AppendCrcList(const std::vector<std::string>& lines, const std::string& crcListName,
                   Workspace& workspace, ArchiveLibrary& library, BuildReport& report) {
    const std::size_t first = workspace.archiveList.size();
    CheckArchiveCount(first + lines.size());
    static const bool crcReady = (Crc64Init(), true);
    (void)crcReady;
    std::vector<std::string> archives = workspace.archiveList;
    archives.insert(archives.end(), lines.begin(), lines.end());

    report.setPhase("Counting files");
    std::int64_t files = CountGameFiles(archives, first, library);
    report.setProgressMaximum(files);
    report.setProgressPosition(0);

    report.setPhase("Searching for tiles");
    TileIndex added(20);
    std::vector<TileRef> refs;
    Scan(archives, first, lines, KnownTiles{workspace.tileIndex.get(), added},
         [&](const TileRef& ref) { refs.push_back(ref); }, library, report);

    std::vector<std::uint8_t> bytes;
    bytes.reserve(refs.size() * kCrcRecordSize);
    for (const auto& ref : refs) {
        CrcRecord record = EncodeCrcRecord(ref);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    const auto crcPath = workspace.programDir / crcListName;
    std::error_code ec;
    const std::uintmax_t oldSize =
        std::filesystem::exists(crcPath, ec) ? std::filesystem::file_size(crcPath, ec) : 0;
    AppendToFile(crcPath, bytes);
    try {
        WriteFileList(workspace.programDir / PairedFileListName(crcListName), archives);
    } catch (...) {
        std::filesystem::resize_file(crcPath, oldSize, ec);
        throw;
    }

    workspace.archiveList = std::move(archives);
    if (!workspace.tileIndex) workspace.tileIndex = std::make_unique<TileIndex>(20);
    for (const auto& ref : refs) workspace.tileIndex->insert(ref);
}

}  // namespace mosaico
