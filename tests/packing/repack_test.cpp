// The re-packing pipeline: staging names, entries byte for byte, cleanup on every way out,
// failures that keep earlier files, extraction's missing-tile report, proposed names.
#include "packing/repack.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/platform.hpp"
#include "crclist/builder.hpp"
#include "gamedata/map_details.hpp"
#include "packing/map_transform.hpp"
#include "tests/packing/observer.hpp"
#include "tests/support/fake_archive_library.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

using test::Bytes;
using test::FakeEntry;
using test::MakeTile;

// Runs whole compression and extraction jobs against archives made in a temporary folder and
// checks the files, events, library calls and open handles they leave behind. The fixture builds a
// CRC list from one game archive, then writes a user archive that mixes tiles from that list with
// tiles it lacks. Run passes the shared cache, observer and counting library to each job, so what
// they record adds up until a test resets them. Later tests use the real HPI library, provoke
// failures, or check temporary-file cleanup and proposed output names without the fixture.
class RepackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        programDir = dir / "prog";
        std::filesystem::create_directory(programDir);
        workspace.programDir = programDir;
        game = (dir / "game.hpi").string();
        // The game archive holds tiles 1 to 20, and the CRC list is built from it alone. In the
        // entries below, tiles 3 to 10 are therefore known, while 90, 91 and 92 are not.
        test::WriteFakeArchive(game, {{"maps\\g.tnt", false, test::MakeTnt(test::Tiles(1, 20))}});
        BuildObserver quiet;
        BuildCrcList({game}, workspace, fake, quiet);

        input = dir / "user.ufo";
        // A folder first, so the first file is staged under 2.
        entries = {
            {"maps", true, {}},
            {"maps\\User.TNT", false,
             test::MakeTnt({MakeTile(90), MakeTile(3), MakeTile(4), MakeTile(91)})},
            {"maps\\User.ota", false, Bytes{'[', 'G', ']'}},
            {"maps\\old.tnt.bak", false, test::MakeTnt({MakeTile(5), MakeTile(6)})},
            {"rock.sct", false, test::MakeSct({MakeTile(7), MakeTile(8)})},
            {"Second.tnt", false, test::MakeTnt({MakeTile(9), MakeTile(92), MakeTile(10)})},
        };
        // Tests use `entries` as the expected content too. Index 0 is the folder, which is not
        // written to an output, so output entry i corresponds to entries[i + 1].
        test::WriteFakeArchive(input, entries);
    }

    RepackOutcome Run(const std::filesystem::path& in, const std::filesystem::path& out,
                      JobKind kind) {
        // The observer and the call log are not cleared here. A test that runs two jobs and checks
        // the second must reset them in between.
        return RepackArchive(in, out, kind, workspace, cache, counting, observer);
    }

    test::TempDir dir;
    std::filesystem::path programDir, input;
    std::string game;
    std::vector<FakeEntry> entries;
    Workspace workspace;
    test::FakeArchiveLibrary fake;
    // Wraps `fake` by reference and so is declared after it: members are initialised in
    // declaration order. Checks on calls go to `counting`, checks on open handles to `fake`.
    test::CountingArchiveLibrary counting{fake};
    // Can still hold an open archive after a job ends. Tests that extract reset it themselves,
    // since the fixture has no teardown that does.
    TileFetchCache cache;
    test::RecordingObserver observer;
};

TEST_F(RepackTest, CompressedArchiveShowsTheSamePicturesAndDescriptions) {
    const std::string ota = "[GlobalHeader]{missionname=Two Rivers;numplayers=2, 4;}";
    // The first minimap is built with 252, 252, 200, 252 and its picture is expected to be 200
    // wide, so the width follows the third number and not the first.
    test::WriteFakeArchive(
        input, {
                   {"maps\\Two.tnt", false,
                    test::MakeTntWithMinimap({MakeTile(90), MakeTile(3), MakeTile(91), MakeTile(4)},
                                             test::MakeMinimap(252, 252, 200, 252))},
                   {"maps\\Two.ota", false, Bytes(ota.begin(), ota.end())},
                   {"maps\\Second.tnt", false,
                    test::MakeTntWithMinimap({MakeTile(5)}, test::MakeMinimap(64, 64, 64, 64))},
               });
    const auto output = dir / "user.msq";
    ASSERT_TRUE(Run(input, output, JobKind::Compress).outputWritten);
    // A smaller output shows that the job really packed something; a plain copy would also pass
    // the comparison at the end.
    ASSERT_LT(std::filesystem::file_size(output), std::filesystem::file_size(input));

    // The input is read as whole maps and the output as packed ones, and both must give equal
    // details. The second map has no .ota entry, so equality covers a map without one as well.
    const auto before = ReadMapDetails(fake, input.string(), MapLayout::Whole);
    ASSERT_EQ(before.size(), 2u);
    // Checked before the comparison, which would also hold if both archives yielded no pictures at
    // all.
    ASSERT_TRUE(before[0].picture && before[1].picture);
    EXPECT_EQ(before[0].picture->width, 200u);
    ASSERT_TRUE(before[0].description);
    EXPECT_EQ(before[0].description->title, "Two Rivers");
    EXPECT_EQ(ReadMapDetails(fake, output.string(), MapLayout::Packed), before);
}

TEST_F(RepackTest, CompressionStagesEachFileAndPacksOnlyMaps) {
    const auto output = dir / "user.msq";
    RepackOutcome outcome = Run(input, output, JobKind::Compress);
    EXPECT_TRUE(outcome.opened);
    EXPECT_TRUE(outcome.outputWritten);
    EXPECT_EQ(outcome.uniqueCount, 2);  // 91 and 92; tile 0 of a map is never counted

    std::vector<std::string> added;
    // The log holds the other library calls as well, so only the lines that add a file are kept,
    // in the order they were made.
    for (const auto& line : counting.log) {
        if (line.rfind("HPIAddFile", 0) == 0) added.push_back(line);
    }
    // Builds the log line expected for one entry: its name in the archive, then its staging path.
    // For maps\User.TNT and 2 the line ends in ~splittTMP2.tmp inside the program folder.
    auto staged = [&](const char* name, int n) {
        return std::string("HPIAddFile ") + name + " " +
               (programDir / ("~splittTMP" + std::to_string(n) + ".tmp")).string();
    };
    EXPECT_EQ(added,
              (std::vector<std::string>{staged("maps\\User.TNT", 2), staged("maps\\User.ota", 3),
                                        staged("maps\\old.tnt.bak", 4), staged("rock.sct", 5),
                                        staged("Second.tnt", 6)}));
    EXPECT_EQ(fake.lastPackMethod, Method::Zlib);

    const auto written = test::ReadFakeArchive(output);
    ASSERT_EQ(written.size(), 5u);
    // The .ota, the .tnt.bak and the .sct pass through unchanged, although the last two hold tiles
    // the CRC list knows. The output has no folder entry, hence i - 1.
    for (std::size_t i : {2u, 3u, 4u})
        EXPECT_EQ(written[i - 1].bytes, entries[i].bytes) << entries[i].name;
    // The two maps are entries 1 and 5, written at positions 0 and 4. They shrink because known
    // tiles are replaced by references.
    for (std::size_t i : {1u, 5u}) {
        const Bytes& map = entries[i].bytes;
        EXPECT_LT(written[i == 1 ? 0 : 4].bytes.size(), map.size()) << entries[i].name;
    }
    EXPECT_TRUE(test::ListFolder(programDir).size() == 2u);  // the CRC list and its file list only
    EXPECT_EQ(observer.phases,
              (std::vector<RepackPhase>{RepackPhase::Starting, RepackPhase::Reading,
                                        RepackPhase::Writing, RepackPhase::Done}));
    // A compression leaves nothing open, neither the input archive nor the contents of its
    // entries.
    EXPECT_EQ(fake.openArchives(), 0);
    EXPECT_EQ(fake.openContents(), 0);
}

TEST_F(RepackTest, ExtractionRebuildsEveryEntryToTheByte) {
    const auto packed = dir / "user.msq";
    Run(input, packed, JobKind::Compress);
    // Drops the events of the compression, so that the phases below belong to the extraction
    // alone.
    observer = {};
    const auto rebuilt = dir / "rebuilt.ufo";
    RepackOutcome outcome = Run(packed, rebuilt, JobKind::Extract);
    EXPECT_EQ(outcome.missingCount, 0);
    EXPECT_TRUE(outcome.outputWritten);
    const auto written = test::ReadFakeArchive(rebuilt);
    ASSERT_EQ(written.size(), 5u);
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].name, entries[i + 1].name);
        EXPECT_EQ(written[i].bytes, entries[i + 1].bytes) << entries[i + 1].name;
    }
    EXPECT_TRUE(observer.missingReports.empty());
    EXPECT_EQ(observer.phases,
              (std::vector<RepackPhase>{RepackPhase::Starting, RepackPhase::Reading,
                                        RepackPhase::Writing, RepackPhase::Done}));
    // The cache outlives the job, holding the last archive it needed.
    EXPECT_EQ(cache.openArchiveIndex, 0);
    // The cache still has the game archive open, and closing it takes the library that opened it.
    ResetTileFetchCache(cache, counting);
}

// On the HPI library, which reads tiles ahead on several threads and encodes the rebuilt
// map's chunks while it does: a map of many chunks, with tiles from two archives that
// straddle chunk and piece boundaries, raw ones and repeated ones, comes back to the byte,
// and the fetches still see every slot in their order.
TEST(RepackOnTheHpiLibraryTest, ExtractionRebuildsAMapOfManyChunksToTheByte) {
    test::TempDir dir;
    auto library = CreateHpiArchiveLibrary();
    Workspace workspace;
    workspace.programDir = dir / "prog";
    std::filesystem::create_directory(workspace.programDir);
    const std::string g1 = (dir / "g1.hpi").string();
    const std::string g2 = (dir / "g2.hpi").string();
    // g1 holds tiles 1 to 300 in a map and g2 holds tiles 1000 to 1199 in a section, so a tile's
    // number tells which archive it must come from.
    test::WriteArchive(*library, g1, {{"maps\\g.tnt", false, test::MakeTnt(test::Tiles(1, 300))}});
    test::WriteArchive(*library, g2, {{"s.sct", false, test::MakeSct(test::Tiles(1000, 200), 16)}});
    BuildObserver quiet;
    BuildCrcList({g1, g2}, workspace, *library, quiet);

    std::vector<Bytes> tiles;
    for (std::uint32_t i = 0; i < 700; ++i) {
        // 7919 and 500 share no factor, so the first 500 values of i give each pick once and the
        // last 200 repeat earlier ones. For i = 1 the pick is 419, which gives tile 1119 from g2;
        // for i = 3 it is 257, which gives tile 258 from g1.
        const std::uint32_t pick = (i * 7919) % 500;
        tiles.push_back(i % 50 == 7  ? MakeTile(9000 + i)  // raw
                        : pick < 300 ? MakeTile(1 + pick)
                                     : MakeTile(1000 + pick - 300));
    }
    const auto input = dir / "user.ufo";
    test::WriteArchive(*library, input,
                       {{"maps\\User.tnt", false, test::MakeTnt(tiles, 40, 70000)},
                        {"maps\\User.ota", false, Bytes{'[', 'G', ']'}}});
    TileFetchCache cache;
    test::RecordingObserver observer;
    const auto packed = dir / "user.msq";
    const RepackOutcome packing =
        RepackArchive(input, packed, JobKind::Compress, workspace, cache, *library, observer);
    ASSERT_TRUE(packing.outputWritten);
    // The note counts every fingerprint written, by the archive its record names, most first.
    std::uint32_t fromG1 = 0, fromG2 = 0;
    // Starts at 1 because a map's tile 0 is not replaced. Of the 699 others, the 14 raw ones at i
    // = 7, 57 up to 657 are skipped, which leaves 685 references over both archives.
    for (std::size_t i = 1; i < tiles.size(); ++i) {
        const std::uint32_t pick = (static_cast<std::uint32_t>(i) * 7919) % 500;
        if (i % 50 != 7) ++(pick < 300 ? fromG1 : fromG2);
    }
    const std::vector<hpi::NoteArchive> needs = {
        {"g1.hpi", std::filesystem::file_size(g1), fromG1},
        {"g2.hpi", std::filesystem::file_size(g2), fromG2}};
    // The list above puts g1 first by hand, which matches the note's order only while g1 supplies
    // more tiles.
    ASSERT_GT(fromG1, fromG2);
    test::Bytes packedMap;
    for (const auto& entry : test::ReadArchive(*library, packed))
        if (entry.name == "maps\\User.tnt") packedMap = entry.bytes;
    std::vector<std::uint64_t> records;
    // Reads the packed map the way an extraction does. It must yield one record for each
    // reference, repeats included.
    CollectMapCrcs(packedMap.data(), packedMap.size(), JobKind::Extract, records);
    EXPECT_EQ(records.size(), std::size_t{fromG1 + fromG2});
    EXPECT_EQ(packing.note.state, hpi::NoteState::Present);
    EXPECT_EQ(packing.note.archives, needs);
    // Reads the note back from the file, since the outcome alone would not show that it was
    // written into the archive.
    const HpiHandle packedArchive = library->HPIOpen(packed.string());
    EXPECT_EQ(library->HPIReadNote(packedArchive).archives, needs);
    library->HPIClose(packedArchive);

    observer = {};
    const auto rebuilt = dir / "rebuilt.ufo";
    RepackOutcome outcome =
        RepackArchive(packed, rebuilt, JobKind::Extract, workspace, cache, *library, observer);
    // The extraction's outcome carries the same note, this time taken from the packed input.
    EXPECT_EQ(outcome.note.archives, needs);
    EXPECT_TRUE(outcome.lacking.empty());
    EXPECT_EQ(outcome.missingCount, 0);
    EXPECT_TRUE(outcome.outputWritten);
    // Compares the two archive files whole, so their structure and compressed chunks must match as
    // well as the entries.
    EXPECT_EQ(test::ReadBytes(rebuilt), test::ReadBytes(input));
    // There is one event for each tile but tile 0, which makes 699. The numbers still run from 0,
    // so slot 1 is reported as 0 and slot 699 as 698.
    ASSERT_EQ(observer.tiles.size(), tiles.size() - 1);
    for (std::size_t n = 0; n < observer.tiles.size(); ++n)
        EXPECT_EQ(observer.tiles[n], static_cast<std::int64_t>(n));

    // The section archive changed since the list was built: its tiles, read ahead, no longer
    // have their fingerprints, so they count as missing and the rebuilt archive stays away.
    test::WriteArchive(*library, g2, {{"s.sct", false, test::MakeSct(test::Tiles(5000, 200), 16)}});
    // The cache has lived through two jobs by now. Resetting it makes the next one open g2 anew
    // instead of using a handle from before the rewrite.
    ResetTileFetchCache(cache, *library);
    observer = {};
    const auto again = dir / "again.ufo";
    outcome = RepackArchive(packed, again, JobKind::Extract, workspace, cache, *library, observer);
    // Missing tiles are counted by slot and not by distinct tile: fromG2 includes each repeat.
    EXPECT_EQ(outcome.missingCount, static_cast<std::int32_t>(fromG2));
    EXPECT_FALSE(outcome.outputWritten);
    EXPECT_FALSE(std::filesystem::exists(again));
    EXPECT_EQ(observer.missingReports, (std::vector<std::int32_t>{outcome.missingCount}));
    ResetTileFetchCache(cache, *library);
}

TEST_F(RepackTest, MapsReadForTheFingerprintsAreNotReadAgainByTheJob) {
    const auto packed = dir / "user.msq";
    Run(input, packed, JobKind::Compress);
    // Counts how often an entry was opened since the last counting.reset(). The whole log line
    // must match, so the name has to be spelled as in the archive.
    auto opensOf = [&](const std::string& name) {
        return std::count(counting.log.begin(), counting.log.end(), "HPIOpenFile " + name);
    };
    for (JobKind kind : {JobKind::Compress, JobKind::Extract}) {
        SCOPED_TRACE(kind == JobKind::Compress ? "compress" : "extract");
        const auto in = kind == JobKind::Compress ? input : packed;
        const auto out = dir / (kind == JobKind::Compress ? "again.msq" : "rebuilt.ufo");
        // Reset before CrcsNeededBy, so that the counts below cover that reading and the job
        // together.
        counting.reset();
        ReadMaps maps;
        // Leaves the contents of the maps it read open in `maps`, for the job to take over through
        // its last argument.
        const auto crcs = CrcsNeededBy(in, kind, counting, &maps);
        EXPECT_FALSE(crcs.empty());
        EXPECT_EQ(maps.contents.size(), 2u);  // the two .tnt entries; the .bak is no map
        EXPECT_TRUE(RepackArchive(in, out, kind, workspace, cache, counting, observer, &maps)
                        .outputWritten);
        // The single open is the one CrcsNeededBy made; a second would mean that the job read the
        // map again.
        EXPECT_EQ(opensOf("maps\\User.TNT"), 1);
        EXPECT_EQ(opensOf("Second.tnt"), 1);
        EXPECT_EQ(opensOf("rock.sct"), 1);
        // The job empties the collection and closes its contents, so the caller has nothing to
        // release.
        EXPECT_TRUE(maps.contents.empty());
        EXPECT_EQ(fake.openContents(), 0);
    }
    EXPECT_EQ(test::ReadFakeArchive(dir / "rebuilt.ufo").size(), 5u);
    // Working from kept maps must not change the result: the archive equals the one packed without
    // them.
    EXPECT_EQ(test::ReadBytes(dir / "again.msq"), test::ReadBytes(packed));

    // Kept for another input, they are released unused.
    ReadMaps other;
    CrcsNeededBy(input, JobKind::Compress, counting, &other);
    // The two open contents belong to `other`, read from the unpacked input. The next job reads
    // the packed archive, so it has to close them without using them.
    EXPECT_EQ(fake.openContents(), 2);
    RepackArchive(packed, dir / "third.ufo", JobKind::Extract, workspace, cache, counting, observer,
                  &other);
    EXPECT_TRUE(other.contents.empty());
    EXPECT_EQ(fake.openContents(), 0);
    ResetTileFetchCache(cache, counting);
}

TEST_F(RepackTest, MissingTilesAreReportedOnceAndTheIncompleteOutputNeverAppears) {
    const auto packed = dir / "user.msq";
    observer.keepUnique = [] { return false; };  // unknown tiles become references too
    Run(input, packed, JobKind::Compress);
    observer = {};
    const auto rebuilt = dir / "rebuilt.ufo";
    // Something must already lie at the output path to show that an incomplete extraction leaves
    // it alone.
    test::WriteBytes(rebuilt, {'o', 'l', 'd'});
    RepackOutcome outcome = Run(packed, rebuilt, JobKind::Extract);
    EXPECT_EQ(outcome.missingCount, 2);  // 91 in the first map, 92 in the second
    EXPECT_FALSE(outcome.outputWritten);
    EXPECT_EQ(observer.missingReports, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(test::ReadBytes(rebuilt), (Bytes{'o', 'l', 'd'}));  // an earlier file survives
    std::filesystem::remove(rebuilt);
    // The second run starts with no file at the output path, to show that none appears there
    // either. The folder listing below also rules out a partial file left beside it.
    Run(packed, rebuilt, JobKind::Extract);
    EXPECT_FALSE(std::filesystem::exists(rebuilt));
    EXPECT_EQ(test::ListFolder(dir.path()),
              (std::vector<std::string>{"game.hpi", "prog", "user.msq", "user.ufo"}));
    // Missing tiles are a result and not an error: the job returns normally and reports Done
    // although it wrote no output.
    EXPECT_EQ(observer.phases.back(), RepackPhase::Done);
    ResetTileFetchCache(cache, counting);
}

// A job never writes over its input, however the output's path spells it.
TEST_F(RepackTest, AJobOntoItsOwnInputIsRefusedBeforeAnythingIsWritten) {
    std::filesystem::create_directory(dir / "sub");
    std::vector<std::filesystem::path> spellings = {input, dir / "sub" / ".." / "user.ufo"};
    std::error_code noLinks;
    // Creating a symbolic link can fail, for instance for want of a privilege. The error_code form
    // does not throw, and the link is then left out of the spellings.
    std::filesystem::create_symlink(input, dir / "link.ufo", noLinks);
    if (!noLinks) spellings.push_back(dir / "link.ufo");
    const Bytes before = test::ReadBytes(input);
    for (const auto& output : spellings) {
        for (JobKind kind : {JobKind::Compress, JobKind::Extract}) {
            try {
                Run(input, output, kind);
                ADD_FAILURE() << "no refusal for " << output;
            } catch (const Error& error) {
                // The message must contain the output path as the caller spelled it, not a
                // resolved form of it.
                EXPECT_NE(std::string(error.what()).find(output.string()), std::string::npos)
                    << error.what();
            }
            // The counter is not reset between rounds, so it stays 0 only if no combination got as
            // far as creating a pack.
            EXPECT_EQ(counting.calls.create, 0);
            EXPECT_EQ(test::ReadBytes(input), before);
        }
    }
    EXPECT_EQ(test::ListFolder(programDir).size(), 2u);
}

// The input listed in the CRC list knows its own tiles, which nobody without the map can
// fetch: they stay in it, whatever spelling the list gives the input, unless another listed
// archive holds them.
TEST_F(RepackTest, TilesKnownOnlyFromTheInputStayInTheMap) {
    std::filesystem::create_directory(dir / "sub");
    const std::string spellings[] = {input.string(), (dir / "sub" / ".." / "user.ufo").string()};
    for (const std::string& listed : spellings) {
        SCOPED_TRACE(listed);
        BuildObserver quiet;
        // The input is now the second listed archive, so the list knows 90, 91 and 92 too, but
        // only from the input itself.
        BuildCrcList({game, listed}, workspace, fake, quiet);
        RepackOutcome outcome = Run(input, dir / "self.msq", JobKind::Compress);
        // 3 and 4 are in the game archive; 91, 92 and the other maps' tiles only in the input.
        EXPECT_EQ(outcome.uniqueCount, 2);
        // Tiles kept in the map need no archive to supply them, so none counts as unheld.
        EXPECT_EQ(outcome.unheldCount, 0);

        // A receiver with only the game archive rebuilds it.
        Workspace receiver;
        // The receiver works in the same program folder, with a list built from the game archive
        // alone. The next round of the loop builds the sender's list again before it packs.
        receiver.programDir = programDir;
        BuildCrcList({game}, receiver, fake, quiet);
        // The cache identifies an archive by its index in the list, so a cache filled under one
        // list must not serve another.
        TileFetchCache receiverCache;
        RepackOutcome back = RepackArchive(dir / "self.msq", dir / "back.ufo", JobKind::Extract,
                                           receiver, receiverCache, counting, observer);
        EXPECT_EQ(back.missingCount, 0);
        EXPECT_TRUE(back.outputWritten);
        ResetTileFetchCache(receiverCache, counting);
        const auto written = test::ReadFakeArchive(dir / "back.ufo");
        ASSERT_EQ(written.size(), entries.size() - 1);
        for (std::size_t i = 0; i < written.size(); ++i)
            EXPECT_EQ(written[i].bytes, entries[i + 1].bytes) << entries[i + 1].name;
    }
}

// "Keep uniqe tiles" off replaces every tile; those no archive but the input holds are
// counted, so that the sender can be told.
TEST_F(RepackTest, WithoutKeepingUniqueTilesTheUnheldOnesAreCounted) {
    observer.keepUnique = [] { return false; };
    RepackOutcome outcome = Run(input, dir / "bare.msq", JobKind::Compress);
    // With the hook answering false no tile is kept as unique; the unknown ones show up in
    // unheldCount instead.
    EXPECT_EQ(outcome.uniqueCount, 0);
    EXPECT_EQ(outcome.unheldCount, 2);  // 91 and 92
    BuildObserver quiet;
    // With the input listed as well, 91 and 92 are found in the CRC list. They must still count as
    // unheld, because the input is no source for a receiver.
    BuildCrcList({game, input.string()}, workspace, fake, quiet);
    outcome = Run(input, dir / "bare2.msq", JobKind::Compress);
    EXPECT_EQ(outcome.unheldCount, 2);  // known from the input alone, still held by nobody
    EXPECT_EQ(UnheldTilesSentence(2),
              "2 tiles were replaced although none of your archives holds them: the receiver "
              "can rebuild the map only if their own archives hold those tiles.");
}

TEST_F(RepackTest, InputThatIsNoArchiveEndsTheJobWithNothingWritten) {
    test::WriteBytes(dir / "junk.ufo", {'n', 'o', 'p', 'e'});
    RepackOutcome outcome = Run(dir / "junk.ufo", dir / "out.msq", JobKind::Compress);
    // An input that is not an archive is reported through the observer and the outcome. Run
    // returns normally here, unlike in the failure cases below, which throw.
    EXPECT_FALSE(outcome.opened);
    EXPECT_EQ(observer.notValid.size(), 1u);
    EXPECT_EQ(counting.calls.create, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.msq"));
    EXPECT_EQ(observer.phases, (std::vector<RepackPhase>{RepackPhase::Starting}));  // no Done
}

TEST_F(RepackTest, EmptyArchivePacksNothingAndEndsWithDone) {
    test::WriteFakeArchive(dir / "empty.ufo", {});
    RepackOutcome outcome = Run(dir / "empty.ufo", dir / "empty.msq", JobKind::Compress);
    EXPECT_TRUE(outcome.outputWritten);
    EXPECT_TRUE(test::ReadFakeArchive(dir / "empty.msq").empty());
    // Even without entries the pack is carried out once, which is what makes the valid empty
    // archive read back above.
    EXPECT_EQ(counting.calls.pack, 1);
    EXPECT_EQ(observer.phases.back(), RepackPhase::Done);
}

// Every failure: an Error naming what failed, no Done, no staging file left, and the file
// that was at the output path before is still there.
TEST_F(RepackTest, FailuresKeepTheEarlierOutputAndLeaveNoStagingFiles) {
    struct Case {
        const char* what;
        // Sets up the fault. It runs after the loop has restored the normal state, just before the
        // job.
        std::function<void()> arrange;
        const char* named;
        bool compressionOnly = false;
    };
    // An input whose second map is `map`.
    auto withMap = [&](Bytes map) {
        // The lambda owns its changed copy of the entries and writes it only when called. Written
        // at once, it would be overwritten when the loop restores the input.
        auto changed = entries;
        changed[5].bytes = std::move(map);
        return [this, changed] { test::WriteFakeArchive(input, changed); };
    };
    // The number at byte 24 is the map's tile count. This map holds three tiles and claims four;
    // the next one holds a single tile and claims four million, which must end in an Error and not
    // in a huge read.
    Bytes damaged = test::MakeTnt({MakeTile(9), MakeTile(92), MakeTile(10)}, 40, 0);
    test::SetU32(damaged, 24, 4);
    Bytes bomb = test::MakeTnt({MakeTile(9)}, 40, 0);
    test::SetU32(bomb, 24, 4000000);
    // In the last case a folder takes the name ~splittTMP5.tmp, the staging file of rock.sct, so
    // that file cannot be created. The listing after the job expects the folder to be gone too.
    const Case cases[] = {
        {"a map is damaged", withMap(damaged), "Second.tnt", true},
        {"a map claims four million tiles", withMap(bomb), "Second.tnt"},
        {"an entry cannot be read", [&] { fake.unreadableEntries = {"rock.sct"}; }, "rock.sct"},
        {"the archive cannot be written", [&] { counting.failPack = true; }, "out.msq"},
        {"an entry cannot be added",
         [&] { counting.failAddFile = [](const std::string& n) { return n == "maps\\User.ota"; }; },
         "maps\\User.ota"},
        {"the pack cannot be created", [&] { fake.failCreate = true; }, "out.msq"},
        {"a staging file cannot be written",
         [&] { std::filesystem::create_directory(programDir / "~splittTMP5.tmp"); },
         "~splittTMP5.tmp"},
    };
    for (JobKind kind : {JobKind::Compress, JobKind::Extract}) {
        for (const auto& c : cases) {
            if (c.compressionOnly && kind != JobKind::Compress) continue;
            SCOPED_TRACE(c.what);
            // Faults set in `fake` and `counting` persist, so each round first undoes them all and
            // rewrites the input. Otherwise an earlier fault could be the one that makes a later
            // case fail.
            test::WriteFakeArchive(input, entries);
            fake.unreadableEntries.clear();
            fake.failCreate = false;
            counting.failPack = false;
            counting.failAddFile = nullptr;
            observer = {};
            // Stands for a staging file left by an earlier job. The listing below shows that it is
            // removed even when the job fails.
            test::WriteBytes(programDir / "old~splittTMPcopy.tmp", {1});
            test::WriteBytes(dir / "out.msq", {'k', 'e', 'e', 'p'});
            c.arrange();
            try {
                Run(input, dir / "out.msq", kind);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
            }
            EXPECT_EQ(test::ReadBytes(dir / "out.msq"), (Bytes{'k', 'e', 'e', 'p'}));
            EXPECT_EQ(test::ListFolder(programDir),
                      (std::vector<std::string>{"crclist.crc", "crclist.mcf"}));
            // Done must be absent from the whole list of phases, not just from its end.
            EXPECT_TRUE(std::find(observer.phases.begin(), observer.phases.end(),
                                  RepackPhase::Done) == observer.phases.end());
            EXPECT_EQ(fake.openContents(), 0);
            // Contents must be closed as soon as the job has failed, but an open archive may stay
            // in the cache. It is released here before archives are counted.
            ResetTileFetchCache(cache, counting);
            EXPECT_EQ(fake.openArchives(), 0);
            EXPECT_EQ(fake.openPacks(), 0);
            // Also shows that no partial output remains beside the chosen file.
            EXPECT_EQ(test::ListFolder(dir.path()),
                      (std::vector<std::string>{"game.hpi", "out.msq", "prog", "user.ufo"}));
        }
    }
}

TEST_F(RepackTest, DeleteTempFilesRemovesOnlyStagingFiles) {
    // A name is removed if it contains ~splittTMP in exactly this letter case and ends in .tmp in
    // either case. So old~splittTMPcopy.tmp and ~splittTMP7.TMP go, while ~splittTMP2.tmpx and
    // ~splittTMP3 stay.
    for (const char* name :
         {"~splittTMP1.tmp", "old~splittTMPcopy.tmp", "~splittTMP7.TMP", ".~splittTMP8.tmp",
          "~SPLITTTMP1.tmp", "~splittTMP2.tmpx", "other.tmp", "~splittTMP3"}) {
        test::WriteBytes(programDir / name, {1});
    }
    DeleteTempFiles(programDir);
    // Listed in the order ListFolder returns, with capitals before small letters. The erase below
    // relies on ~SPLITTTMP1.tmp being at index 3.
    std::vector<std::string> kept = {"crclist.crc",     "crclist.mcf",      "other.tmp",
                                     "~SPLITTTMP1.tmp", "~splittTMP2.tmpx", "~splittTMP3"};
    // Where letter case is ignored, ~SPLITTTMP1.tmp was ~splittTMP1.tmp itself.
    if (platform::kWindows) kept.erase(kept.begin() + 3);
    EXPECT_EQ(test::ListFolder(programDir), kept);
    // A folder that does not exist is no error; the test passes if the call returns without
    // throwing.
    DeleteTempFiles(dir / "no such folder");
}

// The real writer reports on the file it writes, which for an extraction is a partial file
// beside the output; the user reads one sentence about the file they chose.
TEST(RepackMessageTest, AFailedWriteIsOneSentenceAboutTheChosenFile) {
    test::TempDir dir;
    const auto library = CreateHpiArchiveLibrary();
    Workspace workspace;
    workspace.programDir = dir / "prog";
    std::filesystem::create_directory(workspace.programDir);
    TileFetchCache cache;
    test::RecordingObserver observer;
    const auto input = dir / "small.ufo";
    // The input has no map, so the job needs no CRC list and none is built. Writing the output is
    // what fails.
    test::WriteArchive(*library, input, {{"readme.txt", false, Bytes{'h', 'i'}}});
    // A folder already bears the name of the second output, so no file can be put there. The
    // folder `gone` of the first case is never created.
    std::filesystem::create_directory(dir / "taken.ufo");
    const struct {
        std::filesystem::path output;
        std::string cause;
    } cases[] = {
        {dir / "gone" / "small.ufo", "the folder " + (dir / "gone").string() + " does not exist"},
        {dir / "taken.ufo", "Is a directory"},
    };
    for (JobKind kind : {JobKind::Compress, JobKind::Extract}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.output.string());
            try {
                RepackArchive(input, c.output, kind, workspace, cache, *library, observer);
                ADD_FAILURE() << "no error";
            } catch (const Error& error) {
                // Compares the whole message, so a partial file's name or a second sentence around
                // it would fail the test.
                EXPECT_EQ(std::string(error.what()),
                          "Cannot write " + c.output.string() + ": " + c.cause);
            }
            // The failed jobs leave no partial file and do not create the missing folder `gone`.
            EXPECT_EQ(test::ListFolder(dir.path()),
                      (std::vector<std::string>{"prog", "small.ufo", "taken.ufo"}));
        }
    }
}

TEST(ProposedOutputNameTest, ReplacesTheInputExtensionOrAppendsTheOutputOne) {
    struct Case {
        const char* in;
        JobKind kind;
        const char* expected;
    };
    constexpr JobKind C = JobKind::Compress, X = JobKind::Extract;
    // Compression turns .ufo into .msq and extraction turns .msq into .ufo, whatever the letter
    // case, so Big.MSQ becomes Big.ufo. The last row has a dot and UTF-8 bytes inside the name,
    // which must come through unchanged.
    const Case cases[] = {
        {"/maps/x.ufo", C, "/maps/x.msq"},
        {"/maps/X.UFO", C, "/maps/X.msq"},
        {"/maps/Big.MSQ", X, "/maps/Big.ufo"},
        // Any other name keeps its extension and gets the output's: never the input itself.
        {"/maps/x.msq", C, "/maps/x.msq.msq"},
        {"/maps/x.ufo", X, "/maps/x.ufo.ufo"},
        {"/maps/map.zip", C, "/maps/map.zip.msq"},
        {"/maps/readme.hpi", C, "/maps/readme.hpi.msq"},
        {"/maps/big.ufo.old", C, "/maps/big.ufo.old.msq"},
        // A folder's name is left alone, an extension alone is no name.
        {"/old.ufo/map", C, "/old.ufo/map.msq"},
        {"C:\\in.msq\\carte", X, "C:\\in.msq\\carte.ufo"},
        {"/maps/.ufo", C, "/maps/.ufo.msq"},
        {"big", X, "big.ufo"},
        {"/maps/carte.\xC3\xA9t\xC3\xA9.ufo", C, "/maps/carte.\xC3\xA9t\xC3\xA9.msq"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProposedOutputName(c.in, c.kind), c.expected) << c.in;
        // Checked apart from the expected names, so that a wrong row in the table cannot allow the
        // input's own name, which a job would refuse as its output.
        EXPECT_NE(ProposedOutputName(c.in, c.kind), c.in);
    }
}

}  // namespace
}  // namespace mosaico
