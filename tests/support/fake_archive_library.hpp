// Archive libraries for tests: a fake one on a trivial file format of its own, and a wrapper
// around any library that counts and logs the calls and can make chosen ones fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gamedata/archive_library.hpp"

namespace mosaico::test {

struct FakeEntry {
    std::string name;  // full backslash-separated name, as the enumeration lists it
    bool folder = false;
    std::vector<std::uint8_t> bytes;
};

// Writes `entries`, in this enumeration order, as a fake archive at `path`.
void WriteFakeArchive(const std::filesystem::path& path, const std::vector<FakeEntry>& entries);
// Reads a fake archive; throws std::runtime_error when the file is not one.
std::vector<FakeEntry> ReadFakeArchive(const std::filesystem::path& path);

// Writes the file entries through `library` (staging them in a temporary folder beside
// `path`) with compression `method`; throws std::runtime_error on failure.
void WriteArchive(ArchiveLibrary& library, const std::filesystem::path& path,
                  const std::vector<FakeEntry>& entries, Method method = Method::Zlib);
// Every entry of an archive as `library` enumerates it, folders included; throws
// std::runtime_error when it cannot be opened or an entry read.
std::vector<FakeEntry> ReadArchive(ArchiveLibrary& library, const std::filesystem::path& path);

// An ArchiveLibrary whose archives are fake archive files on disk. A pack reads its local
// files only when HPIPackArchive runs and writes the entries in the order they were added.
class FakeArchiveLibrary : public ArchiveLibrary {
  public:
    std::string GetTADirectory() override { return gameDirectory; }
    HpiHandle HPIOpen(const std::string& path) override;
    std::int32_t HPIGetFiles(HpiHandle archive, std::int32_t position, std::string& name,
                             std::int32_t& type, std::int32_t& size) override;
    EntryContent HPIOpenFile(HpiHandle archive, const std::string& name,
                             Progress* progress = nullptr) override;
    bool HPIReadFileRange(HpiHandle archive, const std::string& name, std::uint64_t offset,
                          std::uint64_t length, std::uint8_t* destination) override;
    void HPICloseFile(EntryContent& content) override;
    void HPIClose(HpiHandle archive) override;
    HpiHandle HPICreate(const std::string& path) override;
    bool HPIAddFile(HpiHandle pack, const std::string& name, const std::string& localPath) override;
    bool HPIPackArchive(HpiHandle pack, Method method, Progress* progress = nullptr) override;
    void HPIDiscardPack(HpiHandle pack) override { packs_.erase(pack); }
    std::string lastError() const override { return lastError_; }

    // Read handles and contents handed out and not yet released.
    int openArchives() const { return static_cast<int>(archives_.size()); }
    int openContents() const { return openContents_; }
    // Packs created and neither written nor discarded.
    int openPacks() const { return static_cast<int>(packs_.size()); }
    // The compression method of the last HPIPackArchive.
    std::optional<Method> lastPackMethod;

    std::string gameDirectory;
    // Entry names (compared ignoring case) whose HPIOpenFile fails.
    std::set<std::string> unreadableEntries;
    bool failCreate = false;
    bool failAddFile = false;
    bool failPack = false;

  private:
    struct Pack {
        std::string path;
        std::vector<std::pair<std::string, std::string>> files;  // name, local path
    };
    std::map<HpiHandle, std::vector<FakeEntry>> archives_;
    std::map<HpiHandle, Pack> packs_;
    HpiHandle nextHandle_ = 1;
    int openContents_ = 0;
    std::string lastError_;
};

struct CallCounts {
    int open = 0, getFiles = 0, openFile = 0, readRange = 0, closeFile = 0, close = 0;
    int create = 0, addFile = 0, pack = 0;
    int total() const {
        return open + getFiles + openFile + readRange + closeFile + close + create + addFile + pack;
    }
};

// Forwards to `inner`, counting and logging every call ("HPIOpen <path>", "HPIClose",
// "HPIGetFiles <position>", "HPIOpenFile <name>", "HPIReadFileRange <name> <offset> <length>",
// "HPICloseFile", "HPICreate <path>",
// "HPIAddFile <name> <local>", "HPIPackArchive <method>"). The fail* hooks, when set and
// returning true, make that call fail as the real library would, without forwarding it.
class CountingArchiveLibrary : public ArchiveLibrary {
  public:
    explicit CountingArchiveLibrary(ArchiveLibrary& inner) : inner_(inner) {}

    std::string GetTADirectory() override { return inner_.GetTADirectory(); }
    HpiHandle HPIOpen(const std::string& path) override;
    std::int32_t HPIGetFiles(HpiHandle archive, std::int32_t position, std::string& name,
                             std::int32_t& type, std::int32_t& size) override;
    EntryContent HPIOpenFile(HpiHandle archive, const std::string& name,
                             Progress* progress = nullptr) override;
    bool HPIReadFileRange(HpiHandle archive, const std::string& name, std::uint64_t offset,
                          std::uint64_t length, std::uint8_t* destination) override;
    void HPICloseFile(EntryContent& content) override;
    void HPIClose(HpiHandle archive) override;
    HpiHandle HPICreate(const std::string& path) override;
    bool HPIAddFile(HpiHandle pack, const std::string& name, const std::string& localPath) override;
    bool HPIPackArchive(HpiHandle pack, Method method, Progress* progress = nullptr) override;
    void HPIDiscardPack(HpiHandle pack) override { inner_.HPIDiscardPack(pack); }
    hpi::ArchiveNote HPIReadNote(HpiHandle archive) override { return inner_.HPIReadNote(archive); }
    bool HPISetNote(HpiHandle pack, const std::vector<hpi::NoteArchive>& archives) override {
        return inner_.HPISetNote(pack, archives);
    }
    std::string lastError() const override;

    void reset() {
        calls = {};
        log.clear();
    }

    CallCounts calls;
    std::vector<std::string> log;
    std::function<bool(const std::string& path)> failOpen;
    std::function<bool(const std::string& name)> failOpenFile;  // HPIReadFileRange too
    std::function<bool(const std::string& name)> failAddFile;
    bool failPack = false;

  private:
    ArchiveLibrary& inner_;
    std::string injectedError_;
};

}  // namespace mosaico::test
