// Copies known tiles out of the user's archives, keeping the last archive and file open and
// the decoded pieces of a job's source files, within a byte budget.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gamedata/archive_library.hpp"
#include "packing/fetch_cache.hpp"
#include "tiles/tile_index.hpp"

namespace mosaico {

// Empties the cache, releasing the open archive and every decoded piece.
void ResetTileFetchCache(TileFetchCache& cache, ArchiveLibrary& library);
// Releases the decoded pieces and what the job learnt of its source files, keeping the open
// archive and file: for the end of a job.
void ReleaseFetchedPieces(TileFetchCache& cache);

// Copies tile tileIndex of the file at enumeration position fileIndex of the archive at
// archivePath into destination (1024 bytes). Returns 1 when copied, 0 when the archive,
// file or tile is not there any more; the cache keeps its invariants either way. A tile
// whose pieces the job has decoded already is copied without a library call; otherwise
// the archive and file are switched as needed and only the pieces that hold the tile are
// read. So is a tile read ahead for the current map.
std::int32_t ReadArchiveTile(const std::string& archivePath, std::int32_t tileIndex,
                             std::int32_t fileIndex, std::uint8_t* destination,
                             std::uint16_t archiveIndex, TileFetchCache& cache,
                             ArchiveLibrary& library);

// How many archives one read-ahead opens at most; tiles of further archives are left for
// the fetches.
inline constexpr std::size_t kMaxReadAheadArchives = 64;

// A tile that a map's fetches will ask for.
struct TileWanted {
    std::uint16_t archiveIndex;
    std::int32_t fileIndex;
    std::int32_t tileIndex;
};

// A hint before a map's fetches, for a library that may be read from several threads
// (otherwise nothing is done): reads the tiles `wanted` (distinct) on the worker pool, from
// all their archives at once, through handles of its own that it closes again, beside the
// cache's open archive. Every piece of a source file that holds wanted tiles is decoded once,
// those whose tiles come earliest in `wanted` first, and is not kept; the tiles are, for
// this map's fetches, which then copy them without a library call (an earlier read-ahead's
// tiles are released first). At most decodedBudget bytes of tiles are read, the first ones
// of `wanted`, and only from the first kMaxReadAheadArchives archives it names.
// `tileDone(i, bytes)` is called on the thread that completed tile i, as soon as its 1024
// bytes are held; several calls may run at once. What cannot be read is left for the fetches
// to meet. Afterwards the cache holds open the archive and file of the last tile in
// fetch order (by archive, then file) that was read, as those fetches would leave it.
// `meanwhile` is called on the calling thread before each step and between the files and
// pieces that thread reads itself, so that a window can handle its events during a long
// read-ahead.
void ReadAheadTiles(
    const std::vector<std::string>& archiveList, const std::vector<TileWanted>& wanted,
    TileFetchCache& cache, ArchiveLibrary& library,
    const std::function<void(std::size_t, const std::uint8_t*)>& tileDone,
    const std::function<void()>& meanwhile = [] {});

// Looks crc up and copies its tile; 0 when the index does not know it or it cannot be read.
std::int32_t FetchTile(std::uint64_t crc, const std::vector<std::string>& archiveList,
                       std::uint8_t* destination, const TileIndex* index, TileFetchCache& cache,
                       ArchiveLibrary& library);

}  // namespace mosaico
