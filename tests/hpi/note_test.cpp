// The note block before the closing line: written and read back, absent, damaged, and unseen
// by every read of the archive itself.
#include "hpi/note.hpp"

#include <gtest/gtest.h>

#include "hpi/format.hpp"
#include "hpi/reader.hpp"
#include "hpi/writer.hpp"
#include "tests/hpi/support.hpp"

namespace mosaico::hpi {
namespace {

using test::Bytes;

// Checks that a block of source-archive records can sit between an archive's data and its closing
// line without disturbing either. Written packs the same three small sources each time, with or
// without a note, and the tests parse the bytes again with Archive::FromBytes and ask ReadNote for
// a state: Present, Absent or Damaged. Seen flattens an archive into names and contents, so a
// noted, damaged or plain archive can be compared in one step. Positions are counted back from the
// end of the bytes, where the closing line takes 36.
std::vector<PackSource> Sources() {
    return {
        {"maps\\Green.tnt", {}, test::MixedContent(2 * 65536 + 77, 7)},
        {"maps\\Green.ota", {}, test::ToBytes("[GlobalHeader]")},
        {"empty.txt", {}, Bytes{}},
    };
}

// A null note leaves the block empty and so writes no note, while a pointer to an empty list still
// encodes a block. The difference matters: the first reads back as Absent, the second as Present
// with no archives.
Bytes Written(const std::vector<NoteArchive>* note, Method method = Method::Zlib,
              bool ciphered = false) {
    WriteOptions options;
    options.method = method;
    options.headerKey = ciphered ? 0x5A : 0;
    options.encipherChunks = ciphered;
    // Kept in a named local so that the bytes live until the write has returned, whatever form
    // options.note holds them in.
    const Bytes block = note != nullptr ? EncodeNote(*note) : Bytes{};
    options.note = block;
    return WriteArchiveToMemory(Sources(), options);
}

// Gives each record its own name, size and tile count, so a swapped or skipped record shows. With
// 300, the first is pack0.ufo with 1000000 bytes and 300 tiles, the last pack299.ufo with 2225601
// bytes and 1 tile.
std::vector<NoteArchive> ManyArchives(std::size_t count) {
    std::vector<NoteArchive> archives;
    for (std::size_t i = 0; i < count; ++i) {
        archives.push_back({"pack" + std::to_string(i) + ".ufo", 1000000 + i * 4099,
                            static_cast<std::uint32_t>(count - i)});
    }
    return archives;
}

// Everything a reader of the archive sees: the listing and every file's bytes.
std::vector<std::pair<std::string, Bytes>> Seen(const Archive& archive) {
    std::vector<std::pair<std::string, Bytes>> seen;
    for (std::size_t i = 0; i < archive.entries().size(); ++i) {
        const Entry& entry = archive.entries()[i];
        // Folders get empty bytes because reading one throws.
        seen.emplace_back(entry.name, entry.folder ? Bytes{} : archive.read(i));
    }
    return seen;
}

TEST(Note, IsReadBackAsWrittenAndChangesNothingElseOfTheArchive) {
    struct Case {
        const char* what;
        std::vector<NoteArchive> archives;
    };
    // The size 123456789012 does not fit in 32 bits, so a field cut to that width would fail here.
    // The accented names and the euro sign have a place in Windows-1252 and must come back as the
    // same UTF-8 text.
    const std::vector<Case> cases = {
        {"none", {}},
        {"one", {{"totala2.hpi", 123456789012, 1204}}},
        {"names in the code page",
         {{"Café Maps.ufo", 5, 310}, {"€uro pack.ccx", 0, 12}, {"ÀÉÎÕÜ ßÿ.hpi", 1, 1}}},
        {"300", ManyArchives(300)},
    };
    const Bytes plain = Written(nullptr);
    for (const Case& c : cases) {
        for (Method method : {Method::Stored, Method::Zlib}) {
            for (bool ciphered : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << c.what << ", method " << static_cast<int>(method)
                             << (ciphered ? ", ciphered" : ""));
                const Bytes bytes = Written(&c.archives, method, ciphered);
                // The closing line stays the last 36 bytes, the note right before it.
                ASSERT_GT(bytes.size(), kTrailer.size());
                EXPECT_EQ(std::string(bytes.end() - 36, bytes.end()), kTrailer);
                const Bytes block = EncodeNote(c.archives);
                // The block must lie directly against the closing line, because it is found from
                // the end of the archive.
                EXPECT_TRUE(std::equal(block.begin(), block.end(),
                                       bytes.end() - 36 - static_cast<long>(block.size())));

                const Archive archive = Archive::FromBytes(bytes);
                const ArchiveNote note = ReadNote(archive);
                EXPECT_EQ(note.state, NoteState::Present) << note.problem;
                EXPECT_EQ(note.archives, c.archives);
                // The reference is written with the same method and cipher, so the note is the one
                // difference between the two archives.
                EXPECT_EQ(Seen(archive),
                          Seen(Archive::FromBytes(Written(nullptr, method, ciphered))));
            }
        }
    }
    EXPECT_EQ(ReadNote(Archive::FromBytes(plain)).state, NoteState::Absent);
}

// Either kind of slash ends a folder part, so both path styles are reduced to the last name. A
// character outside the code page becomes one question mark however many UTF-8 bytes it had, and a
// name is cut at 255 bytes: 300 letters plus .hpi keep 255 letters and lose the extension.
TEST(Note, StoresBaseNamesOnlyInTheCodePage) {
    const std::vector<NoteArchive> given = {
        {"/home/someone/.wine/drive_c/TA/ccmaps.ccx", 9, 3},
        {"C:\\Users\\someone\\TA\\totala1.hpi", 8, 2},
        {"Ānother ☃.ufo", 7, 1},  // characters Windows-1252 lacks
        {std::string(300, 'n') + ".hpi", 6, 1},
    };
    const ArchiveNote note = ReadNote(Archive::FromBytes(Written(&given)));
    ASSERT_EQ(note.state, NoteState::Present);
    ASSERT_EQ(note.archives.size(), 4u);
    EXPECT_EQ(note.archives[0].name, "ccmaps.ccx");
    EXPECT_EQ(note.archives[1].name, "totala1.hpi");
    EXPECT_EQ(note.archives[2].name, "?nother ?.ufo");
    EXPECT_EQ(note.archives[3].name, std::string(255, 'n'));
    EXPECT_EQ(note.archives[1].size, 8u);
    EXPECT_EQ(note.archives[1].tiles, 2u);
    // One record above the limit is refused with an Error rather than cut to fit.
    EXPECT_THROW(EncodeNote(std::vector<NoteArchive>(kMaxNoteArchives + 1)), Error);
}

TEST(Note, ArchivesOfOtherWritersHaveNone) {
    for (const char* name :
         {"stored.hpi", "zlib.hpi", "lz77-keyed.hpi", "no-trailer.hpi", "junk-after-data.hpi"}) {
        SCOPED_TRACE(name);
        const ArchiveNote note = ReadNote(Archive::Open(test::DataPath(name)));
        EXPECT_EQ(note.state, NoteState::Absent) << note.problem;
    }
}

// A block whose closing marker is there but whose body is not a note's: reported as
// damaged, and the archive around it reads as ever.
TEST(Note, ADamagedBlockIsReportedAndTheArchiveStillReads) {
    const std::vector<NoteArchive> archives = {{"totala2.hpi", 100, 5}, {"ccmaps.ccx", 200, 4}};
    // As the damages below address it, the block has its leading marker at 0, the version at 4,
    // the record count at 6 and the first name's length at 10. The last four bytes hold the
    // block's own length.
    const Bytes good = EncodeNote(archives);
    struct Case {
        const char* what;
        void (*damage)(Bytes&);
    };
    // Length faults make the block's start land outside the data or on the wrong byte. The count
    // faults work on a block of two records: a count of 3 asks for one too many, a count of 1
    // leaves bytes over.
    const Case cases[] = {
        {"length past the data", [](Bytes& b) { test::SetU32(b, b.size() - 4, 1u << 30); }},
        {"length below the smallest block", [](Bytes& b) { test::SetU32(b, b.size() - 4, 9); }},
        {"length one short",
         [](Bytes& b) { test::SetU32(b, b.size() - 4, static_cast<std::uint32_t>(b.size() - 1)); }},
        {"leading marker", [](Bytes& b) { b[0] = 'X'; }},
        {"unknown version", [](Bytes& b) { b[4] = 2; }},
        {"more archives than the block holds", [](Bytes& b) { test::SetU32(b, 6, 3); }},
        {"fewer archives than the block holds", [](Bytes& b) { test::SetU32(b, 6, 1); }},
        {"a name running past the block", [](Bytes& b) { b[10] = 250; }},
    };
    const Bytes plain = Written(nullptr);
    const auto expected = Seen(Archive::FromBytes(plain));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an intact copy, so one damage can't hide or cause another.
        Bytes block = good;
        c.damage(block);
        Bytes bytes = plain;
        // Puts the block where the writer would, just before the 36 bytes of the closing line.
        bytes.insert(bytes.end() - 36, block.begin(), block.end());
        const Archive archive = Archive::FromBytes(bytes);
        const ArchiveNote note = ReadNote(archive);
        EXPECT_EQ(note.state, NoteState::Damaged);
        EXPECT_FALSE(note.problem.empty());
        EXPECT_TRUE(note.archives.empty());
        EXPECT_EQ(Seen(archive), expected);
    }

    // Without the closing marker the bytes are no note at all; without the closing line
    // nothing before it is looked at.
    Bytes noMarker = plain;
    Bytes block = good;
    // Eight bytes from the end is the start of the closing marker, with the four length bytes
    // after it. That marker decides between Absent and Damaged.
    block[block.size() - 8] = 'x';
    noMarker.insert(noMarker.end() - 36, block.begin(), block.end());
    EXPECT_EQ(ReadNote(Archive::FromBytes(noMarker)).state, NoteState::Absent);
    Bytes noLine = Written(&archives);
    // The note itself is left whole here and now ends the data, yet it must not be found.
    noLine.resize(noLine.size() - 36);
    EXPECT_EQ(ReadNote(Archive::FromBytes(noLine)).state, NoteState::Absent);
}

}  // namespace
}  // namespace mosaico::hpi
