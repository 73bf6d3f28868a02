// Damaged archives: every kind of damage fails with a message saying what and where, and
// random damage never does worse than fail.
#include <functional>
#include <gtest/gtest.h>
#include <random>

#include "hpi/reader.hpp"
#include "hpi/writer.hpp"
#include "tests/hpi/support.hpp"

namespace mosaico::hpi {
namespace {

using test::Bytes;
using test::GetU32;
using test::SetU32;

// A small archive: folder "a" holding "b.txt" (two chunks), and "c.txt"; and where its
// parts lie.
struct Sample {
    Bytes bytes;
    // Offsets into `bytes`, taken before the damage. An entry is 9 bytes: name offset, target
    // offset, flag. A record holds the data offset, the size and, at +8, the method.
    std::size_t rootArray, folderEntry, folderBlock, fileEntry, cEntry, cRecord, bRecord, bData,
        chunk0;
};

// Finds the parts by following the archive's own offsets, so it holds for each method although the
// data sizes differ. bData and chunk0 point at a chunk table and a chunk only if the method is a
// compressed one.
Sample MakeSample(Method method) {
    WriteOptions options;
    options.method = method;
    Sample s;
    s.bytes = WriteArchiveToMemory(
        {{"a\\b.txt", {}, test::MixedContent(70000, 11)}, {"c.txt", {}, test::ToBytes("hello")}},
        options);
    // The root block follows the 20-byte header: entry count at 20, offset of the entry array at
    // 24.
    s.rootArray = GetU32(s.bytes, 24);
    s.folderEntry = s.rootArray;
    // Relies on the folder "a" being the first root entry and c.txt the second, 9 bytes further
    // on.
    s.cEntry = s.rootArray + 9;
    s.folderBlock = GetU32(s.bytes, s.folderEntry + 4);
    s.fileEntry = GetU32(s.bytes, s.folderBlock + 4);
    s.bRecord = GetU32(s.bytes, s.fileEntry + 4);
    s.cRecord = GetU32(s.bytes, s.cEntry + 4);
    s.bData = GetU32(s.bytes, s.bRecord);
    // 70000 bytes make two chunks, so the table in front of them is two 4-byte sizes.
    s.chunk0 = s.bData + 8;
    return s;
}

// Folders nested `depth` deep, each holding the next.
Bytes DeepArchive(int depth) {
    Bytes bytes(20);
    // The marker "HAPI" as a little-endian number, then the version; the root block's offset at 16
    // points just behind the header.
    SetU32(bytes, 0, 0x49504148);
    SetU32(bytes, 4, 0x10000);
    SetU32(bytes, 16, 20);
    for (int level = 0; level < depth; ++level) {
        std::size_t pos = bytes.size();
        // A level takes 19 bytes: an 8-byte block, one 9-byte entry and the name "a" with its NUL,
        // which resize leaves as zero. The entry's target, pos + 19, is where the next level's
        // block will start.
        bytes.resize(pos + 19);
        bool last = level == depth - 1;
        // The innermost folder is empty, so its entry, whose target would be the end of the file,
        // is not part of the listing.
        SetU32(bytes, pos, last ? 0 : 1);
        SetU32(bytes, pos + 4, static_cast<std::uint32_t>(pos + 8));
        SetU32(bytes, pos + 8, static_cast<std::uint32_t>(pos + 17));
        SetU32(bytes, pos + 12, static_cast<std::uint32_t>(pos + 19));
        bytes[pos + 16] = 1;
        bytes[pos + 17] = 'a';
    }
    SetU32(bytes, 8, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

// Many entries that all share one long name: a listing far larger than the file.
Bytes SharedNameArchive(std::uint32_t count) {
    // Header and root block take 28 bytes and the entry array 9 per entry; the name comes right
    // after. The multiplication is done in size_t so that a large count does not wrap at 32 bits.
    std::size_t name = 28 + 9 * std::size_t{count};
    // Room for a name of 1000 characters with its NUL and for one file record left as zeros. With
    // 2000 entries the file is 19038 bytes, while the names it lists add up to 2,000,000
    // characters.
    Bytes bytes(name + 1001 + 9);
    SetU32(bytes, 0, 0x49504148);
    SetU32(bytes, 4, 0x10000);
    SetU32(bytes, 8, static_cast<std::uint32_t>(bytes.size()));
    SetU32(bytes, 16, 20);
    SetU32(bytes, 20, count);
    SetU32(bytes, 24, 28);
    for (std::uint32_t i = 0; i < count; ++i) {
        SetU32(bytes, 28 + 9 * i, static_cast<std::uint32_t>(name));
        SetU32(bytes, 28 + 9 * i + 4, static_cast<std::uint32_t>(name + 1001));
    }
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(name),
              bytes.begin() + static_cast<std::ptrdiff_t>(name + 1000), 'n');
    return bytes;
}

// "(opened)" contains none of the expected messages, so an archive accepted by mistake fails the
// comparison and shows why.
std::string OpenError(const Bytes& bytes) {
    try {
        Archive::FromBytes(bytes, "damaged.hpi");
    } catch (const Error& error) {
        return error.what();
    }
    return "(opened)";
}

// Opening happens outside the try block: damage meant for this function must leave a directory the
// reader accepts, or the exception ends the test.
std::string ReadError(const Bytes& bytes, const std::string& name) {
    Archive archive = Archive::FromBytes(bytes, "damaged.hpi");
    try {
        archive.read(name);
    } catch (const Error& error) {
        return error.what();
    }
    return "(read)";
}

TEST(Malformed, DamagedDirectoriesAreRefusedOnOpening) {
    struct Case {
        const char* what;
        std::function<void(Sample&)> damage;
        const char* message;
    };
    // Several numbers are chosen to wrap in 32-bit arithmetic. 0xFFFFFFFF entries of 9 bytes from
    // offset 28 would end at 19, and two entries from 0xFFFFFFFC at 14, both of which look like
    // places inside the file. Messages are matched as parts of the full text.
    const std::vector<Case> cases = {
        {"empty file", [](Sample& s) { s.bytes.clear(); },
         "0 bytes, shorter than the 20-byte header"},
        {"cut header", [](Sample& s) { s.bytes.resize(19); }, "shorter than the 20-byte header"},
        {"no marker", [](Sample& s) { s.bytes[0] = 'X'; }, "no \"HAPI\" marker"},
        {"saved game", [](Sample& s) { SetU32(s.bytes, 4, 0x4B4E4142); }, "a saved game"},
        {"later version", [](Sample& s) { SetU32(s.bytes, 4, 0x20000); },
         "unsupported HPI version 0x20000"},
        {"root in header", [](Sample& s) { SetU32(s.bytes, 16, 4); }, "lies inside the header"},
        {"root past the end", [](Sample& s) { SetU32(s.bytes, 16, 0xFFFFFFF0); },
         "root folder: directory block at offset 4294967280 lies past the end"},
        {"absurd entry count", [](Sample& s) { SetU32(s.bytes, 20, 0xFFFFFFFF); },
         "root folder: 4294967295 entries at offset 28 run past the end"},
        {"entry array past the end", [](Sample& s) { SetU32(s.bytes, 24, 0xFFFFFFFC); },
         "run past the end"},
        {"folder holds itself", [](Sample& s) { SetU32(s.bytes, s.folderEntry + 4, 20); },
         "folder a: contains itself"},
        {"folder holds its parent's parent",
         [](Sample& s) {
             // a -> b (a folder now) -> a's block
             s.bytes[s.fileEntry + 8] = 1;
             SetU32(s.bytes, s.fileEntry + 4, static_cast<std::uint32_t>(s.folderBlock));
         },
         "folder a\\b.txt: contains itself"},
        {"two folders share a block",
         [](Sample& s) {
             // c.txt becomes a folder that uses a's block. It does not lie inside a, so this is
             // sharing without a loop and has its own message.
             s.bytes[s.cEntry + 8] = 1;
             SetU32(s.bytes, s.cEntry + 4, static_cast<std::uint32_t>(s.folderBlock));
         },
         "is already used by another folder"},
        {"name without its NUL",
         [](Sample& s) {
             // The name starts at the last byte, which is then made non-zero, so the search for a
             // NUL runs into the end of the file.
             SetU32(s.bytes, s.cEntry, static_cast<std::uint32_t>(s.bytes.size() - 1));
             s.bytes.back() = 'x';
         },
         "name at offset"},
        {"unknown entry flag", [](Sample& s) { s.bytes[s.cEntry + 8] = 7; },
         "c.txt: entry flag 7 is neither 0 (file) nor 1 (folder)"},
        {"file record past the end",
         [](Sample& s) {
             // Four bytes are left where a record needs nine.
             SetU32(s.bytes, s.cEntry + 4, static_cast<std::uint32_t>(s.bytes.size() - 4));
         },
         "c.txt: file record at offset"},
        {"cut inside the directory", [](Sample& s) { s.bytes.resize(60); }, "past the end"},
    };
    for (const Case& c : cases) {
        // A new sample for each case, because the damage changes the bytes and must not carry
        // over.
        Sample sample = MakeSample(Method::Zlib);
        c.damage(sample);
        std::string error = OpenError(sample.bytes);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(error.starts_with("damaged.hpi: ")) << c.what << ": " << error;
    }
    // The two depths lie on either side of the limit of 128, so both the refusal and the
    // acceptance of ordinary nesting are checked.
    EXPECT_NE(OpenError(DeepArchive(200)).find("folders nest deeper than 128 levels"),
              std::string::npos);
    EXPECT_EQ(OpenError(DeepArchive(100)), "(opened)");
    // These names are also equal to one another, yet the expected message is about their total
    // length and not about duplicates.
    EXPECT_NE(OpenError(SharedNameArchive(2000)).find("names add up to far more"),
              std::string::npos);
}

TEST(Malformed, DamagedFileDataFailsOnReading) {
    struct Case {
        const char* what;
        Method method;
        std::function<void(Sample&)> damage;
        const char* name;
        const char* message;
    };
    // Makes chunk 0's checksum right again after its data was changed; without this the checksum
    // would stop the read before the decompressor saw the damage. The sum is over the stored
    // bytes, which start behind the 19-byte chunk header, and wraps at 32 bits.
    auto fixSum = [](Sample& s) {
        std::uint32_t size = GetU32(s.bytes, s.chunk0 + 7);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < size; ++i) sum += s.bytes[s.chunk0 + 19 + i];
        SetU32(s.bytes, s.chunk0 + 15, sum);
    };
    // The last chunk's declared size and the record's size moved together by `delta`.
    auto resize = [](Sample& s, int delta) {
        // Chunks lie end to end, so chunk 1 starts after chunk 0's size from the table.
        std::size_t chunk1 = s.chunk0 + GetU32(s.bytes, s.bData);
        // With delta -1 the file becomes 69999 bytes and its last chunk 4463. Changing one without
        // the other would be refused as a size mismatch before decompression, and these cases are
        // about what the decompressor finds.
        SetU32(s.bytes, s.bRecord + 4, static_cast<std::uint32_t>(70000 + delta));
        SetU32(s.bytes, chunk1 + 11, static_cast<std::uint32_t>(70000 - 65536 + delta));
    };
    // Each case has to get past the checks that come before the one it names. For example, 200 MiB
    // stays under the 256 MiB limit, so the read gets as far as the table, where 209715200 / 65536
    // gives 3200 chunks; 580 MiB is refused for its size whatever the method.
    const std::vector<Case> cases = {
        {"stored data past the end", Method::Stored,
         [](Sample& s) { SetU32(s.bytes, s.cRecord + 4, 100000); }, "c.txt",
         "c.txt: 100000 stored bytes at offset"},
        {"larger than any game file", Method::Stored,
         [](Sample& s) { SetU32(s.bytes, s.cRecord + 4, 580u << 20); }, "c.txt",
         "c.txt: 608174080 bytes, more than the 256 MiB a file may hold"},
        {"compressed, larger than any game file", Method::Zlib,
         [](Sample& s) { SetU32(s.bytes, s.cRecord + 4, 580u << 20); }, "c.txt",
         "c.txt: 608174080 bytes, more than the 256 MiB a file may hold"},
        {"unknown compression", Method::Zlib, [](Sample& s) { s.bytes[s.cRecord + 8] = 5; },
         "c.txt", "c.txt: unknown compression method 5"},
        {"chunk table past the end", Method::Zlib,
         [](Sample& s) { SetU32(s.bytes, s.cRecord + 4, 200u << 20); }, "c.txt",
         "c.txt: chunk table of 3200 chunks"},
        {"chunk running into the next file's data", Method::Zlib,
         [](Sample& s) {
             std::size_t chunk1 = s.chunk0 + GetU32(s.bytes, s.bData);
             // A slot for chunk 1 that ends 10 bytes into c.txt's data, which lies behind b.txt's.
             auto slot = static_cast<std::uint32_t>(GetU32(s.bytes, s.cRecord) + 10 - chunk1);
             SetU32(s.bytes, s.bData + 4, slot);
             // The chunk's own compressed size is made to agree with the enlarged slot, so the
             // overlap is what gets reported and not a mismatch between the two.
             SetU32(s.bytes, chunk1 + 7, slot - 19);
         },
         "a\\b.txt", "run into the data of another file"},
        {"chunk smaller than its header", Method::Zlib,
         [](Sample& s) { SetU32(s.bytes, s.bData, 5); }, "a\\b.txt", "a\\b.txt: chunk 0 at offset"},
        {"chunk past the end", Method::Zlib,
         [](Sample& s) { SetU32(s.bytes, s.bData + 4, 0x7FFFFFFF); }, "a\\b.txt",
         "chunk 1 at offset"},
        {"no chunk marker", Method::Lz77, [](Sample& s) { s.bytes[s.chunk0] = 'X'; }, "a\\b.txt",
         "no \"SQSH\" chunk marker"},
        {"compressed size beyond the chunk", Method::Zlib,
         [](Sample& s) { SetU32(s.bytes, s.chunk0 + 7, GetU32(s.bytes, s.bData) - 19 + 1); },
         "a\\b.txt", "compressed bytes, the chunk table"},
        {"wrong decompressed size", Method::Zlib,
         [](Sample& s) { SetU32(s.bytes, s.chunk0 + 11, 65535); }, "a\\b.txt",
         "decompressed size 65535 where the file's size 70000 needs 65536"},
        {"unknown chunk method", Method::Zlib, [](Sample& s) { s.bytes[s.chunk0 + 5] = 3; },
         "a\\b.txt", "unknown chunk method 3"},
        {"checksum", Method::Lz77, [](Sample& s) { s.bytes[s.chunk0 + 40] ^= 0x55; }, "a\\b.txt",
         "does not match the stored"},
        {"broken zlib stream", Method::Zlib,
         [&](Sample& s) {
             // The flip has to come before fixSum, which then sums the changed bytes.
             for (int i = 0; i < 8; ++i) s.bytes[s.chunk0 + 19 + i] ^= 0xA5;
             fixSum(s);
         },
         "a\\b.txt", "chunk 0 at offset"},
        {"zlib output past the declared size", Method::Zlib, [&](Sample& s) { resize(s, -1); },
         "a\\b.txt", "zlib: the data decompresses to more bytes than declared"},
        {"zlib output short of the declared size", Method::Zlib, [&](Sample& s) { resize(s, 1); },
         "a\\b.txt", "zlib: the data decompresses to fewer bytes than declared"},
        {"LZ77 output past the declared size", Method::Lz77, [&](Sample& s) { resize(s, -1); },
         "a\\b.txt", "LZ77: the data decompresses to more bytes than declared"},
        {"LZ77 output short of the declared size", Method::Lz77, [&](Sample& s) { resize(s, 1); },
         "a\\b.txt", "LZ77: the data decompresses to fewer bytes than declared"},
    };
    for (const Case& c : cases) {
        Sample sample = MakeSample(c.method);
        c.damage(sample);
        std::string error = ReadError(sample.bytes, c.name);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(error.starts_with("damaged.hpi: ")) << c.what << ": " << error;
    }
}

// Reads `name` with the given number of decode threads: its content, or the error.
std::string ReadWith(const Bytes& bytes, const std::string& name, unsigned threads) {
    // Content and error both come back as one string, so two thread counts can be compared
    // whatever the outcome. The "content " prefix keeps a hash from being taken for a message, and
    // hashing keeps failure output short.
    Archive archive = Archive::FromBytes(bytes, "damaged.hpi");
    archive.setDecodeThreads(threads);
    try {
        Bytes content = archive.read(name);
        return "content " + test::Sha256Hex(content);
    } catch (const Error& error) {
        return error.what();
    }
}

TEST(Malformed, ManyThreadsReportWhatOneThreadReports) {
    for (Method method : {Method::Lz77, Method::Zlib}) {
        WriteOptions options;
        options.method = method;
        // 21 chunks, the last holding 7 bytes, so there is work to share between threads.
        const Bytes content = test::MixedContent(20 * 65536 + 7, 21);
        const Bytes clean = WriteArchiveToMemory({{"big.tnt", {}, content}}, options);
        // The archive has a single entry, at offset 28; its target is the record, whose first
        // field is the offset of the chunk table.
        const std::size_t table = GetU32(clean, GetU32(clean, 28 + 4));
        auto chunkAt = [&](std::size_t index) {
            // The first chunk comes after 21 table slots of 4 bytes; later ones are found by
            // adding up the sizes before them.
            std::size_t at = table + 21 * 4;
            for (std::size_t i = 0; i < index; ++i) at += GetU32(clean, table + 4 * i);
            return at;
        };
        EXPECT_EQ(ReadWith(clean, "big.tnt", 4), "content " + test::Sha256Hex(content));
        EXPECT_EQ(ReadWith(clean, "big.tnt", 1), ReadWith(clean, "big.tnt", 4));

        // Damage in chunks 7 and 13: chunk 7's is what both report.
        Bytes damaged = clean;
        // A flipped byte in chunk 13's data breaks its checksum, and chunk 7 gets a wrong
        // decompressed size. With several threads chunk 13 may fail first, but the error must
        // still be the one with the lowest index.
        damaged[chunkAt(13) + 30] ^= 0x11;
        SetU32(damaged, chunkAt(7) + 11, 1234);
        std::string one = ReadWith(damaged, "big.tnt", 1);
        EXPECT_NE(one.find("chunk 7 at offset " + std::to_string(chunkAt(7))), std::string::npos)
            << one;
        EXPECT_EQ(ReadWith(damaged, "big.tnt", 4), one);
        EXPECT_EQ(ReadWith(damaged, "big.tnt", 8), one);
        // A chunk table that no longer adds up: its first bad slot.
        damaged = clean;
        // This slot reaches far past the end of the file. Chunk positions are running sums, so the
        // chunks after 19 are misplaced as well, and the first one has to be named.
        SetU32(damaged, table + 4 * 19, 0xFFFFFF00);
        one = ReadWith(damaged, "big.tnt", 1);
        EXPECT_NE(one.find("chunk 19 at offset"), std::string::npos) << one;
        EXPECT_EQ(ReadWith(damaged, "big.tnt", 4), one);
    }
}

// Random damage to every fixture: each open and each read either succeeds or throws Error
// naming the archive, nothing else (the sanitizer build catches any read out of bounds); what
// a damaged archive still hands out has the size its directory gives, and the damage made
// both outcomes happen.
TEST(Malformed, RandomDamageNeverDoesWorseThanFail) {
    // A fixed seed, and a generator whose output the standard defines, so a failing round can be
    // repeated.
    std::mt19937 random(1234);
    int opened = 0, refused = 0, read = 0, failed = 0;
    for (const char* file : {"stored.hpi", "zlib.hpi", "lz77-keyed.hpi"}) {
        const Bytes original = test::ReadAll(test::DataPath(file));
        for (int round = 0; round < 150; ++round) {
            Bytes bytes = original;
            int changes = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < changes; ++i) {
                // Damage falls mostly on the directory and chunk headers, where it matters.
                std::size_t limit =
                    random() % 2 ? std::min<std::size_t>(bytes.size(), 400) : bytes.size();
                // The new byte may equal the old one or hit the same place twice, so a round can
                // leave the archive readable.
                bytes[random() % limit] = static_cast<std::uint8_t>(random());
            }
            // About one round in eight also cuts the file, to anything from 0 bytes to one less
            // than its full size.
            if (random() % 8 == 0) bytes.resize(random() % bytes.size());
            SCOPED_TRACE(testing::Message() << file << ", round " << round);
            try {
                Archive archive = Archive::FromBytes(bytes, file);
                ++opened;
                for (std::size_t i = 0; i < archive.entries().size(); ++i) {
                    const Entry& entry = archive.entries()[i];
                    if (entry.folder) continue;
                    // Caught here, a failed read does not end the loop, and the remaining files
                    // are still tried; the outer handler is left for refusals at open. Other
                    // exception types pass both and fail the test.
                    try {
                        Bytes content = archive.read(i);
                        EXPECT_EQ(content.size(), entry.size) << entry.name;
                        ++read;
                    } catch (const Error& error) {
                        EXPECT_NE(std::string(error.what()).find(file), std::string::npos)
                            << error.what();
                        ++failed;
                    }
                }
            } catch (const Error& error) {
                EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
                ++refused;
            }
        }
    }
    // Without these four checks the test could pass with one outcome missing, for instance if each
    // archive were refused at open and no read were ever tried.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace mosaico::hpi
