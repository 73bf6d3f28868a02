// What a packed map needs of its receiver: the archives its fingerprints come from (the note
// a compression writes), which of them a CRC list lacks, and the report of `info`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gamedata/archive_library.hpp"
#include "hpi/note.hpp"
#include "tiles/tile_index.hpp"

namespace mosaico {

// The note of a compression: for each archive of `archiveList` that `tilesFrom` (fingerprints
// written, by archive index) counts tiles of, its base name, its size on this disk (0 when it
// cannot be read) and that count; the most tiles first, then by name.
std::vector<hpi::NoteArchive> NeedsOf(const std::vector<std::uint32_t>& tilesFrom,
                                      const std::vector<std::string>& archiveList);

// The base name of a path of either system's separators.
std::string_view BaseName(std::string_view path);

// The base names of `needs` that no archive of `archiveList` has (letter case ignored, in
// the game's code page), in the order of `needs`, each once.
std::vector<std::string> LackingArchives(const std::vector<hpi::NoteArchive>& needs,
                                         const std::vector<std::string>& archiveList);

// One map entry of an archive, as `info` reports it.
struct MapReport {
    std::string name;               // the entry's full name, as stored
    std::int64_t tiles = 0;         // the map's tile count, tile 0 included
    std::int64_t fingerprints = 0;  // tiles stored as fingerprints
    std::int64_t raw = 0;           // tiles stored whole (tile 0 always)
    bool packed = false;            // read as a packed map (false: all raw)
    std::int64_t known = 0;         // fingerprints the CRC list in use places in an archive
    std::int64_t missing = 0;       // the other fingerprints: extraction cannot find them
};

// One entry of an archive.
struct EntryReport {
    std::string name;  // as stored
    bool folder = false;
    std::int64_t size = 0;
};

// What `info` tells of an archive: filled by InspectArchive, printed by the front end.
struct ArchiveReport {
    std::vector<EntryReport> entries;
    std::vector<MapReport> maps;
    hpi::ArchiveNote note;
    std::int64_t known = 0;            // fingerprints of all maps the list knows
    std::int64_t missing = 0;          // and those it lacks
    std::vector<std::string> lacking;  // base names of the note the list does not hold
};

// The report of the map entry `name`: a packed map (its tile area runs past its end and its
// bytes after tile 0 read as tile records) counted record by record against `index` (null:
// none) of a list of `archives` archives, any other map as all raw.
MapReport InspectMap(std::string name, const std::uint8_t* content, std::size_t size,
                     const TileIndex* index, std::size_t archives);

// Reads `input` (nothing is written) and reports on it against the CRC list `index` (null:
// none) of `archiveList`: every entry, every map (InspectMap), the note and, when there is
// one, which of its archives the list lacks. Throws Error when `input` is no readable
// archive or a map cannot be read.
ArchiveReport InspectArchive(const std::filesystem::path& input, ArchiveLibrary& library,
                             const TileIndex* index, const std::vector<std::string>& archiveList);

}  // namespace mosaico
