// The tile fetcher: library calls counted through the interface, headers of both kinds,
// pieces read once per job within a byte budget, and archives that changed since the CRC
// list was built.
#include "packing/tile_fetcher.hpp"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "tests/support/fake_archive_library.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tiles/crc64.hpp"

namespace mosaico {
namespace {

using test::Bytes;
using test::MakeTile;

class TileFetcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        a = (dir / "a.hpi").string();
        b = (dir / "b.hpi").string();
        test::WriteFakeArchive(a, {{"maps", true, {}},
                                   {"maps\\one.TNT", false, test::MakeTnt({t[0], t[1], t[2]}, 40)},
                                   {"sec.Sct", false, test::MakeSct({t[3], t[4]}, 300)},
                                   {"notes.txt", false, Bytes(3000, 1)}});
        test::WriteFakeArchive(b, {{"two.tnt", false, test::MakeTnt({t[5]}, 0)}});
        oneSize = test::MakeTnt({t[0], t[1], t[2]}, 40).size();
        secSize = test::MakeSct({t[3], t[4]}, 300).size();
        twoSize = test::MakeTnt({t[5]}, 0).size();
    }

    std::string RangeLog(const std::string& name, std::uint64_t offset, std::uint64_t length) {
        return "HPIReadFileRange " + name + " " + std::to_string(offset) + " " +
               std::to_string(length);
    }

    std::int32_t Read(const std::string& path, std::int32_t tile, std::int32_t file,
                      std::uint16_t archive) {
        out.assign(1024, 0xEE);
        return ReadArchiveTile(path, tile, file, out.data(), archive, cache, counting);
    }

    // Both or neither of archive and file are held, and the library agrees; no whole file
    // content is ever held.
    void ExpectInvariants() {
        EXPECT_EQ(fake.openContents(), 0);
        if (cache.openArchiveIndex == -1) {
            EXPECT_EQ(fake.openArchives(), 0);
        } else {
            EXPECT_EQ(fake.openArchives(), 1);
            EXPECT_FALSE(cache.openFileName.empty());
        }
        EXPECT_LE(cache.decodedBytes, std::max<std::size_t>(cache.decodedBudget, 65536));
    }

    test::TempDir dir;
    test::FakeArchiveLibrary fake;
    test::CountingArchiveLibrary counting{fake};
    TileFetchCache cache;
    std::string a, b;
    std::size_t oneSize = 0, secSize = 0, twoSize = 0;
    std::vector<Bytes> t = test::Tiles(1, 6);
    Bytes out;
};

TEST_F(TileFetcherTest, FetchesReuseTheOpenFileAndArchive) {
    ASSERT_EQ(Read(a, 2, 1, 0), 1);
    EXPECT_EQ(out, t[2]);  // a map's tiles through bytes 20 to 23
    EXPECT_EQ(counting.log, (std::vector<std::string>{"HPIOpen " + a, "HPIGetFiles 1",
                                                      RangeLog("maps\\one.TNT", 0, oneSize)}));
    counting.reset();
    ASSERT_EQ(Read(a, 0, 1, 0), 1);
    EXPECT_EQ(out, t[0]);
    EXPECT_EQ(counting.calls.total(), 0);  // same file: only a copy

    counting.reset();
    ASSERT_EQ(Read(a, 1, 2, 0), 1);
    EXPECT_EQ(out, t[4]);  // a section's tiles through bytes 12 to 15
    EXPECT_EQ(counting.log,
              (std::vector<std::string>{"HPIGetFiles 2", RangeLog("sec.Sct", 0, secSize)}));

    counting.reset();
    ASSERT_EQ(Read(b, 0, 0, 1), 1);
    EXPECT_EQ(out, t[5]);
    EXPECT_EQ(counting.log, (std::vector<std::string>{"HPIClose", "HPIOpen " + b, "HPIGetFiles 0",
                                                      RangeLog("two.tnt", 0, twoSize)}));
    ExpectInvariants();
}

TEST_F(TileFetcherTest, ResetEmptiesTheCacheAndTheSameArchiveIsOpenedAgain) {
    ASSERT_EQ(Read(a, 0, 1, 0), 1);
    ResetTileFetchCache(cache, counting);
    EXPECT_EQ(cache.openArchiveIndex, -1);
    ExpectInvariants();
    counting.reset();
    ASSERT_EQ(Read(a, 0, 1, 0), 1);
    EXPECT_EQ(counting.calls.open, 1);
    EXPECT_EQ(counting.calls.readRange, 1);  // what the job had read went with the reset
    ResetTileFetchCache(cache, counting);
    ResetTileFetchCache(cache, counting);  // an empty cache is left alone
    ExpectInvariants();
}

TEST_F(TileFetcherTest, ReadsOnlyThePiecesThatHoldTheTiles) {
    // 200 tiles after a 64-byte header and 40 bytes of map data: tile 63 straddles the first
    // two 64 KiB pieces, tile 150 lies in the third.
    const std::vector<Bytes> many = test::Tiles(100, 200);
    const Bytes big = test::MakeTnt(many, 40);
    const std::string c = (dir / "c.hpi").string();
    test::WriteFakeArchive(c, {{"big.tnt", false, big}});
    ASSERT_EQ(Read(c, 150, 0, 2), 1);
    EXPECT_EQ(out, many[150]);
    EXPECT_EQ(counting.log, (std::vector<std::string>{"HPIOpen " + c, "HPIGetFiles 0",
                                                      RangeLog("big.tnt", 0, 65536),
                                                      RangeLog("big.tnt", 2 * 65536, 65536)}));
    counting.reset();
    ASSERT_EQ(Read(c, 63, 0, 2), 1);
    EXPECT_EQ(out, many[63]);
    EXPECT_EQ(counting.log, (std::vector<std::string>{RangeLog("big.tnt", 65536, 65536)}));
    counting.reset();
    ASSERT_EQ(Read(c, 199, 0, 2), 1);  // the last piece is shorter
    EXPECT_EQ(out, many[199]);
    EXPECT_EQ(counting.log,
              (std::vector<std::string>{RangeLog("big.tnt", 3 * 65536, big.size() - 3 * 65536)}));
    ExpectInvariants();
    ResetTileFetchCache(cache, counting);
}

TEST_F(TileFetcherTest, AJobReadsEachPieceOnceWhileItsBudgetHoldsThem) {
    // Maps that alternate between two archives, as a packed archive of many maps asks.
    for (int round = 0; round < 1000; ++round) {
        ASSERT_EQ(Read(a, round % 3, 1, 0), 1);
        ASSERT_EQ(Read(b, 0, 0, 1), 1);
    }
    EXPECT_EQ(counting.calls.open, 2);
    EXPECT_EQ(counting.calls.readRange, 2);
    ExpectInvariants();

    // A budget of one piece: pieces are read again, and no more is ever held.
    ResetTileFetchCache(cache, counting);
    counting.reset();
    cache.decodedBudget = 1;
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(Read(a, round % 3, 1, 0), 1);
        EXPECT_EQ(out, t[static_cast<std::size_t>(round % 3)]);
        ASSERT_EQ(Read(b, 0, 0, 1), 1);
        EXPECT_EQ(out, t[5]);
        EXPECT_EQ(cache.pieces.size(), 1u);
    }
    EXPECT_EQ(counting.calls.readRange, 20);
    // A job's end releases its pieces but keeps the archive and file open; the next fetch
    // reads the file again.
    ReleaseFetchedPieces(cache);
    EXPECT_EQ(cache.decodedBytes, 0u);
    EXPECT_EQ(cache.openArchiveIndex, 1);
    counting.reset();
    ASSERT_EQ(Read(b, 0, 0, 1), 1);
    EXPECT_EQ(out, t[5]);
    EXPECT_EQ(counting.log,
              (std::vector<std::string>{"HPIGetFiles 0", RangeLog("two.tnt", 0, twoSize)}));
    ResetTileFetchCache(cache, counting);
    EXPECT_EQ(cache.decodedBytes, 0u);
}

TEST_F(TileFetcherTest, ChangedArchivesGiveZeroAndKeepTheCacheSound) {
    struct Case {
        const char* what;
        std::string path;
        std::int32_t tile, file;
        std::uint16_t archive;
    };
    const std::string gone = (dir / "gone.hpi").string();
    const Case cases[] = {
        {"archive cannot be opened", gone, 0, 0, 2},
        {"no entry at that position", a, 0, 9, 0},
        {"negative position", a, 0, -1, 0},
        {"a folder at that position", a, 0, 0, 0},
        {"neither map nor section", a, 0, 3, 0},
        {"tile past the file's tiles", a, 3, 1, 0},
        {"negative tile", a, -1, 1, 0},
        {"tile past the section's end", a, 2, 2, 0},
    };
    for (bool warm : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (warm ? " (cache holding b)" : " (empty cache)"));
            ResetTileFetchCache(cache, counting);
            if (warm) {
                ASSERT_EQ(Read(b, 0, 0, 1), 1);
            }
            EXPECT_EQ(Read(c.path, c.tile, c.file, c.archive), 0);
            ExpectInvariants();
            // The cache still serves a good request afterwards.
            EXPECT_EQ(Read(a, 1, 1, 0), 1);
            EXPECT_EQ(out, t[1]);
            ExpectInvariants();
        }
    }
    ResetTileFetchCache(cache, counting);
}

TEST_F(TileFetcherTest, FetchTileLooksTheCrcUpAndChecksWhatItCopied) {
    Crc64Init();
    auto crc = [](const Bytes& tile) { return Crc64(tile.data(), tile.data() + 1024); };
    TileIndex index(11);
    index.insert({crc(t[3]), 2, 0, 0});
    index.insert({crc(t[5]), 0, 0, 5});          // no such line in the archive list
    index.insert({crc(MakeTile(77)), 1, 1, 0});  // the archive now holds another tile there
    const std::vector<std::string> archives = {a, b};
    out.assign(1024, 0);
    EXPECT_EQ(FetchTile(crc(t[3]), archives, out.data(), &index, cache, counting), 1);
    EXPECT_EQ(out, t[3]);
    EXPECT_EQ(FetchTile(crc(t[5]), archives, out.data(), &index, cache, counting), 0);
    EXPECT_EQ(FetchTile(crc(MakeTile(77)), archives, out.data(), &index, cache, counting), 0);
    EXPECT_EQ(FetchTile(12345, archives, out.data(), &index, cache, counting), 0);
    EXPECT_EQ(FetchTile(crc(t[3]), archives, out.data(), nullptr, cache, counting), 0);
    ExpectInvariants();
    ResetTileFetchCache(cache, counting);
}

// The read-ahead on the real library, which may be read from several threads.
TEST(TileReadAheadTest, HoldsEveryReadableTileForTheFetchesAndOpensTheLastFile) {
    test::TempDir dir;
    auto library = CreateHpiArchiveLibrary();
    // 200 tiles after 104 bytes: tile 0 lies in the header's piece, 63 straddles two pieces.
    const std::vector<Bytes> many = test::Tiles(100, 200);
    const std::vector<Bytes> sec = test::Tiles(400, 3);
    const std::vector<Bytes> two = test::Tiles(500, 2);
    const std::string a = (dir / "a.hpi").string();
    const std::string b = (dir / "b.hpi").string();
    // Enumerated as 0 "maps", 1 "maps\\big.tnt", 2 "notes.txt", 3 "s.sct".
    test::WriteArchive(*library, a,
                       {{"maps\\big.tnt", false, test::MakeTnt(many, 40)},
                        {"s.sct", false, test::MakeSct(sec)},
                        {"notes.txt", false, Bytes(10, 1)}});
    test::WriteArchive(*library, b, {{"two.tnt", false, test::MakeTnt(two)}});
    const std::vector<std::string> archives = {a, b};
    struct Case {
        TileWanted where;
        const Bytes* tile;  // null: cannot be read
    };
    const std::vector<Case> cases = {
        {{0, 1, 63}, &many[63]}, {{0, 1, 150}, &many[150]},
        {{1, 0, 1}, &two[1]},    {{0, 3, 2}, &sec[2]},
        {{0, 1, 0}, &many[0]},   {{0, 1, 200}, nullptr},  // past the count
        {{0, 2, 0}, nullptr},                             // neither map nor section
        {{0, 0, 0}, nullptr},                             // a folder
        {{2, 0, 0}, nullptr},                             // no such line in the archive list
    };
    std::vector<TileWanted> wanted;
    for (const Case& c : cases) wanted.push_back(c.where);

    TileFetchCache cache;
    std::mutex mutex;
    std::vector<int> done(cases.size(), 0);
    ReadAheadTiles(archives, wanted, cache, *library, [&](std::size_t i, const std::uint8_t* tile) {
        std::lock_guard lock(mutex);
        ++done[i];
        EXPECT_TRUE(cases[i].tile && std::equal(tile, tile + 1024, cases[i].tile->begin()));
    });
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(done[i], cases[i].tile ? 1 : 0) << i;
    // The fetches would end in archive 1's file 0, which is left open.
    EXPECT_EQ(cache.openArchiveIndex, 1);
    EXPECT_EQ(cache.openFileIndex, 0);
    EXPECT_EQ(cache.openFileName, "two.tnt");

    // What was read is copied without the archives.
    std::filesystem::rename(a, dir / "gone-a.hpi");
    std::filesystem::rename(b, dir / "gone-b.hpi");
    Bytes out(1024);
    for (const Case& c : cases) {
        if (c.where.archiveIndex >= archives.size()) continue;
        EXPECT_EQ(
            ReadArchiveTile(archives[c.where.archiveIndex], c.where.tileIndex, c.where.fileIndex,
                            out.data(), c.where.archiveIndex, cache, *library),
            c.tile ? 1 : 0);
        if (c.tile) {
            EXPECT_EQ(out, *c.tile);
        }
    }
    ReleaseFetchedPieces(cache);
    EXPECT_TRUE(cache.aheadTiles.empty());
    EXPECT_EQ(ReadArchiveTile(a, 63, 1, out.data(), 0, cache, *library), 0);

    // Within the budget: two tiles' worth reads the first two.
    std::filesystem::rename(dir / "gone-a.hpi", a);
    std::filesystem::rename(dir / "gone-b.hpi", b);
    ResetTileFetchCache(cache, *library);
    cache.decodedBudget = 2 * 1024;
    ReadAheadTiles(archives, wanted, cache, *library, [](std::size_t, const std::uint8_t*) {});
    EXPECT_EQ(cache.aheadTiles.size(), 2u);
    EXPECT_EQ(cache.openArchiveIndex, 0);
    ResetTileFetchCache(cache, *library);
    EXPECT_EQ(cache.openArchiveIndex, -1);
}

TEST(TileReadAheadTest, OpensABoundedNumberOfArchives) {
    test::TempDir dir;
    auto library = CreateHpiArchiveLibrary();
    std::vector<std::string> archives;
    std::vector<TileWanted> wanted;
    for (std::uint16_t a = 0; a <= kMaxReadAheadArchives; ++a) {
        archives.push_back((dir / ("a" + std::to_string(a) + ".hpi")).string());
        test::WriteArchive(*library, archives.back(),
                           {{"m.tnt", false, test::MakeTnt(test::Tiles(10u * a, 2))}});
        wanted.push_back({a, 0, 1});
    }
    TileFetchCache cache;
    std::atomic<std::size_t> done{0};  // tiles may be done on several threads at once
    // A window handles its events on its own thread while the read-ahead runs.
    const auto caller = std::this_thread::get_id();
    int meanwhile = 0;
    ReadAheadTiles(
        archives, wanted, cache, *library, [&](std::size_t, const std::uint8_t*) { ++done; },
        [&] {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            ++meanwhile;
        });
    EXPECT_EQ(done, kMaxReadAheadArchives);
    EXPECT_GE(meanwhile, 2);
    EXPECT_EQ(cache.aheadTiles.count({static_cast<std::uint16_t>(kMaxReadAheadArchives), 0, 1}),
              0u);
    // The fetch of the tile left out reads it as any fetch does.
    Bytes out(1024);
    EXPECT_EQ(ReadArchiveTile(archives.back(), 1, 0, out.data(),
                              static_cast<std::uint16_t>(kMaxReadAheadArchives), cache, *library),
              1);
    EXPECT_EQ(out, MakeTile(static_cast<std::uint32_t>(10 * kMaxReadAheadArchives + 1)));
    ResetTileFetchCache(cache, *library);
}

}  // namespace
}  // namespace mosaico
