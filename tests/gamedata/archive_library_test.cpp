// The archive library on the HPI library: results for callers, handles that survive misuse.
#include "gamedata/archive_library.hpp"

#include <gtest/gtest.h>

#include "hpi/reader.hpp"
#include "tests/hpi/support.hpp"

namespace mosaico {
namespace {

using hpi::test::Bytes;

// Drives the archive library through the numeric handles it gives out: archives are opened, listed
// and read, and packs are created, filled and written. Tests either read ready-made archives or
// build their own in a scratch folder. HPICreate starts a pack, HPIAddFile and HPISetNote fill it,
// and HPIPackArchive writes it and ends the handle, whether or not the writing succeeds. Failure
// comes back as 0, false or empty content, and lastError holds the text, so the tests check both
// the result and the words.
struct Listed {
    std::string name;
    std::int32_t type;
    std::int32_t size;
};

// Walks the listing by position: a call for position p fills in the entry and returns p + 1, so
// entry 0 answers 1 and a result of 0 is free to mean the end. Folders are listed along with
// files, so callers that want contents must filter on the type.
std::vector<Listed> ListAll(ArchiveLibrary& library, HpiHandle handle) {
    std::vector<Listed> out;
    std::int32_t position = 0;
    while (true) {
        Listed entry{"", -1, -1};
        std::int32_t next =
            library.HPIGetFiles(handle, position, entry.name, entry.type, entry.size);
        if (next == 0) break;
        EXPECT_EQ(next, position + 1);
        out.push_back(entry);
        position = next;
    }
    return out;
}

TEST(ArchiveLibrary, EnumeratesAndDeliversContentThatOutlivesTheHandle) {
    auto library = CreateHpiArchiveLibrary();
    HpiHandle handle = library->HPIOpen(hpi::test::DataPath("lz77-keyed.hpi").string());
    ASSERT_NE(handle, 0u) << library->lastError();
    auto entries = ListAll(*library, handle);
    // Folders count among the ten entries, so the last valid position here is 9.
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[0].name, "docs");
    EXPECT_EQ(entries[0].type, kEntryFolder);
    EXPECT_EQ(entries[5].name, "maps\\Twin.TNT");
    EXPECT_EQ(entries[5].type, kEntryFile);
    EXPECT_EQ(entries[5].size, 6420);
    // Listing the same position again gives the same entry.
    std::string name;
    std::int32_t type = -1, size = -1;
    EXPECT_EQ(library->HPIGetFiles(handle, 5, name, type, size), 6);
    EXPECT_EQ(name, "maps\\Twin.TNT");

    // The stored name is maps\Twin.TNT, so this lookup succeeds only if letter case is ignored.
    EntryContent content = library->HPIOpenFile(handle, "MAPS\\twin.tnt");
    ASSERT_TRUE(content) << library->lastError();
    // The archive is closed before the content is looked at. The bytes must therefore not depend
    // on the handle that delivered them.
    library->HPIClose(handle);
    ASSERT_EQ(content->size(), 6420u);
    // A second owner of the same content. HPICloseFile empties only the variable passed to it, so
    // the copy must still have its 6420 bytes.
    EntryContent copy = content;
    library->HPICloseFile(content);
    EXPECT_FALSE(content);
    EXPECT_EQ(copy->size(), 6420u);
}

TEST(ArchiveLibrary, MisusedHandlesFailWithoutHarm) {
    auto library = CreateHpiArchiveLibrary();
    std::string name = "unchanged";
    // Arbitrary starting values. A refused call must leave the caller's name as it was, which is
    // checked after both calls.
    std::int32_t type = 7, size = 7;
    EXPECT_EQ(library->HPIGetFiles(0, 0, name, type, size), 0);
    EXPECT_EQ(library->HPIGetFiles(12345, 0, name, type, size), 0);
    EXPECT_EQ(name, "unchanged");
    // Closing handle 0 or a number that was never given out must do nothing. There is no result to
    // check, so the test only needs to get past these lines.
    library->HPIClose(0);
    library->HPIClose(12345);
    EXPECT_FALSE(library->HPIOpenFile(0, "x"));
    EXPECT_FALSE(library->lastError().empty());

    HpiHandle handle = library->HPIOpen(hpi::test::DataPath("zlib.hpi").string());
    ASSERT_NE(handle, 0u);
    // Positions outside the listing answer 0, the same as the end of the listing, so a caller
    // cannot tell the two apart by the result.
    EXPECT_EQ(library->HPIGetFiles(handle, -1, name, type, size), 0);
    EXPECT_EQ(library->HPIGetFiles(handle, 10, name, type, size), 0);
    EXPECT_FALSE(library->HPIOpenFile(handle, "nothing.txt"));
    // The message must name the entry that was asked for, not just say that something is missing.
    EXPECT_NE(library->lastError().find("nothing.txt"), std::string::npos) << library->lastError();
    EXPECT_FALSE(library->HPIOpenFile(handle, "maps"));  // a folder
    // A read handle is no pack, and closed handles are gone.
    EXPECT_FALSE(library->HPIAddFile(handle, "a.txt", "/nonexistent"));
    EXPECT_FALSE(library->HPIPackArchive(handle, Method::Zlib));
    // The second close hits a handle that is already gone and must be harmless. The listing call
    // after it confirms that the number no longer works.
    library->HPIClose(handle);
    library->HPIClose(handle);
    EXPECT_EQ(library->HPIGetFiles(handle, 0, name, type, size), 0);
}

TEST(ArchiveLibrary, OpenReportsUnreadableFiles) {
    hpi::test::ScratchDir dir;
    hpi::test::WriteAll(dir / "junk.hpi", hpi::test::ToBytes("not an archive at all, really"));
    auto library = CreateHpiArchiveLibrary();
    // Three ways to fail: no file, a file with the wrong contents, and a folder where a file is
    // expected. In all three the message must contain the path.
    for (const auto& path : {dir / "missing.hpi", dir / "junk.hpi", dir.path()}) {
        EXPECT_EQ(library->HPIOpen(path.string()), 0u) << path;
        EXPECT_NE(library->lastError().find(path.string()), std::string::npos)
            << library->lastError();
    }
}

TEST(ArchiveLibrary, PacksReadTheirFilesOnlyWhenWritten) {
    hpi::test::ScratchDir dir;
    auto library = CreateHpiArchiveLibrary();
    const std::string out = (dir / "out.ufo").string();
    HpiHandle pack = library->HPICreate(out);
    ASSERT_NE(pack, 0u);
    // Neither file exists yet when it is added.
    EXPECT_TRUE(library->HPIAddFile(pack, "maps\\x.tnt", (dir / "staged1").string()));
    EXPECT_TRUE(library->HPIAddFile(pack, "x.ota", (dir / "staged2").string()));
    // The name differs from x.ota only in letter case, so duplicates are found the way entries are
    // looked up. The refusal is not about staged3 being absent, since files that did not exist
    // were accepted just above.
    EXPECT_FALSE(library->HPIAddFile(pack, "X.OTA", (dir / "staged3").string()));  // duplicate
    // The literal stands for bad\\name with two backslashes in a row, which leaves an empty part
    // between them. Such a name is refused when added, not when the pack is written.
    EXPECT_FALSE(library->HPIAddFile(pack, "bad\\\\name", (dir / "staged3").string()));
    Bytes map = hpi::test::MixedContent(150000, 3);
    hpi::test::WriteAll(dir / "staged1", map);
    hpi::test::WriteAll(dir / "staged2", hpi::test::ToBytes("[GlobalHeader]"));
    ASSERT_TRUE(library->HPIPackArchive(pack, Method::Zlib)) << library->lastError();
    // The pack is gone after writing.
    EXPECT_FALSE(library->HPIPackArchive(pack, Method::Zlib));
    EXPECT_FALSE(library->HPIAddFile(pack, "y", (dir / "staged2").string()));

    Bytes written = hpi::test::ReadAll(out);
    EXPECT_EQ(std::string(written.end() - hpi::kTrailer.size(), written.end()), hpi::kTrailer);
    // Reads the result with hpi::Archive directly, so the check does not lean on the library's own
    // handles and lookups.
    hpi::Archive archive = hpi::Archive::Open(out);
    EXPECT_EQ(archive.read("maps\\x.tnt"), map);
    EXPECT_EQ(archive.read("x.ota"), hpi::test::ToBytes("[GlobalHeader]"));
    // An entry packed with Method::Zlib carries the compression number 2.
    EXPECT_EQ(archive.entries()[1].compression, 2);
}

// A pack's note lies outside everything the library's reads reach: the same listing and the
// same bytes with it as without it.
TEST(ArchiveLibrary, ANoteIsReadBackAndChangesNoListingOrRead) {
    hpi::test::ScratchDir dir;
    auto library = CreateHpiArchiveLibrary();
    const Bytes map = hpi::test::MixedContent(200000, 5);
    hpi::test::WriteAll(dir / "staged1", map);
    hpi::test::WriteAll(dir / "staged2", hpi::test::ToBytes("[GlobalHeader]"));
    // The second name has a letter outside ASCII, which must survive being written and read back.
    const std::vector<hpi::NoteArchive> note = {{"totala2.hpi", 1 << 20, 1204},
                                                {"Café.ufo", 77, 12}};
    // A failed ASSERT inside this lambda returns from the lambda only, not from the test. The
    // checks on handles a and b further down stop the test if an archive is missing.
    auto pack = [&](const std::string& out, bool withNote) {
        HpiHandle handle = library->HPICreate(out);
        ASSERT_NE(handle, 0u);
        ASSERT_TRUE(library->HPIAddFile(handle, "maps\\x.tnt", (dir / "staged1").string()));
        ASSERT_TRUE(library->HPIAddFile(handle, "x.ota", (dir / "staged2").string()));
        // The note has to be set before HPIPackArchive, because the handle is gone afterwards.
        if (withNote) {
            ASSERT_TRUE(library->HPISetNote(handle, note)) << library->lastError();
        }
        ASSERT_TRUE(library->HPIPackArchive(handle, Method::Zlib)) << library->lastError();
    };
    const std::string plain = (dir / "plain.ufo").string(), noted = (dir / "noted.ufo").string();
    pack(plain, false);
    pack(noted, true);
    EXPECT_FALSE(library->HPISetNote(12345, note));

    HpiHandle a = library->HPIOpen(plain), b = library->HPIOpen(noted);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(library->HPIReadNote(a).state, hpi::NoteState::Absent);
    const hpi::ArchiveNote read = library->HPIReadNote(b);
    EXPECT_EQ(read.state, hpi::NoteState::Present);
    EXPECT_EQ(read.archives, note);
    // An invalid handle also reads as Absent, so the state alone does not tell a bad handle from
    // an archive without a note.
    EXPECT_EQ(library->HPIReadNote(0).state, hpi::NoteState::Absent);

    const auto listed = ListAll(*library, a);
    // Two files were added, and the third entry is the folder maps, implied by the name
    // maps\x.tnt.
    ASSERT_EQ(listed.size(), 3u);
    const auto listedNoted = ListAll(*library, b);
    ASSERT_EQ(listedNoted.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listedNoted[i].name, listed[i].name);
        EXPECT_EQ(listedNoted[i].type, listed[i].type);
        EXPECT_EQ(listedNoted[i].size, listed[i].size);
        if (listed[i].type != kEntryFile) continue;
        EntryContent x = library->HPIOpenFile(a, listed[i].name);
        EntryContent y = library->HPIOpenFile(b, listed[i].name);
        ASSERT_TRUE(x && y);
        // This form of std::equal takes both ends, so contents of different length count as
        // different and the shorter one is not overrun.
        EXPECT_TRUE(std::equal(x->data(), x->data() + x->size(), y->data(), y->data() + y->size()));
        library->HPICloseFile(x);
        library->HPICloseFile(y);
    }
    // The last bytes of the largest file, read as a range, are the same too.
    Bytes tailA(1000), tailB(1000);
    // The range starts at 200000 - 1000 = 199000 and ends exactly at the end of the file, the
    // place where a wrong offset or length would show first.
    ASSERT_TRUE(library->HPIReadFileRange(a, "maps\\x.tnt", map.size() - 1000, 1000, tailA.data()));
    ASSERT_TRUE(library->HPIReadFileRange(b, "maps\\x.tnt", map.size() - 1000, 1000, tailB.data()));
    EXPECT_EQ(tailA, tailB);
    // Comparing the two archives with each other is not enough, since both could be wrong in the
    // same way. This compares with the source bytes.
    EXPECT_EQ(tailB, Bytes(map.end() - 1000, map.end()));
    library->HPIClose(a);
    library->HPIClose(b);
    const Bytes written = hpi::test::ReadAll(noted);
    // Even with a note, the trailer must remain the very last bytes of the file.
    EXPECT_EQ(std::string(written.end() - hpi::kTrailer.size(), written.end()), hpi::kTrailer);
}

TEST(ArchiveLibrary, AFailedPackReportsAndKeepsTheEarlierArchive) {
    hpi::test::ScratchDir dir;
    auto library = CreateHpiArchiveLibrary();
    const std::string out = (dir / "out.ufo").string();
    hpi::test::WriteAll(dir / "earlier", hpi::test::ToBytes("earlier"));
    HpiHandle pack = library->HPICreate(out);
    ASSERT_TRUE(library->HPIAddFile(pack, "a", (dir / "earlier").string()));
    ASSERT_TRUE(library->HPIPackArchive(pack, Method::Stored));
    Bytes before = hpi::test::ReadAll(out);

    pack = library->HPICreate(out);
    // The file vanished is never created. Adding it still works because sources are opened late,
    // so the failure comes from HPIPackArchive, when the earlier archive is already at the target
    // path.
    ASSERT_TRUE(library->HPIAddFile(pack, "a", (dir / "vanished").string()));
    EXPECT_FALSE(library->HPIPackArchive(pack, Method::Zlib));
    EXPECT_NE(library->lastError().find("vanished"), std::string::npos) << library->lastError();
    // Byte for byte the same: a failed pack may not truncate or partly overwrite what was at the
    // path.
    EXPECT_EQ(hpi::test::ReadAll(out), before);

    pack = library->HPICreate(out);
    EXPECT_FALSE(library->HPIPackArchive(pack, static_cast<Method>(9)));  // no such method
    EXPECT_FALSE(library->HPIPackArchive(pack, Method::Zlib));  // and the pack was disposed of
    // An empty path is refused at once with handle 0, before any file is added.
    EXPECT_EQ(library->HPICreate(""), 0u);

    // A discarded pack writes nothing and is gone.
    pack = library->HPICreate(out);
    ASSERT_TRUE(library->HPIAddFile(pack, "b", (dir / "earlier").string()));
    library->HPIDiscardPack(pack);
    EXPECT_FALSE(library->HPIAddFile(pack, "c", (dir / "earlier").string()));
    EXPECT_FALSE(library->HPIPackArchive(pack, Method::Zlib));
    EXPECT_EQ(hpi::test::ReadAll(out), before);
    // Discarding handle 0 must do nothing, so callers can discard without checking first.
    library->HPIDiscardPack(0);
}

// The archive being read is also the target of the pack, so creating and writing the pack must not
// disturb the open reader.
TEST(ArchiveLibrary, RepacksAnArchiveOverItself) {
    hpi::test::ScratchDir dir;
    const auto path = dir / "map.ufo";
    std::filesystem::copy_file(hpi::test::DataPath("zlib.hpi"), path);
    auto library = CreateHpiArchiveLibrary();
    HpiHandle in = library->HPIOpen(path.string());
    // The entries are read through the other handle after this call, so HPICreate may not empty or
    // replace the file yet.
    HpiHandle out = library->HPICreate(path.string());
    std::vector<Bytes> expected;
    int staged = 0;
    for (const auto& entry : ListAll(*library, in)) {
        if (entry.type != kEntryFile) continue;
        EntryContent content = library->HPIOpenFile(in, entry.name);
        ASSERT_TRUE(content);
        // Separate names, staged0, staged1 and so on, are needed because the pack reads its
        // sources only when written. With one reused file, all entries would get the last content.
        auto staging = dir / ("staged" + std::to_string(staged++));
        // Copies the bytes, as HPICloseFile below lets go of the content.
        expected.emplace_back(content->begin(), content->end());
        hpi::test::WriteAll(staging, expected.back());
        ASSERT_TRUE(library->HPIAddFile(out, entry.name, staging.string()));
        library->HPICloseFile(content);
    }
    ASSERT_TRUE(library->HPIPackArchive(out, Method::Zlib)) << library->lastError();
    // The open handle still reads the archive as it was.
    EXPECT_TRUE(library->HPIOpenFile(in, "docs\\long.txt"));
    library->HPIClose(in);
    HpiHandle again = library->HPIOpen(path.string());
    ASSERT_NE(again, 0u);
    std::size_t i = 0;
    for (const auto& entry : ListAll(*library, again)) {
        if (entry.type != kEntryFile) continue;
        // Pairs files by order alone, so the new archive must list them in the same order as the
        // old one. EXPECT_EQ evaluates its arguments once, so i advances by one per file, and at()
        // throws if there are more files than expected.
        EXPECT_EQ(*library->HPIOpenFile(again, entry.name), expected.at(i++)) << entry.name;
    }
    // Catches the opposite case, files that were lost in the repack.
    EXPECT_EQ(i, expected.size());
    library->HPIClose(again);
}

}  // namespace
}  // namespace mosaico
