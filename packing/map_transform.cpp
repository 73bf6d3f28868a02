// PackMap and UnpackMap, the map transforms of compression and extraction.
#include "packing/map_transform.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "gamedata/map_headers.hpp"
#include "packing/staging_file.hpp"
#include "tiles/crc64.hpp"

namespace mosaico {

namespace {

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
// entry: what extraction reads as a packed map. Ends within size / 8 steps.
bool RecordsFit(const std::uint8_t* content, std::size_t size, const TileSpan& span) {
    if (span.count < 1 || span.offset + kTileSize > size) return false;
    const std::uint64_t records = static_cast<std::uint64_t>(span.count - 1);
    for (std::uint64_t at = span.offset + kTileSize, i = 0; i < records; ++i) {
        const bool raw = size - at >= 8 && Read64(content + at) == 0;
        const std::uint64_t length = raw ? 8 + kTileSize : 8;
        if (size - at < length) return false;
        at += length;
    }
    return true;
}

}  // namespace

// How many slots one read-ahead looks at, at most: with 64 tiles to a piece, more than the
// fetch budget holds.
constexpr std::size_t kPrefetchTiles = 32768;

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

void PackMap(const std::uint8_t* content, std::size_t size,
             const std::filesystem::path& stagingPath, PackJob& job) {
    auto span = LocateTiles(GameFileKind::Map, content, size);
    if (span) CheckTileBudget(*span);
    if (!span || !span->inside) {
        // A damaged map (its tiles run past its end) kept as it is would come back from
        // extraction as a packed map whenever its bytes read as tile records: wrong tiles,
        // or missing ones for ever. Such a map is refused; any other is kept unchanged.
        if (span && RecordsFit(content, size, *span)) {
            throw Error("the map is damaged: its " + std::to_string(span->count) +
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
        const bool replace =
            crc != 0 && (!job.observer.keepUniqueTiles() || LookupTile(job.index, crc) != nullptr);
        if (replace) {
            Write64(out, crc);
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
    const std::uint64_t head = span->offset + kTileSize;
    std::vector<TileSlot> slots;
    slots.reserve(static_cast<std::size_t>(slotsWanted));
    std::vector<std::uint8_t> buffer;
    buffer.reserve(static_cast<std::size_t>(slotsWanted) * kTileSize);

    // Reading pass.
    std::uint64_t p = head;
    for (std::int64_t i = 0; i < slotsWanted; ++i) {
        const std::uint64_t crc = Read64(content + p);
        p += 8;
        TileSlot slot{crc, -1, static_cast<std::uint32_t>(buffer.size()), 0};
        if (crc == 0) {
            buffer.insert(buffer.end(), content + p, content + p + kTileSize);
            p += kTileSize;
        } else {
            buffer.resize(buffer.size() + kTileSize);
            if (const TileRef* ref = LookupTile(job.index, crc)) {
                // 65535 becomes -1 and so counts as missing, like an unknown tile.
                slot.archiveIndex = static_cast<std::int16_t>(ref->archiveIndex);
                slot.fileIndex = ref->fileIndex;
            }
        }
        slots.push_back(slot);
    }
    StagingFile out(stagingPath);
    out.write(content, head);
    job.observer.setProgressMaximum(span->count);

    std::sort(slots.begin(), slots.end(),
              [](const TileSlot& a, const TileSlot& b) { return CompareTileSlots(a, b) < 0; });

    // Fetch pass.
    auto countMissing = [&job] {
        if (job.missingCount < INT32_MAX) ++job.missingCount;
        job.observer.missingTilesSoFar(job.missingCount);
    };
    std::vector<TileFetchRun> runs;
    for (std::size_t n = 0; n < slots.size(); ++n) {
        const TileSlot& slot = slots[n];
        job.observer.tileProcessed(static_cast<std::int64_t>(n));
        // Where a file's slots start and its first tile is not held yet, the pieces of this
        // file and the next ones of the archive are read ahead, several at once.
        const TileRef* first = slot.archiveIndex >= 0 ? LookupTile(job.index, slot.crc) : nullptr;
        if (first != nullptr && (n == 0 || CompareTileSlots(slots[n - 1], slot) != 0) &&
            static_cast<std::size_t>(slot.archiveIndex) < job.archiveList.size() &&
            !TileHeld(job.cache, first->archiveIndex, first->fileIndex, first->tileIndex)) {
            runs.clear();
            std::size_t tiles = 0;
            for (std::size_t m = n;
                 m < slots.size() && slots[m].archiveIndex == slot.archiveIndex &&
                 tiles < kPrefetchTiles;
                 ++m, ++tiles) {
                if (runs.empty() || runs.back().fileIndex != slots[m].fileIndex)
                    runs.push_back({slots[m].fileIndex, {}});
                if (const TileRef* ref = LookupTile(job.index, slots[m].crc))
                    runs.back().tileIndices.push_back(ref->tileIndex);
            }
            PrefetchTiles(job.archiveList[static_cast<std::size_t>(slot.archiveIndex)],
                          static_cast<std::uint16_t>(slot.archiveIndex), runs, job.cache,
                          job.library);
        }
        if (slot.crc != 0) {
            if (slot.archiveIndex == -1 ||
                FetchTile(slot.crc, job.archiveList, buffer.data() + slot.bufferOffset, job.index,
                          job.cache, job.library) == 0) {
                countMissing();
            }
        }
        job.observer.setProgressPosition(static_cast<std::int64_t>(n));
        job.observer.processPendingEvents();
    }

    out.write(buffer.data(), buffer.size());
    out.write(content + p, size - p);
    out.close();
}

}  // namespace mosaico
