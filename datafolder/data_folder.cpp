// The data folder's rules: which pairs exist, when a list is outdated, how it is rebuilt.
#include "datafolder/data_folder.hpp"

#include <cstdio>
#include <system_error>

#include "common/commit_record.hpp"
#include "common/error.hpp"
#include "common/platform.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"

namespace mosaico {

namespace fs = std::filesystem;

namespace {

// Goes through the error_code overload, so a path that cannot be examined counts as no regular
// file instead of throwing.
bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

// Tests by really opening the file and closing it again; nothing of its content is read, so a true
// result does not mean that the library can open it as an archive.
bool IsUsableArchive(const std::string& path) {
    if (path.empty()) return false;
    std::string why;
    std::FILE* file = OpenRegularFile(platform::PathFromUtf8(path), why);
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

// The checks run in a fixed order and the first that applies decides: a path that is already
// listed but cannot be read comes back as Unreadable, not Listed. Only a readable, unlisted file
// gets as far as the library, whose handle is closed again before the result is returned.
ListCandidateCheck CheckListCandidate(const std::string& path,
                                      const std::vector<std::string>& listed,
                                      ArchiveLibrary& library) {
    const fs::path file = platform::PathFromUtf8(path);
    if (std::string why = WhyUnreadable(file); !why.empty()) {
        return {ListCandidate::Unreadable, std::move(why)};
    }
    for (const std::string& other : listed) {
        // The plain string comparison settles an identical spelling; only other spellings need the
        // two files compared.
        if (other == path || IsSameFile(file, platform::PathFromUtf8(other))) {
            return {ListCandidate::Listed, {}};
        }
    }
    const HpiHandle archive = library.HPIOpen(path);
    if (archive == 0) return {ListCandidate::NoArchive, library.lastError()};
    library.HPIClose(archive);
    return {ListCandidate::Archive, {}};
}

// Keeps the order of the input, and an archive listed twice is reported twice.
std::vector<std::string> MissingArchives(const std::vector<std::string>& archives) {
    std::vector<std::string> missing;
    for (const std::string& archive : archives) {
        if (!IsUsableArchive(archive)) missing.push_back(archive);
    }
    return missing;
}

bool DataFolder::IsFileHere(const std::string& name) const {
    return IsRegularFile(dir() / platform::PathFromUtf8(name));
}

namespace {

// What a job finds to put in order once it holds the folder's lock: only a killed job
// leaves any of it.
void PutInOrder(const fs::path& dir) {
    // Recovery comes first, while the temporary files are still in place.
    RecoverCommit(dir);
    DeleteTempFiles(dir);
}

}  // namespace

// Holds nest by counting: only the outermost one takes the lock and tidies. When a caller already
// holds the folder, the Hold inside DeletePair takes holds_ from 1 to 2 and back to 1, and the
// lock stays.
DataFolder::Hold::Hold(DataFolder& folder) : folder_(folder) {
    if (folder_.holds_ == 0) {
        LockWait quiet;
        folder_.lock_.emplace(folder_.dir(),
                              folder_.lockWait_ != nullptr ? *folder_.lockWait_ : quiet);
        // holds_ is still 0 here and a constructor that throws gets no destructor call, so the
        // lock must be released by hand or it would stay in folder_ with no Hold to end it.
        try {
            PutInOrder(folder_.dir());
        } catch (...) {
            folder_.lock_.reset();
            throw;
        }
    }
    ++folder_.holds_;
}

DataFolder::Hold::~Hold() {
    if (--folder_.holds_ == 0) folder_.lock_.reset();
}

// Does nothing under a Hold, which has tidied already, or when the lock is not to be had at once.
// The lock lives until the end of the if statement, so it covers the tidying.
void DataFolder::TidyIfFree() const {
    if (holds_ > 0) return;
    try {
        if (auto lock = FolderLock::TryLock(dir())) PutInOrder(dir());
    } catch (const Error&) {
        // A folder that cannot be locked or tidied is left as it is; the jobs report it.
    }
}

std::vector<std::string> DataFolder::CrcLists() const {
    TidyIfFree();
    std::vector<std::string> lists;
    std::error_code ec;
    // A directory error ends the loop and the names found so far are returned. They come in
    // directory order, which is unspecified.
    for (fs::directory_iterator it(dir(), fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = platform::PathToUtf8(it->path().filename());
        std::error_code kindError;
        if (!EndsWithNoCase(name, ".crc") || it->is_directory(kindError)) continue;
        if (IsFileHere(PairedFileListName(name))) lists.push_back(name);
    }
    return lists;
}

// The lock is released again before the two files are looked at, so without a Hold the answer is a
// snapshot that another job may outdate.
PairState DataFolder::StateOf(const std::string& crcList) const {
    TidyIfFree();
    const bool records = IsFileHere(crcList);
    const bool archives = IsFileHere(PairedFileListName(crcList));
    if (records && archives) return PairState::Complete;
    if (records) return PairState::CrcListOnly;
    return archives ? PairState::FileListOnly : PairState::Absent;
}

void DataFolder::ReadArchiveList(const std::string& crcList) {
    // Cleared first, so that a read that throws leaves an empty list and not the one of an earlier
    // pair.
    workspace_.archiveList.clear();
    workspace_.archiveList =
        ReadFileList(dir() / platform::PathFromUtf8(PairedFileListName(crcList)));
}

std::vector<std::string> DataFolder::MissingArchives() const {
    return mosaico::MissingArchives(workspace_.archiveList);
}

// Leaves archiveList alone: the records name archives by position, so the list of the same pair
// has to be read as well.
void DataFolder::LoadCrcList(const std::string& crcList, LoadObserver& observer) {
    LoadTileIndex(dir() / platform::PathFromUtf8(crcList), workspace_.tileIndex, observer);
}

// Working out the needed CRCs also gets readMaps_, the same store that Compress and Extract hand
// to the repacking.
void DataFolder::LoadCrcListFor(const std::string& crcList, const std::filesystem::path& input,
                                JobKind kind, ArchiveLibrary& library, LoadObserver& observer) {
    LoadTileIndexFor(dir() / crcList, CrcsNeededBy(input, kind, library, &readMaps_),
                     workspace_.tileIndex, observer);
}

// The second removal is tried even if the first fails, and neither failure is reported; the
// workspace keeps what it has loaded.
void DataFolder::DeletePair(const std::string& crcList) {
    Hold hold(*this);
    std::error_code ec;
    fs::remove(dir() / platform::PathFromUtf8(crcList), ec);
    fs::remove(dir() / platform::PathFromUtf8(PairedFileListName(crcList)), ec);
}

void DataFolder::DiscardCrcList(const std::string& crcList) {
    Hold hold(*this);
    std::error_code ec;
    // With an empty name the path would be the folder itself, so then only the workspace is reset.
    // The paired file list stays on disk in either case.
    if (!crcList.empty()) fs::remove(dir() / platform::PathFromUtf8(crcList), ec);
    workspace_.archiveList.clear();
    workspace_.tileIndex = std::make_unique<TileIndex>(20);
}

void DataFolder::Build(const std::vector<std::string>& archives, ArchiveLibrary& library,
                       BuildObserver& observer) {
    Hold hold(*this);
    BuildCrcList(archives, workspace_, library, observer);
}

void DataFolder::Rebuild(const std::string& crcList, const std::vector<std::string>& archives,
                         ArchiveLibrary& library, BuildObserver& observer) {
    Hold hold(*this);
    BuildCrcList(archives, workspace_, library, observer, crcList);
}

// The pair is compared and extended under one Hold, so no other job that takes the lock can come
// between. If the workspace knows archives A and B while the file list on disk has A, B and C, a
// new archive D must get position 3; going on from the stale list would give it 2, which is C's.
void DataFolder::Append(const std::string& crcList, const std::vector<std::string>& newArchives,
                        ArchiveLibrary& library, BuildObserver& observer) {
    Hold hold(*this);
    if (!IsFileHere(crcList)) {
        // Archives kept from a file list whose records are gone would keep their numbers
        // without a tile, and the new archives' records would name the wrong lines.
        workspace_.archiveList.clear();
        workspace_.tileIndex.reset();
    } else if (IsFileHere(PairedFileListName(crcList)) &&
               ReadFileList(dir() / PairedFileListName(crcList)) != workspace_.archiveList) {
        // Another job changed the pair since it was loaded: the append goes on from the pair
        // as it is now, or the archives that job added would lose their lines.
        ReadArchiveList(crcList);
        LoadObserver quiet;
        LoadCrcList(crcList, quiet);
    }
    AppendCrcList(newArchives, crcList, workspace_, library, observer);
}

RepackOutcome DataFolder::Compress(const fs::path& input, const fs::path& output,
                                   ArchiveLibrary& library, RepackObserver& observer) {
    Hold hold(*this);
    return RepackArchive(input, output, JobKind::Compress, workspace_, cache_, library, observer,
                         &readMaps_);
}

RepackOutcome DataFolder::Extract(const fs::path& input, const fs::path& output,
                                  ArchiveLibrary& library, RepackObserver& observer) {
    Hold hold(*this);
    return RepackArchive(input, output, JobKind::Extract, workspace_, cache_, library, observer,
                         &readMaps_);
}

}  // namespace mosaico
