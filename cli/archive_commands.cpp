// list, cat, pack and unpack: archive commands for map makers, on the archive library.
// Names are UTF-8 on the file system and the terminal, Windows-1252 inside archives.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "common/atomic_file.hpp"
#include "common/platform.hpp"
#include "gamedata/archive_library.hpp"
#include "hpi/code_page.hpp"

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
    std::string name;   // as stored (Windows-1252), for the library
    std::string shown;  // in UTF-8, for the terminal and the file system
    std::int32_t type;
    std::int32_t size;
};

std::vector<Listed> ListAll(ArchiveLibrary& library, HpiHandle handle) {
    std::vector<Listed> entries;
    std::int32_t position = 0;
    while (true) {
        Listed entry{position, {}, {}, 0, 0};
        std::int32_t next =
            library.HPIGetFiles(handle, position, entry.name, entry.type, entry.size);
        if (next == 0) break;
        entry.shown = hpi::Windows1252ToUtf8(entry.name);
        entries.push_back(std::move(entry));
        position = next;
    }
    return entries;
}

// The library's message about the entry stored as `stored`, with the name in UTF-8.
std::string ShownError(std::string message, const std::string& stored, const std::string& shown) {
    if (stored == shown) return message;
    for (std::size_t at = message.find(stored); at != std::string::npos;
         at = message.find(stored, at + shown.size())) {
        message.replace(at, stored.size(), shown);
    }
    return message;
}

// A file-system name as UTF-8 bytes, and back.
std::string Utf8Of(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
fs::path PathOfUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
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

// Where the entry `name` (in UTF-8) is unpacked under `folder`.
fs::path LocalPathOf(const fs::path& folder, const std::string& name) {
    fs::path path = folder;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        path /= PathOfUtf8(name.substr(start, end - start));
        start = end + 1;
    }
    return path;
}

// True when `path` (which exists) lies inside `root` once links are resolved.
bool Inside(const fs::path& root, const fs::path& path);

// Makes the folders of `relative` under `root` one by one, each checked before the next is
// made: an existing one must be a folder that lies inside `root` once links are resolved
// (a link within the folder is fine, one leading out of it is refused), so nothing is ever
// created outside `root`. Returns why it refused or failed, or "" when every folder is there.
std::string MakeFoldersInside(const fs::path& root, const fs::path& relative) {
    fs::path path = root;
    for (const auto& part : relative) {
        path /= part;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        if (!fs::exists(status)) {
            fs::create_directory(path, ec);
            if (ec) return platform::PathToUtf8(path) + ": " + ec.message();
            continue;
        }
        if (!fs::is_directory(path, ec)) return platform::PathToUtf8(path) + " is no folder";
        if (!Inside(root, path))
            return platform::PathToUtf8(path) + " leads outside " + platform::PathToUtf8(root);
    }
    return {};
}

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
        std::cout << '\t' << entry.shown << '\n';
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
    const std::string& shown = options.args[1];
    std::string problem;
    std::optional<std::string> name = hpi::Utf8ToWindows1252(shown, &problem);
    if (!name) return Fail(options.args[0] + ": " + shown + ": no such entry (" + problem + ")");
    EntryContent content = library->HPIOpenFile(archive.handle(), *name);
    if (!content) return Fail(ShownError(library->lastError(), *name, shown));
    std::cout.write(reinterpret_cast<const char*>(content->data()),
                    static_cast<std::streamsize>(content->size()));
    std::cout.flush();
    library->HPICloseFile(content);
    if (!std::cout) return Fail("cannot write to standard output");
    return kExitOk;
}

int RunPack(const Options& options) {
    if (options.args.size() != 2) return UsageError("pack needs an ARCHIVE and a FOLDER");
    const fs::path archivePath = PathOfUtf8(options.args[0]);
    const fs::path folder = PathOfUtf8(options.args[1]);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return Fail(platform::PathToUtf8(folder) + ": not a folder");
    // An archive that is there (a map, often) is replaced only when asked to.
    if (fs::exists(fs::symlink_status(archivePath, ec))) {
        if (fs::is_directory(archivePath, ec))
            return Fail("Cannot write " + Utf8Of(archivePath) + ": it is a folder");
        if (!options.force)
            return Fail(Utf8Of(archivePath) + " already exists; use --force to replace it");
    }

    // (name as stored, name in UTF-8, file), every name converted before anything is written.
    struct Source {
        std::string name, shown;
        fs::path path;
        bool operator<(const Source& other) const { return name < other.name; }
    };
    std::vector<Source> files;
    // "maps/" names the same folder as "maps".
    const fs::path base = folder.has_filename() ? folder : folder.parent_path();
    fs::recursive_directory_iterator it(folder, ec), end;
    if (ec) return Fail(platform::PathToUtf8(folder) + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return Fail(platform::PathToUtf8(folder) + ": " + ec.message());
        if (!it->is_regular_file(ec)) continue;
        // An earlier archive of the same name inside the folder is not packed into itself.
        std::error_code ignored;
        if (fs::equivalent(it->path(), archivePath, ignored)) continue;
        // The name is the path as found under the folder, never one with links resolved: a
        // link to a file is stored under its own name, with the content of its target.
        std::string shown;
        for (const auto& part : it->path().lexically_relative(base)) {
            if (!shown.empty()) shown += '\\';
            shown += Utf8Of(part);
        }
        std::string problem;
        std::optional<std::string> name = hpi::Utf8ToWindows1252(shown, &problem);
        if (!name) return Fail(platform::PathToUtf8(it->path()) + ": cannot be packed: " + problem);
        files.push_back({std::move(*name), std::move(shown), it->path()});
    }
    if (ec) return Fail(platform::PathToUtf8(folder) + ": " + ec.message());
    std::sort(files.begin(), files.end());

    auto library = CreateHpiArchiveLibrary();
    HpiHandle pack = library->HPICreate(platform::PathToUtf8(archivePath));
    if (pack == 0) return Fail(library->lastError());
    for (const Source& file : files) {
        if (!library->HPIAddFile(pack, file.name, platform::PathToUtf8(file.path))) {
            std::string error = ShownError(library->lastError(), file.name, file.shown);
            library->HPIDiscardPack(pack);
            return Fail(error);
        }
    }
    if (!library->HPIPackArchive(pack, Method::Zlib)) return Fail(library->lastError());
    return kExitOk;
}

int RunUnpack(const Options& options) {
    if (options.args.size() != 2) return UsageError("unpack needs an ARCHIVE and a FOLDER");
    const fs::path folder = PathOfUtf8(options.args[1]);
    auto library = CreateHpiArchiveLibrary();
    OpenArchive archive(*library, options.args[0]);
    if (archive.handle() == 0) return Fail(library->lastError());
    std::vector<Listed> entries = ListAll(*library, archive.handle());
    // Every name is checked before anything is written.
    for (const Listed& entry : entries) {
        std::string reason = UnsafeNameReason(entry.shown);
        if (!reason.empty()) {
            return Fail(options.args[0] + ": refusing to unpack \"" + entry.shown +
                        "\": it would land outside " + platform::PathToUtf8(folder) + " (" +
                        reason + ")");
        }
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Fail(platform::PathToUtf8(folder) + ": " + ec.message());
    for (const Listed& entry : entries) {
        const fs::path relative = LocalPathOf(fs::path(), entry.shown);
        const fs::path target = folder / relative;
        // A link inside the folder must not carry files, or folders, out of it.
        const std::string problem =
            MakeFoldersInside(folder, entry.type != kEntryFile ? relative : relative.parent_path());
        if (!problem.empty()) {
            return Fail(options.args[0] + ": refusing to unpack \"" + entry.shown +
                        "\": " + problem);
        }
        if (entry.type != kEntryFile) continue;
        EntryContent content = library->HPIOpenFile(archive.handle(), entry.name);
        if (!content) return Fail(ShownError(library->lastError(), entry.name, entry.shown));
        WriteFileAtomically(target, std::string_view(reinterpret_cast<const char*>(content->data()),
                                                     content->size()));
        library->HPICloseFile(content);
    }
    return kExitOk;
}

}  // namespace mosaico::cli
