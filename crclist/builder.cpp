// The CRC list builder: the full build and the append build over a list of archives.
#include "crclist/builder.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unistd.h>

#include "common/atomic_file.hpp"
#include "common/error.hpp"
#include "crclist/index_feeder.hpp"
#include "crclist/tile_scan.hpp"
#include "tiles/crc_list.hpp"

namespace mosaico {

namespace {

void CheckArchiveCount(std::size_t count) {
    if (count > kMaxArchives) {
        throw Error("A CRC list can name at most " + std::to_string(kMaxArchives) +
                    " archives, and this one would name " + std::to_string(count) +
                    ": build it from fewer archives");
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
        throw Error("Cannot write " + path.string() + ": " +
                    std::strerror(error != 0 ? error : EIO));
    }
}

// The bytes of a file, or nullopt when it cannot be read whole.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, got);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    if (!ok) return std::nullopt;
    return bytes;
}

}  // namespace

void BuildCrcList(const std::vector<std::string>& archives, Workspace& workspace,
                  ArchiveLibrary& library, BuildObserver& observer) {
    CheckArchiveCount(archives.size());
    observer.phase(BuildPhase::Starting);

    observer.phase(BuildPhase::CountingFiles);
    const GameFileCount count = CountGameFiles(archives, 0, library);

    auto index = std::make_unique<TileIndex>(20);
    observer.setProgressMaximum(count.files);
    observer.setProgressPosition(0);
    AtomicFile crcList(workspace.programDir / kDefaultCrcList);
    observer.phase(BuildPhase::SearchingForTiles);
    std::vector<std::uint8_t> pending;
    std::vector<TileRef> batch;
    IndexFeeder feeder(*index);
    TileScan scan(archives, count.tileBound, nullptr, library, observer);
    scan.Run(
        0,
        [&](const TileRef& ref) {
            batch.push_back(ref);
            CrcRecord record = EncodeCrcRecord(ref);
            pending.insert(pending.end(), record.begin(), record.end());
            if (pending.size() >= (1u << 16)) {
                crcList.write(pending.data(), pending.size());
                pending.clear();
            }
        },
        [&] { feeder.offer(batch); });
    feeder.finish(batch);
    crcList.write(pending.data(), pending.size());

    // Both files change only once the whole scan has succeeded, the file list first; if the
    // CRC list then cannot take its place, the old file list is put back, since a file list
    // paired with another build's records would send every fetch to the wrong archive.
    const auto fileListPath = workspace.programDir / kDefaultFileList;
    std::error_code ec;
    const bool hadFileList = std::filesystem::exists(fileListPath, ec);
    const std::optional<std::string> oldFileList =
        hadFileList ? ReadWholeFile(fileListPath) : std::nullopt;
    WriteFileList(fileListPath, archives);
    try {
        crcList.commit();
    } catch (...) {
        try {
            if (!hadFileList) {
                std::filesystem::remove(fileListPath, ec);
            } else if (oldFileList) {
                WriteFileAtomically(fileListPath, *oldFileList);
            }
        } catch (const Error&) {
            // The first failure is the one to report.
        }
        throw;
    }
    workspace.archiveList = archives;
    workspace.tileIndex = std::move(index);
}

void AppendCrcList(const std::vector<std::string>& newArchives, const std::string& crcListName,
                   Workspace& workspace, ArchiveLibrary& library, BuildObserver& observer) {
    const std::size_t first = workspace.archiveList.size();
    CheckArchiveCount(first + newArchives.size());
    std::vector<std::string> archives = workspace.archiveList;
    archives.insert(archives.end(), newArchives.begin(), newArchives.end());

    observer.phase(BuildPhase::CountingFiles);
    const GameFileCount count = CountGameFiles(archives, first, library);
    observer.setProgressMaximum(count.files);
    observer.setProgressPosition(0);

    observer.phase(BuildPhase::SearchingForTiles);
    std::vector<TileRef> refs;
    TileScan scan(archives, count.tileBound, workspace.tileIndex.get(), library, observer);
    scan.Run(
        first, [&](const TileRef& ref) { refs.push_back(ref); }, [] {});

    std::vector<std::uint8_t> bytes;
    bytes.reserve(refs.size() * kCrcRecordSize);
    for (const auto& ref : refs) {
        CrcRecord record = EncodeCrcRecord(ref);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    const auto crcPath = workspace.programDir / crcListName;
    std::error_code ec;
    std::uintmax_t oldSize =
        std::filesystem::exists(crcPath, ec) ? std::filesystem::file_size(crcPath, ec) : 0;
    // A piece shorter than a record at the end (an append cut short) is never loaded; new
    // records written after it would all be read shifted, so it goes first.
    if (oldSize % kCrcRecordSize != 0) {
        oldSize -= oldSize % kCrcRecordSize;
        std::filesystem::resize_file(crcPath, oldSize, ec);
        if (ec) throw Error("Cannot write " + crcPath.string() + ": " + ec.message());
    }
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
