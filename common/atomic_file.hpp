// Writing a file so that readers see either the old content or the whole new content.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace mosaico {

// Writes to a temporary file beside `target` and renames it over `target` on commit().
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
};

// The target's name of a temporary file named as AtomicFile (and the archive writer) name
// theirs, "." + target + "." + hex digits + ".part"; empty for any other name.
std::string TargetOfTemporaryName(const std::string& name);

// Writes `bytes` to `target` atomically.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace mosaico
