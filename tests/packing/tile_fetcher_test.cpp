// The tile fetcher: library calls counted through the interface, headers of both kinds,
// and archives that changed since the CRC list was built.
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
    }

    std::int32_t Read(const std::string& path, std::int32_t tile, std::int32_t file,
                      std::uint16_t archive) {
        out.assign(1024, 0xEE);
        return ReadArchiveTile(path, tile, file, out.data(), archive, cache, counting);
    }

    // Both or neither of archive and file are held, and the library agrees.
    void ExpectInvariants() {
        if (cache.openArchiveIndex == -1) {
            EXPECT_EQ(fake.openArchives(), 0);
            EXPECT_EQ(fake.openContents(), 0);
        } else {
            EXPECT_EQ(fake.openArchives(), 1);
            EXPECT_EQ(fake.openContents(), 1);
            EXPECT_NE(cache.entryData, nullptr);
        }
    }

    test::TempDir dir;
    test::FakeArchiveLibrary fake;
    test::CountingArchiveLibrary counting{fake};
    TileFetchCache cache;
    std::string a, b;
    std::vector<Bytes> t = test::Tiles(1, 6);
    Bytes out;
};

TEST_F(TileFetcherTest, FetchesReuseTheOpenFileAndArchive) {
    ASSERT_EQ(Read(a, 2, 1, 0), 1);
    EXPECT_EQ(out, t[2]);  // a map's tiles through bytes 20 to 23
    EXPECT_EQ(counting.log, (std::vector<std::string>{"HPIOpen " + a, "HPIGetFiles 1",
                                                      "HPIOpenFile maps\\one.TNT"}));
    counting.reset();
    ASSERT_EQ(Read(a, 0, 1, 0), 1);
    EXPECT_EQ(out, t[0]);
    EXPECT_EQ(counting.calls.total(), 0);  // same file: only a copy

    counting.reset();
    ASSERT_EQ(Read(a, 1, 2, 0), 1);
    EXPECT_EQ(out, t[4]);  // a section's tiles through bytes 12 to 15
    EXPECT_EQ(counting.log,
              (std::vector<std::string>{"HPICloseFile", "HPIGetFiles 2", "HPIOpenFile sec.Sct"}));

    counting.reset();
    ASSERT_EQ(Read(b, 0, 0, 1), 1);
    EXPECT_EQ(out, t[5]);
    EXPECT_EQ(counting.log, (std::vector<std::string>{"HPIClose", "HPIOpen " + b, "HPICloseFile",
                                                      "HPIGetFiles 0", "HPIOpenFile two.tnt"}));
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
    EXPECT_EQ(counting.calls.openFile, 1);
    ResetTileFetchCache(cache, counting);
    ResetTileFetchCache(cache, counting);  // an empty cache is left alone
    ExpectInvariants();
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
