// Measures the tile fingerprint, the hash table at 2 million entries and loading a CRC list.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

#include "tiles/crc64.hpp"
#include "tiles/crc_list.hpp"
#include "tiles/hash_table.hpp"
#include "tiles/tile_index.hpp"

using namespace mosaico;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEntries = 2'000'000;

// Keeps the fingerprints and lookups from being optimised away.
volatile std::uint64_t Keep;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Fingerprints 1 KiB tiles in five windows of about 0.1 s each and returns the best MB/s
// (10^6 bytes per second); the best window is the one least disturbed by other work.
template <typename Fn>
double TileThroughput(const std::vector<std::uint8_t>& tiles, Fn crc, std::uint64_t& sink) {
    // Bytes after the last whole tile are ignored.
    const std::size_t count = tiles.size() / kTileSize;
    double best = 0;
    for (int window = 0; window < 5; ++window) {
        std::size_t done = 0;
        auto start = Clock::now();
        double elapsed = 0;
        // The clock is read once per pass over all tiles, so its cost hardly shows. A window ends
        // with at least 0.1 s elapsed, so the division below can't be by zero.
        do {
            for (std::size_t t = 0; t < count; ++t) {
                const std::uint8_t* p = tiles.data() + t * kTileSize;
                sink ^= crc(p, p + kTileSize);
            }
            done += count;
            elapsed = Seconds(start);
        } while (elapsed < 0.1);
        // A hundred passes over 4096 tiles of 1 KiB are 419,430,400 bytes; done in 0.1 s, that is
        // about 4194 MB/s.
        best = std::max(best, static_cast<double>(done * kTileSize) / elapsed / 1e6);
    }
    return best;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

}  // namespace

int main() {
    Crc64Init();
    // The fixed seed repeats the same data on each run. Tiles, fingerprints, probe order and
    // misses all draw from this one stream, so an added or removed draw changes everything after
    // it.
    std::mt19937_64 random(12345);
    std::uint64_t sink = 0;

    // 4 MiB of random tiles: larger than most L2 caches, like a real scan.
    std::vector<std::uint8_t> tiles(4096 * kTileSize);
    for (auto& b : tiles) b = static_cast<std::uint8_t>(random());
    double fast = TileThroughput(tiles, Crc64, sink);
    double sliced = TileThroughput(tiles, Crc64Sliced, sink);
    double bytewise = TileThroughput(tiles, Crc64Bytewise, sink);

    // Distinct random fingerprints, as a CRC list holds them.
    std::vector<TileRef> refs(kEntries);
    // The other fields get small repeating values: entry 300 holds 300, 44 and 0 after its
    // fingerprint.
    for (int i = 0; i < kEntries; ++i)
        refs[i] = TileRef{random(), i, i % 256, static_cast<std::uint16_t>(i % 50)};

    // Starting this small puts the table's growth into the insert time. The table is given
    // addresses of elements of `refs`, which isn't resized before HashDestroy, so they stay valid.
    HashTable* table = HashCreate(11, TileRefHash, TileRefDiffers);
    auto start = Clock::now();
    for (TileRef& ref : refs) HashInsert(&ref, table);
    double insertSeconds = Seconds(start);

    // The probes are shuffled copies, so a hit has to be found by content, and the lookups don't
    // follow the order of insertion.
    std::vector<TileRef> probes(refs);
    std::shuffle(probes.begin(), probes.end(), random);
    start = Clock::now();
    std::size_t found = 0;
    for (const TileRef& probe : probes) found += HashLookup(&probe, table) != nullptr;
    double hitSeconds = Seconds(start);
    // Fresh 64-bit values practically can't match one of the 2 million stored ones, so these
    // lookups measure misses. Drawing them happens outside the timed part.
    for (TileRef& probe : probes) probe.crc = random();
    start = Clock::now();
    std::size_t missed = 0;
    for (const TileRef& probe : probes) missed += HashLookup(&probe, table) == nullptr;
    double missSeconds = Seconds(start);
    // Read before the table is destroyed, for the printed row.
    std::int32_t chains = table->bucketCount;
    HashDestroy(table);

    // A 2-million-record CRC list, loaded from the page cache (best of three).
    auto path = std::filesystem::temp_directory_path() /
                ("mosaico-bench-" + std::to_string(random()) + ".crc");
    {
        // The enclosing block closes the stream, so the whole list has been flushed before the
        // first load.
        std::ofstream out(path, std::ios::binary);
        for (const TileRef& ref : refs) {
            CrcRecord r = EncodeCrcRecord(ref);
            out.write(reinterpret_cast<const char*>(r.data()), r.size());
        }
    }
    double loadSeconds = 1e9;
    std::size_t heapPerEntry = 0;
    std::int64_t loaded = 0;
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<TileIndex> index;
        LoadObserver quiet;
        // Returns free heap memory to the system, so that each round starts from a similar state.
        malloc_trim(0);
        std::size_t before = HeapInUse();
        start = Clock::now();
        LoadTileIndex(path, index, quiet);
        loadSeconds = std::min(loadSeconds, Seconds(start));
        // Taken while `index` is still alive, since it is freed at the end of the round. The
        // division drops the fraction: 97,000,000 bytes give 48. The last round's value is the one
        // printed.
        heapPerEntry = (HeapInUse() - before) / kEntries;
        loaded = index->table().entryCount;
    }
    std::filesystem::remove(path);

    std::printf("| Measure | Result |\n|---|---|\n");
    std::printf("| CRC-64 on 1 KiB tiles, `Crc64` (%s) | %.0f MB/s |\n",
                Crc64UsesClmul() ? "carry-less folding" : "slicing-by-16", fast);
    std::printf("| CRC-64 on 1 KiB tiles, `Crc64Sliced` (slicing-by-16) | %.0f MB/s |\n", sliced);
    std::printf("| CRC-64 on 1 KiB tiles, `Crc64Bytewise` (byte at a time) | %.0f MB/s |\n",
                bytewise);
    std::printf("| Speed-up of `Crc64` over byte at a time | %.1f× |\n", fast / bytewise);
    std::printf("| Speed-up of slicing-by-16 over byte at a time | %.1f× |\n", sliced / bytewise);
    std::printf(
        "| `HashInsert`, 2 million entries into a table created with 11 | %.1f million/s |\n",
        kEntries / insertSeconds / 1e6);
    std::printf("| `HashLookup` at 2 million entries (%d chains), hits | %.1f million/s |\n",
                chains, kEntries / hitSeconds / 1e6);
    std::printf("| `HashLookup` at 2 million entries, misses | %.1f million/s |\n",
                kEntries / missSeconds / 1e6);
    std::printf("| `LoadTileIndex`, 2-million-record CRC list (36 MB, page cache) | %.0f ms |\n",
                loadSeconds * 1e3);
    std::printf("| Heap per `TileIndex` entry, malloc overhead included | %zu bytes |\n",
                heapPerEntry);
    // A write to a volatile must really happen, so the values behind it have to be computed.
    // `found` needs no such help because the check below uses it.
    Keep = sink + missed;
    // The figures count only if each inserted fingerprint was found and the load gave all records;
    // otherwise the table is still printed but the exit status is 1.
    if (found != static_cast<std::size_t>(kEntries) || loaded != kEntries) {
        std::fprintf(stderr, "bench_tiles: %zu of %d lookups found, %lld records loaded\n", found,
                     kEntries, static_cast<long long>(loaded));
        return 1;
    }
    return 0;
}
