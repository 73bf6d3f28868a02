// The archive library on our own HPI reader and writer, with handles checked on every call.
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/platform.hpp"
#include "gamedata/archive_library.hpp"
#include "gamedata/game_dir.hpp"
#include "hpi/codec.hpp"
#include "hpi/names.hpp"
#include "hpi/note.hpp"
#include "hpi/reader.hpp"
#include "hpi/writer.hpp"

namespace mosaico {

namespace {

// Serves archive reading and writing through numeric handles. One mutex guards the open readers,
// the packs being assembled and each thread's latest results. A read looks its handle up under the
// lock, takes shared ownership of the archive and then works unlocked, so a slow read does not
// hold up other threads. A pack is created, given files and perhaps a note, then written or
// discarded, and writing uses up its handle. Exceptions caught here become a zero, null, false or
// damaged-note result.
class HpiArchiveLibrary final : public ArchiveLibrary {
  public:
    std::string GetTADirectory() override { return FindTADirectory(); }

    HpiHandle HPIOpen(const std::string& path) override {
        try {
            // The archive is opened before the lock is taken, so a slow disk does not block other
            // threads. If opening throws, no handle number has been used yet.
            auto archive = std::make_shared<const hpi::Archive>(
                hpi::Archive::Open(platform::PathFromUtf8(path)));
            std::lock_guard lock(mutex_);
            // Counting starts at 1, which leaves 0 free to mean failure. HPICreate draws on the
            // same counter: open, create, open gives 1, 2, 3, so a pack's handle passed to a read
            // is refused instead of hitting some archive.
            HpiHandle handle = next_++;
            readers_.emplace(handle, std::move(archive));
            return handle;
        } catch (const Error& error) {
            // The Error is stored as it is, while the handler below has only a text to build one
            // from.
            setError(error);
            return 0;
        } catch (const std::exception& error) {
            setError(error.what());
            return 0;
        }
    }

    // A caller starts at position 0 and passes each result back in. With three entries the calls
    // 0, 1, 2 return 1, 2, 3, and the call with 3 returns 0. Both the end of the list and a bad
    // handle give 0 and leave the outputs untouched, but only the bad handle records an error.
    std::int32_t HPIGetFiles(HpiHandle archive, std::int32_t position, std::string& name,
                             std::int32_t& type, std::int32_t& size) override {
        auto reader = findReader(archive);
        if (!reader) return 0;
        // The last test keeps position + 1, the return value, from overflowing a signed 32-bit
        // integer.
        if (position < 0 || static_cast<std::size_t>(position) >= reader->entries().size() ||
            position == std::numeric_limits<std::int32_t>::max()) {
            return 0;
        }
        // The reference stays valid even if another thread closes the archive now, because reader
        // shares its ownership.
        const hpi::Entry& entry = reader->entries()[static_cast<std::size_t>(position)];
        name = entry.name;
        type = entry.folder ? kEntryFolder : kEntryFile;
        // Sizes of 2 GiB and more do not fit the 32-bit result; no game file comes near.
        size = static_cast<std::int32_t>(
            std::min<std::uint32_t>(entry.size, std::numeric_limits<std::int32_t>::max()));
        return position + 1;
    }

    EntryContent HPIOpenFile(HpiHandle archive, const std::string& name,
                             Progress* progress = nullptr) override {
        auto reader = findReader(archive);
        if (!reader) return nullptr;
        try {
            auto position = reader->find(name);
            if (!position) {
                setError(reader->label() + ": " + name + ": no such entry");
                return nullptr;
            }
            return std::make_shared<const hpi::FileBytes>(reader->readWhole(*position, progress));
        } catch (const Error& error) {
            setError(error);
            return nullptr;
        } catch (const std::exception& error) {
            setError(error.what());
            return nullptr;
        }
    }

    // The caller must provide length writable bytes at destination. On false their content is not
    // to be relied on, since a read may have thrown partway.
    bool HPIReadFileRange(HpiHandle archive, const std::string& name, std::uint64_t offset,
                          std::uint64_t length, std::uint8_t* destination) override {
        auto reader = findReader(archive);
        if (!reader) return false;
        try {
            auto position = reader->find(name);
            if (!position) {
                setError(reader->label() + ": " + name + ": no such entry");
                return false;
            }
            // Matters where size_t has 32 bits: a length of 2^32 + 16 would be cut to 16 by the
            // cast below, and the call would report success for a range it had not filled.
            if (length > std::numeric_limits<std::size_t>::max()) {
                setError(reader->label() + ": " + name + ": range too long");
                return false;
            }
            reader->readRange(*position, offset, static_cast<std::size_t>(length), destination);
            return true;
        } catch (const Error& error) {
            setError(error);
            return false;
        } catch (const std::exception& error) {
            setError(error.what());
            return false;
        }
    }

    // Gives up only the caller's own share; the bytes live on while another copy of the pointer
    // exists.
    void HPICloseFile(EntryContent& content) override { content.reset(); }

    // Only the library's share is dropped. A read already past findReader holds its own and
    // finishes normally. An unknown handle is ignored.
    void HPIClose(HpiHandle archive) override {
        std::lock_guard lock(mutex_);
        readers_.erase(archive);
    }

    // Touches no file: the path is merely remembered until HPIPackArchive writes to it.
    HpiHandle HPICreate(const std::string& path) override {
        if (path.empty()) {
            setError("cannot create an archive: no path given");
            return 0;
        }
        std::lock_guard lock(mutex_);
        HpiHandle handle = next_++;
        packs_.emplace(handle, Pack{path, {}, {}, std::make_shared<hpi::ChunksAhead>(), {}});
        return handle;
    }

    bool HPIAddFile(HpiHandle pack, const std::string& name,
                    const std::string& localPath) override {
        std::lock_guard lock(mutex_);
        auto it = packs_.find(pack);
        if (it == packs_.end()) {
            // The mutex is already held here, and std::mutex cannot be locked twice by one thread,
            // so setError must not be called in its place.
            setErrorLocked(
                Error("cannot add \"" + name + "\": " + describeHandle(pack) + " is no open pack"));
            return false;
        }
        Pack& target = it->second;
        std::string problem = hpi::CheckEntryName(name);
        // The emplace both tests and reserves the name. It runs only after CheckEntryName found no
        // problem, so an invalid name is not reserved. Once "A.txt" is in, "a.TXT" folds to the
        // same key and is refused.
        if (problem.empty() && !target.names.emplace(hpi::FoldCase(name)).second) {
            problem = "another file has that name (letter case ignored)";
        }
        if (!problem.empty()) {
            setErrorLocked(Error(target.path + ": cannot add \"" + name + "\": " + problem));
            return false;
        }
        // Only the path is kept: the file is read while the archive is written.
        target.sources.push_back({name, platform::PathFromUtf8(localPath), std::nullopt});
        return true;
    }

    // The handle is spent whatever the outcome, an unknown method included, so another attempt has
    // to start again at HPICreate.
    bool HPIPackArchive(HpiHandle pack, Method method, Progress* progress = nullptr) override {
        Pack target;
        {
            std::lock_guard lock(mutex_);
            auto it = packs_.find(pack);
            if (it == packs_.end()) {
                setErrorLocked(
                    Error("cannot write an archive: " + describeHandle(pack) + " is no open pack"));
                return false;
            }
            // Taking the pack out under the lock means that a second call with the same handle
            // finds nothing, and that the long write below can run without blocking other threads.
            target = std::move(it->second);
            packs_.erase(it);
        }
        if (!hpi::FindCodec(method)) {
            setError(target.path + ": unknown compression method " +
                     std::to_string(static_cast<int>(method)));
            return false;
        }
        try {
            hpi::WriteOptions options;
            options.method = method;
            // A plain pointer is enough, as target keeps its share of the chunks until
            // WriteArchive has returned.
            options.ahead = target.ahead.get();
            options.progress = progress;
            options.note = target.note;
            const std::uint64_t size =
                hpi::WriteArchive(platform::PathFromUtf8(target.path), target.sources, options);
            // This guard lives inside the try block, so it is released before a handler runs;
            // setError there locks the same mutex.
            std::lock_guard lock(mutex_);
            packedSizes_[std::this_thread::get_id()] = size;
            return true;
        } catch (const Error& error) {
            setError(error);
            return false;
        } catch (const std::exception& error) {
            setError(error.what());
            return false;
        }
    }

    // An unknown or already spent handle is passed over without recording an error.
    void encodeAhead(HpiHandle pack, const std::string& name, std::uint32_t chunk,
                     const std::uint8_t* data, std::size_t size, Method method) override {
        std::shared_ptr<hpi::ChunksAhead> ahead;
        {
            std::lock_guard lock(mutex_);
            auto it = packs_.find(pack);
            if (it == packs_.end()) return;
            // The copied pointer lets the encoding run unlocked and keeps the chunk store alive if
            // the pack is written or discarded meanwhile.
            ahead = it->second.ahead;
        }
        hpi::WriteOptions options;
        options.method = method;
        ahead->add(name, chunk, data, size, options);
    }

    // A bad handle gives a default note and records an error. A note that fails to read gives the
    // Damaged state with the text in problem, and lastFailure stays as it was.
    hpi::ArchiveNote HPIReadNote(HpiHandle archive) override {
        auto reader = findReader(archive);
        if (!reader) return {};
        try {
            return hpi::ReadNote(*reader);
        } catch (const std::exception& error) {
            hpi::ArchiveNote note;
            note.state = hpi::NoteState::Damaged;
            note.problem = error.what();
            return note;
        }
    }

    bool HPISetNote(HpiHandle pack, const std::vector<hpi::NoteArchive>& archives) override {
        std::vector<std::uint8_t> block;
        try {
            // Encoding comes first, outside the lock, so a failure leaves any earlier note of the
            // pack in place. A later successful call replaces the earlier note.
            block = hpi::EncodeNote(archives);
        } catch (const std::exception& error) {
            setError(error.what());
            return false;
        }
        std::lock_guard lock(mutex_);
        auto it = packs_.find(pack);
        if (it == packs_.end()) {
            setErrorLocked(
                Error("cannot add a note: " + describeHandle(pack) + " is no open pack"));
            return false;
        }
        it->second.note = std::move(block);
        return true;
    }

    void HPIDiscardPack(HpiHandle pack) override {
        std::lock_guard lock(mutex_);
        packs_.erase(pack);
    }

    std::string lastError() const override { return lastFailure().what(); }
    // Returns a copy, since a reference would be used after the lock is gone. Success does not
    // clear the entry, so ask only after a call has failed, and on the same thread.
    Error lastFailure() const override {
        std::lock_guard lock(mutex_);
        auto it = errors_.find(std::this_thread::get_id());
        return it == errors_.end() ? Error(std::string()) : it->second;
    }

    bool concurrentReads() const override { return true; }

    // Must be asked on the thread that packed. A failed pack leaves the size of that thread's
    // previous success; with none there is 0.
    std::uint64_t lastPackedSize() const override {
        std::lock_guard lock(mutex_);
        auto it = packedSizes_.find(std::this_thread::get_id());
        return it == packedSizes_.end() ? 0 : it->second;
    }

  private:
    struct Pack {
        std::string path;
        std::vector<hpi::PackSource> sources;
        std::unordered_set<std::string> names;    // folded, to refuse duplicates at once
        std::shared_ptr<hpi::ChunksAhead> ahead;  // chunks encoded ahead by encodeAhead
        std::vector<std::uint8_t> note;           // written before the closing line
    };

    // The result shares ownership, so callers can use the archive after the lock is released.
    std::shared_ptr<const hpi::Archive> findReader(HpiHandle handle) {
        std::lock_guard lock(mutex_);
        auto it = readers_.find(handle);
        if (it == readers_.end()) {
            setErrorLocked(Error(describeHandle(handle) + " is no open archive"));
            return nullptr;
        }
        return it->second;
    }

    static std::string describeHandle(HpiHandle handle) {
        return handle == 0 ? std::string("handle 0") : "handle " + std::to_string(handle);
    }

    void setError(const std::string& message) { setError(Error(message)); }
    void setError(const Error& error) {
        std::lock_guard lock(mutex_);
        setErrorLocked(error);
    }
    // setError for a caller that holds mutex_.
    void setErrorLocked(const Error& error) {
        errors_.insert_or_assign(std::this_thread::get_id(), error);
    }

    // Mutable because the const queries lastFailure and lastPackedSize lock it too.
    mutable std::mutex mutex_;
    HpiHandle next_ = 1;
    std::unordered_map<HpiHandle, std::shared_ptr<const hpi::Archive>> readers_;
    std::unordered_map<HpiHandle, Pack> packs_;
    // Each thread's last failure, so that reads from several threads tell their own.
    std::unordered_map<std::thread::id, Error> errors_;
    std::unordered_map<std::thread::id, std::uint64_t> packedSizes_;
};

}  // namespace

std::unique_ptr<ArchiveLibrary> CreateHpiArchiveLibrary() {
    return std::make_unique<HpiArchiveLibrary>();
}

}  // namespace mosaico
