// The scan pass of a build: listing, loading, fingerprinting and reporting, file by file.
#include "crclist/tile_scan.hpp"

#include <algorithm>

#include "tiles/crc64.hpp"
#include "tiles/crc_list.hpp"

namespace mosaico {

GameFileCount CountGameFiles(const std::vector<std::string>& archives, std::size_t first,
                             ArchiveLibrary& library) {
    GameFileCount count;
    for (std::size_t a = first; a < archives.size(); ++a) {
        HpiHandle archive = library.HPIOpen(archives[a]);
        ForEachFileEntry(
            library, archive, [&](const std::string& name, std::int32_t, std::int32_t size) {
                if (KindOfName(name) == GameFileKind::None) return;
                ++count.files;
                count.tileBound +=
                    std::max<std::int32_t>(size, 0) / static_cast<std::int32_t>(kTileSize);
            });
        library.HPIClose(archive);
    }
    return count;
}

TileScan::TileScan(const std::vector<std::string>& archives, std::int64_t tileBound,
                   const TileIndex* before, ArchiveLibrary& library, BuildObserver& observer)
    : archives_(archives),
      before_(before),
      library_(library),
      observer_(observer),
      seen_(tileBound) {}

void TileScan::Run(std::size_t first, const Emit& emit, const std::function<void()>& fileDone) {
    emit_ = &emit;
    fileDone_ = &fileDone;
    first_ = first;
    for (std::size_t a = first; a < archives_.size(); ++a) ScanArchive(a);
}

void TileScan::ScanArchive(std::size_t a) {
    archive_ = a;
    numberOfTiles_ = 0;
    uniqueTiles_ = 0;
    reported_ = 0;
    named_ = 0;
    HpiHandle archive = library_.HPIOpen(archives_[a]);
    ListEntries(archive);
    if (!games_.empty()) {
        Load(archive, 0);
        StartFingerprints(0);
    }
    for (std::size_t g = 0; g < games_.size(); ++g) {
        if (g + 1 < games_.size()) Load(archive, g + 1);
        workers_.wait();  // file g fingerprinted, file g - 1 sorted out
        LoadedFile& done = Slot(g);
        if (done.content) {
            library_.HPICloseFile(done.content);
            done.content.reset();
        }
        StartFingerprints(g + 1);
        if (g > 0) ReportUpTo(games_[g - 1] + 1, g - 1);
    }
    workers_.wait();
    NameUpTo(items_.size());
    if (!games_.empty()) ReportUpTo(games_.back() + 1, games_.size() - 1);
    ReportUpTo(items_.size(), 0);
    observer_.archiveScanned(a - first_, numberOfTiles_, uniqueTiles_);
    library_.HPIClose(archive);
}

void TileScan::ListEntries(HpiHandle archive) {
    items_.clear();
    games_.clear();
    ForEachFileEntry(library_, archive,
                     [&](const std::string& name, std::int32_t position, std::int32_t) {
                         const GameFileKind kind = KindOfName(name);
                         if (kind != GameFileKind::None) games_.push_back(items_.size());
                         items_.push_back({name, position, kind});
                     });
}

void TileScan::Load(HpiHandle archive, std::size_t g) {
    LoadedFile& file = Slot(g);
    const Item& item = items_[games_[g]];
    // Keeps the arrays' memory from file to file.
    std::vector<std::uint64_t> crcs = std::move(file.crcs);
    std::vector<std::int32_t> fresh = std::move(file.fresh);
    file = LoadedFile{};
    file.crcs = std::move(crcs);
    file.fresh = std::move(fresh);
    file.fresh.clear();
    file.position = item.position;
    file.content = library_.HPIOpenFile(archive, item.name);
    if (!file.content) {
        file.unreadable = true;
        file.error = library_.lastError();
        return;
    }
    const std::size_t entrySize = file.content->size();
    file.span = LocateTiles(item.kind, file.content->data(), entrySize);
    if (file.span && file.span->count > kMaxTilesPerFile) {
        file.unreadable = true;
        file.error = "it claims " + std::to_string(file.span->count) + " tiles, more than the " +
                     std::to_string(kMaxTilesPerFile) + " a map can use";
        file.span.reset();
        return;
    }
    if (file.span && file.span->count > 0 && file.span->offset <= entrySize) {
        file.usable = std::min<std::int64_t>(
            file.span->count,
            static_cast<std::int64_t>((entrySize - file.span->offset) / kTileSize));
    }
    file.crcs.resize(static_cast<std::size_t>(file.usable));
}

void TileScan::StartFingerprints(std::size_t g) {
    // From here on the tiles of file g are being counted: it is the one to name.
    if (g < games_.size()) NameUpTo(games_[g] + 1);
    LoadedFile* next = g < games_.size() ? &Slot(g) : nullptr;
    LoadedFile* last = g > 0 ? &Slot(g - 1) : nullptr;
    const bool fingerprint = next != nullptr && next->usable > 0;
    std::function<void()> sortOut;
    if (last != nullptr) {
        sortOut = [this, last] { SortOut(*last, seen_, before_); };
    }
    workers_.start(fingerprint ? next->content->data() + next->span->offset : nullptr,
                   fingerprint ? next->usable : 0, fingerprint ? next->crcs.data() : nullptr,
                   std::move(sortOut), last != nullptr ? last->usable : 0);
}

void TileScan::NameUpTo(std::size_t itemEnd) {
    for (; named_ < itemEnd; ++named_) observer_.entryOpened(items_[named_].name);
}

void TileScan::ReportUpTo(std::size_t itemEnd, std::size_t g) {
    for (; reported_ < itemEnd; ++reported_) {
        const Item& item = items_[reported_];
        if (item.kind == GameFileKind::None) continue;
        LoadedFile& file = Slot(g);
        if (file.unreadable) {
            observer_.entryUnreadable(archives_[archive_], item.name, file.error);
        } else if (file.span) {
            numberOfTiles_ += file.span->count;
            std::size_t k = 0;
            for (std::int64_t t = 0; t < file.usable; ++t) {
                if (k < file.fresh.size() && file.fresh[k] == t) {
                    ++k;
                    (*emit_)(TileRef{file.crcs[static_cast<std::size_t>(t)], file.position,
                                     static_cast<std::int32_t>(t),
                                     static_cast<std::uint16_t>(archive_)});
                    ++uniqueTiles_;
                }
                observer_.processPendingEvents();
            }
        }
        (*fileDone_)();
        observer_.setProgressPosition(++filesDone_);
    }
}

void TileScan::SortOut(LoadedFile& file, SeenTiles& seen, const TileIndex* before) {
    for (std::int64_t t = 0; t < file.usable; ++t) {
        if (t + 16 < file.usable) seen.prefetch(file.crcs[static_cast<std::size_t>(t + 16)]);
        const std::uint64_t crc = file.crcs[static_cast<std::size_t>(t)];
        if (!seen.contains(crc) && LookupTile(before, crc) == nullptr) {
            seen.insert(crc);
            file.fresh.push_back(static_cast<std::int32_t>(t));
        }
    }
}

}  // namespace mosaico
