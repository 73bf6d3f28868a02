// The archive library: the operations the program uses on HPI archives, behind an interface
// so that tests can count the calls or make them fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/progress.hpp"
#include "hpi/file_bytes.hpp"
#include "hpi/format.hpp"
#include "hpi/note.hpp"

namespace mosaico {

// The compression method a pack is written with.
using hpi::Method;

// Opaque handle of an open archive (read) or a pack being built (write); 0 means none.
using HpiHandle = std::uint64_t;

// A file entry's whole uncompressed content. It stays valid after its archive is closed,
// until HPICloseFile releases it.
using EntryContent = std::shared_ptr<const hpi::FileBytes>;

// Entry kinds as HPIGetFiles reports them.
inline constexpr std::int32_t kEntryFile = 0;
inline constexpr std::int32_t kEntryFolder = 1;

class ArchiveLibrary {
  public:
    virtual ~ArchiveLibrary() = default;

    // The game's folder without a trailing separator; empty when there is none.
    virtual std::string GetTADirectory() = 0;

    // A read handle, or 0 when the file is no readable archive (lastError() says why).
    virtual HpiHandle HPIOpen(const std::string& path) = 0;
    // Lists the entry at `position` (from 0) of the flat depth-first enumeration, folders
    // included: its full backslash-separated name, type (kEntryFile or kEntryFolder) and
    // size. Returns position + 1, or 0 when there is no entry there (or handle is 0).
    virtual std::int32_t HPIGetFiles(HpiHandle archive, std::int32_t position, std::string& name,
                                     std::int32_t& type, std::int32_t& size) = 0;
    // The content of the file `name` (letter case ignored), or nullptr (lastError() says why).
    // `progress`, when given, is let to handle events while a large file is decoded.
    virtual EntryContent HPIOpenFile(HpiHandle archive, const std::string& name,
                                     Progress* progress = nullptr) = 0;
    // Copies bytes [offset, offset + length) of the file `name` (letter case ignored) into
    // `destination`, decoding only the part of the file that covers them. False when there is
    // no such file, when the range does not lie inside it or when it cannot be read
    // (lastError() says why); `destination` may then hold part of the bytes.
    virtual bool HPIReadFileRange(HpiHandle archive, const std::string& name, std::uint64_t offset,
                                  std::uint64_t length, std::uint8_t* destination) = 0;
    // Releases content handed out by HPIOpenFile and empties `content`.
    virtual void HPICloseFile(EntryContent& content) = 0;
    // Closes a read handle; 0 is ignored.
    virtual void HPIClose(HpiHandle archive) = 0;

    // A handle to an empty pack that will be written to `path`; 0 on failure.
    virtual HpiHandle HPICreate(const std::string& path) = 0;
    // Adds the local file under `name`. The file must stay on disk until HPIPackArchive returns.
    virtual bool HPIAddFile(HpiHandle pack, const std::string& name,
                            const std::string& localPath) = 0;
    // Writes the archive with compression `method` and disposes of the pack, whatever the
    // outcome (a value that names no method fails). The archive is written to a temporary
    // name and renamed into place only when complete; on false the earlier file at the path
    // is untouched. `progress`, when given, is told the bytes of file content written so far
    // (the maximum: all of them) and let to handle events while the archive is written.
    virtual bool HPIPackArchive(HpiHandle pack, Method method, Progress* progress = nullptr) = 0;
    // Disposes of a pack without writing anything, for a job that fails before it packs;
    // 0 and handles of no open pack are ignored.
    virtual void HPIDiscardPack(HpiHandle pack) = 0;

    // A hint before HPIPackArchive: encodes ahead, as `method` would, bytes that may become
    // chunk `chunk` (the format's 64 KiB chunks, counted from 0) of the file added to `pack`
    // as `name`, so that the work can run beside other work. The pack takes that encoding
    // only when the chunk turns out to hold the same bytes and is written with the same
    // method, and encodes the chunk itself otherwise: the archive is the same either way.
    // May be called from several threads at once; by default nothing is done.
    virtual void encodeAhead(HpiHandle /*pack*/, const std::string& /*name*/,
                             std::uint32_t /*chunk*/, const std::uint8_t* /*data*/,
                             std::size_t /*size*/, Method /*method*/) {}

    // The note of an open archive (hpi/note.hpp): which archives its packed maps' tiles come
    // from. Read from outside the directory; absent when the archive has none, for handle 0,
    // and by default. A damaged note is reported in the result, not as a failure.
    virtual hpi::ArchiveNote HPIReadNote(HpiHandle /*archive*/) { return {}; }
    // Has the pack written with a note of `archives` before its closing line. False (and
    // nothing written) for a handle of no open pack, more archives than a note holds, and
    // by default.
    virtual bool HPISetNote(HpiHandle /*pack*/, const std::vector<hpi::NoteArchive>& /*archives*/) {
        return false;
    }

    // What the last failed call on this library went wrong with, for messages.
    virtual std::string lastError() const = 0;
    // The same failure with its fields: the file it was about and the bare reason, where the
    // failure named one file (Error::path() is empty otherwise).
    virtual Error lastFailure() const { return Error(lastError()); }

    // True when HPIGetFiles, HPIOpenFile, HPIReadFileRange and HPICloseFile may be called
    // from several threads at once on open handles, lastError() then telling each thread of
    // its own last failure. Callers read files one at a time otherwise.
    virtual bool concurrentReads() const { return false; }
};

// Calls visit(name, position, size) for every file entry of `archive` (folders are skipped),
// in enumeration order; `position` is the entry's place in that order, from 0.
template <typename Visit>
void ForEachFileEntry(ArchiveLibrary& library, HpiHandle archive, Visit&& visit) {
    std::string name;
    std::int32_t type = 0;
    std::int32_t size = 0;
    for (std::int32_t next = library.HPIGetFiles(archive, 0, name, type, size); next != 0;
         next = library.HPIGetFiles(archive, next, name, type, size)) {
        if (type == kEntryFile) visit(static_cast<const std::string&>(name), next - 1, size);
    }
}

// The real library, on our own HPI implementation.
std::unique_ptr<ArchiveLibrary> CreateHpiArchiveLibrary();

}  // namespace mosaico
