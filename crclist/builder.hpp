// The CRC list builder: fingerprints every tile of the named archives into a CRC list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/progress.hpp"
#include "gamedata/archive_library.hpp"
#include "tiles/workspace.hpp"

namespace mosaico {

// What the builder shows in the archive list dialog.
class BuildReport : public Progress {
  public:
    // Label1: "Building FileList", then the name of each file entry being read.
    virtual void setDetail(std::string_view /*text*/) {}
    // Label2: "Counting files", "Searching for tiles".
    virtual void setPhase(std::string_view /*text*/) {}
    // ListBox2: line `line` replaced by `text` (the path followed by the archive's counts).
    virtual void setListLine(std::size_t /*line*/, std::string_view /*text*/) {}
    // A map or section file that the library could not hand out; the build goes on without
    // its tiles.
    virtual void entryUnreadable(std::string_view /*archive*/, std::string_view /*entry*/,
                                 std::string_view /*reason*/) {}
};

// Full build: ArchiveList := lines, saved as programDir/crclist.mcf; a new TileIndex
// (HashCreate 20); programDir/crclist.crc written anew. Throws Error (naming the file) when
// a list file cannot be written, or when lines hold more archives than an index can name;
// the files and the workspace are then as they were before the call.
void BuildCrcList(const std::vector<std::string>& lines, Workspace& workspace,
                  ArchiveLibrary& library, BuildReport& report);

// Append build: lines appended to ArchiveList and saved as the file list paired with
// `crcListName` (a bare name in programDir); only the new archives are scanned, tiles the
// index already knows are skipped, and new records are appended to that CRC list (after
// cutting off a trailing piece shorter than a record, which no load reads). On Error the
// CRC list's records, its file list and the workspace are left as they were.
void AppendCrcList(const std::vector<std::string>& lines, const std::string& crcListName,
                   Workspace& workspace, ArchiveLibrary& library, BuildReport& report);

}  // namespace mosaico
