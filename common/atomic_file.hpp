// Writing a file so that readers see either the old content or the whole new content.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mosaico {

// Writes to a temporary file beside `target` and renames it over `target` on commit(). The
// temporary file holds its lock from its creation until it is in place (see
// CreateTemporaryBeside), so that a job tidying the folder leaves it alone, and an interrupt
// removes it. Destroying an uncommitted AtomicFile removes the temporary file and leaves
// `target` as it was. Every failure throws Error::About(lead, target, reason), the lead being
// the constructor's (as "Cannot write").
//
// Writes are gathered in a buffer of 1 MiB; a block of that size or more goes straight to
// the file.
class AtomicFile {
  public:
    explicit AtomicFile(std::filesystem::path target, std::string lead = "Cannot write");
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends the bytes.
    void write(const void* data, std::size_t size);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    // Overwrites `size` bytes already written, from `offset` on (a head filled in last).
    void writeAt(std::uint64_t offset, const void* data, std::size_t size);
    // The bytes appended so far: the file's size once it is in place.
    std::uint64_t size() const { return size_; }

    // Starts writing what was written so far out to the disk, without waiting: the sync
    // in commit() or finish() then has less left to do.
    void startWriteback();
    // Makes what startWriteback() handed to the file durable, waiting for the disk; it may
    // run on another thread while the writer goes on, and must have returned before
    // commit(), finish() or the object's end. Only a head start for the sync there: a failure
    // is kept, and commit() or finish() fails with it.
    void syncWritten();
    // Writes out and syncs the temporary file, renames it over the target while it is still
    // open and locked, then closes it.
    void commit();

    // The two halves of commit(), for a caller that puts several files in place together:
    // finish() writes out, syncs and closes the temporary file; renameIntoPlace() then renames
    // it over the target. keepTemporary() leaves the finished temporary file on disk when
    // this object goes (for a commit record that names it).
    void finish();
    void renameIntoPlace();
    void keepTemporary(bool keep = true) { keep_ = keep; }

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporaryPath() const { return temp_; }

  private:
    [[noreturn]] void fail(const std::string& reason) const;
    [[noreturn]] void failWithErrno() const;
    void writeOut(const void* data, std::size_t size);
    void flush();
    // flush(), then the sync that commit() and finish() end with; the descriptor stays open.
    void flushAndSync();
    void rename();
    void close();

    std::filesystem::path target_;
    std::string lead_;
    std::filesystem::path temp_;
    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t size_ = 0;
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

// The target's name (shortened as above) of a temporary file named as AtomicFile names its
// own, "." + target + "." + hex digits + ".part"; empty for any other name.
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
