// PackMap and UnpackMap, the map transforms of compression and extraction.
#include "packing/map_transform.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "common/error.hpp"
#include "common/unique_buffer.hpp"
#include "gamedata/map_headers.hpp"
#include "packing/staging_file.hpp"
#include "tiles/crc64.hpp"

namespace mosaico {

namespace {

constexpr std::uint64_t kChunk = hpi::kChunkSize;

std::uint64_t Read64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

void Write64(StagingFile& out, std::uint64_t v) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
    out.write(bytes, sizeof bytes);
}

void CopyUnchanged(const std::uint8_t* content, std::size_t size,
                   const std::filesystem::path& path) {
    StagingFile out(path);
    out.write(content, size);
    out.close();
}

// A map of more tiles than its 16-bit tile numbers can address is refused before anything
// is read or allocated for its tiles.
void CheckTileBudget(const TileSpan& span) {
    if (span.count > kMaxTilesPerFile) {
        throw Error("the map claims " + std::to_string(span.count) + " tiles, more than the " +
                    std::to_string(kMaxTilesPerFile) + " a map can use");
    }
}

// True when the bytes after tile 0 hold count - 1 tile records that all lie within the
// entry: what extraction reads as a packed map.
bool RecordsFit(const std::uint8_t* content, std::size_t size, const TileSpan& span) {
    return PackedRecordsEnd(content, size, span).has_value();
}

// How many slots a pass over a map's records handles between two chances for the front end
// to handle its events.
constexpr std::size_t kSlotsBetweenEvents = 4096;

// Writes `size` bytes in pieces of a few megabytes, letting events through after each.
void WriteInPieces(StagingFile& out, const std::uint8_t* data, std::size_t size,
                   Progress& progress) {
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    for (std::size_t at = 0; at < size; at += kPiece) {
        out.write(data + at, std::min(kPiece, size - at));
        progress.processPendingEvents();
    }
}

// Before the fetch pass of a map whose rebuilt form is head + buffer + tail: reads its known
// tiles ahead on the worker pool into their slots of `buffer` (the fetch pass then copies the
// same bytes again, in its order), and, with a pack to go to, hands each 64 KiB chunk of the
// rebuilt map to the pack to be encoded ahead (ArchiveLibrary::encodeAhead, which copies it)
// as soon as every tile in it is in place. A chunk with a tile that was not read is left for
// the pack to encode.
class MapReadAhead {
  public:
    MapReadAhead(const std::uint8_t* head, std::uint64_t headSize, const std::uint8_t* tail,
                 std::uint64_t tailSize, std::uint8_t* buffer, std::size_t bufferSize,
                 const std::vector<TileSlot>& slots, UnpackJob& job)
        : head_(head),
          headSize_(headSize),
          tail_(tail),
          buffer_(buffer),
          bufferSize_(bufferSize),
          total_(headSize + bufferSize + tailSize),
          slots_(slots),
          job_(job),
          pending_(static_cast<std::size_t>((total_ + kChunk - 1) / kChunk)) {}
    MapReadAhead(const MapReadAhead&) = delete;
    MapReadAhead& operator=(const MapReadAhead&) = delete;

    void run() {
        for (auto& p : pending_) p.store(0, std::memory_order_relaxed);
        // The distinct tiles, each with its slots, in the order of the first chunk they
        // complete.
        std::unordered_map<const TileRef*, std::size_t> wantOf;
        for (std::size_t n = 0; n < slots_.size(); ++n) {
            if (n % kSlotsBetweenEvents == 0) job_.observer.processPendingEvents();
            const TileSlot& slot = slots_[n];
            if (slot.crc == 0) continue;
            const auto [c0, c1] = chunksOf(slot);
            for (std::size_t c = c0; c <= c1; ++c)
                pending_[c].fetch_add(1, std::memory_order_relaxed);
            const TileRef* ref =
                slot.archiveIndex >= 0 ? LookupTile(job_.index, slot.crc) : nullptr;
            if (ref == nullptr) continue;  // missing: its chunks are never complete
            auto [at, added] = wantOf.emplace(ref, wants_.size());
            if (added) {
                wants_.push_back({c0, {ref->archiveIndex, ref->fileIndex, ref->tileIndex}, {}});
            }
            Want& want = wants_[at->second];
            want.firstChunk = std::min(want.firstChunk, c0);
            want.slots.push_back(static_cast<std::uint32_t>(n));
        }
        std::sort(wants_.begin(), wants_.end(), [](const Want& a, const Want& b) {
            return std::make_tuple(a.firstChunk, a.where.archiveIndex, a.where.fileIndex,
                                   a.where.tileIndex) <
                   std::make_tuple(b.firstChunk, b.where.archiveIndex, b.where.fileIndex,
                                   b.where.tileIndex);
        });
        std::vector<TileWanted> wanted;
        wanted.reserve(wants_.size());
        for (const Want& want : wants_) wanted.push_back(want.where);

        // The chunks that need no tile, counted before the reading.
        std::vector<std::size_t> ready;
        for (std::size_t c = 0; c < pending_.size(); ++c) {
            if (pending_[c].load(std::memory_order_relaxed) == 0) ready.push_back(c);
        }
        ReadAheadTiles(
            job_.archiveList, wanted, job_.cache, job_.library,
            [this](std::size_t i, const std::uint8_t* tile) { arrived(i, tile); },
            [this] { job_.observer.processPendingEvents(); });
        // Handed over last, so that their encoding takes no thread from the reading (its
        // files' headers are read before their pieces, and every thread counts there).
        for (std::size_t c : ready) handOver(c);
    }

  private:
    struct Want {
        std::size_t firstChunk;
        TileWanted where;
        std::vector<std::uint32_t> slots;
    };

    std::pair<std::size_t, std::size_t> chunksOf(const TileSlot& slot) const {
        const std::uint64_t start = headSize_ + slot.bufferOffset;
        return {static_cast<std::size_t>(start / kChunk),
                static_cast<std::size_t>((start + kTileSize - 1) / kChunk)};
    }

    // Tile i of the read-ahead is held (on the thread that read it).
    void arrived(std::size_t i, const std::uint8_t* tile) {
        for (std::uint32_t n : wants_[i].slots) {
            const TileSlot& slot = slots_[n];
            std::memcpy(buffer_ + slot.bufferOffset, tile, kTileSize);
            const auto [c0, c1] = chunksOf(slot);
            for (std::size_t c = c0; c <= c1; ++c) {
                if (pending_[c].fetch_sub(1, std::memory_order_acq_rel) == 1) handOver(c);
            }
        }
    }

    // Chunk c is complete: its bytes go to the pack, which encodes them on the pool.
    void handOver(std::size_t c) const {
        if (job_.pack == 0) return;
        const std::uint64_t from = std::uint64_t{c} * kChunk;
        const std::uint64_t to = std::min(total_, from + kChunk);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(to - from));
        // The parts of the head, the tile area and the tail that the chunk covers.
        const std::uint64_t areaEnd = headSize_ + bufferSize_;
        auto part = [&](std::uint64_t begin, std::uint64_t end, const std::uint8_t* source) {
            const std::uint64_t a = std::max(begin, from);
            const std::uint64_t b = std::min(end, to);
            if (a < b)
                std::memcpy(bytes.data() + (a - from), source + (a - begin),
                            static_cast<std::size_t>(b - a));
        };
        part(0, headSize_, head_);
        part(headSize_, areaEnd, buffer_);
        part(areaEnd, total_, tail_);
        job_.library.encodeAhead(job_.pack, job_.entryName, static_cast<std::uint32_t>(c),
                                 bytes.data(), bytes.size(), kRepackMethod);
    }

    const std::uint8_t* head_;
    std::uint64_t headSize_;
    const std::uint8_t* tail_;
    std::uint8_t* buffer_;
    std::size_t bufferSize_;
    std::uint64_t total_;
    const std::vector<TileSlot>& slots_;
    UnpackJob& job_;
    std::vector<std::atomic<std::int32_t>> pending_;  // per chunk, tiles still to come
    std::vector<Want> wants_;
};

}  // namespace

void CollectMapCrcs(const std::uint8_t* content, std::size_t size, JobKind kind,
                    std::vector<std::uint64_t>& out) {
    auto span = LocateTiles(GameFileKind::Map, content, size);
    if (!span || span->count > kMaxTilesPerFile) return;
    if (kind == JobKind::Compress) {
        if (!span->inside) return;
        for (std::int64_t n = 1; n < span->count; ++n) {
            const std::uint8_t* tile = content + span->tileAt(n);
            out.push_back(Crc64(tile, tile + kTileSize));
        }
        return;
    }
    if (!RecordsFit(content, size, *span)) return;
    std::uint64_t at = span->offset + kTileSize;
    for (std::int64_t i = 1; i < span->count; ++i) {
        const std::uint64_t crc = Read64(content + at);
        at += crc == 0 ? 8 + kTileSize : 8;
        if (crc != 0) out.push_back(crc);
    }
}

std::int32_t CompareTileSlots(const TileSlot& a, const TileSlot& b) {
    if (a.archiveIndex != b.archiveIndex)
        return std::int32_t{a.archiveIndex} - std::int32_t{b.archiveIndex};
    if (a.archiveIndex == -1) return 0;
    // 64-bit difference: a 32-bit one can overflow for far-apart positions.
    std::int64_t d = std::int64_t{a.fileIndex} - std::int64_t{b.fileIndex};
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

MapForm FormOfMap(const std::uint8_t* content, std::size_t size) {
    const auto span = LocateTiles(GameFileKind::Map, content, size);
    if (!span) return MapForm::Neither;
    if (span->inside) return span->count > 1 ? MapForm::Whole : MapForm::Neither;
    return RecordsFit(content, size, *span) ? MapForm::Packed : MapForm::Neither;
}

void PackMap(const std::uint8_t* content, std::size_t size,
             const std::filesystem::path& stagingPath, PackJob& job) {
    auto span = LocateTiles(GameFileKind::Map, content, size);
    if (span) CheckTileBudget(*span);
    if (!span || !span->inside) {
        // A damaged map (its tiles run past its end) kept as it is would come back from
        // extraction as a packed map whenever its bytes read as tile records: wrong tiles,
        // or missing ones for ever. Such a map is refused; any other is kept unchanged.
        if (span && RecordsFit(content, size, *span)) {
            throw PackedMapError("the map is damaged: its " + std::to_string(span->count) +
                                 " tiles run past its end, so it cannot be packed");
        }
        CopyUnchanged(content, size, stagingPath);
        return;
    }
    const std::uint64_t tileArea = span->offset;
    const std::int64_t count = span->count;
    StagingFile out(stagingPath);
    out.write(content, tileArea + kTileSize);
    job.observer.setProgressMaximum(count);
    static const std::uint8_t zeros[8] = {};
    for (std::int64_t n = 1; n < count; ++n) {
        job.observer.tileProcessed(n);
        const std::uint8_t* tile = content + span->tileAt(n);
        const std::uint64_t crc = Crc64(tile, tile + kTileSize);
        const TileRef* ref = crc != 0 ? LookupTile(job.index, crc) : nullptr;
        const bool held =
            ref != nullptr && std::find(job.selfArchives.begin(), job.selfArchives.end(),
                                        ref->archiveIndex) == job.selfArchives.end();
        const bool replace = crc != 0 && (held || !job.observer.keepUniqueTiles());
        if (replace) {
            Write64(out, crc);
            if (!held && job.unheldCount < INT32_MAX) ++job.unheldCount;
            if (held) {
                if (ref->archiveIndex >= job.tilesFrom.size())
                    job.tilesFrom.resize(std::size_t{ref->archiveIndex} + 1);
                ++job.tilesFrom[ref->archiveIndex];
            }
        } else {
            out.write(zeros, sizeof zeros);
            out.write(tile, kTileSize);
            ++job.uniqueCount;
            job.observer.uniqueTilesSoFar(job.uniqueCount);
        }
        job.observer.setProgressPosition(n);
        job.observer.processPendingEvents();
    }
    out.write(content + span->end(), size - span->end());
    out.close();
}

void UnpackMap(const std::uint8_t* content, std::size_t size,
               const std::filesystem::path& stagingPath, UnpackJob& job) {
    auto span = LocateTiles(GameFileKind::Map, content, size);
    if (span) CheckTileBudget(*span);
    // Records that run past the end cannot come from a packed map; the map is one that
    // packing kept as it was, and it goes back unchanged. Nothing is allocated before the
    // records have been found to fit.
    if (!span || !RecordsFit(content, size, *span)) {
        CopyUnchanged(content, size, stagingPath);
        return;
    }
    const std::int64_t slotsWanted = span->count - 1;
    ++job.packedMaps;
    job.records += slotsWanted;
    const std::uint64_t head = span->offset + kTileSize;
    std::vector<TileSlot> slots;
    slots.reserve(static_cast<std::size_t>(slotsWanted));
    // The rebuilt tile area, not zeroed first: every slot is written before it is used,
    // raw tiles here, known ones by the fetches, and a missing one is cleared.
    const std::size_t bufferSize = static_cast<std::size_t>(slotsWanted) * kTileSize;
    const auto buffer = MakeUniqueForOverwrite<std::uint8_t[]>(bufferSize);

    // Reading pass.
    std::uint64_t p = head;
    for (std::int64_t i = 0; i < slotsWanted; ++i) {
        if (static_cast<std::size_t>(i) % kSlotsBetweenEvents == 0)
            job.observer.processPendingEvents();
        const std::uint64_t crc = Read64(content + p);
        p += 8;
        const auto offset = static_cast<std::uint32_t>(i * static_cast<std::int64_t>(kTileSize));
        TileSlot slot{crc, -1, offset, 0};
        if (crc != 0) ++job.fingerprints;
        if (crc == 0) {
            std::memcpy(buffer.get() + offset, content + p, kTileSize);
            p += kTileSize;
        } else if (const TileRef* ref = LookupTile(job.index, crc)) {
            // 65535 becomes -1 and so counts as missing, like an unknown tile.
            slot.archiveIndex = static_cast<std::int16_t>(ref->archiveIndex);
            slot.fileIndex = ref->fileIndex;
        }
        slots.push_back(slot);
    }
    StagingFile out(stagingPath);
    out.write(content, head);
    job.observer.setProgressMaximum(span->count);

    std::sort(slots.begin(), slots.end(),
              [](const TileSlot& a, const TileSlot& b) { return CompareTileSlots(a, b) < 0; });
    job.observer.processPendingEvents();
    if (job.library.concurrentReads()) {
        MapReadAhead(content, head, content + p, size - p, buffer.get(), bufferSize, slots, job)
            .run();
    }

    // Fetch pass.
    auto countMissing = [&](const TileSlot& slot) {
        std::memset(buffer.get() + slot.bufferOffset, 0, kTileSize);
        if (job.missingCount < INT32_MAX) ++job.missingCount;
        job.observer.missingTilesSoFar(job.missingCount);
    };
    for (std::size_t n = 0; n < slots.size(); ++n) {
        const TileSlot& slot = slots[n];
        job.observer.tileProcessed(static_cast<std::int64_t>(n));
        if (slot.crc != 0) {
            if (slot.archiveIndex == -1 ||
                FetchTile(slot.crc, job.archiveList, buffer.get() + slot.bufferOffset, job.index,
                          job.cache, job.library) == 0) {
                countMissing(slot);
            }
        }
        job.observer.setProgressPosition(static_cast<std::int64_t>(n));
        job.observer.processPendingEvents();
    }

    WriteInPieces(out, buffer.get(), bufferSize, job.observer);
    out.write(content + p, size - p);
    out.close();
}

}  // namespace mosaico
