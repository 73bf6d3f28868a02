// The tile fetcher: library calls counted through the interface, headers of both kinds,
// pieces read once per job within a byte budget, and archives that changed since the CRC
// list was built.
#include "packing/tile_fetcher.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mosaico
