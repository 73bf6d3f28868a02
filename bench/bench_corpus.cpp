// Writes a synthetic but plausible corpus: game archives whose maps and sections are built
// from shared tilesets, and user map archives that reuse mostly those tiles.
//
//   bench_corpus [--scale demo|small|medium|large] [--huge-map MB] OUTDIR
//
// OUTDIR/game/ receives the game archives, OUTDIR/user/ the user maps (big.ufo, the largest,
// and small.ufo). With --huge-map, OUTDIR/user/huge.ufo holds one map of about MB megabytes
// made as the others are (at most 60, the tile numbers a map holds). Everything is deterministic:
// the same scale gives the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "hpi/writer.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Scale {
    const char* name;
    int archives;
    int mapsPerArchive;
    int sectionsPerArchive;
    int tilesets;
    int tilesPerTileset;
    int minMapTiles, maxMapTiles;  // distinct tiles in one map
    int userMapTiles;
};

constexpr Scale kScales[] = {
    {"demo", 2, 2, 4, 2, 150, 200, 300, 400},
    {"small", 3, 4, 10, 4, 600, 1000, 1500, 2000},
    {"medium", 4, 10, 20, 6, 1500, 2000, 3500, 4000},
    {"large", 8, 16, 30, 10, 3000, 2500, 4500, 6000},
};

// SplitMix64: a small, good generator, so that every tile follows from its seed alone.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

std::uint64_t Seed(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    Random r{a * 0x100000001B3ULL ^ b * 0xC2B2AE3D27D4EB4FULL ^ c * 0x165667B19E3779F9ULL};
    return r.next();
}

// A terrain-like tile: smooth value noise over a 5 x 5 lattice in one family's dozen colours,
// with a little dithering, so that it compresses about as well as the game's tiles.
void MakeTile(std::uint64_t seed, int family, std::uint8_t* out) {
    Random r{seed};
    int lattice[5][5];
    for (auto& row : lattice)
        for (int& v : row) v = r.below(12);
    const int base = 16 + (family * 37) % 224;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const double fx = x / 8.0, fy = y / 8.0;
            const int ix = std::min(static_cast<int>(fx), 3),
                      iy = std::min(static_cast<int>(fy), 3);
            const double tx = fx - ix, ty = fy - iy;
            const double v =
                lattice[iy][ix] * (1 - tx) * (1 - ty) + lattice[iy][ix + 1] * tx * (1 - ty) +
                lattice[iy + 1][ix] * (1 - tx) * ty + lattice[iy + 1][ix + 1] * tx * ty;
            int value = static_cast<int>(v + 0.5);
            if ((r.next() & 3) == 0) value += (r.next() & 1) ? 1 : -1;
            out[y * 32 + x] = static_cast<std::uint8_t>(base + std::clamp(value, 0, 11));
        }
    }
}

// Where a tile comes from: a shared tileset, or a map's own graphics.
struct TileId {
    std::uint64_t seed;
    int family;
};

TileId TilesetTile(int tileset, int index) {
    return {Seed(1, static_cast<std::uint64_t>(tileset), static_cast<std::uint64_t>(index)),
            tileset};
}
TileId OwnTile(int archive, int map, int index, int family) {
    return {Seed(2, static_cast<std::uint64_t>(archive * 1000 + map),
                 static_cast<std::uint64_t>(index)),
            family};
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A map file laid out as the game's are: header, map data, attributes, tiles, features,
// minimap. `tiles` are the map's distinct tiles; the map is about twice as wide in tile slots.
Bytes MakeTnt(const std::vector<TileId>& tiles, std::uint64_t seed) {
    Random r{seed};
    const auto count = static_cast<std::uint32_t>(tiles.size());
    const std::uint32_t across =
        std::max<std::uint32_t>(2, static_cast<std::uint32_t>(std::sqrt(count * 3.0)));
    const std::uint32_t down = std::max<std::uint32_t>(2, (count * 3 + across - 1) / across);
    const std::uint32_t width = across * 2, height = down * 2;
    const std::uint32_t features = 12;
    const std::uint64_t mapData = 64;
    const std::uint64_t attributes = mapData + 2ULL * across * down;
    const std::uint64_t tileArea = attributes + 4ULL * width * height;
    const std::uint64_t featureArea = tileArea + 1024ULL * count;
    const std::uint64_t minimap = featureArea + 132ULL * features;
    Bytes out(minimap + 8 + 252 * 252, 0);
    Put32(out, 0, 0x2000);
    Put32(out, 4, width);
    Put32(out, 8, height);
    Put32(out, 12, static_cast<std::uint32_t>(mapData));
    Put32(out, 16, static_cast<std::uint32_t>(attributes));
    Put32(out, 20, static_cast<std::uint32_t>(tileArea));
    Put32(out, 24, count);
    Put32(out, 28, features);
    Put32(out, 32, static_cast<std::uint32_t>(featureArea));
    Put32(out, 36, 20);
    Put32(out, 40, static_cast<std::uint32_t>(minimap));
    Put32(out, 44, 1);
    for (std::uint32_t i = 0; i < across * down; ++i) {
        // Every tile used at least once, the rest in runs, as painted terrain is.
        std::uint32_t tile =
            i < count ? i : static_cast<std::uint32_t>(r.below(static_cast<int>(count)));
        out[mapData + 2 * i] = static_cast<std::uint8_t>(tile);
        out[mapData + 2 * i + 1] = static_cast<std::uint8_t>(tile >> 8);
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint64_t at = attributes + 4ULL * (y * width + x);
            out[at] = static_cast<std::uint8_t>(40 + 30 * std::sin(x / 17.0) * std::cos(y / 23.0));
            out[at + 1] = 0xFF;
            out[at + 2] = 0xFF;
        }
    }
    for (std::uint32_t i = 0; i < count; ++i)
        MakeTile(tiles[i].seed, tiles[i].family, out.data() + tileArea + 1024ULL * i);
    for (std::uint32_t f = 0; f < features; ++f) {
        std::uint64_t at = featureArea + 132ULL * f;
        Put32(out, at, f);
        std::snprintf(reinterpret_cast<char*>(out.data() + at + 4), 128, "Tree%02u", f);
    }
    Put32(out, minimap, 252);
    Put32(out, minimap + 4, 252);
    for (std::uint64_t i = 0; i < 252 * 252; ++i)
        out[minimap + 8 + i] =
            static_cast<std::uint8_t>(out[tileArea + (i * 97) % (1024ULL * count)]);
    return out;
}

// A section file: header, minimap, tiles, map data and heights.
Bytes MakeSct(const std::vector<TileId>& tiles) {
    const auto count = static_cast<std::uint32_t>(tiles.size());
    const std::uint32_t width = 4, height = std::max<std::uint32_t>(1, (count + 3) / 4);
    const std::uint64_t minimap = 28, tileArea = minimap + 128 * 128;
    const std::uint64_t data = tileArea + 1024ULL * count;
    Bytes out(data + 2ULL * width * height + 16ULL * width * height, 0);
    Put32(out, 0, 3);
    Put32(out, 4, static_cast<std::uint32_t>(minimap));
    Put32(out, 8, count);
    Put32(out, 12, static_cast<std::uint32_t>(tileArea));
    Put32(out, 16, width);
    Put32(out, 20, height);
    Put32(out, 24, static_cast<std::uint32_t>(data));
    for (std::uint32_t i = 0; i < count; ++i)
        MakeTile(tiles[i].seed, tiles[i].family, out.data() + tileArea + 1024ULL * i);
    for (std::uint64_t i = 0; i < 128 * 128; ++i)
        out[minimap + i] = out[tileArea + (i * 31) % (1024ULL * count)];
    return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The distinct tiles of game map m of archive a: most from two or three tilesets, the rest
// its own.
std::vector<TileId> GameMapTiles(const Scale& scale, int a, int m) {
    Random r{Seed(3, static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(m))};
    const int count = scale.minMapTiles + r.below(scale.maxMapTiles - scale.minMapTiles + 1);
    // Three different tilesets (fewer when the scale has fewer).
    const int first = r.below(scale.tilesets);
    const int sets[3] = {first, (first + 1) % scale.tilesets, (first + 2) % scale.tilesets};
    const int available = std::min(3, scale.tilesets) * scale.tilesPerTileset;
    std::vector<TileId> tiles;
    std::vector<std::uint8_t> used(static_cast<std::size_t>(scale.tilesets * scale.tilesPerTileset),
                                   0);
    const int own = std::max(count * 2 / 5, count - available);
    for (int i = 0; i < own; ++i) tiles.push_back(OwnTile(a, m, i, sets[i % 3]));
    while (static_cast<int>(tiles.size()) < count) {
        const int set = sets[r.below(3)];
        const int index = r.below(scale.tilesPerTileset);
        auto& flag = used[static_cast<std::size_t>(set * scale.tilesPerTileset + index)];
        if (flag) continue;
        flag = 1;
        tiles.push_back(TilesetTile(set, index));
    }
    // Own and shared tiles interleave in a real map's tile list.
    for (std::size_t i = tiles.size() - 1; i > 0; --i)
        std::swap(tiles[i], tiles[static_cast<std::size_t>(r.next() % (i + 1))]);
    return tiles;
}

const char* kArchiveNames[] = {"basegame.hpi",  "mapsone.ccx", "mapstwo.ccx",  "extras.ufo",
                               "community.hpi", "worlds.hpi",  "archive7.hpi", "archive8.hpi"};

void WriteGameArchive(const Scale& scale, int a, const fs::path& path) {
    std::vector<mosaico::hpi::PackSource> sources;
    for (int m = 0; m < scale.mapsPerArchive; ++m) {
        const std::string name = "Map" + std::to_string(a) + "_" + std::to_string(m);
        sources.push_back(
            {"maps\\" + name + ".tnt",
             {},
             MakeTnt(GameMapTiles(scale, a, m),
                     Seed(4, static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(m)))});
        sources.push_back({"maps\\" + name + ".ota",
                           {},
                           Text("[GlobalHeader]\r\n{\r\n\tmissionname=" + name +
                                ";\r\n\tplanet=Green;\r\n}\r\n")});
    }
    Random r{Seed(5, static_cast<std::uint64_t>(a), 0)};
    for (int s = 0; s < scale.sectionsPerArchive; ++s) {
        const int set = r.below(scale.tilesets);
        const int count = 16 + r.below(48);
        const int start = r.below(std::max(1, scale.tilesPerTileset - count));
        std::vector<TileId> tiles;
        for (int i = 0; i < count; ++i) tiles.push_back(TilesetTile(set, start + i));
        sources.push_back({"sections\\set" + std::to_string(set) + "\\sec" + std::to_string(a) +
                               "_" + std::to_string(s) + ".sct",
                           {},
                           MakeSct(tiles)});
    }
    Bytes palette(1024);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 13);
    sources.push_back({"palettes\\palette.pal", {}, palette});
    mosaico::hpi::WriteArchive(path, sources);
}

// A user map: mostly tiles the game archives hold (tileset tiles and other maps' own
// tiles), and 15% new ones.
void WriteUserMap(const Scale& scale, int tiles, std::uint64_t which, const fs::path& path) {
    Random r{Seed(6, which, 0)};
    std::vector<TileId> list;
    const int fresh = tiles * 15 / 100;
    for (int i = 0; i < fresh; ++i)
        list.push_back(OwnTile(900 + static_cast<int>(which), 0, i, r.below(scale.tilesets)));
    std::vector<TileId> pool;
    for (int a = 0; a < scale.archives; ++a)
        for (int m = 0; m < scale.mapsPerArchive; m += 3) {
            auto t = GameMapTiles(scale, a, m);
            pool.insert(pool.end(), t.begin(), t.end());
        }
    std::vector<std::uint8_t> taken(pool.size(), 0);
    while (static_cast<int>(list.size()) < tiles && list.size() < pool.size()) {
        auto i = static_cast<std::size_t>(r.next() % pool.size());
        if (taken[i]) continue;
        // A pool entry may repeat a tileset tile; keep the map's tiles distinct.
        taken[i] = 1;
        bool dup = false;
        for (std::size_t k = list.size() > 64 ? list.size() - 64 : 0; k < list.size(); ++k)
            dup |= list[k].seed == pool[i].seed;
        if (!dup) list.push_back(pool[i]);
    }
    for (std::size_t i = list.size() - 1; i > 0; --i)
        std::swap(list[i], list[static_cast<std::size_t>(r.next() % (i + 1))]);
    std::vector<mosaico::hpi::PackSource> sources;
    const std::string name = which == 0 ? "BigWorld" : which == 1 ? "SmallIsland" : "HugeWorld";
    sources.push_back({"maps\\" + name + ".tnt", {}, MakeTnt(list, Seed(7, which, 0))});
    sources.push_back({"maps\\" + name + ".ota",
                       {},
                       Text("[GlobalHeader]\r\n{\r\n\tmissionname=" + name + ";\r\n}\r\n")});
    sources.push_back({"maps\\" + name + ".pcx", {}, Bytes(4096, 0x22)});
    mosaico::hpi::WriteArchive(path, sources);
}

int Usage() {
    std::cerr << "Usage: bench_corpus [--scale demo|small|medium|large] [--huge-map MB] OUTDIR\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const Scale* scale = &kScales[3];
    fs::path out;
    int hugeMegabytes = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--scale" && i + 1 < argc) {
            std::string name = argv[++i];
            scale = nullptr;
            for (const auto& s : kScales)
                if (name == s.name) scale = &s;
            if (scale == nullptr) return Usage();
        } else if (arg == "--huge-map" && i + 1 < argc) {
            hugeMegabytes = std::atoi(argv[++i]);
            if (hugeMegabytes <= 0 || hugeMegabytes > 60) return Usage();
        } else if (!arg.empty() && arg[0] != '-' && out.empty()) {
            out = arg;
        } else {
            return Usage();
        }
    }
    if (out.empty()) return Usage();
    try {
        fs::create_directories(out / "game");
        fs::create_directories(out / "user");
        std::uintmax_t total = 0;
        for (int a = 0; a < scale->archives; ++a) {
            const fs::path path = out / "game" / kArchiveNames[a];
            WriteGameArchive(*scale, a, path);
            total += fs::file_size(path);
            std::cout << path.string() << '\n';
        }
        WriteUserMap(*scale, scale->userMapTiles, 0, out / "user" / "big.ufo");
        WriteUserMap(*scale, std::max(100, scale->userMapTiles / 8), 1, out / "user" / "small.ufo");
        // A distinct tile takes 1024 bytes and about 50 more of map data and attributes.
        if (hugeMegabytes > 0)
            WriteUserMap(*scale, hugeMegabytes * 1000000 / 1074, 2, out / "user" / "huge.ufo");
        std::cerr << "bench_corpus: " << scale->name << " corpus, " << scale->archives
                  << " game archives, " << static_cast<double>(total) / 1e6 << " MB on disk\n";
    } catch (const std::exception& e) {
        std::cerr << "bench_corpus: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
