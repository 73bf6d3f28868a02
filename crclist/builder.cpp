// The CRC list builder: the full build and the append build over a list of archives.
#include "crclist/builder.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

#include "common/atomic_file.hpp"
#include "common/error.hpp"
#include "gamedata/map_headers.hpp"
#include "tiles/crc64.hpp"
#include "tiles/crc_list.hpp"

namespace mosaico {

namespace {

bool IsGameFile(std::int32_t type, const std::string& name) {
    return type == kEntryFile && KindOfName(name) != GameFileKind::None;
}

void CheckArchiveCount(std::size_t count) {
    if (count > kMaxArchives) {
        throw Error("A CRC list can name at most " + std::to_string(kMaxArchives) +
                    " archives, and this one would name " + std::to_string(count) +
                    ": build it from fewer archives");
    }
}

// What the counting pass finds: the matching entries of the archives to scan, by name only,
// and how many tiles their sizes could hold at most.
struct GameFileCount {
    std::int64_t files = 0;
    std::int64_t tileBound = 0;
};

GameFileCount CountGameFiles(const std::vector<std::string>& archives, std::size_t first,
                             ArchiveLibrary& library) {
    GameFileCount count;
    std::string name;
    std::int32_t type = 0;
    std::int32_t size = 0;
    for (std::size_t a = first; a < archives.size(); ++a) {
        HpiHandle archive = library.HPIOpen(archives[a]);
        for (std::int32_t next = library.HPIGetFiles(archive, 0, name, type, size); next != 0;
             next = library.HPIGetFiles(archive, next, name, type, size)) {
            if (IsGameFile(type, name)) {
                ++count.files;
                count.tileBound +=
                    std::max<std::int32_t>(size, 0) / static_cast<std::int32_t>(kTileSize);
            }
        }
        library.HPIClose(archive);
    }
    return count;
}

// Fingerprints the tiles of one entry on worker threads, with one serial task beside them,
// while the caller goes on reading the next entry: besides inflating, this is where a scan
// spends its time. A job only reads the entry and writes its result arrays; wait() must
// come before the caller touches any of them again.
class CrcWorkers {
  public:
    CrcWorkers() {
        const unsigned n = std::min(4u, std::thread::hardware_concurrency());
        for (unsigned i = 0; n > 1 && i < n; ++i) threads_.emplace_back([this] { run(); });
    }
    ~CrcWorkers() {
        wait();
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    CrcWorkers(const CrcWorkers&) = delete;
    CrcWorkers& operator=(const CrcWorkers&) = delete;

    // Starts out[i] = Crc64 of the 1024 bytes at first + 1024 * i, for i < count, and
    // `serial` (which may be empty) on one worker beside them. Small jobs (count and
    // serialWeight below 256), and every job when there is one processor, are done at once
    // on the calling thread.
    void start(const std::uint8_t* first, std::int64_t count, std::uint64_t* out,
               std::function<void()> serial, std::int64_t serialWeight) {
        if (threads_.empty() || (count < 4 * kPiece && serialWeight < 4 * kPiece)) {
            if (serial) serial();
            for (std::int64_t i = 0; i < count; ++i)
                out[i] = Crc64(first + kTileSize * i, first + kTileSize * (i + 1));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            first_ = first;
            count_ = count;
            out_ = out;
            serial_ = std::move(serial);
            serialTaken_ = false;
            next_ = 0;
            busy_ = threads_.size();
            ++generation_;
        }
        wake_.notify_all();
    }
    // Returns once the last job has been done.
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
    }

  private:
    static constexpr std::int64_t kPiece = 64;

    void work() {
        if (serial_ && !serialTaken_.exchange(true)) serial_();
        for (;;) {
            const std::int64_t begin = next_.fetch_add(kPiece);
            if (begin >= count_) return;
            const std::int64_t end = std::min(begin + kPiece, count_);
            for (std::int64_t i = begin; i < end; ++i) {
                out_[i] = Crc64(first_ + kTileSize * i, first_ + kTileSize * (i + 1));
            }
        }
    }
    void run() {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            work();
            std::lock_guard lock(mutex_);
            if (--busy_ == 0) done_.notify_all();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    bool stop_ = false;
    std::uint64_t generation_ = 0;
    std::size_t busy_ = 0;
    const std::uint8_t* first_ = nullptr;
    std::int64_t count_ = 0;
    std::uint64_t* out_ = nullptr;
    std::function<void()> serial_;
    std::atomic<bool> serialTaken_{false};
    std::atomic<std::int64_t> next_{0};
};

// Fills a TileIndex on a helper thread while the scan goes on: building the chains is a
// good part of a full build's cost. Batches are handed over only when the helper is idle,
// so the scan never waits for it; they are inserted in the order they were met.
class IndexFeeder {
  public:
    explicit IndexFeeder(TileIndex& index) : index_(index), thread_([this] { loop(); }) {}
    ~IndexFeeder() { stop(); }
    IndexFeeder(const IndexFeeder&) = delete;
    IndexFeeder& operator=(const IndexFeeder&) = delete;

    // Takes the refs in `batch` (leaving it empty) when the helper is idle.
    void offer(std::vector<TileRef>& batch) {
        if (batch.empty()) return;
        {
            std::lock_guard lock(mutex_);
            if (busy_) return;
            work_.swap(batch);
            busy_ = true;
        }
        wake_.notify_one();
    }
    // Inserts what is left after the helper's last batch, then stops it.
    void finish(std::vector<TileRef>& batch) {
        stop();
        for (const auto& ref : batch) index_.insert(ref);
        batch.clear();
    }

  private:
    void stop() {
        {
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [this] { return !busy_; });
            if (stopped_) return;
            stopped_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return busy_ || stopped_; });
            if (!busy_) return;
            lock.unlock();
            for (const auto& ref : work_) index_.insert(ref);
            work_.clear();
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }

    TileIndex& index_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::vector<TileRef> work_;
    bool busy_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

// The fingerprints met so far in this build: an open-addressing set, far quicker to probe
// than the index's chains, which may hold ten entries each.
class SeenTiles {
  public:
    // Sized for `expected` fingerprints without growing (up to a cap): growing costs more
    // than all the probes.
    explicit SeenTiles(std::int64_t expected) {
        std::size_t slots = 1 << 12;
        while (slots < static_cast<std::uint64_t>(expected) * 2 && slots < (std::size_t{1} << 23))
            slots *= 2;
        slots_.assign(slots, 0);
        mask_ = slots - 1;
    }
    // Brings the slot of crc into the cache ahead of a contains().
    void prefetch(std::uint64_t crc) const { __builtin_prefetch(&slots_[Slot(crc)]); }
    bool contains(std::uint64_t crc) const {
        if (crc == 0) return zero_;
        for (std::size_t i = Slot(crc);; i = (i + 1) & mask_) {
            if (slots_[i] == crc) return true;
            if (slots_[i] == 0) return false;
        }
    }
    void insert(std::uint64_t crc) {
        if (crc == 0) {
            zero_ = true;
            return;
        }
        if (2 * (count_ + 1) > slots_.size()) grow();
        place(crc);
        ++count_;
    }

  private:
    std::size_t Slot(std::uint64_t crc) const {
        return static_cast<std::size_t>((crc * 0x9E3779B97F4A7C15ULL) >> 32) & mask_;
    }
    void place(std::uint64_t crc) {
        std::size_t i = Slot(crc);
        while (slots_[i] != 0) i = (i + 1) & mask_;
        slots_[i] = crc;
    }
    void grow() {
        std::vector<std::uint64_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (std::uint64_t crc : old)
            if (crc != 0) place(crc);
    }

    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
    bool zero_ = false;
};

// A map or section file of the scan, read and with its fingerprints under way.
struct LoadedFile {
    std::int32_t position = 0;  // its enumeration position
    EntryContent content;
    std::string error;  // why the library could not hand it out
    std::optional<TileSpan> span;
    std::int64_t usable = 0;  // tiles that lie wholly inside the entry
    std::vector<std::uint64_t> crcs;
    std::vector<std::int32_t> fresh;  // the tiles met here first, ascending
    bool unreadable = false;          // the library could not hand it out
};

// Which tiles of `file` are new, adding them to `seen`; for one file at a time, in file order.
void SortOut(LoadedFile& file, SeenTiles& seen, const TileIndex* before) {
    for (std::int64_t t = 0; t < file.usable; ++t) {
        if (t + 16 < file.usable) seen.prefetch(file.crcs[static_cast<std::size_t>(t + 16)]);
        const std::uint64_t crc = file.crcs[static_cast<std::size_t>(t)];
        if (!seen.contains(crc) && LookupTile(before, crc) == nullptr) {
            seen.insert(crc);
            file.fresh.push_back(static_cast<std::int32_t>(t));
        }
    }
}

// Scan pass over archives first.. of `archives`: every tile that neither `before` nor an
// earlier tile of the scan holds goes to `emit`, first occurrence first. Three files are under way
// at once: the next is read while the workers fingerprint the current one and, on one of them, sort
// out which tiles of the one before are new; the observer then hears of that one, in file order,
// from the calling thread.
void Scan(const std::vector<std::string>& archives, std::size_t first, std::int64_t tileBound,
          const TileIndex* before, const std::function<void(const TileRef&)>& emit,
          const std::function<void()>& fileDone, ArchiveLibrary& library, BuildObserver& observer) {
    // These outlive the workers that write into them.
    std::array<LoadedFile, 3> ring;
    SeenTiles seen(tileBound);
    CrcWorkers workers;
    std::int64_t filesDone = 0;
    struct Item {
        std::string name;
        std::int32_t position;
        GameFileKind kind;
    };
    std::vector<Item> items;
    std::vector<std::size_t> games;  // positions in items of the map and section files
    std::string name;
    std::int32_t type = 0;
    std::int32_t size = 0;

    for (std::size_t a = first; a < archives.size(); ++a) {
        std::int64_t numberOfTiles = 0;
        std::int64_t uniqueTiles = 0;
        HpiHandle archive = library.HPIOpen(archives[a]);
        items.clear();
        games.clear();
        for (std::int32_t next = library.HPIGetFiles(archive, 0, name, type, size); next != 0;
             next = library.HPIGetFiles(archive, next, name, type, size)) {
            if (type != kEntryFile) continue;
            if (KindOfName(name) != GameFileKind::None) games.push_back(items.size());
            items.push_back({name, next - 1, KindOfName(name)});
        }
        auto slot = [&](std::size_t g) -> LoadedFile& { return ring[g % ring.size()]; };
        auto load = [&](std::size_t g) {
            LoadedFile& file = slot(g);
            const Item& item = items[games[g]];
            // Keeps the arrays' memory from file to file.
            std::vector<std::uint64_t> crcs = std::move(file.crcs);
            std::vector<std::int32_t> fresh = std::move(file.fresh);
            file = LoadedFile{};
            file.crcs = std::move(crcs);
            file.fresh = std::move(fresh);
            file.fresh.clear();
            file.position = item.position;
            file.content = library.HPIOpenFile(archive, item.name);
            if (!file.content) {
                file.unreadable = true;
                file.error = library.lastError();
                return;
            }
            const std::size_t entrySize = file.content->size();
            file.span = LocateTiles(item.kind, file.content->data(), entrySize);
            if (file.span && file.span->count > kMaxTilesPerFile) {
                file.unreadable = true;
                file.error = "it claims " + std::to_string(file.span->count) +
                             " tiles, more than the " + std::to_string(kMaxTilesPerFile) +
                             " a map can use";
                file.span.reset();
                return;
            }
            if (file.span && file.span->count > 0 && file.span->offset <= entrySize) {
                file.usable = std::min<std::int64_t>(
                    file.span->count,
                    static_cast<std::int64_t>((entrySize - file.span->offset) / kTileSize));
            }
            file.crcs.resize(static_cast<std::size_t>(file.usable));
        };
        // Fingerprints of file g (if there is one) and the sorting out of file g - 1.
        auto startJob = [&](std::size_t g) {
            LoadedFile* next = g < games.size() ? &slot(g) : nullptr;
            LoadedFile* last = g > 0 ? &slot(g - 1) : nullptr;
            const bool fingerprint = next != nullptr && next->usable > 0;
            workers.start(fingerprint ? next->content->data() + next->span->offset : nullptr,
                          fingerprint ? next->usable : 0, fingerprint ? next->crcs.data() : nullptr,
                          last != nullptr ? std::function<void()>([&seen, before, last] {
                              SortOut(*last, seen, before);
                          })
                                          : std::function<void()>(),
                          last != nullptr ? last->usable : 0);
        };
        // The observer's events for items up to and including game file g.
        std::size_t reported = 0;
        auto reportUpTo = [&](std::size_t itemEnd, std::size_t g) {
            for (; reported < itemEnd; ++reported) {
                const Item& item = items[reported];
                observer.entryOpened(item.name);
                if (item.kind == GameFileKind::None) continue;
                LoadedFile& file = slot(g);
                if (file.unreadable) {
                    observer.entryUnreadable(archives[a], item.name, file.error);
                } else if (file.span) {
                    numberOfTiles += file.span->count;
                    std::size_t k = 0;
                    for (std::int64_t t = 0; t < file.usable; ++t) {
                        if (k < file.fresh.size() && file.fresh[k] == t) {
                            ++k;
                            emit(TileRef{file.crcs[static_cast<std::size_t>(t)], file.position,
                                         static_cast<std::int32_t>(t),
                                         static_cast<std::uint16_t>(a)});
                            ++uniqueTiles;
                        }
                        observer.processPendingEvents();
                    }
                }
                fileDone();
                observer.setProgressPosition(++filesDone);
            }
        };

        if (!games.empty()) {
            load(0);
            startJob(0);
        }
        for (std::size_t g = 0; g < games.size(); ++g) {
            if (g + 1 < games.size()) load(g + 1);
            workers.wait();  // file g fingerprinted, file g - 1 sorted out
            LoadedFile& done = slot(g);
            if (done.content) {
                library.HPICloseFile(done.content);
                done.content.reset();
            }
            startJob(g + 1);
            if (g > 0) reportUpTo(games[g - 1] + 1, g - 1);
        }
        workers.wait();
        if (!games.empty()) reportUpTo(games.back() + 1, games.size() - 1);
        reportUpTo(items.size(), 0);
        observer.archiveScanned(a - first, numberOfTiles, uniqueTiles);
        library.HPIClose(archive);
    }
}

// Appends bytes to a file; on any failure the file is cut back to the size it had.
void AppendToFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    bool existed = std::filesystem::exists(path, ec);
    std::uintmax_t oldSize = existed ? std::filesystem::file_size(path, ec) : 0;
    if (ec) throw Error("Cannot read " + path.string() + ": " + ec.message());
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) throw Error("Cannot write " + path.string() + ": " + std::strerror(errno));
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fflush(file) == 0 && ok;
    int error = errno;
    ok = ::fsync(::fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        std::filesystem::resize_file(path, oldSize, ec);
        throw Error("Cannot write " + path.string() + ": " +
                    std::strerror(error != 0 ? error : EIO));
    }
}

// The bytes of a file, or nullopt when it cannot be read whole.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, got);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    if (!ok) return std::nullopt;
    return bytes;
}

}  // namespace

void BuildCrcList(const std::vector<std::string>& archives, Workspace& workspace,
                  ArchiveLibrary& library, BuildObserver& observer) {
    CheckArchiveCount(archives.size());
    static const bool crcReady = (Crc64Init(), true);
    (void)crcReady;
    observer.phase(BuildPhase::Starting);

    observer.phase(BuildPhase::CountingFiles);
    const GameFileCount count = CountGameFiles(archives, 0, library);

    auto index = std::make_unique<TileIndex>(20);
    observer.setProgressMaximum(count.files);
    observer.setProgressPosition(0);
    AtomicFile crcList(workspace.programDir / kDefaultCrcList);
    observer.phase(BuildPhase::SearchingForTiles);
    std::vector<std::uint8_t> pending;
    std::vector<TileRef> batch;
    IndexFeeder feeder(*index);
    Scan(
        archives, 0, count.tileBound, nullptr,
        [&](const TileRef& ref) {
            batch.push_back(ref);
            CrcRecord record = EncodeCrcRecord(ref);
            pending.insert(pending.end(), record.begin(), record.end());
            if (pending.size() >= (1u << 16)) {
                crcList.write(pending.data(), pending.size());
                pending.clear();
            }
        },
        [&] { feeder.offer(batch); }, library, observer);
    feeder.finish(batch);
    crcList.write(pending.data(), pending.size());

    // Both files change only once the whole scan has succeeded, the file list first; if the
    // CRC list then cannot take its place, the old file list is put back, since a file list
    // paired with another build's records would send every fetch to the wrong archive.
    const auto fileListPath = workspace.programDir / kDefaultFileList;
    std::error_code ec;
    const bool hadFileList = std::filesystem::exists(fileListPath, ec);
    const std::optional<std::string> oldFileList =
        hadFileList ? ReadWholeFile(fileListPath) : std::nullopt;
    WriteFileList(fileListPath, archives);
    try {
        crcList.commit();
    } catch (...) {
        try {
            if (!hadFileList) {
                std::filesystem::remove(fileListPath, ec);
            } else if (oldFileList) {
                WriteFileAtomically(fileListPath, *oldFileList);
            }
        } catch (const Error&) {
            // The first failure is the one to report.
        }
        throw;
    }
    workspace.archiveList = archives;
    workspace.tileIndex = std::move(index);
}

void AppendCrcList(const std::vector<std::string>& newArchives, const std::string& crcListName,
                   Workspace& workspace, ArchiveLibrary& library, BuildObserver& observer) {
    const std::size_t first = workspace.archiveList.size();
    CheckArchiveCount(first + newArchives.size());
    static const bool crcReady = (Crc64Init(), true);
    (void)crcReady;
    std::vector<std::string> archives = workspace.archiveList;
    archives.insert(archives.end(), newArchives.begin(), newArchives.end());

    observer.phase(BuildPhase::CountingFiles);
    const GameFileCount count = CountGameFiles(archives, first, library);
    observer.setProgressMaximum(count.files);
    observer.setProgressPosition(0);

    observer.phase(BuildPhase::SearchingForTiles);
    std::vector<TileRef> refs;
    Scan(
        archives, first, count.tileBound, workspace.tileIndex.get(),
        [&](const TileRef& ref) { refs.push_back(ref); }, [] {}, library, observer);

    std::vector<std::uint8_t> bytes;
    bytes.reserve(refs.size() * kCrcRecordSize);
    for (const auto& ref : refs) {
        CrcRecord record = EncodeCrcRecord(ref);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    const auto crcPath = workspace.programDir / crcListName;
    std::error_code ec;
    std::uintmax_t oldSize =
        std::filesystem::exists(crcPath, ec) ? std::filesystem::file_size(crcPath, ec) : 0;
    // A piece shorter than a record at the end (an append cut short) is never loaded; new
    // records written after it would all be read shifted, so it goes first.
    if (oldSize % kCrcRecordSize != 0) {
        oldSize -= oldSize % kCrcRecordSize;
        std::filesystem::resize_file(crcPath, oldSize, ec);
        if (ec) throw Error("Cannot write " + crcPath.string() + ": " + ec.message());
    }
    AppendToFile(crcPath, bytes);
    try {
        WriteFileList(workspace.programDir / PairedFileListName(crcListName), archives);
    } catch (...) {
        std::filesystem::resize_file(crcPath, oldSize, ec);
        throw;
    }

    workspace.archiveList = std::move(archives);
    if (!workspace.tileIndex) workspace.tileIndex = std::make_unique<TileIndex>(20);
    for (const auto& ref : refs) workspace.tileIndex->insert(ref);
}

}  // namespace mosaico
