// Times the CRC list builder, compression and extraction against plain archive work done in
// the same run, and LoadTileIndex's time and peak memory. Prints markdown table rows.
//
//   bench_packing jobs WORKDIR BIG.UFO ARCHIVE...   build, compress and extract rows
//   bench_packing load CRCLIST                     the LoadTileIndex row (run it in a fresh
//   process)
//   bench_packing build WORKDIR ARCHIVE...         one row: the build against a file-parallel
//                                                  read-and-inflate on the processors this
//                                                  process may use (run it under taskset)
//   bench_packing lists WORKDIR BIG.UFO CRCLIST FILELIST N...
//                                                  CRC lists of N records each (WORKDIR/N/),
//                                                  holding the records BIG.UFO's jobs use
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/worker_pool.hpp"
#include "crclist/builder.hpp"
#include "gamedata/archive_library.hpp"
#include "gamedata/map_headers.hpp"
#include "hpi/reader.hpp"
#include "packing/repack.hpp"
#include "tiles/crc64.hpp"
#include "tiles/crc_list.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mosaico;

// Uses the steady clock, so a change of the system time during a run can't distort the result. An
// exception from `run` passes straight through and no time is returned.
double Seconds(const std::function<void()>& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of `rounds`, reference and measured run alternating so both see the same caches.
std::pair<double, double> BestOf(int rounds, const std::function<void()>& measured,
                                 const std::function<void()>& reference) {
    // Both start far above a real run time, so the first round replaces them. The minimum is kept
    // because other work on the machine can only add time to a run.
    double best = 1e30, bestReference = 1e30;
    for (int i = 0; i < rounds; ++i) {
        bestReference = std::min(bestReference, Seconds(reference));
        best = std::min(best, Seconds(measured));
    }
    // The measured time comes first in the pair although the reference runs first in each round.
    // Callers unpack it in that order, as in `[build, read]`.
    return {best, bestReference};
}

std::string Fixed(double v, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

// Picks the unit by size: 0.0005 gives "500 µs", 0.25 gives "250.0 ms" and 2.5 gives "2.50 s".
std::string Time(double s) {
    if (s < 1e-3) return Fixed(s * 1e6, 0) + " µs";
    return s < 1 ? Fixed(s * 1000, 1) + " ms" : Fixed(s, 2) + " s";
}

std::uint64_t FileSize(const fs::path& p) {
    // The error_code overload doesn't throw, so a file that can't be measured counts as 0 bytes
    // and the sums and record counts built on it go on.
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// The least an archive scan must do: open each archive, enumerate it, inflate every map and
// section file. Returns the bytes inflated.
std::uint64_t ReadAndInflate(const std::vector<std::string>& archives, ArchiveLibrary& library) {
    std::uint64_t bytes = 0;
    std::string name;
    std::int32_t type = 0, size = 0;
    for (const auto& path : archives) {
        HpiHandle h = library.HPIOpen(path);
        // HPIGetFiles is walked as a cursor: 0 starts it, each result is passed back to get the
        // following entry, and a result of 0 ends the walk. RewriteUnchanged and SourceFiles use
        // the same pattern.
        for (std::int32_t next = library.HPIGetFiles(h, 0, name, type, size); next != 0;
             next = library.HPIGetFiles(h, next, name, type, size)) {
            if (type != kEntryFile || KindOfName(name) == GameFileKind::None) continue;
            EntryContent content = library.HPIOpenFile(h, name);
            if (content) bytes += content->size();
            library.HPICloseFile(content);
        }
        library.HPIClose(h);
    }
    return bytes;
}

// The least a rewrite of an archive must do: every entry read, staged unchanged and packed.
void RewriteUnchanged(const fs::path& input, const fs::path& output, const fs::path& stagingDir,
                      ArchiveLibrary& library) {
    HpiHandle in = library.HPIOpen(input.string());
    HpiHandle pack = library.HPICreate(output.string());
    std::string name;
    std::int32_t type = 0, size = 0;
    for (std::int32_t next = library.HPIGetFiles(in, 0, name, type, size); next != 0;
         next = library.HPIGetFiles(in, next, name, type, size)) {
        if (type != kEntryFile) continue;
        EntryContent content = library.HPIOpenFile(in, name);
        // The cursor value goes into the name so that each entry gets a staging file of its own.
        // The library is given paths here, so the files have to stay on disk until HPIPackArchive
        // has returned.
        const fs::path staging = stagingDir / ("copy" + std::to_string(next) + ".bin");
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before its path is handed to HPIAddFile.
        std::ofstream(staging, std::ios::binary)
            .write(reinterpret_cast<const char*>(content->data()),
                   static_cast<std::streamsize>(content->size()));
        library.HPIAddFile(pack, name, staging.string());
        library.HPICloseFile(content);
    }
    // A failed pack becomes an exception, which main reports with exit status 1, so a rewrite cut
    // short doesn't count as a fast reference.
    if (!library.HPIPackArchive(pack, Method::Zlib)) throw std::runtime_error(library.lastError());
    library.HPIClose(in);
    // Jobs passes its work directory as the staging directory, and that also holds the CRC list
    // and the packed archives. Hence the filter on ".bin" instead of emptying the directory. This
    // cleanup is part of the timed reference.
    for (const auto& e : fs::directory_iterator(stagingDir))
        if (e.path().extension() == ".bin") fs::remove(e.path());
}

// The map and section files an extraction of `ufo`'s maps must inflate: those that hold
// the first occurrence of a tile of them, as the index says.
std::vector<std::pair<int, int>> SourceFiles(const fs::path& ufo, const TileIndex& index,
                                             ArchiveLibrary& library) {
    std::vector<std::pair<int, int>> files;
    HpiHandle h = library.HPIOpen(ufo.string());
    std::string name;
    std::int32_t type = 0, size = 0;
    for (std::int32_t next = library.HPIGetFiles(h, 0, name, type, size); next != 0;
         next = library.HPIGetFiles(h, next, name, type, size)) {
        if (type != kEntryFile || !IsMapName(name)) continue;
        EntryContent content = library.HPIOpenFile(h, name);
        auto span = LocateTiles(GameFileKind::Map, content->data(), content->size());
        // Starts at 1, so tile 0 of a map is left out. The span is tested before it is used, and a
        // map whose tiles can't be located inside its data adds no files.
        for (std::int64_t i = 1; span && span->inside && i < span->count; ++i) {
            const std::uint8_t* tile = content->data() + span->tileAt(i);
            // Hashes the 1024 bytes of one tile, with the end pointer one past the last. A tile
            // the index doesn't know gives null and adds no source file.
            if (const TileRef* ref = index.lookup(Crc64(tile, tile + 1024)))
                files.emplace_back(ref->archiveIndex, ref->fileIndex);
        }
        library.HPICloseFile(content);
    }
    library.HPIClose(h);
    // Sorting puts equal pairs side by side, which std::unique needs, and groups the files of one
    // archive, which InflateFiles relies on. For example (1,4), (0,2), (1,4) becomes (0,2), (1,4).
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

// Expects `files` sorted by archive, as SourceFiles returns them. The first number of a pair is
// used as a position in `archives`, so that list must have the order in which the index numbers
// its archives.
void InflateFiles(const std::vector<std::pair<int, int>>& files,
                  const std::vector<std::string>& archives, ArchiveLibrary& library) {
    std::string name;
    std::int32_t type = 0, size = 0;
    // There is no increment here because the inner loop moves `i` past all files of one archive.
    // Its condition holds on entry, so each pass advances by at least one file, and a sorted list
    // opens each archive once.
    for (std::size_t i = 0; i < files.size();) {
        HpiHandle h = library.HPIOpen(archives[static_cast<std::size_t>(files[i].first)]);
        for (int archive = files[i].first; i < files.size() && files[i].first == archive; ++i) {
            // The file number serves as the cursor, and the call is made for the name it fills in,
            // which HPIOpenFile needs. The returned next position is of no use here.
            library.HPIGetFiles(h, files[i].second, name, type, size);
            EntryContent content = library.HPIOpenFile(h, name);
            library.HPICloseFile(content);
        }
        library.HPIClose(h);
    }
}

// The steps depend on each other: the build writes the CRC list into `work`, compression turns
// `big` into big.msq, and extraction reads that file back into big-back.ufo, which is finally
// compared with `big`. Changing the order would leave a later step without its input.
int Jobs(const fs::path& work, const fs::path& big, const std::vector<std::string>& archives) {
    auto library = CreateHpiArchiveLibrary();
    fs::create_directories(work);
    std::uint64_t onDisk = 0;
    for (const auto& a : archives) onDisk += FileSize(a);

    Workspace workspace;
    workspace.programDir = work;
    BuildObserver quiet;
    std::uint64_t inflated = 0;
    // `inflated` is assigned in each round, not added to, so after five rounds it still holds the
    // bytes of a single pass.
    auto [build, read] = BestOf(
        5, [&] { BuildCrcList(archives, workspace, *library, quiet); },
        [&] { inflated = ReadAndInflate(archives, *library); });
    // The list is looked for in `work` because that was set as the workspace's program directory.
    // Its records have a fixed size, so the file size gives their number.
    const std::uint64_t records = FileSize(work / kDefaultCrcList) / kCrcRecordSize;
    // The last column is measured time over reference time, so 1.50× means the build took half as
    // long again as the plain work.
    std::cout << "| CRC list build: " << archives.size() << " archives, "
              << Fixed(static_cast<double>(onDisk) / 1e6, 0) << " MB on disk, "
              << Fixed(static_cast<double>(inflated) / 1e6, 0) << " MB of maps and sections, "
              << records << " distinct tiles | " << Time(build)
              << " | read and inflate the same files, one after another: " << Time(read) << " | "
              << Fixed(build / read, 2) << "× |\n";

    // One cache is shared by all compress and extract rounds, so whatever a round leaves in it is
    // there for the next. It is reset with the library after the last extraction.
    TileFetchCache cache;
    RepackObserver observer;
    const fs::path msq = work / "big.msq", ufo = work / "big-back.ufo",
                   copy = work / "big-copy.ufo";
    auto [compress, rewrite] = BestOf(
        3,
        [&] { RepackArchive(big, msq, JobKind::Compress, workspace, cache, *library, observer); },
        [&] { RewriteUnchanged(big, copy, work, *library); });
    // Worked out before the timing starts, so that hashing the tiles and looking them up isn't
    // charged to the reference below.
    const auto sources = SourceFiles(big, *workspace.tileIndex, *library);
    auto [extract, rewriteMsq] = BestOf(
        3,
        [&] {
            auto outcome =
                RepackArchive(msq, ufo, JobKind::Extract, workspace, cache, *library, observer);
            // An extraction that leaves tiles out would have less to do, so it aborts the
            // benchmark instead of yielding a time.
            if (outcome.missingCount != 0)
                throw std::runtime_error("tiles missing in the benchmark");
        },
        [&] {
            // The reference rewrites `big` and not the .msq, because the extraction has to produce
            // the full-size archive again. Inflating the source files stands for fetching its
            // tiles.
            RewriteUnchanged(big, copy, work, *library);
            InflateFiles(sources, archives, *library);
        });
    ResetTileFetchCache(cache, *library);
    std::ifstream a(big, std::ios::binary), b(ufo, std::ios::binary);
    // Both ranges have an end, given by the default-constructed iterators, so a file that is
    // merely a prefix of the other counts as different.
    const bool same =
        std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {});
    std::cout << "| Compress " << big.filename().string() << " ("
              << Fixed(static_cast<double>(FileSize(big)) / 1e6, 1) << " MB) | " << Time(compress)
              << " | rewrite it unchanged: " << Time(rewrite) << " | "
              << Fixed(compress / rewrite, 2) << "× |\n";
    std::cout << "| Extract it again" << (same ? " (equal to the byte)" : " (DIFFERS)") << " | "
              << Time(extract) << " | write the same .ufo from its files and inflate the "
              << sources.size() << " game files its tiles come from: " << Time(rewriteMsq) << " | "
              << Fixed(extract / rewriteMsq, 2) << "× |\n";
    fs::remove(copy);
    // This becomes the exit status of the process, so a script can notice a round trip that didn't
    // restore the archive.
    return same ? 0 : 1;
}

// Median of `pairs` alternating runs of each.
std::pair<double, double> MedianOf(int pairs, const std::function<void()>& measured,
                                   const std::function<void()>& reference) {
    std::vector<double> a, b;
    for (int i = 0; i < pairs; ++i) {
        b.push_back(Seconds(reference));
        a.push_back(Seconds(measured));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // With five pairs this takes index 2 of the sorted times; with an even number it takes the
    // upper of the two middle ones. `pairs` must be at least 1, or there is no element to read.
    return {a[a.size() / 2], b[b.size() / 2]};
}

// The plain file-parallel work a build must at least do: open every archive, then inflate
// each map and section file, one file per thread at a time on `threads` threads.
std::uint64_t ParallelReadAndInflate(const std::vector<std::string>& paths, unsigned threads) {
    std::vector<hpi::Archive> archives;
    std::vector<std::pair<std::size_t, std::size_t>> files;
    for (const auto& path : paths) {
        // An archive that can't be opened is skipped. It isn't added to `archives` either, so the
        // positions stored in `files` still match.
        try {
            archives.push_back(hpi::Archive::Open(path));
        } catch (const std::exception&) {
            continue;
        }
        // Set to one decode thread so that the parallelism comes from the worker threads below,
        // whose number the caller chose.
        archives.back().setDecodeThreads(1);
        const auto& entries = archives.back().entries();
        for (std::size_t e = 0; e < entries.size(); ++e) {
            // Stores positions, not pointers, because `archives` may move its elements when it
            // grows. The `entries` reference is used just within this pass, before the next
            // archive is added.
            if (!entries[e].folder && KindOfName(entries[e].name) != GameFileKind::None)
                files.emplace_back(archives.size() - 1, e);
        }
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bytes{0};
    auto work = [&] {
        // The atomic increment hands each index to one thread, so no file is inflated twice and a
        // thread that finishes early takes the next file. Several threads may read the same
        // Archive at once, which readWhole has to allow.
        for (std::size_t i = next++; i < files.size(); i = next++) {
            bytes += archives[files[i].first].readWhole(files[i].second).size();
        }
    };
    std::vector<std::thread> helpers;
    // Counts from 1 because the calling thread works too: with `threads` at 4, three helpers
    // start. With 0 or 1 the caller does everything.
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    // The helpers use this function's locals by reference, and the byte total is complete only
    // after they have finished, so all are joined before returning.
    for (auto& helper : helpers) helper.join();
    return bytes;
}

int Build(const fs::path& work, const std::vector<std::string>& archives) {
    auto library = CreateHpiArchiveLibrary();
    fs::create_directories(work);
    Workspace workspace;
    workspace.programDir = work;
    BuildObserver quiet;
    const unsigned cores = UsableProcessorCount();
    std::uint64_t inflated = 0;
    auto [build, read] = MedianOf(
        5, [&] { BuildCrcList(archives, workspace, *library, quiet); },
        [&] { inflated = ParallelReadAndInflate(archives, cores); });
    // The last column is the reference's throughput: 500,000,000 bytes inflated in a median of 2 s
    // prints as 250 MB/s.
    std::cout << "| " << cores << " | " << Time(build) << " | " << Time(read) << " | "
              << Fixed(build / read, 2) << "× | "
              << Fixed(static_cast<double>(inflated) / 1e6 / read, 0) << " MB/s |\n";
    return 0;
}

// Writes WORKDIR/N/crclist.crc for each N: the records of `crcList` that compressing or
// extracting `big` may look up, spread evenly among records of random fingerprints, N in
// all, and the file list beside each.
int Lists(const fs::path& work, const fs::path& big, const fs::path& crcList,
          const fs::path& fileList, const std::vector<std::uint64_t>& sizes) {
    auto library = CreateHpiArchiveLibrary();
    const std::vector<std::uint64_t> needed = CrcsNeededBy(big, JobKind::Compress, *library);
    std::vector<CrcRecord> kept;
    {
        std::ifstream in(crcList, std::ios::binary);
        CrcRecord record;
        // Reads whole records; an incomplete one at the end of the file fails the read and ends
        // the loop.
        while (in.read(reinterpret_cast<char*>(record.data()), kCrcRecordSize)) {
            const TileRef ref = DecodeCrcRecord(record.data());
            // The binary search relies on CrcsNeededBy returning its fingerprints in ascending
            // order.
            if (std::binary_search(needed.begin(), needed.end(), ref.crc)) kept.push_back(record);
        }
    }
    for (std::uint64_t n : sizes) {
        const fs::path dir = work / std::to_string(n);
        fs::create_directories(dir);
        fs::copy_file(fileList, dir / kDefaultFileList, fs::copy_options::overwrite_existing);
        std::ofstream out(dir / kDefaultCrcList, std::ios::binary | std::ios::trunc);
        // Seeded with N, so the same N gives the same filler records on each run.
        std::mt19937_64 random(n);
        // The distance between two kept records. For N = 1000 and 30 kept records it is 33, which
        // puts them at 0, 33 and so on up to 957. The two maxima avoid a division by zero when
        // nothing was kept and a distance of 0 when N is smaller than the number kept.
        const std::uint64_t every =
            std::max<std::uint64_t>(1, n / std::max<std::size_t>(kept.size(), 1));
        std::size_t k = 0;
        std::vector<char> buffer;
        buffer.reserve(1 << 20);
        for (std::uint64_t i = 0; i < n; ++i) {
            CrcRecord record;
            // The second test forces a kept record once the slots left are no more than the kept
            // records left. If N is smaller than their number, the first N of them fill the list.
            if (k < kept.size() && (i % every == 0 || n - i <= kept.size() - k)) {
                record = kept[k++];
            } else {
                // Setting the lowest bit keeps a filler fingerprint from being 0.
                record = EncodeCrcRecord(TileRef{random() | 1, 0, 0, 0});
            }
            buffer.insert(buffer.end(), record.begin(), record.end());
            if (buffer.size() >= (1 << 20)) {
                out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                buffer.clear();
            }
        }
        // Writes what is left after the last full block of 1 MiB.
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    }
    std::cout << kept.size() << '\n';
    return 0;
}

// Current and peak resident set, in kB, from /proc/self/status.
std::pair<long, long> Resident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    long rss = 0, hwm = 0;
    // Finding the label at position 0 is a prefix test. Both labels are 6 characters long, and
    // stol skips the blanks after them and stops before the unit. A value that isn't found stays
    // 0.
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) hwm = std::stol(line.substr(6));
    }
    return {rss, hwm};
}

int Load(const fs::path& crcList) {
    const std::uint64_t bytes = FileSize(crcList);
    const std::uint64_t records = bytes / kCrcRecordSize;
    double read = 1e30;
    for (int i = 0; i < 3; ++i) {
        read = std::min(
            read, Seconds([&] {
                std::ifstream in(crcList, std::ios::binary);
                std::vector<char> buffer(1 << 16);
                // The last block is usually short, which makes read fail although it delivered
                // bytes; gcount keeps the loop going for it. A file of 100,000 bytes gives 65,536,
                // then 34,464, then 0, which ends the loop.
                while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
                       in.gcount() > 0) {
                }
            }));
    }
    // Peak memory of the first load, before anything else has grown the heap.
    const long before = Resident().first;
    std::unique_ptr<TileIndex> index;
    LoadObserver quiet;
    double load = Seconds([&] { LoadTileIndex(crcList, index, quiet); });
    // The kernel's high-water mark doesn't fall when memory is freed, so it is read right after
    // the first load, before the repeats can raise it.
    const long peak = Resident().second;
    for (int i = 0; i < 2; ++i) {
        // Dropping the old index outside the timed call keeps its destruction out of the load
        // time.
        index.reset();
        load = std::min(load, Seconds([&] { LoadTileIndex(crcList, index, quiet); }));
    }
    // Converts kB to units of 1024 × 1024 bytes, while file sizes are printed in units of 10^6. A
    // growth of 65,536 kB gives 64.0, and over 2,000,000 records that is 34 bytes per record.
    const double peakMb = static_cast<double>(peak - before) / 1024.0;
    std::cout << "| LoadTileIndex: " << records << " records, "
              << Fixed(static_cast<double>(bytes) / 1e6, 1) << " MB | " << Time(load)
              << " | read the file: " << Time(read) << " | " << Fixed(load / read, 1) << "× |\n";
    // The ratios multiply back to bytes first, so the two units don't mix. The maxima guard
    // against dividing by zero when the list is empty or can't be measured.
    std::cout
        << "| LoadTileIndex peak memory | " << Fixed(peakMb, 1) << " MB ("
        << Fixed(peakMb * 1024 * 1024 / static_cast<double>(std::max<std::uint64_t>(records, 1)), 0)
        << " bytes per record) | the CRC list's size: "
        << Fixed(static_cast<double>(bytes) / 1e6, 1) << " MB | "
        << Fixed(peakMb * 1024 * 1024 / static_cast<double>(std::max<std::uint64_t>(bytes, 1)), 1)
        << "× |\n";
    return 0;
}

}  // namespace

// An unknown mode or a wrong number of arguments falls through to the usage text and status 2.
// Exceptions from a mode, including one from std::stoull on a size that isn't a number, are
// printed and give status 1.
int main(int argc, char** argv) {
    try {
        std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "jobs" && argc >= 5) {
            return Jobs(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
        }
        if (mode == "load" && argc == 3) return Load(argv[2]);
        if (mode == "build" && argc >= 4)
            return Build(argv[2], std::vector<std::string>(argv + 3, argv + argc));
        if (mode == "lists" && argc >= 7) {
            std::vector<std::uint64_t> sizes;
            for (int i = 6; i < argc; ++i) sizes.push_back(std::stoull(argv[i]));
            return Lists(argv[2], argv[3], argv[4], argv[5], sizes);
        }
    } catch (const std::exception& e) {
        std::cerr << "bench_packing: " << e.what() << '\n';
        return 1;
    }
    std::cerr
        << "Usage: bench_packing jobs WORKDIR BIG.UFO ARCHIVE... | bench_packing load CRCLIST\n";
    return 2;
}
