// The map transforms: PackMap writes a packed map, UnpackMap rebuilds the map from one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "gamedata/archive_library.hpp"
#include "packing/repack.hpp"
#include "packing/tile_fetcher.hpp"
#include "tiles/tile_index.hpp"

namespace mosaico {

// One tile record of a packed map during extraction.
struct TileSlot {
    std::uint64_t crc;           // the record's first 8 bytes; 0 for a raw tile
    std::int16_t archiveIndex;   // of the tile's TileRef; -1 when unknown or raw
    std::uint32_t bufferOffset;  // 1024 * i for the slot of tile i + 1
    std::int32_t fileIndex;      // of the tile's TileRef
};

// Sort order of the fetch pass, negative when a comes first: by archiveIndex as signed
// 16-bit numbers (-1, raw and missing, before archives 0..32767), two -1 slots equal,
// otherwise by fileIndex.
std::int32_t CompareTileSlots(const TileSlot& a, const TileSlot& b);

// Appends to `out` every fingerprint that PackMap (kind Compress) or UnpackMap (Extract)
// may look up in the index for the map `content`: those of its tiles 1..C-1, or the nonzero
// records of a packed map. Nothing for a map either would keep unchanged or refuse.
void CollectMapCrcs(const std::uint8_t* content, std::size_t size, JobKind kind,
                    std::vector<std::uint64_t>& out);

// The state of one compression job, carried from one map to the next.
struct PackJob {
    const TileIndex* index;  // null: answers as an empty index
    RepackObserver& observer;
    std::int32_t uniqueCount = 0;  // tiles stored raw so far
    // Tiles replaced by their fingerprint although the index knows them from no archive
    // other than the input (keepUniqueTiles() off), so far.
    std::int32_t unheldCount = 0;
    // The archive numbers that are the input archive itself: a record of one of them does
    // not make its tile known, since nobody without the map could fetch it from there.
    std::vector<std::uint16_t> selfArchives = {};
    // Fingerprints written for tiles held by an archive other than the input, by the archive
    // number of their record.
    std::vector<std::uint32_t> tilesFrom = {};
};

// Thrown by PackMap for a map that reads as a packed map already (its tiles run past its
// end, and its bytes after tile 0 read as tile records).
class PackedMapError : public Error {
  public:
    using Error::Error;
};

// What the map `content` looks like: a whole map (its tile area inside it, more than one
// tile), a packed one (its tile area runs past its end, and what follows tile 0 reads as
// tile records), or neither (too short, a damaged map, no tiles to pack).
enum class MapForm { Whole, Packed, Neither };
MapForm FormOfMap(const std::uint8_t* content, std::size_t size);

// Writes the packed form of the map `content` (size bytes) to a new file at stagingPath:
// the head up to the end of tile 0, one record per tile 1..C-1 (its 8-byte CRC when the
// index knows it or keepUniqueTiles() is off, else eight zero bytes and the tile; a tile of
// CRC 0 always raw), then the tail. A map shorter than its head or with tileCount below 1
// is written unchanged, and so is one whose tiles run past its end, unless its bytes after
// tile 0 would read as tile records (UnpackMap would then rebuild another map): such a
// damaged map, and a map of more than kMaxTilesPerFile tiles, is refused with an Error. Throws
// Error too when the file cannot be written.
void PackMap(const std::uint8_t* content, std::size_t size,
             const std::filesystem::path& stagingPath, PackJob& job);

// The state of one extraction job, carried from one map to the next.
struct UnpackJob {
    const TileIndex* index;  // null: answers as an empty index
    const std::vector<std::string>& archiveList;
    TileFetchCache& cache;
    ArchiveLibrary& library;
    RepackObserver& observer;
    std::int32_t missingCount = 0;  // tiles that could not be found so far
    // So far: the maps read as packed ones, their tile records, and of those the records
    // that name a tile by its fingerprint.
    std::int32_t packedMaps = 0;
    std::int64_t records = 0;
    std::int64_t fingerprints = 0;
    // The pack the rebuilt map goes into (0: none) and its entry name there: chunks of the
    // rebuilt map are encoded ahead for it (ArchiveLibrary::encodeAhead) while tiles are
    // still being read.
    HpiHandle pack = 0;
    std::string entryName = {};
};

// Writes the map rebuilt from the packed map `content` to a new file at stagingPath: raw
// tiles from their records, known ones fetched from the user's archives in archive and file
// order. A map shorter than its head, with tileCount below 1 or with tile 0 past its end is
// written unchanged, as PackMap leaves it; so is one whose records run past the end of the
// entry, which no packed map does (PackMap keeps a map whose tiles run past its end as it
// is). A map of more than kMaxTilesPerFile tiles is refused with an Error, before anything is
// allocated for it. Throws Error when the file cannot be written.
void UnpackMap(const std::uint8_t* content, std::size_t size,
               const std::filesystem::path& stagingPath, UnpackJob& job);

}  // namespace mosaico
