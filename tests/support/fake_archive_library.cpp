// The fake archive library (a trivial on-disk format) and the counting wrapper.
#include "tests/support/fake_archive_library.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/atomic_file.hpp"
#include "common/text.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico::test {

namespace {

// Stores an archive as a flat list of entries in a small binary format and offers the library
// interface over it. HPIOpen parses a whole file into memory under a new handle, and listing and
// reading then work on that copy until HPIClose drops it. For writing, HPICreate and HPIAddFile
// only record paths, and HPIPackArchive reads the local files and writes the archive in one go.
// The counting wrapper logs a call first, then either injects a failure or forwards it, keeping
// its own error text apart from the inner library's. WriteArchive and ReadArchive work with
// either, through the interface alone.
constexpr char kMagic[8] = {'F', 'A', 'K', 'E', 'A', 'R', 'C', '1'};

// Least significant byte first on every host: 0x01020304 goes out as 04 03 02 01, the order get32
// in ReadFakeArchive expects.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::string Lower(std::string_view s) { return AsciiLower(s); }

}  // namespace

// The layout is the 8 magic bytes, a 32-bit entry count, then for each entry a folder byte, the
// name's length and text, and the content's length and bytes, without padding. One file named "a"
// with 3 bytes of content takes 8 + 4 + 1 + 4 + 1 + 4 + 3 = 25 bytes.
void WriteFakeArchive(const std::filesystem::path& path, const std::vector<FakeEntry>& entries) {
    std::vector<std::uint8_t> out(kMagic, kMagic + 8);
    Put32(out, static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) {
        out.push_back(e.folder ? 1 : 0);
        Put32(out, static_cast<std::uint32_t>(e.name.size()));
        out.insert(out.end(), e.name.begin(), e.name.end());
        Put32(out, static_cast<std::uint32_t>(e.bytes.size()));
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
    WriteFileAtomically(path,
                        std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

// Walks the file once with the cursor p, checking each length before using it, so a truncated file
// throws instead of being read past its end. Bytes after the last entry are ignored.
std::vector<FakeEntry> ReadFakeArchive(const std::filesystem::path& path) {
    auto bytes = ReadBytes(path);
    std::size_t p = 0;
    auto need = [&](std::size_t n) {
        // p never passes the end, so the subtraction cannot wrap, whereas p + n could where size_t
        // has 32 bits.
        if (bytes.size() - p < n) throw std::runtime_error("not a fake archive: " + path.string());
    };
    auto get32 = [&] {
        need(4);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{bytes[p++]} << (8 * i);
        return v;
    };
    // std::equal is given no end for the file's bytes, so the size has to be checked first.
    need(8);
    if (!std::equal(kMagic, kMagic + 8, bytes.begin())) {
        throw std::runtime_error("not a fake archive: " + path.string());
    }
    p = 8;
    std::uint32_t count = get32();
    std::vector<FakeEntry> entries;
    // The count is not used to reserve memory; one that is too large ends in a failed need.
    for (std::uint32_t i = 0; i < count; ++i) {
        FakeEntry e;
        need(1);
        e.folder = bytes[p++] != 0;
        std::uint32_t n = get32();
        need(n);
        e.name.assign(bytes.begin() + static_cast<std::ptrdiff_t>(p),
                      bytes.begin() + static_cast<std::ptrdiff_t>(p + n));
        p += n;
        n = get32();
        need(n);
        e.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(p),
                       bytes.begin() + static_cast<std::ptrdiff_t>(p + n));
        p += n;
        entries.push_back(std::move(e));
    }
    return entries;
}

void WriteArchive(ArchiveLibrary& library, const std::filesystem::path& path,
                  const std::vector<FakeEntry>& entries, Method method) {
    // For "out/a.hpi" this is "out/.a.hpi.staging".
    const auto staging = path.parent_path() / ("." + path.filename().string() + ".staging");
    std::filesystem::create_directories(staging);
    HpiHandle pack = library.HPICreate(path.string());
    int n = 0;
    bool ok = pack != 0;
    for (const auto& e : entries) {
        // Folder entries are not passed on, and after the first failure the remaining entries are
        // skipped.
        if (e.folder || !ok) continue;
        // Numbered names avoid turning the backslash-separated entry names into local paths.
        // Folders take no number, so a file, a folder and a file are staged as 0 and 1.
        const auto local = staging / std::to_string(n++);
        WriteBytes(local, e.bytes);
        ok = library.HPIAddFile(pack, e.name, local.string());
    }
    ok = ok && library.HPIPackArchive(pack, method);
    // This has to wait until after packing, because FakeArchiveLibrary opens the staged files in
    // HPIPackArchive, not in HPIAddFile. It runs before the throw, so a failed write also leaves
    // no staging folder.
    std::filesystem::remove_all(staging);
    if (!ok) throw std::runtime_error("cannot write " + path.string() + ": " + library.lastError());
}

std::vector<FakeEntry> ReadArchive(ArchiveLibrary& library, const std::filesystem::path& path) {
    HpiHandle archive = library.HPIOpen(path.string());
    if (archive == 0)
        throw std::runtime_error("cannot open " + path.string() + ": " + library.lastError());
    std::vector<FakeEntry> entries;
    std::string name;
    std::int32_t type = 0, size = 0;
    // Position 0 starts the listing and a returned 0 ends it; any other result is the position to
    // pass next. With two entries in the fake library the calls return 1, 2 and 0.
    for (std::int32_t next = library.HPIGetFiles(archive, 0, name, type, size); next != 0;
         next = library.HPIGetFiles(archive, next, name, type, size)) {
        FakeEntry e{name, type != kEntryFile, {}};
        if (!e.folder) {
            EntryContent content = library.HPIOpenFile(archive, name);
            if (!content) {
                // The handle is released before throwing. HPIClose in both libraries here leaves
                // the error text alone, so lastError still explains the failed read.
                library.HPIClose(archive);
                throw std::runtime_error("cannot read " + name + ": " + library.lastError());
            }
            // Copied out first, since HPICloseFile resets the pointer.
            e.bytes.assign(content->begin(), content->end());
            library.HPICloseFile(content);
        }
        entries.push_back(std::move(e));
    }
    library.HPIClose(archive);
    return entries;
}

HpiHandle FakeArchiveLibrary::HPIOpen(const std::string& path) {
    try {
        auto entries = ReadFakeArchive(path);
        // Numbers start at 1, leaving 0 to mean failure, and packs draw from the same counter, so
        // an archive and a pack never share a handle. A file that fails to parse uses up no
        // number.
        HpiHandle h = nextHandle_++;
        archives_[h] = std::move(entries);
        return h;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return 0;
    }
}

std::int32_t FakeArchiveLibrary::HPIGetFiles(HpiHandle archive, std::int32_t position,
                                             std::string& name, std::int32_t& type,
                                             std::int32_t& size) {
    auto it = archives_.find(archive);
    // An unknown handle or a negative position looks just like the end of the listing: the result
    // is 0, and the output arguments and the error text stay unchanged.
    if (it == archives_.end() || position < 0 ||
        static_cast<std::size_t>(position) >= it->second.size()) {
        return 0;
    }
    const auto& e = it->second[static_cast<std::size_t>(position)];
    name = e.name;
    type = e.folder ? kEntryFolder : kEntryFile;
    size = static_cast<std::int32_t>(e.bytes.size());
    return position + 1;
}

EntryContent FakeArchiveLibrary::HPIOpenFile(HpiHandle archive, const std::string& name,
                                             Progress* /*progress*/) {
    auto it = archives_.find(archive);
    if (it == archives_.end()) {
        lastError_ = "no such archive handle";
        return nullptr;
    }
    // Tested before the lookup, so a listed name reports a checksum mismatch even if the archive
    // has no such entry.
    if (unreadableEntries.count(Lower(name)) != 0) {
        lastError_ = "checksum mismatch in " + name;
        return nullptr;
    }
    for (const auto& e : it->second) {
        // Names match regardless of ASCII case, and the first match in archive order wins if two
        // are equal.
        if (!e.folder && Lower(e.name) == Lower(name)) {
            ++openContents_;
            // The caller gets its own copy of the bytes, which stays valid after HPIClose.
            return std::make_shared<const hpi::FileBytes>(e.bytes);
        }
    }
    lastError_ = "no entry " + name;
    return nullptr;
}

bool FakeArchiveLibrary::HPIReadFileRange(HpiHandle archive, const std::string& name,
                                          std::uint64_t offset, std::uint64_t length,
                                          std::uint8_t* destination) {
    auto it = archives_.find(archive);
    if (it == archives_.end()) {
        lastError_ = "no such archive handle";
        return false;
    }
    if (unreadableEntries.count(Lower(name)) != 0) {
        lastError_ = "checksum mismatch in " + name;
        return false;
    }
    for (const auto& e : it->second) {
        if (!e.folder && Lower(e.name) == Lower(name)) {
            // Comparing with the remaining size avoids an overflow in offset + length. For a
            // 10-byte entry, offset 8 with length 3 fails because 3 > 2, while offset 10 with
            // length 0 succeeds.
            if (offset > e.bytes.size() || length > e.bytes.size() - offset) {
                lastError_ = name + ": range outside the file";
                return false;
            }
            // The destination must have room for length bytes. Nothing is handed out here, so
            // openContents_ does not change.
            std::copy_n(e.bytes.begin() + static_cast<std::ptrdiff_t>(offset), length, destination);
            return true;
        }
    }
    lastError_ = "no entry " + name;
    return false;
}

void FakeArchiveLibrary::HPICloseFile(EntryContent& content) {
    // A null content is not counted, and the reset below makes a second close of the same variable
    // harmless to the counter.
    if (content) --openContents_;
    content.reset();
}

void FakeArchiveLibrary::HPIClose(HpiHandle archive) { archives_.erase(archive); }

HpiHandle FakeArchiveLibrary::HPICreate(const std::string& path) {
    if (failCreate) {
        lastError_ = "cannot create " + path;
        return 0;
    }
    // Nothing is written to disk yet, so a path that cannot be written shows up only in
    // HPIPackArchive.
    HpiHandle h = nextHandle_++;
    packs_[h] = Pack{path, {}};
    return h;
}

bool FakeArchiveLibrary::HPIAddFile(HpiHandle pack, const std::string& name,
                                    const std::string& localPath) {
    auto it = packs_.find(pack);
    if (it == packs_.end() || failAddFile) {
        lastError_ = "cannot add " + name;
        return false;
    }
    // Only the two strings are kept; the local file must still exist when the pack is written.
    it->second.files.emplace_back(name, localPath);
    return true;
}

bool FakeArchiveLibrary::HPIPackArchive(HpiHandle pack, Method method, Progress* /*progress*/) {
    auto it = packs_.find(pack);
    if (it == packs_.end()) {
        lastError_ = "no such pack";
        return false;
    }
    // The pack is taken out of the map before anything can fail, so its handle is spent whether or
    // not the write succeeds.
    Pack p = std::move(it->second);
    packs_.erase(it);
    // Recorded even when the write then fails. The method has no effect on the bytes written.
    lastPackMethod = method;
    if (failPack) {
        lastError_ = "No space left on device";
        return false;
    }
    try {
        std::vector<FakeEntry> entries;
        // All local files are read before the target is written, so an exception while reading
        // leaves an earlier archive at that path as it was.
        for (const auto& [name, local] : p.files)
            entries.push_back({name, false, ReadBytes(local)});
        WriteFakeArchive(p.path, entries);
        return true;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}

HpiHandle CountingArchiveLibrary::HPIOpen(const std::string& path) {
    ++calls.open;
    log.push_back("HPIOpen " + path);
    if (failOpen && failOpen(path)) {
        injectedError_ = "cannot open " + path;
        return 0;
    }
    // Cleared before forwarding, so that lastError reports the inner library's message again.
    injectedError_.clear();
    return inner_.HPIOpen(path);
}

std::int32_t CountingArchiveLibrary::HPIGetFiles(HpiHandle archive, std::int32_t position,
                                                 std::string& name, std::int32_t& type,
                                                 std::int32_t& size) {
    ++calls.getFiles;
    log.push_back("HPIGetFiles " + std::to_string(position));
    // Listing has no failure hook and does not touch injectedError_.
    return inner_.HPIGetFiles(archive, position, name, type, size);
}

EntryContent CountingArchiveLibrary::HPIOpenFile(HpiHandle archive, const std::string& name,
                                                 Progress* progress) {
    ++calls.openFile;
    log.push_back("HPIOpenFile " + name);
    if (failOpenFile && failOpenFile(name)) {
        injectedError_ = "cannot read " + name;
        return nullptr;
    }
    injectedError_.clear();
    return inner_.HPIOpenFile(archive, name, progress);
}

bool CountingArchiveLibrary::HPIReadFileRange(HpiHandle archive, const std::string& name,
                                              std::uint64_t offset, std::uint64_t length,
                                              std::uint8_t* destination) {
    ++calls.readRange;
    log.push_back("HPIReadFileRange " + name + " " + std::to_string(offset) + " " +
                  std::to_string(length));
    // Shares its hook with HPIOpenFile, so one predicate makes a name unreadable both ways, while
    // the two calls are counted separately.
    if (failOpenFile && failOpenFile(name)) {
        injectedError_ = "cannot read " + name;
        return false;
    }
    injectedError_.clear();
    return inner_.HPIReadFileRange(archive, name, offset, length, destination);
}

void CountingArchiveLibrary::HPICloseFile(EntryContent& content) {
    // Counted even when the content is null, unlike the inner fake's counter of open contents.
    ++calls.closeFile;
    log.push_back("HPICloseFile");
    inner_.HPICloseFile(content);
}

void CountingArchiveLibrary::HPIClose(HpiHandle archive) {
    ++calls.close;
    log.push_back("HPIClose");
    inner_.HPIClose(archive);
}

HpiHandle CountingArchiveLibrary::HPICreate(const std::string& path) {
    ++calls.create;
    log.push_back("HPICreate " + path);
    return inner_.HPICreate(path);
}

bool CountingArchiveLibrary::HPIAddFile(HpiHandle pack, const std::string& name,
                                        const std::string& localPath) {
    ++calls.addFile;
    log.push_back("HPIAddFile " + name + " " + localPath);
    // An injected failure leaves the pack alive in the inner library with the files added so far,
    // so the caller still has to discard or pack it.
    if (failAddFile && failAddFile(name)) {
        injectedError_ = "cannot add " + name;
        return false;
    }
    injectedError_.clear();
    return inner_.HPIAddFile(pack, name, localPath);
}

bool CountingArchiveLibrary::HPIPackArchive(HpiHandle pack, Method method, Progress* progress) {
    ++calls.pack;
    log.push_back("HPIPackArchive " + std::to_string(static_cast<int>(method)));
    // A failing write leaves the earlier file in place, so the pack is not forwarded; it is
    // disposed of all the same, as the real library does.
    if (failPack) {
        inner_.HPIDiscardPack(pack);
        injectedError_ = "No space left on device";
        return false;
    }
    injectedError_.clear();
    return inner_.HPIPackArchive(pack, method, progress);
}

std::string CountingArchiveLibrary::lastError() const {
    // Injected messages are never empty, so an empty string means the inner library has the word.
    return injectedError_.empty() ? inner_.lastError() : injectedError_;
}

}  // namespace mosaico::test
