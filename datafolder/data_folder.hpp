// The data folder and the CRC list in use: what every front end drives, with one set of rules.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/folder_lock.hpp"
#include "crclist/builder.hpp"
#include "gamedata/archive_library.hpp"
#include "packing/repack.hpp"
#include "packing/tile_fetcher.hpp"
#include "tiles/crc_list.hpp"
#include "tiles/workspace.hpp"

namespace mosaico {

// How much of a CRC list pair is on disk; each file counts only as a regular file.
enum class PairState {
    Complete,      // the CRC list and its file list
    CrcListOnly,   // records whose archives no file list names
    FileListOnly,  // archives without records
    Absent,
};

// Whether `path` names an archive the jobs can use: a regular file that can be opened for
// reading. An empty path never does.
bool IsUsableArchive(const std::string& path);

// The entries of `archives` that are no usable archive, in their order.
std::vector<std::string> MissingArchives(const std::vector<std::string>& archives);

// What a file offered to a CRC list is: an archive to list, a file that cannot be read or
// is no HPI archive (refused, with the reason), or an archive listed already (skipped).
enum class ListCandidate { Archive, Unreadable, NoArchive, Listed };
struct ListCandidateCheck {
    ListCandidate verdict;
    std::string reason;  // why it cannot be read, or why the library cannot open it
};
// Checks `path` against the archives `listed` (the same file, however spelled, is listed).
ListCandidateCheck CheckListCandidate(const std::string& path,
                                      const std::vector<std::string>& listed,
                                      ArchiveLibrary& library);

// One data folder (ProgramDir): its CRC list pairs, the pair in use (its archive list and
// index, once loaded), and the jobs over them. Every job's staging files live here.
class DataFolder {
  public:
    DataFolder() = default;
    explicit DataFolder(std::filesystem::path dir) { setDir(std::move(dir)); }

    void setDir(std::filesystem::path dir) { workspace_.programDir = std::move(dir); }
    const std::filesystem::path& dir() const { return workspace_.programDir; }

    // What a job does while another job holds the folder (by default nothing: it just
    // waits). The object must outlive the jobs; null restores the default.
    void setLockWait(LockWait* wait) { lockWait_ = wait; }

    // One job at a time per data folder, in this process and across processes: a Hold keeps
    // the folder's lock (FolderLock) for its lifetime, waiting while another job has it.
    // Build, Append, Compress, Extract, DeletePair and DiscardCrcList each take one; a front
    // end holds one itself to keep several calls together (a list's read and load and the
    // job that uses them). Holds nest. Taking the lock first puts the folder in order: a
    // pair replacement cut short by a kill is finished, and a killed job's staging files and
    // temporary lists are removed. Throws Error when the lock cannot be taken or the folder
    // cannot be put in order.
    class Hold {
      public:
        explicit Hold(DataFolder& folder);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        DataFolder& folder_;
    };

    // The archive list and the index of the pair in use, as the jobs see them.
    Workspace& workspace() { return workspace_; }
    const Workspace& workspace() const { return workspace_; }
    const std::vector<std::string>& archiveList() const { return workspace_.archiveList; }
    // Kept from one extraction to the next; Release() closes what it holds.
    TileFetchCache& fetchCache() { return cache_; }

    // The CRC lists that have their file list beside them: names ending in ".crc" in any
    // letter case that are no folder, whose paired file list is a regular file; in the
    // folder's own order.
    // A pair replacement cut short is finished first when no job holds the folder.
    std::vector<std::string> CrcLists() const;
    // The list in use when nobody chooses: crclist.crc. With two or more lists the user is
    // asked (the GUI's chooser) or names one (the CLI's --crc).
    static std::string DefaultCrcList() { return kDefaultCrcList; }
    static bool MustChoose(const std::vector<std::string>& lists) { return lists.size() >= 2; }

    // As CrcLists, a replacement cut short is finished first when the folder is free.
    PairState StateOf(const std::string& crcList) const;

    // Reads the file list paired with `crcList` into the archive list (left empty when the
    // file list cannot be read, and Error names it).
    void ReadArchiveList(const std::string& crcList);
    // The listed archives that are missing (see IsUsableArchive): a list with any is outdated.
    std::vector<std::string> MissingArchives() const;
    // Fills the index from `crcList`.
    void LoadCrcList(const std::string& crcList, LoadObserver& observer);
    // Fills the index with only the records of `crcList` that a compression or an
    // extraction of `input` may look up: the list is read once, and the job then costs what
    // its map needs, not what the list holds. For one job; the index is not the whole list.
    // The maps of `input` read for this are kept for the job that follows on that input.
    void LoadCrcListFor(const std::string& crcList, const std::filesystem::path& input,
                        JobKind kind, ArchiveLibrary& library, LoadObserver& observer);

    // Removes `crcList` and its file list; files already gone are no failure.
    void DeletePair(const std::string& crcList);
    // Drops an outdated list so that it is built anew: removes the CRC list (the file list
    // stays until the next append replaces it; an empty name removes nothing) and empties the
    // archive list and the index.
    void DiscardCrcList(const std::string& crcList);

    // A new default pair (crclist.crc and crclist.mcf) from `archives`.
    void Build(const std::vector<std::string>& archives, ArchiveLibrary& library,
               BuildObserver& observer);
    // `crcList` built anew from `archives` (an outdated list rebuilt): the new pair takes the
    // old one's place only once the whole build has succeeded, so until then, and after a
    // failure, the old pair is on disk as it was.
    void Rebuild(const std::string& crcList, const std::vector<std::string>& archives,
                 ArchiveLibrary& library, BuildObserver& observer);
    // `newArchives` added to `crcList`. When that CRC list is not there, its records are gone,
    // so the list starts anew: the archive list and the index are emptied first and the file
    // list names only the new archives. When the pair on disk is no longer the one loaded
    // (another job changed it), it is loaded again first.
    void Append(const std::string& crcList, const std::vector<std::string>& newArchives,
                ArchiveLibrary& library, BuildObserver& observer);

    RepackOutcome Compress(const std::filesystem::path& input, const std::filesystem::path& output,
                           ArchiveLibrary& library, RepackObserver& observer);
    RepackOutcome Extract(const std::filesystem::path& input, const std::filesystem::path& output,
                          ArchiveLibrary& library, RepackObserver& observer);
    // Closes the archive and file the fetch cache keeps open.
    void ReleaseFetchCache(ArchiveLibrary& library) { ResetTileFetchCache(cache_, library); }

  private:
    bool IsFileHere(const std::string& name) const;
    // Puts the folder in order (see Hold) when no job holds it; otherwise leaves it.
    void TidyIfFree() const;

    Workspace workspace_;
    TileFetchCache cache_;
    ReadMaps readMaps_;  // read by LoadCrcListFor, for the next job
    LockWait* lockWait_ = nullptr;
    std::optional<FolderLock> lock_;
    int holds_ = 0;
};

}  // namespace mosaico
