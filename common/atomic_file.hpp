// Writing a file so that readers see either the old content or the whole new content.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace mosaico {

// Writes to a temporary file beside `target` (locked while it is open, see
// CreateTemporaryBeside) and renames it over `target` on commit().
// Destroying an uncommitted AtomicFile removes the temporary file and leaves `target` as
// it was. Every failure throws Error naming `target`.
class AtomicFile {
  public:
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(const void* data, std::size_t size);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    // Starts writing what was written so far out to the disk, without waiting: the sync
    // in commit() or finish() then has less left to do.
    void startWriteback();
    // Makes what startWriteback() handed to the file durable, waiting for the disk; it may
    // run on another thread while the writer goes on, and must have returned before
    // finish() or the object's end. Only a head start for the sync in finish(): a failure
    // is kept, and finish() fails with it.
    void syncWritten();
    // Flushes, syncs and renames the temporary file over the target.
    void commit();

    // The two halves of commit(), for a caller that puts several files in place together:
    // finish() flushes, syncs and closes the temporary file; renameIntoPlace() then renames
    // it over the target. keepTemporary() leaves the finished temporary file on disk when
    // this object goes (for a commit record that names it).
    void finish();
    void renameIntoPlace();
    void keepTemporary(bool keep = true) { keep_ = keep; }

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporaryPath() const { return temp_; }

  private:
    [[noreturn]] void fail(const std::string& what);

    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::FILE* file_ = nullptr;
    std::atomic<int> syncError_{0};  // errno of a failed syncWritten(), or 0
    bool finished_ = false;
    bool keep_ = false;
    int interrupt_ = -1;  // the temporary file's place among those an interrupt removes
};

// How many bytes of a target's name a temporary name keeps: with the dot before, the 16 hex
// digits and ".part" after, any name a file system takes (255 bytes) fits.
inline constexpr std::size_t kMaxTemporaryStem = 232;

// `name` cut to kMaxTemporaryStem bytes at most, at the start of a UTF-8 character.
std::string ShortenedForTemporaryName(std::string_view name);

// The temporary file name beside a file named `name` (UTF-8): "." + the name shortened as
// above + "." + `random` as 16 hex digits + ".part".
std::string TemporaryFileName(std::string_view name, std::uint64_t random);

// The target's name (shortened as above) of a temporary file named as AtomicFile (and the
// archive writer) name theirs, "." + target + "." + hex digits + ".part"; empty for any
// other name.
std::string TargetOfTemporaryName(const std::string& name);

// Creates a new file beside `target` under a temporary name (see TemporaryFileName), puts
// that name in `temp` and returns its descriptor, opened for writing and holding the file's
// lock until it is closed: a job tidying the folder leaves a locked temporary file alone, as
// its writer is alive. -1 with errno set on failure (EEXIST: no free name was found).
int CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temp);

// Removes from `folder` the temporary files of the target `targetName` whose writers are
// gone: those no live job holds locked.
void RemoveDeadTemporaries(const std::filesystem::path& folder, std::string_view targetName);
// Removes the file `path` when nobody holds its lock.
void RemoveIfDead(const std::filesystem::path& path);

// Writes `bytes` to `target` atomically.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace mosaico
