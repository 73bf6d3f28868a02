// The tile fetcher: copies tiles out of the user's archives, one archive and file kept open.
#include "packing/tile_fetcher.hpp"

#include <cstring>

#include "tiles/crc64.hpp"

namespace mosaico {

namespace {

// Releases whatever the cache holds and marks it empty; the file is released after its
// archive is closed, the order the fetcher uses when it switches archives.
void DropAll(TileFetchCache& cache, ArchiveLibrary& library) {
    if (cache.openArchiveIndex != -1) {
        library.HPIClose(cache.openArchive);
        if (cache.entryData) library.HPICloseFile(cache.entryData);
    }
    cache.openArchiveIndex = -1;
    cache.openArchive = 0;
    cache.openFileIndex = -1;
    cache.entryData.reset();
    cache.entryKind = 0;
}

}  // namespace

void ResetTileFetchCache(TileFetchCache& cache, ArchiveLibrary& library) {
    if (cache.openArchiveIndex != -1) {
        if (cache.entryData) library.HPICloseFile(cache.entryData);
        library.HPIClose(cache.openArchive);
    }
    cache.openArchiveIndex = -1;
    cache.openArchive = 0;
    cache.openFileIndex = -1;
    cache.entryData.reset();
    cache.entryKind = 0;
}

std::int32_t ReadArchiveTile(const std::string& archivePath, std::int32_t tileIndex,
                             std::int32_t fileIndex, std::uint8_t* destination,
                             std::uint16_t archiveIndex, TileFetchCache& cache,
                             ArchiveLibrary& library) {
    const std::int32_t wantedArchive = archiveIndex;
    bool archiveChanged = false;
    if (wantedArchive != cache.openArchiveIndex) {
        // The old file stays held until the new archive is open, then is released.
        EntryContent oldFile;
        if (cache.openArchiveIndex != -1) {
            library.HPIClose(cache.openArchive);
            oldFile = std::move(cache.entryData);
        }
        cache.openArchive = library.HPIOpen(archivePath);
        cache.openFileIndex = -1;
        if (oldFile) library.HPICloseFile(oldFile);
        cache.entryData.reset();
        cache.entryKind = 0;
        if (cache.openArchive == 0) {
            cache.openArchiveIndex = -1;
            return 0;
        }
        archiveChanged = true;
    }
    if (archiveChanged || fileIndex != cache.openFileIndex) {
        if (!archiveChanged && cache.entryData) library.HPICloseFile(cache.entryData);
        cache.entryData.reset();
        cache.entryKind = 0;
        // From here until a file is open the cache holds an archive without a file, so
        // every way out below either opens one or drops the archive too.
        cache.openArchiveIndex = wantedArchive;
        std::string name;
        std::int32_t type = 0;
        std::int32_t size = 0;
        if (fileIndex < 0 ||
            library.HPIGetFiles(cache.openArchive, fileIndex, name, type, size) == 0 ||
            type != kEntryFile) {
            DropAll(cache, library);
            return 0;
        }
        const GameFileKind kind = KindOfName(name);
        if (kind == GameFileKind::None) {
            DropAll(cache, library);
            return 0;
        }
        cache.entryData = library.HPIOpenFile(cache.openArchive, name);
        if (!cache.entryData) {
            DropAll(cache, library);
            return 0;
        }
        const auto& data = *cache.entryData;
        if (kind == GameFileKind::Section) {
            if (data.size() < sizeof cache.sctHeader.bytes) {
                DropAll(cache, library);
                return 0;
            }
            std::memcpy(cache.sctHeader.bytes, data.data(), sizeof cache.sctHeader.bytes);
            cache.entryKind = 2;
        } else {
            if (data.size() < sizeof cache.tntHeader.bytes) {
                DropAll(cache, library);
                return 0;
            }
            std::memcpy(cache.tntHeader.bytes, data.data(), sizeof cache.tntHeader.bytes);
            cache.entryKind = 1;
        }
        cache.openFileIndex = fileIndex;
    }
    const auto& data = *cache.entryData;
    const std::uint64_t tileOffset =
        cache.entryKind == 2 ? cache.sctHeader.tileOffset() : cache.tntHeader.tileOffset();
    const std::int32_t tileCount =
        cache.entryKind == 2 ? cache.sctHeader.tileCount() : cache.tntHeader.tileCount();
    if (tileIndex < 0 || tileIndex >= tileCount) return 0;
    const std::uint64_t start = tileOffset + kTileSize * static_cast<std::uint64_t>(tileIndex);
    if (start > data.size() || data.size() - start < kTileSize) return 0;
    std::memcpy(destination, data.data() + start, kTileSize);
    return 1;
}

std::int32_t FetchTile(std::uint64_t crc, const std::vector<std::string>& archiveList,
                       std::uint8_t* destination, const TileIndex* index, TileFetchCache& cache,
                       ArchiveLibrary& library) {
    const TileRef* ref = LookupTile(index, crc);
    if (ref == nullptr || ref->archiveIndex >= archiveList.size()) return 0;
    if (ReadArchiveTile(archiveList[ref->archiveIndex], ref->tileIndex, ref->fileIndex, destination,
                        ref->archiveIndex, cache, library) == 0) {
        return 0;
    }
    // A tile that no longer has its fingerprint means the archive changed since the CRC
    // list was built; copying it would rebuild a different map.
    return Crc64(destination, destination + kTileSize) == crc ? 1 : 0;
}

}  // namespace mosaico
