// The CRC list builder: fingerprints every tile of the named archives into a CRC list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/progress.hpp"
#include "gamedata/archive_library.hpp"
#include "tiles/crc_list.hpp"
#include "tiles/workspace.hpp"

namespace mosaico {

// The steps of a build, in the order they come.
enum class BuildPhase {
    Starting,           // a full build begins (an append has no such step)
    CountingFiles,      // the map and section files of the new archives are counted
    SearchingForTiles,  // the archives are scanned, archive by archive
};

// What a build tells its front end while it runs.
class BuildObserver : public Progress {
  public:
    virtual void phase(BuildPhase /*phase*/) {}
    // The scan has reached a file entry (of any kind) of the archive being scanned; a map or
    // section file is the one whose tiles are being counted from now on until the next name.
    // Every file entry is named once, in enumeration order.
    virtual void entryOpened(std::string_view /*name*/) {}
    // Archive `index` (a position in the archives given to the call) has been scanned: its
    // map and section files claim `tiles` tiles, `newTiles` of which went into the list.
    virtual void archiveScanned(std::size_t /*index*/, std::int64_t /*tiles*/,
                                std::int64_t /*newTiles*/) {}
    // A map or section file that the library could not hand out; the build goes on without
    // its tiles.
    virtual void entryUnreadable(std::string_view /*archive*/, std::string_view /*entry*/,
                                 std::string_view /*reason*/) {}
};

// Full build: ArchiveList := archives, saved as programDir/crclist.mcf; a new TileIndex
// (HashCreate 20); programDir/crclist.crc written anew. Another `crcListName` (a bare name in
// programDir) builds that list and its paired file list instead. Throws Error (naming the
// file) when a list file cannot be written, or when there are more archives than an index can
// name; the files and the workspace are then as they were before the call. `threads` limits
// the threads that read and fingerprint at once (0: the whole worker pool); the records are
// the same for any number.
void BuildCrcList(const std::vector<std::string>& archives, Workspace& workspace,
                  ArchiveLibrary& library, BuildObserver& observer,
                  const std::string& crcListName = kDefaultCrcList, unsigned threads = 0);

// Append build: newArchives appended to ArchiveList and saved as the file list paired with
// `crcListName` (a bare name in programDir); only the new archives are scanned, tiles the
// index already knows are skipped, and new records are appended to that CRC list (after
// cutting off a trailing piece shorter than a record, which no load reads). On Error the
// CRC list's records, its file list and the workspace are left as they were.
void AppendCrcList(const std::vector<std::string>& newArchives, const std::string& crcListName,
                   Workspace& workspace, ArchiveLibrary& library, BuildObserver& observer,
                   unsigned threads = 0);

}  // namespace mosaico
