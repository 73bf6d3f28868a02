// Writing archives: round trips for every method and cipher, the layout, names, atomicity.
#include "hpi/writer.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

#include "hpi/reader.hpp"
#include "tests/hpi/support.hpp"

namespace mosaico::hpi {
namespace {

using test::Bytes;

// Packs a fixed set of sources and reads the result back, or inspects its bytes directly.
// SampleSources has sizes just below, at and above the 65536-byte chunk, an empty file and folder
// names in differing letter case; ExpectSameContent holds an archive of it to the listing in
// kSampleListing and to the source bytes. Other tests compare whole outputs, which must not depend
// on thread count, progress reports or chunks encoded in advance. The last ones write to a scratch
// folder and check what is left there after success, failure and replacement of an open archive.
std::vector<PackSource> SampleSources() {
    return {
        {"maps\\Twin.tnt", {}, test::MixedContent(3 * 65536 + 5, 1)},
        {"readme.txt", {}, test::ToBytes("hello")},
        {"empty.txt", {}, Bytes{}},
        {"Maps\\b.ota", {}, test::MixedContent(65536, 2)},
        {"Docs\\deep\\er\\Z.bin", {}, test::RandomBytes(65537, 3)},
        {"docs\\a.txt", {}, test::MixedContent(65535, 4)},
        {"one.bin", {}, Bytes{0x00}},
    };
}

// Folders first come from the names; each folder sorted ignoring case, depth first.
const std::vector<std::pair<std::string, bool>> kSampleListing = {
    {"Docs", true},
    {"Docs\\a.txt", false},
    {"Docs\\deep", true},
    {"Docs\\deep\\er", true},
    {"Docs\\deep\\er\\Z.bin", false},
    {"empty.txt", false},
    {"maps", true},
    {"maps\\b.ota", false},
    {"maps\\Twin.tnt", false},
    {"one.bin", false},
    {"readme.txt", false},
};

// Works only for archives of SampleSources, as the listing is fixed, and needs sources that carry
// their bytes in memory, since bytes is dereferenced unchecked.
void ExpectSameContent(const Archive& archive, const std::vector<PackSource>& sources) {
    std::vector<std::pair<std::string, bool>> listing;
    for (const Entry& entry : archive.entries()) listing.emplace_back(entry.name, entry.folder);
    EXPECT_EQ(listing, kSampleListing);
    for (const PackSource& source : sources) {
        SCOPED_TRACE(source.name);
        // Found ignoring case: the source docs\a.txt is stored as Docs\a.txt, under the spelling
        // its folder first came with.
        auto position = archive.find(source.name);
        ASSERT_TRUE(position);
        EXPECT_EQ(archive.entries()[*position].size, source.bytes->size());
        EXPECT_EQ(archive.read(*position), *source.bytes);
    }
}

TEST(Writer, RoundTripsEveryMethodWithAndWithoutCiphers) {
    const auto sources = SampleSources();
    for (Method method : {Method::Stored, Method::Lz77, Method::Zlib}) {
        for (bool ciphered : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "method " << static_cast<int>(method) << (ciphered ? " ciphered" : ""));
            WriteOptions options;
            options.method = method;
            // The header key and the chunk cipher are switched on together, so the two loops give
            // six combinations of method and cipher.
            if (ciphered) {
                options.headerKey = 0x7D3;
                options.encipherChunks = true;
            }
            Bytes bytes = WriteArchiveToMemory(sources, options);
            Archive archive = Archive::FromBytes(bytes);
            ExpectSameContent(archive, sources);
            for (const Entry& entry : archive.entries()) {
                if (!entry.folder) {
                    // Holds for empty.txt too: a file without content still records the method
                    // asked for.
                    EXPECT_EQ(entry.compression, static_cast<int>(method));
                }
            }
        }
    }
}

// The size is tested first, so the subtraction can't reach in front of the first byte.
bool EndsWithTrailer(const Bytes& bytes) {
    return bytes.size() >= kTrailer.size() &&
           std::equal(kTrailer.begin(), kTrailer.end(), bytes.end() - kTrailer.size());
}

TEST(Writer, EveryArchiveEndsWithThePlainTrailerOutsideItsData) {
    const auto sources = SampleSources();
    for (Method method : {Method::Stored, Method::Lz77, Method::Zlib}) {
        // Key 0 is the plain archive. With the other key the trailer must still be found as
        // readable text, outside the cipher.
        for (std::uint32_t key : {0u, 0x7D3u}) {
            SCOPED_TRACE(::testing::Message()
                         << "method " << static_cast<int>(method) << " key " << key);
            WriteOptions options;
            options.method = method;
            options.headerKey = key;
            options.encipherChunks = key != 0;
            Bytes bytes = WriteArchiveToMemory(sources, options);
            EXPECT_TRUE(EndsWithTrailer(bytes));
            // Without its trailer the archive still reads whole: no data lies in it.
            bytes.resize(bytes.size() - kTrailer.size());
            ExpectSameContent(Archive::FromBytes(bytes), sources);
        }
    }
    Bytes empty = WriteArchiveToMemory({});
    // The smallest archive: a 20-byte header, an 8-byte root block with no entries, then the
    // trailer.
    EXPECT_EQ(empty.size(), 20 + 8 + kTrailer.size());
    EXPECT_TRUE(EndsWithTrailer(empty));
    // Writing to a path is checked as well as writing to memory.
    test::ScratchDir dir;
    WriteArchive(dir / "out.hpi", sources);
    EXPECT_TRUE(EndsWithTrailer(test::ReadAll(dir / "out.hpi")));
}

// Chunks may be finished in any order on four threads, but their place in the archive must follow
// the sources. Comparing the complete bytes also catches offsets that depend on timing.
TEST(Writer, SingleAndManyThreadsWriteTheSameArchive) {
    const auto sources = SampleSources();
    WriteOptions one;
    one.threads = 1;
    WriteOptions many;
    many.threads = 4;
    for (Method method : {Method::Lz77, Method::Zlib}) {
        one.method = many.method = method;
        EXPECT_EQ(WriteArchiveToMemory(sources, one), WriteArchiveToMemory(sources, many));
    }
}

TEST(Writer, ChunksEncodedAheadServeOnlyTheSameBytesAndOptions) {
    const auto sources = SampleSources();
    // Three full chunks and a last one of 5 bytes.
    const Bytes& twin = *sources[0].bytes;  // four chunks
    WriteOptions options;
    options.threads = 1;
    WriteOptions level1 = options;
    level1.zlibLevel = 1;
    // A copy of the second chunk with one bit flipped: same name, index and length, so only a
    // comparison of content can tell it from the real one.
    Bytes changed(twin.begin() + 65536, twin.begin() + 2 * 65536);
    changed[100] ^= 1;
    ChunksAhead ahead;
    ahead.add("maps\\Twin.tnt", 0, twin.data(), 65536, options);              // equal
    ahead.add("maps\\Twin.tnt", 1, changed.data(), changed.size(), options);  // other bytes
    ahead.add("maps\\Twin.tnt", 2, twin.data() + 2 * 65536, 65536, level1);   // other level
    ahead.add("maps\\twin.tnt", 3, twin.data() + 3 * 65536, 5, options);      // other name
    // Adding does not judge a chunk; the four are held whether or not they will ever match.
    EXPECT_EQ(ahead.size(), 4u);
    // The one lookup here that agrees in name, index, bytes and options. The next asks for the
    // same chunk one byte shorter and must miss.
    EXPECT_TRUE(ahead.find("maps\\Twin.tnt", 0, twin.data(), 65536, options));
    EXPECT_FALSE(ahead.find("maps\\Twin.tnt", 0, twin.data(), 65535, options));
    EXPECT_FALSE(ahead.find("maps\\Twin.tnt", 1, twin.data() + 65536, 65536, options));
    EXPECT_FALSE(ahead.find("maps\\Twin.tnt", 2, twin.data() + 2 * 65536, 65536, options));
    // Added under maps\twin.tnt. Letter case counts here, unlike in a lookup in an archive.
    EXPECT_FALSE(ahead.find("maps\\Twin.tnt", 3, twin.data() + 3 * 65536, 5, options));
    // Counts successful finds, not calls: five lookups, one hit.
    EXPECT_EQ(ahead.taken(), 1u);

    // Used or not, the archive is the one written without them.
    auto withAhead = [&](WriteOptions o) {
        o.ahead = &ahead;
        return WriteArchiveToMemory(sources, o);
    };
    // Differs from the first options in method alone, which is enough for none of the held chunks
    // to serve it.
    WriteOptions lz77 = options;
    lz77.method = Method::Lz77;
    for (const WriteOptions& o : {options, level1, lz77})
        EXPECT_EQ(withAhead(o), WriteArchiveToMemory(sources, o));
    EXPECT_EQ(ahead.taken(), 3u);  // chunk 0 with the first options, chunk 2 with level 1
}

TEST(Writer, LaysOutAStoredArchiveExactlyAsTheIndependentWriterDoes) {
    Archive fixture = Archive::Open(test::DataPath("stored.hpi"));
    std::vector<PackSource> sources;
    // Added in reverse: the writer's own sorting must restore the stored order.
    for (std::size_t i = fixture.entries().size(); i-- > 0;) {
        // Folders are left out because the writer has to rebuild them from the file names.
        if (!fixture.entries()[i].folder) {
            sources.push_back({fixture.entries()[i].name, {}, fixture.read(i)});
        }
    }
    WriteOptions options;
    options.method = Method::Stored;
    // Compares the whole file, so directory order, offsets and the trailer must agree, not just
    // the content.
    EXPECT_EQ(WriteArchiveToMemory(sources, options), test::ReadAll(test::DataPath("stored.hpi")));
}

// Follows the offsets by hand through a single-file archive, without the reader, so an error
// shared by writer and reader can't cancel out. The content makes two chunks, of 65536 and 100
// bytes.
TEST(Writer, ChunksCarryHeadersAndChecksums) {
    WriteOptions options;
    options.method = Method::Zlib;
    Bytes content = test::MixedContent(65536 + 100, 8);
    Bytes bytes = WriteArchiveToMemory({{"f", {}, content}}, options);
    // Directory: header, block (8), one entry (9), "f\0", record (9).
    std::size_t record = 20 + 8 + 9 + 2;
    // The record starts at 39 and the directory ends after its 9 bytes, at 48. Fatal, because the
    // reads below rest on this offset.
    ASSERT_EQ(test::GetU32(bytes, 8), record + 9);
    std::size_t data = test::GetU32(bytes, record);
    EXPECT_EQ(test::GetU32(bytes, record + 4), content.size());
    EXPECT_EQ(bytes[record + 8], 2);
    // The data opens with one 4-byte size per chunk, so two chunks put the first header 8 bytes
    // in.
    std::size_t chunk = data + 8;
    for (std::size_t i = 0; i < 2; ++i) {
        std::uint32_t slot = test::GetU32(bytes, data + 4 * i);
        EXPECT_EQ(test::GetU32(bytes, chunk), 0x48535153u);
        EXPECT_EQ(bytes[chunk + 4], 2);
        EXPECT_EQ(bytes[chunk + 5], 2);
        EXPECT_EQ(bytes[chunk + 6], 0);
        std::uint32_t compressed = test::GetU32(bytes, chunk + 7);
        // A slot counts the 19-byte chunk header as well as the payload, which makes it the step
        // to the next chunk.
        EXPECT_EQ(slot, 19 + compressed);
        EXPECT_EQ(test::GetU32(bytes, chunk + 11), i == 0 ? 65536u : 100u);
        // The checksum is the plain sum of the payload bytes as stored, after compression,
        // wrapping at 32 bits.
        std::uint32_t sum = 0;
        for (std::size_t b = 0; b < compressed; ++b) sum += bytes[chunk + 19 + b];
        EXPECT_EQ(test::GetU32(bytes, chunk + 15), sum);
        chunk += slot;
    }
    // Nothing lies between the last chunk and the trailer.
    EXPECT_EQ(chunk + kTrailer.size(), bytes.size());
}

TEST(Writer, RefusesNamesThatCannotBeStored) {
    // Each inner list is one attempt. Those with a single name break a rule by themselves; the
    // pairs are fine one by one and clash only together. The name with a zero byte needs its
    // explicit length, or the string would end after the a.
    const std::vector<std::vector<std::string>> refused = {
        {""},
        {"\\a"},
        {"a\\"},
        {"a\\\\b"},
        {"."},
        {"a\\..\\b"},
        {std::string(256, 'x')},
        {std::string("a\0b", 3)},
        {"Maps\\A.tnt", "maps\\a.TNT"},  // equal ignoring case
        {"a", "a\\b"},                   // a file and a folder of the same name
        {"a\\b", "A"},
    };
    for (const auto& names : refused) {
        std::vector<PackSource> sources;
        for (const auto& name : names) sources.push_back({name, {}, Bytes{1}});
        EXPECT_THROW(CheckPackNames(sources), Error) << names[0];
        // The writer must refuse by itself, without relying on a caller having run CheckPackNames
        // first.
        EXPECT_THROW(WriteArchiveToMemory(sources), Error) << names[0];
    }
    // The longest name allowed is 255 bytes. Folders a and A are one folder with two files, not a
    // clash.
    EXPECT_NO_THROW(CheckPackNames(
        {{std::string(255, 'x'), {}, Bytes{}}, {"a\\b", {}, Bytes{}}, {"A\\c", {}, Bytes{}}}));
}

TEST(Writer, RefusesAMethodItHasNoCodecFor) {
    WriteOptions options;
    // A value that none of the methods used in these tests has; the error must state the number.
    options.method = static_cast<Method>(3);
    try {
        WriteArchiveToMemory(SampleSources(), options);
        FAIL() << "an unknown method was written";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("unknown compression method 3"), std::string::npos)
            << error.what();
    }
}

// What a writer or reader told its Progress, and on which threads.
struct RecordedProgress : Progress {
    // Stays at -1 if no maximum is ever told, which differs from a told maximum of 0.
    std::int64_t maximum = -1;
    std::vector<std::int64_t> positions;
    int pumps = 0;
    bool otherThread = false;
    // Taken at construction, so the object must be made on the thread that calls the writer.
    std::thread::id owner = std::this_thread::get_id();
    void setProgressMaximum(std::int64_t m) override {
        check();
        maximum = m;
    }
    void setProgressPosition(std::int64_t p) override {
        check();
        positions.push_back(p);
    }
    void processPendingEvents() override {
        check();
        ++pumps;
    }
    // Called first in each override; once set, the flag stays set. The counters are plain fields,
    // which suits calls from a single thread.
    void check() { otherThread |= std::this_thread::get_id() != owner; }
};

TEST(Writer, ToldProgressCountsEveryContentByteOnTheCallingThreadAndChangesNoByte) {
    test::ScratchDir dir;
    std::vector<PackSource> sources = SampleSources();
    test::WriteAll(dir / "local.bin", test::MixedContent(5 * 65536 + 3, 6));
    sources.push_back({"local.bin", dir / "local.bin", std::nullopt});
    // Starts with the size of local.bin, which has no bytes in memory and is passed over by the
    // loop. The samples add 393227 to its 327683, so 720910 is the maximum expected.
    std::int64_t total = 5 * 65536 + 3;
    for (const PackSource& source : sources)
        if (source.bytes) total += static_cast<std::int64_t>(source.bytes->size());
    for (unsigned threads : {1u, 0u}) {
        SCOPED_TRACE(threads);
        WriteOptions plain;
        plain.threads = threads;
        WriteArchive(dir / "plain.hpi", sources, plain);
        RecordedProgress progress;
        // A copy that differs only in having a progress object, so a difference between the two
        // files could come from nothing else.
        WriteOptions told = plain;
        told.progress = &progress;
        WriteArchive(dir / "told.hpi", sources, told);
        EXPECT_EQ(test::ReadAll(dir / "told.hpi"), test::ReadAll(dir / "plain.hpi"));
        EXPECT_FALSE(progress.otherThread);
        EXPECT_EQ(progress.maximum, total);
        // Fatal, since front and back of an empty vector are undefined.
        ASSERT_FALSE(progress.positions.empty());
        EXPECT_EQ(progress.positions.front(), 0);
        EXPECT_TRUE(std::is_sorted(progress.positions.begin(), progress.positions.end()));
        // On one thread every byte is told; on several, what the other threads did shows
        // with the next piece the calling thread reports.
        if (threads == 1) {
            EXPECT_EQ(progress.positions.back(), total);
        }
        EXPECT_GE(progress.pumps, 10);  // one at least for every chunk the caller wrote
    }
}

TEST(Writer, WritesFromLocalFilesAndLeavesNoTemporaryFile) {
    test::ScratchDir dir;
    Bytes content = test::MixedContent(200000, 5);
    test::WriteAll(dir / "local.bin", content);
    // With no bytes given, the content is read from the path. Its 200000 bytes need four chunks.
    WriteArchive(dir / "out.hpi", {{"sub\\local.bin", dir / "local.bin", std::nullopt}});
    EXPECT_EQ(Archive::Open(dir / "out.hpi").read("SUB\\LOCAL.BIN"), content);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(dir.path()))
        ++files;
    // The source and the archive; a temporary file left behind would be a third.
    EXPECT_EQ(files, 2u);
}

TEST(Writer, AFailureLeavesTheEarlierArchiveAsItWas) {
    test::ScratchDir dir;
    WriteArchive(dir / "out.hpi", {{"a.txt", {}, test::ToBytes("first")}});
    Bytes before = test::ReadAll(dir / "out.hpi");
    try {
        // The good source comes first and the missing one second, so the failure concerns an
        // archive that has something to pack.
        WriteArchive(dir / "out.hpi", {{"a.txt", {}, test::ToBytes("second")},
                                       {"b.txt", dir / "missing.txt", std::nullopt}});
        FAIL() << "a missing local file was packed";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("missing.txt"), std::string::npos) << error.what();
    }
    EXPECT_EQ(test::ReadAll(dir / "out.hpi"), before);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(dir.path()))
        ++files;
    // Only out.hpi, as missing.txt never existed and a half-written file must be gone.
    EXPECT_EQ(files, 1u);
    try {
        // There are no sources here, so the missing folder is the only thing that can fail. The
        // message is compared in full and must name both the target and the folder.
        WriteArchive(dir / "no-folder" / "out.hpi", {});
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        const std::string target = (dir / "no-folder" / "out.hpi").string();
        EXPECT_EQ(std::string(error.what()), "cannot write " + target + ": the folder " +
                                                 (dir / "no-folder").string() + " does not exist");
        EXPECT_EQ(error.path(), target);
    }
}

TEST(Writer, WritesOverTheArchiveBeingRead) {
    test::ScratchDir dir;
    const auto path = dir / "same.hpi";
    WriteArchive(path, {{"old.txt", {}, test::ToBytes("old content")}});
    Archive old = Archive::Open(path);
    // The new archive holds the old one's file, read while the old one is open, and one of
    // its sources is the archive file itself.
    WriteArchive(path, {{"copy.txt", {}, old.read("old.txt")}, {"self.hpi", path, std::nullopt}});
    // The archive opened earlier goes on serving its former content after the file at its path has
    // been replaced.
    EXPECT_EQ(old.read("old.txt"), test::ToBytes("old content"));
    Archive fresh = Archive::Open(path);
    EXPECT_EQ(fresh.read("copy.txt"), test::ToBytes("old content"));
    // The packed self.hpi must be the complete earlier archive, so it is parsed and read in turn.
    // That works only if the source was read before the new file took its place.
    EXPECT_EQ(Archive::FromBytes(fresh.read("self.hpi")).read("old.txt"),
              test::ToBytes("old content"));
}

}  // namespace
}  // namespace mosaico::hpi
