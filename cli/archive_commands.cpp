// list, cat, pack and unpack: archive commands for map makers, on the archive library.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "common/atomic_file.hpp"
#include "gamedata/archive_library.hpp"

namespace mosaico::cli {

namespace {

namespace fs = std::filesystem;

// A read handle that is closed on every way out.
class OpenArchive {
  public:
    OpenArchive(ArchiveLibrary& library, const std::string& path)
        : library_(library), handle_(library.HPIOpen(path)) {}
    ~OpenArchive() { library_.HPIClose(handle_); }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;
    HpiHandle handle() const { return handle_; }

  private:
    ArchiveLibrary& library_;
    HpiHandle handle_;
};

struct Listed {
    std::int32_t position;
    std::string name;
    std::int32_t type;
    std::int32_t size;
};

std::vector<Listed> ListAll(ArchiveLibrary& library, HpiHandle handle) {
    std::vector<Listed> entries;
    std::int32_t position = 0;
    while (true) {
        Listed entry{position, {}, 0, 0};
        std::int32_t next =
            library.HPIGetFiles(handle, position, entry.name, entry.type, entry.size);
        if (next == 0) break;
        entries.push_back(std::move(entry));
        position = next;
    }
    return entries;
}

// Why the archive name `name` may not be written under the unpack folder, or "" when it may:
// every backslash- or slash-separated component must be a plain name, so that the file lands
// inside the folder.
std::string UnsafeNameReason(const std::string& name) {
    if (name.empty()) return "it is empty";
    if (name.front() == '\\' || name.front() == '/') return "it starts at a root";
    if (name.size() >= 2 && name[1] == ':') return "it starts with a drive letter";
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part.empty()) return "it has an empty folder or file name";
        if (part == "." || part == "..") return "it holds a \"" + part + "\" component";
        if (part.find(':') != std::string::npos) return "it holds a ':'";
        start = end + 1;
    }
    return {};
}

fs::path LocalPathOf(const fs::path& folder, const std::string& name) {
    fs::path path = folder;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        path /= name.substr(start, end - start);
        start = end + 1;
    }
    return path;
}

// True when `path` (which exists) lies inside `root` once links are resolved.
bool Inside(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    fs::path canonicalRoot = fs::canonical(root, ec);
    if (ec) return false;
    fs::path canonicalPath = fs::canonical(path, ec);
    if (ec) return false;
    auto r = canonicalRoot.begin();
    auto p = canonicalPath.begin();
    for (; r != canonicalRoot.end(); ++r, ++p) {
        if (p == canonicalPath.end() || *r != *p) return false;
    }
    return true;
}

}  // namespace

int RunList(const Options& options) {
    if (options.args.size() != 1) return UsageError("list needs exactly one ARCHIVE");
    auto library = CreateHpiArchiveLibrary();
    OpenArchive archive(*library, options.args[0]);
    if (archive.handle() == 0) return Fail(library->lastError());
    for (const Listed& entry : ListAll(*library, archive.handle())) {
        bool folder = entry.type != kEntryFile;
        std::cout << entry.position << '\t' << (folder ? "folder" : "file") << '\t';
        if (folder) {
            std::cout << '-';
        } else {
            std::cout << entry.size;
        }
        std::cout << '\t' << entry.name << '\n';
    }
    std::cout.flush();
    if (!std::cout) return Fail("cannot write the listing");
    return kExitOk;
}

int RunCat(const Options& options) {
    if (options.args.size() != 2) return UsageError("cat needs an ARCHIVE and a NAME");
    auto library = CreateHpiArchiveLibrary();
    OpenArchive archive(*library, options.args[0]);
    if (archive.handle() == 0) return Fail(library->lastError());
    EntryContent content = library->HPIOpenFile(archive.handle(), options.args[1]);
    if (!content) return Fail(library->lastError());
    std::cout.write(reinterpret_cast<const char*>(content->data()),
                    static_cast<std::streamsize>(content->size()));
    std::cout.flush();
    library->HPICloseFile(content);
    if (!std::cout) return Fail("cannot write to standard output");
    return kExitOk;
}

int RunPack(const Options& options) {
    if (options.args.size() != 2) return UsageError("pack needs an ARCHIVE and a FOLDER");
    const fs::path archivePath = options.args[0];
    const fs::path folder = options.args[1];
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return Fail(folder.string() + ": not a folder");

    std::vector<std::pair<std::string, fs::path>> files;
    fs::recursive_directory_iterator it(folder, ec), end;
    if (ec) return Fail(folder.string() + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return Fail(folder.string() + ": " + ec.message());
        if (!it->is_regular_file(ec)) continue;
        // An earlier archive of the same name inside the folder is not packed into itself.
        std::error_code ignored;
        if (fs::equivalent(it->path(), archivePath, ignored)) continue;
        std::string name;
        for (const auto& part : fs::relative(it->path(), folder)) {
            if (!name.empty()) name += '\\';
            name += part.string();
        }
        files.emplace_back(std::move(name), it->path());
    }
    if (ec) return Fail(folder.string() + ": " + ec.message());
    std::sort(files.begin(), files.end());

    auto library = CreateHpiArchiveLibrary();
    HpiHandle pack = library->HPICreate(archivePath.string());
    if (pack == 0) return Fail(library->lastError());
    for (const auto& [name, path] : files) {
        if (!library->HPIAddFile(pack, name, path.string())) {
            std::string error = library->lastError();
            library->HPIDiscardPack(pack);
            return Fail(error);
        }
    }
    if (!library->HPIPackArchive(pack, 2)) return Fail(library->lastError());
    return kExitOk;
}

int RunUnpack(const Options& options) {
    if (options.args.size() != 2) return UsageError("unpack needs an ARCHIVE and a FOLDER");
    const fs::path folder = options.args[1];
    auto library = CreateHpiArchiveLibrary();
    OpenArchive archive(*library, options.args[0]);
    if (archive.handle() == 0) return Fail(library->lastError());
    std::vector<Listed> entries = ListAll(*library, archive.handle());
    // Every name is checked before anything is written.
    for (const Listed& entry : entries) {
        std::string reason = UnsafeNameReason(entry.name);
        if (!reason.empty()) {
            return Fail(options.args[0] + ": refusing to unpack \"" + entry.name +
                        "\": it would land outside " + folder.string() + " (" + reason + ")");
        }
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Fail(folder.string() + ": " + ec.message());
    for (const Listed& entry : entries) {
        fs::path target = LocalPathOf(folder, entry.name);
        fs::path parent = entry.type != kEntryFile ? target : target.parent_path();
        fs::create_directories(parent, ec);
        if (ec) return Fail(parent.string() + ": " + ec.message());
        // A link inside the folder must not carry files out of it.
        if (!Inside(folder, parent)) {
            return Fail(options.args[0] + ": refusing to unpack \"" + entry.name +
                        "\": " + parent.string() + " leads outside " + folder.string());
        }
        if (entry.type != kEntryFile) continue;
        EntryContent content = library->HPIOpenFile(archive.handle(), entry.name);
        if (!content) return Fail(library->lastError());
        WriteFileAtomically(target, std::string_view(reinterpret_cast<const char*>(content->data()),
                                                     content->size()));
        library->HPICloseFile(content);
    }
    return kExitOk;
}

}  // namespace mosaico::cli
