// The program-wide state the jobs share: ProgramDir, ArchiveList and TileIndex.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tiles/tile_index.hpp"

namespace mosaico {

struct Workspace {
    // Holds the CRC lists, file lists and staging files.
    std::filesystem::path programDir;
    // Where the staging files go instead, when set: a folder of the job's own, for a data
    // folder the user may only read.
    std::filesystem::path stagingDir;
    // Archive paths; the position of a path is its archive index.
    std::vector<std::string> archiveList;
    // Null until a CRC list is loaded or built; lookups then answer as an empty table.
    std::unique_ptr<TileIndex> tileIndex;
};

}  // namespace mosaico
