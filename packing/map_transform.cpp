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

}  // namespace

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
    if (!span || !span->inside) {
        CopyUnchanged(content, size, stagingPath);
        return;
    }
    static const bool crcReady = (Crc64Init(), true);
    (void)crcReady;
    const std::uint64_t tileArea = span->offset;
    const std::int64_t count = span->count;
    StagingFile out(stagingPath);
    out.write(content, tileArea + kTileSize);
    job.observer.setProgressMaximum(count);
    static const std::uint8_t zeros[8] = {};
    for (std::int64_t n = 1; n < count; ++n) {
        job.observer.setStep("Tile " + std::to_string(n));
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
            job.observer.setResult(std::to_string(job.uniqueCount) + " uniqe tiles");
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
    if (!span || span->count < 1 || span->offset + kTileSize > size) {
        CopyUnchanged(content, size, stagingPath);
        return;
    }
    const std::int64_t slotsWanted = span->count - 1;
    StagingFile out(stagingPath);
    std::uint64_t p = span->offset + kTileSize;
    out.write(content, p);
    job.observer.setProgressMaximum(span->count);

    // Every record takes at least 8 bytes, which bounds what is allocated by the entry's size.
    const std::int64_t slotBound =
        std::min<std::int64_t>(slotsWanted, static_cast<std::int64_t>((size - p) / 8));
    if (static_cast<std::uint64_t>(slotBound) * kTileSize > UINT32_MAX) {
        throw Error("The packed map is too large to rebuild");
    }
    std::vector<TileSlot> slots;
    slots.reserve(static_cast<std::size_t>(slotBound));
    std::vector<std::uint8_t> buffer;
    buffer.reserve(static_cast<std::size_t>(slotBound) * kTileSize);

    // Reading pass.
    for (std::int64_t i = 0; i < slotsWanted; ++i) {
        if (size - p < 8) break;
        const std::uint64_t crc = Read64(content + p);
        if (crc == 0 && size - p - 8 < kTileSize) break;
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
    const std::int64_t unreadable = slotsWanted - static_cast<std::int64_t>(slots.size());

    std::sort(slots.begin(), slots.end(),
              [](const TileSlot& a, const TileSlot& b) { return CompareTileSlots(a, b) < 0; });

    // Fetch pass.
    auto countMissing = [&job](std::int64_t n) {
        job.missingCount = static_cast<std::int32_t>(
            std::min<std::int64_t>(std::int64_t{job.missingCount} + n, INT32_MAX));
        job.observer.setResult("Tiles missing: " + std::to_string(job.missingCount));
    };
    for (std::size_t n = 0; n < slots.size(); ++n) {
        const TileSlot& slot = slots[n];
        job.observer.setStep("Tile " + std::to_string(n));
        if (slot.crc != 0) {
            if (slot.archiveIndex == -1 ||
                FetchTile(slot.crc, job.archiveList, buffer.data() + slot.bufferOffset, job.index,
                          job.cache, job.library) == 0) {
                countMissing(1);
            }
        }
        job.observer.setProgressPosition(static_cast<std::int64_t>(n));
        job.observer.processPendingEvents();
    }
    if (unreadable > 0) countMissing(unreadable);

    out.write(buffer.data(), buffer.size());
    // After a truncated record there is no tail to speak of.
    if (unreadable == 0) out.write(content + p, size - p);
    out.close();
}

}  // namespace mosaico
