// HPI benchmark: write size and speed per method and zlib level against zlib -9, and read
// speed of zlib and LZ77 archives against libdeflate inflating the same chunks. Prints
// markdown tables.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <libdeflate.h>
#include <random>
#include <string>
#include <vector>

#include "hpi/codec.hpp"
#include "hpi/reader.hpp"
#include "hpi/writer.hpp"
#ifdef MOSAICO_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

using namespace mosaico::hpi;
using Bytes = std::vector<std::uint8_t>;

// Measures an archive writer and reader on generated maps and then on the files of archives named
// on the command line. Each input is packed with every listed method and level, and two of the
// resulting archives are kept for the reading half, so writing has to run first. The same input
// cut into bare chunks goes through the compression libraries directly, which gives reference
// speeds with no archive around the data. Timings come from one helper that repeats a job and
// keeps the fastest run, so the jobs must be repeatable.
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A map file shaped like the game's: header, tile numbers, height cells, then terrain tiles
// (smooth shading with noise, in a band of the palette; a share of them repeated, as maps
// reuse tiles) and a minimap.
Bytes MakeMap(std::mt19937& random, int tilesAcross, int tileCount) {
    const int cells = tilesAcross * 2;
    // The header starts as 64 zero bytes. Offsets are patched in below as each part is appended,
    // because map.size() at that moment is where the next part begins.
    Bytes map(64);
    PutU32(map, 0, 0x2000);
    PutU32(map, 4, static_cast<std::uint32_t>(cells));
    PutU32(map, 8, static_cast<std::uint32_t>(cells));
    PutU32(map, 12, 64);
    for (int i = 0; i < tilesAcross * tilesAcross; ++i) {
        // The first tileCount cells count upwards so that each tile is used, and the rest pick at
        // random. With 64 across and 1800 tiles, cells 0 to 1799 are in order and the other 2296
        // are random. This needs at least tileCount cells.
        auto tile = static_cast<std::uint16_t>(i < tileCount ? i : random() % tileCount);
        // Low byte first: tile 1800, 0x0708, is stored as 08 07.
        map.push_back(static_cast<std::uint8_t>(tile));
        map.push_back(static_cast<std::uint8_t>(tile >> 8));
    }
    PutU32(map, 16, static_cast<std::uint32_t>(map.size()));
    for (int i = 0; i < cells * cells; ++i) {
        map.push_back(static_cast<std::uint8_t>(40 + (i % cells) / 8 + random() % 3));
        map.push_back(0xFF);
        map.push_back(0xFF);
        map.push_back(0);
    }
    PutU32(map, 20, static_cast<std::uint32_t>(map.size()));
    PutU32(map, 24, static_cast<std::uint32_t>(tileCount));
    std::vector<Bytes> distinct;
    for (int t = 0; t < tileCount; ++t) {
        Bytes tile(1024);
        // About one tile in four copies an earlier one. The first is always new, as there is
        // nothing to copy yet, and copies are not added to `distinct` again.
        if (!distinct.empty() && random() % 4 == 0) {
            tile = distinct[random() % distinct.size()];
        } else {
            int base = 64 + static_cast<int>(random() % 96);
            int dx = static_cast<int>(random() % 5) - 2, dy = static_cast<int>(random() % 5) - 2;
            for (int y = 0; y < 32; ++y) {
                for (int x = 0; x < 32; ++x) {
                    // Stays within a byte: the base is 64 to 159, the slope adds -15 to 15 and the
                    // noise 0 to 3, so v runs from 49 to 177.
                    int v = base + (x * dx + y * dy) / 8 + static_cast<int>(random() % 4);
                    tile[static_cast<std::size_t>(y * 32 + x)] = static_cast<std::uint8_t>(v);
                }
            }
            distinct.push_back(tile);
        }
        map.insert(map.end(), tile.begin(), tile.end());
    }
    PutU32(map, 40, static_cast<std::uint32_t>(map.size()));
    Bytes minimap(8 + 252 * 252);
    PutU32(minimap, 0, 252);
    PutU32(minimap, 4, 252);
    for (std::size_t i = 8; i < minimap.size(); ++i) {
        // Brightness rises by one every four rows, with noise of 0 to 2 on top, so the values stay
        // between 64 and 129.
        minimap[i] = static_cast<std::uint8_t>(64 + (i / 252) / 4 + random() % 3);
    }
    map.insert(map.end(), minimap.begin(), minimap.end());
    return map;
}

std::vector<PackSource> MakeCorpus() {
    // A fixed seed, used with plain remainders and no library distributions, gives the same corpus
    // on each run, so results can be compared between runs.
    std::mt19937 random(2026);
    std::vector<PackSource> sources;
    for (int m = 0; m < 12; ++m) {
        std::string name = "maps\\Map" + std::to_string(m);
        // Maps grow with m, from 64 tiles across with 1800 tiles to 152 across with 3450. The
        // content goes into `bytes`, which TotalSize and Chunks dereference without a check.
        sources.push_back({name + ".tnt", {}, MakeMap(random, 64 + 8 * m, 1800 + 150 * m)});
        std::string ota = "[GlobalHeader]\n{\n\tmissionname=" + name + ";\n\tplanet=Green;\n";
        for (int i = 0; i < 60; ++i) ota += "\tschema" + std::to_string(i) + "=Comm;\n";
        ota += "}\n";
        sources.push_back({name + ".ota", {}, Bytes(ota.begin(), ota.end())});
    }
    return sources;
}

// The fastest run is the one least disturbed by other load on the machine. The job runs `repeats`
// times, so it must reset whatever it accumulates.
double Seconds(const std::function<void()>& job, int repeats = 3) {
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        auto start = std::chrono::steady_clock::now();
        job();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

std::uint64_t TotalSize(const std::vector<PackSource>& sources) {
    std::uint64_t total = 0;
    for (const auto& s : sources) total += s.bytes->size();
    return total;
}

// Every zlib chunk of the files of `sources`, as the writer cuts them.
std::vector<std::pair<const std::uint8_t*, std::size_t>> Chunks(
    const std::vector<PackSource>& sources) {
    std::vector<std::pair<const std::uint8_t*, std::size_t>> chunks;
    for (const auto& s : sources) {
        // A file's last chunk may be short: with 64 KiB chunks, 150000 bytes give 65536, 65536 and
        // 18928. An empty file gives none. The pairs point into the sources' own bytes, so
        // `sources` must outlive them unchanged.
        for (std::size_t at = 0; at < s.bytes->size(); at += kChunkSize) {
            chunks.emplace_back(s.bytes->data() + at, std::min(kChunkSize, s.bytes->size() - at));
        }
    }
    return chunks;
}

// Megabytes are decimal here: 50000000 bytes in 0.25 seconds are 200 MB/s.
double MBps(std::uint64_t bytes, double seconds) {
    return static_cast<double>(bytes) / 1e6 / seconds;
}

// Opens the archive anew on each call, so parsing its directory is part of the measured time and
// no earlier run's Archive object is reused. The contents are dropped after decoding.
void ReadAll(const Bytes& archiveBytes, unsigned threads) {
    Archive archive = Archive::FromBytes(archiveBytes);
    archive.setDecodeThreads(threads);
    for (std::size_t i = 0; i < archive.entries().size(); ++i) {
        if (!archive.entries()[i].folder) (void)archive.readWhole(i);
    }
}

}  // namespace

// Prints one full report for an input. The total is a divisor in the size columns, so the sources
// must hold some content; main skips the call when its list is empty.
void Measure(const std::vector<PackSource>& sources, const std::string& description) {
    const std::uint64_t total = TotalSize(sources);
    const auto chunks = Chunks(sources);
    std::printf(
        "### %s\n\n%zu files, %.1f MB, %zu chunks of 64 KiB. Times are the best of three (five\n"
        "for reading), on one thread unless said.\n\n",
        description.c_str(), sources.size(), static_cast<double>(total) / 1e6, chunks.size());

    std::printf(
        "| Writing | Archive size | Of input | Write MB/s (1 thread) | Write MB/s (all threads) "
        "|\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    struct Config {
        std::string label;
        Method method;
        int level;
    };
    std::vector<Config> configs = {{"stored (0)", Method::Stored, 0},
                                   {"LZ77 (1)", Method::Lz77, 0}};
    // The list must contain kDefaultZlibLevel. That pass is the one that fills zlibArchive, and
    // without it the reading half would be given an empty archive.
    for (int level : {1, 3, 6, 9, 10, 11, 12}) {
        configs.push_back({"zlib (2), libdeflate level " + std::to_string(level) +
                               (level == kDefaultZlibLevel ? " **(chosen)**" : ""),
                           Method::Zlib, level});
    }
    Bytes zlibArchive, lz77Archive;
    for (const auto& config : configs) {
        WriteOptions options;
        options.method = config.method;
        options.zlibLevel = config.level;
        options.threads = 1;
        Bytes archive;
        // Both timings overwrite `archive`, so the size printed and the copy kept below come from
        // the last run with threads set to 0.
        double one = Seconds([&] { archive = WriteArchiveToMemory(sources, options); });
        options.threads = 0;
        double all = Seconds([&] { archive = WriteArchiveToMemory(sources, options); });
        std::printf("| %s | %zu | %.1f%% | %.1f | %.1f |\n", config.label.c_str(), archive.size(),
                    100.0 * static_cast<double>(archive.size()) / static_cast<double>(total),
                    MBps(total, one), MBps(total, all));
        if (config.method == Method::Zlib && config.level == kDefaultZlibLevel)
            zlibArchive = archive;
        if (config.method == Method::Lz77) lz77Archive = archive;
    }
#ifdef MOSAICO_HAVE_ZLIB
    {
        std::uint64_t compressed = 0;
        // One buffer per chunk, kept across the repeats. From the second run on, resize asks for
        // the same size again and allocates nothing, so the best time is free of that cost.
        std::vector<Bytes> outs(chunks.size());
        double took = Seconds([&] {
            // Reset in each run; otherwise the three repeats would add up to three times the size.
            compressed = 0;
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                // compress2 takes the buffer's capacity in `size` and leaves the compressed length
                // there, so the bound is computed afresh for each chunk.
                uLongf size = compressBound(static_cast<uLong>(chunks[i].second));
                outs[i].resize(size);
                compress2(outs[i].data(), &size, chunks[i].first,
                          static_cast<uLong>(chunks[i].second), 9);
                compressed += size + 19 + 4;  // with chunk header and table entry, as in an archive
            }
        });
        std::printf(
            "| reference: zlib's compress2 level 9 on the same chunks (data, chunk headers and "
            "tables) "
            "| %llu | %.1f%% | %.1f | |\n",
            static_cast<unsigned long long>(compressed),
            100.0 * static_cast<double>(compressed) / static_cast<double>(total),
            MBps(total, took));
    }
#endif

    // Reading: our reader over whole archives in memory against libdeflate inflating the
    // same zlib chunks with no archive around them.
    std::vector<Bytes> zlibChunks;
    // Compressed before any timer starts, at the level of the kept zlib archive, so the references
    // below time inflation alone on comparable data.
    for (const auto& chunk : chunks) {
        Bytes out;
        ZlibCompress(chunk.first, chunk.second, kDefaultZlibLevel, out);
        zlibChunks.push_back(std::move(out));
    }
    std::printf(
        "\n| Reading | MB/s of content (1 thread) | MB/s (up to 8 threads) |\n|---|---:|---:|\n");
    // Each figure is the best of five runs. The calls do not depend on each other, which matters
    // because C++ does not fix the order in which arguments are evaluated.
    std::printf("| our reader, zlib archive (level %d) | %.0f | %.0f |\n", kDefaultZlibLevel,
                MBps(total, Seconds([&] { ReadAll(zlibArchive, 1); }, 5)),
                MBps(total, Seconds([&] { ReadAll(zlibArchive, 0); }, 5)));
    std::printf("| our reader, LZ77 archive | %.0f | %.0f |\n",
                MBps(total, Seconds([&] { ReadAll(lz77Archive, 1); }, 5)),
                MBps(total, Seconds([&] { ReadAll(lz77Archive, 0); }, 5)));
    {
        // One decompressor serves all chunks and runs, so its allocation stays outside the timing.
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        Bytes out(kChunkSize);
        double took = Seconds(
            [&] {
                for (std::size_t i = 0; i < chunks.size(); ++i) {
                    // With nullptr for the actual size, libdeflate expects the output to fill the
                    // given length exactly, so the original chunk size is passed and not the
                    // buffer's.
                    libdeflate_zlib_decompress(d, zlibChunks[i].data(), zlibChunks[i].size(),
                                               out.data(), chunks[i].second, nullptr);
                }
            },
            5);
        libdeflate_free_decompressor(d);
        std::printf("| reference: libdeflate_zlib_decompress on the same zlib chunks | %.0f | |\n",
                    MBps(total, took));
    }
#ifdef MOSAICO_HAVE_ZLIB
    {
        Bytes out(kChunkSize);
        double took = Seconds(
            [&] {
                for (std::size_t i = 0; i < chunks.size(); ++i) {
                    // uncompress reads `size` as capacity and overwrites it with the length
                    // produced. Without the reset, a short chunk of 18928 bytes would leave too
                    // little room for a full one after it.
                    uLongf size = static_cast<uLongf>(out.size());
                    uncompress(out.data(), &size, zlibChunks[i].data(),
                               static_cast<uLong>(zlibChunks[i].size()));
                }
            },
            5);
        std::printf("| reference: zlib's uncompress on the same zlib chunks | %.0f | |\n",
                    MBps(total, took));
    }
#endif
    std::printf("\n");
}

// The synthetic corpus is measured on every run; archives given as arguments are pooled into one
// second input with its own report.
int main(int argc, char** argv) {
    Measure(MakeCorpus(),
            "Synthetic maps: terrain tiles (a quarter repeated), height cells, minimaps, mission "
            "texts");
    // Archives named on the command line: their files as a second input.
    std::vector<PackSource> real;
    std::string names;
    for (int i = 1; i < argc; ++i) {
        // The try sits inside the loop so that an archive that cannot be read is reported on
        // stderr and the next one still gets its turn.
        try {
            Archive archive = Archive::Open(argv[i]);
            for (std::size_t e = 0; e < archive.entries().size(); ++e) {
                // Folder entries carry no content to measure. Files are read into memory here, so
                // opening and decoding these archives stays out of the timings.
                if (!archive.entries()[e].folder) {
                    real.push_back({archive.entries()[e].name, {}, archive.read(e)});
                }
            }
            names +=
                (names.empty() ? "" : ", ") + std::filesystem::path(argv[i]).filename().string();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
    }
    // Skipped when no arguments were given or none of them yielded a file.
    if (!real.empty()) Measure(real, "The files of " + names + " (real files of the game's era)");
    return 0;
}
