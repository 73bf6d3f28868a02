// Reading the archives of an independent writer and a real one of the game's era.
#include "hpi/reader.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>

#include "common/platform.hpp"
#include "gamedata/map_headers.hpp"
#include "hpi/writer.hpp"
#include "tests/hpi/support.hpp"
#include "tests/support/process.hpp"
#include "tiles/crc64.hpp"

namespace mosaico::hpi {
namespace {

using test::Bytes;

// Reads fixture archives and compares them with a text manifest that lists their entries, SHA-256
// sums and tile fingerprints. ReadManifest parses that list, ExpectMatches walks an archive beside
// its lines, and Fingerprints takes tile checksums from a file read out of an archive. The
// remaining tests cover name lookup, event pumping during a threaded read, and the errors for
// folders, missing entries, devices, FIFOs and files that shrink while open. One more test reads a
// real archive from a shared folder that may be absent.
struct ManifestLine {
    std::string position, kind, size, sha256, name;
};

// Entry lines are grouped under the archive file they belong to. The two fingerprint lists stand
// apart from the groups, since the fixtures compared with them hold the same map and section.
struct Manifest {
    std::map<std::string, std::vector<ManifestLine>> archives;
    std::vector<std::string> tntFingerprints, sctFingerprints;
};

// Sorts lines by how they start: a heading names the current archive, TNT and SCT lines add
// fingerprints, and other lines are tab-separated entries of the current archive. Blank lines,
// lines starting with # and entry-like lines before the first heading are skipped. The heading
// test has to come first, as a heading starts with # too.
Manifest ReadManifest() {
    std::ifstream in(test::DataPath("MANIFEST.txt"));
    Manifest manifest;
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.starts_with("## ")) {
            // Takes the word after the marker: "## zlib.hpi more" has its next space at 11, so 8
            // characters are kept. With no further space the count becomes huge and substr stops
            // at the end of the line.
            current = line.substr(3, line.find(' ', 3) - 3);
        } else if (line.starts_with("TNT ") || line.starts_with("SCT ")) {
            std::istringstream words(line.substr(4));
            auto& list =
                line.starts_with("TNT") ? manifest.tntFingerprints : manifest.sctFingerprints;
            for (std::string word; words >> word;) list.push_back(word);
        } else if (!current.empty() && !line.empty() && line[0] != '#') {
            std::istringstream fields(line);
            ManifestLine entry;
            std::getline(fields, entry.position, '\t');
            std::getline(fields, entry.kind, '\t');
            std::getline(fields, entry.size, '\t');
            std::getline(fields, entry.sha256, '\t');
            // Read without a tab as delimiter, so the name is whatever remains of the line, spaces
            // included.
            std::getline(fields, entry.name);
            manifest.archives[current].push_back(entry);
        }
    }
    return manifest;
}

// Order counts as well as content: entry i must be the line whose position field is i.
void ExpectMatches(const Archive& archive, const std::vector<ManifestLine>& expected) {
    // Guards the indexing below. A failure leaves this helper only, and the calling test goes on.
    ASSERT_EQ(archive.entries().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Entry& entry = archive.entries()[i];
        const ManifestLine& line = expected[i];
        SCOPED_TRACE(line.name);
        EXPECT_EQ(std::to_string(i), line.position);
        EXPECT_EQ(entry.name, line.name);
        EXPECT_EQ(entry.folder ? "folder" : "file", line.kind);
        // A folder has no content to read, and reading one would throw.
        if (entry.folder) continue;
        EXPECT_EQ(std::to_string(entry.size), line.size);
        EXPECT_EQ(test::Sha256Hex(archive.read(i)), line.sha256);
    }
}

TEST(Reader, EveryFixtureMatchesItsManifest) {
    Manifest manifest = ReadManifest();
    // Without this count, a manifest that could not be read would leave the loop with nothing to
    // compare and the test would pass.
    ASSERT_EQ(manifest.archives.size(), 3u);
    for (const auto& [file, expected] : manifest.archives) {
        SCOPED_TRACE(file);
        ExpectMatches(Archive::Open(test::DataPath(file)), expected);
    }
}

TEST(Reader, TakesArchivesWithTheTrailerWithoutItAndWithOtherBytesAfterTheData) {
    Manifest manifest = ReadManifest();
    struct Case {
        const char* file;
        const char* sameAs;  // the manifest's archive with the same entries
    };
    for (const Case& c : {Case{"zlib.hpi", "zlib.hpi"}, Case{"no-trailer.hpi", "zlib.hpi"},
                          Case{"junk-after-data.hpi", "lz77-keyed.hpi"}}) {
        SCOPED_TRACE(c.file);
        // Uses at, so a name the manifest lacks throws instead of adding an empty list to compare
        // with.
        ExpectMatches(Archive::Open(test::DataPath(c.file)), manifest.archives.at(c.sameAs));
    }
}

// Gives the first count tiles as 16 upper-case hex digits each, the form the manifest uses.
std::vector<std::string> Fingerprints(const Bytes& file, GameFileKind kind, std::size_t count) {
    auto span = LocateTiles(kind, file.data(), file.size());
    // A fatal assertion can't be used in a function that returns a value, so the test goes on
    // after a failure here. The loop condition therefore repeats the check before it touches the
    // span.
    EXPECT_TRUE(span && span->inside);
    std::vector<std::string> out;
    for (std::size_t i = 0; span && span->inside && i < count; ++i) {
        const std::uint8_t* tile = file.data() + span->tileAt(static_cast<std::int64_t>(i));
        // Sixteen digits and the terminating zero.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX",
                      static_cast<unsigned long long>(Crc64(tile, tile + kTileSize)));
        out.push_back(hex);
    }
    return out;
}

TEST(Reader, TileFingerprintsOfTheFixturesMatchTheManifest) {
    Crc64Init();
    Manifest manifest = ReadManifest();
    for (const char* file : {"stored.hpi", "zlib.hpi", "lz77-keyed.hpi"}) {
        SCOPED_TRACE(file);
        Archive archive = Archive::Open(test::DataPath(file));
        // The same list is expected from the three archives, because the way chunks are stored
        // must not change the file that comes out.
        EXPECT_EQ(Fingerprints(archive.read("maps\\Twin.TNT"), GameFileKind::Map,
                               manifest.tntFingerprints.size()),
                  manifest.tntFingerprints);
        EXPECT_EQ(Fingerprints(archive.read("sections\\rocks\\Rock.sct"), GameFileKind::Section,
                               manifest.sctFingerprints.size()),
                  manifest.sctFingerprints);
    }
}

TEST(Reader, FindsNamesIgnoringLetterCase) {
    Archive archive = Archive::Open(test::DataPath("lz77-keyed.hpi"));
    EXPECT_EQ(archive.find("MAPS\\TWIN.tnt"), archive.find("maps\\Twin.TNT"));
    ASSERT_TRUE(archive.find("Sections\\Rocks"));
    EXPECT_TRUE(archive.entries()[*archive.find("Sections\\Rocks")].folder);
    // The literal joins to maps\twin: a path without its extension is not taken as a match for the
    // longer name.
    EXPECT_FALSE(
        archive.find("maps"
                     "\\twin"));
    // Only the backslash separates folders in a lookup; a forward slash is not translated.
    EXPECT_FALSE(archive.find("maps/Twin.TNT"));
    EXPECT_EQ(archive.read("README.TXT"), test::ToBytes("Twin map by nobody.\r\n"));
}

TEST(Reader, AWholeReadLetsEventsThroughOnTheCallingThreadOnly) {
    // Nine full chunks of 65536 bytes and one of 7, hence the ten calls expected on one thread.
    const Bytes content = test::MixedContent(9 * 65536 + 7, 8);
    Archive archive = Archive::FromBytes(WriteArchiveToMemory({{"big.bin", {}, content}}));
    const std::size_t position = *archive.find("big.bin");
    struct Pumps : Progress {
        int calls = 0;
        bool otherThread = false;
        // Set when the object is made, so it must be constructed on the thread that then calls
        // readWhole.
        std::thread::id owner = std::this_thread::get_id();
        void processPendingEvents() override {
            // Or-ing keeps a single call from a wrong thread on record, whatever calls follow.
            otherThread |= std::this_thread::get_id() != owner;
            ++calls;
        }
    };
    for (unsigned threads : {1u, 0u}) {
        SCOPED_TRACE(threads);
        archive.setDecodeThreads(threads);
        Pumps pumps;
        EXPECT_EQ(archive.readWhole(position, &pumps), content);
        EXPECT_FALSE(pumps.otherThread);
        // After every chunk on one thread; with several, after those the calling thread
        // decoded, which may be none.
        if (threads == 1) {
            EXPECT_EQ(pumps.calls, 10);
        }
    }
}

TEST(Reader, NamesTheArchiveAndEntryInErrors) {
    Archive archive = Archive::Open(test::DataPath("zlib.hpi"));
    try {
        archive.read("maps");
        FAIL() << "a folder was read";
    } catch (const Error& error) {
        // Searched for within the message, as the archive may be named with its folders in front.
        // The archive, the entry and the reason must appear in this order.
        EXPECT_NE(std::string(error.what()).find("zlib.hpi: maps: is a folder"), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(archive.read("nothing.txt"), Error);
    // Asks by position instead of by name; a position past the last entry is an error, not an
    // unchecked access.
    EXPECT_THROW(archive.read(std::size_t{99}), Error);
    EXPECT_THROW(Archive::Open(test::DataPath("no-such.hpi")), Error);
    EXPECT_THROW(Archive::Open(test::DataPath("")), Error);  // a folder
    // A device that never ends must be turned down before any attempt to read it whole.
    EXPECT_THROW(Archive::Open("/dev/zero"), Error);
}

// A FIFO with no writer is refused at once instead of waiting for one.
TEST(Reader, AFifoIsRefusedWithoutWaiting) {
    if (platform::kWindows) GTEST_SKIP() << "Windows has no FIFOs";
    test::ScratchDir dir;
    const auto fifo = dir / "maps.ufo";
    ASSERT_EQ(mosaico::test::MakeFifo(fifo), 0);
    try {
        Archive::Open(fifo);
        FAIL() << "a FIFO was opened";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("maps.ufo: not a regular file"), std::string::npos)
            << error.what();
    }
}

TEST(Reader, AFileTruncatedWhileOpenFailsToReadInsteadOfCrashing) {
    test::ScratchDir dir;
    auto path = dir / "shrinking.hpi";
    std::filesystem::copy_file(test::DataPath("stored.hpi"), path);
    Archive archive = Archive::Open(path);
    // The cut comes after Open, which thus saw a complete file; only the later read meets the
    // missing bytes and has to report them as an Error naming the archive.
    std::filesystem::resize_file(path, 4096);
    try {
        archive.read("docs\\long.txt");
        FAIL() << "read past the end of a truncated file";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("shrinking.hpi"), std::string::npos)
            << error.what();
    }
}

TEST(Reader, ReadsTheRealArchiveOfTheGamesEra) {
    auto path = std::filesystem::path(MOSAICO_SHARED_DIR) / "real" / "ta3d.hpi";
    if (!std::filesystem::exists(path)) {
        // The shared folder sits beside every checkout the tests run in; a build made without
        // it says so when configured (MOSAICO_REQUIRE_SHARED=OFF).
        if (MOSAICO_REQUIRE_SHARED)
            FAIL() << path << " is not there: put the shared folder beside the project, "
                   << "or configure with -DMOSAICO_REQUIRE_SHARED=OFF to skip this test";
        // Reached only when the shared folder is optional, since FAIL has already returned from
        // the test otherwise.
        GTEST_SKIP() << path << " is not there";
    }
    Archive archive = Archive::Open(path);
    // One folder and six files. Fatal, because the entries are indexed right after it.
    ASSERT_EQ(archive.entries().size(), 7u);
    EXPECT_TRUE(archive.entries()[0].folder);
    EXPECT_EQ(archive.entries()[0].name, "objects3d");
    for (std::size_t i = 1; i < archive.entries().size(); ++i) {
        const Entry& entry = archive.entries()[i];
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(entry.name.starts_with("objects3d\\trees-"));
        EXPECT_EQ(entry.compression, 2);
        // Three enciphered zlib chunks each, every checksum and size checked on the way.
        Bytes content = archive.read(i);
        EXPECT_EQ(content.size(), entry.size);
        // More than two full chunks, so at least three are decoded for each file.
        EXPECT_GT(entry.size, 2u * 65536);
    }
}

}  // namespace
}  // namespace mosaico::hpi
