// Copies known tiles out of the user's archives, keeping the last archive and file open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamedata/archive_library.hpp"
#include "gamedata/map_headers.hpp"
#include "tiles/tile_index.hpp"

namespace mosaico {

struct TileFetchCache {
    std::int32_t openArchiveIndex = -1;  // -1: nothing open
    HpiHandle openArchive = 0;
    std::int32_t openFileIndex = -1;  // -1 right after an archive was opened
    EntryContent entryData;
    SctHeader sctHeader{};
    TntHeader tntHeader{};
    std::int32_t entryKind = 0;  // 1 map, 2 section
};

// Empties the cache, releasing the open file and archive.
void ResetTileFetchCache(TileFetchCache& cache, ArchiveLibrary& library);

// Copies tile tileIndex of the file at enumeration position fileIndex of the archive at
// archivePath into destination (1024 bytes). Returns 1 when copied, 0 when the archive,
// file or tile is not there any more; the cache keeps its invariants either way.
std::int32_t ReadArchiveTile(const std::string& archivePath, std::int32_t tileIndex,
                             std::int32_t fileIndex, std::uint8_t* destination,
                             std::uint16_t archiveIndex, TileFetchCache& cache,
                             ArchiveLibrary& library);

// Looks crc up and copies its tile; 0 when the index does not know it or it cannot be read.
std::int32_t FetchTile(std::uint64_t crc, const std::vector<std::string>& archiveList,
                       std::uint8_t* destination, const TileIndex* index, TileFetchCache& cache,
                       ArchiveLibrary& library);

}  // namespace mosaico
