// The archive commands of mosaico-cli, run as a program.
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "common/platform.hpp"
#include "hpi/reader.hpp"
#include "hpi/writer.hpp"
#include "tests/hpi/support.hpp"
#include "tests/support/run_program.hpp"

namespace mosaico::hpi {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

using mosaico::test::ProgramRun;
using mosaico::test::ReadText;

// Runs the built command-line program as a separate process and checks what a user would see: exit
// status, standard output, standard error and the files left on disk. Results are mostly checked
// from the other side, by opening the archives in the test process with Archive or by building
// inputs there with WriteArchive. The test framework makes a new fixture for each test, so each
// one starts with a scratch folder of its own, while several runs inside one test share it and
// build on each other's files.
class Cli : public ::testing::Test {
  protected:
    // The third argument is the folder that takes the run's captured output. Folders to be packed
    // are therefore subfolders such as dir / "in", so that no captured output turns up among the
    // entries a test counts.
    ProgramRun run(const std::vector<std::string>& args) {
        return mosaico::test::RunProgram(MOSAICO_CLI_PATH, args, dir.path());
    }

    test::ScratchDir dir;
};

// The expected listing is derived from the manifest, so a change to the test archive needs a new
// manifest but no edit here.
TEST_F(Cli, ListsEveryEntryAsTheManifestDoes) {
    ProgramRun r = run({"list", test::DataPath("lz77-keyed.hpi").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The manifest's lines without their sha256 column.
    std::istringstream manifest(ReadText(test::DataPath("MANIFEST.txt")));
    std::string expected, line;
    bool inSection = false;
    while (std::getline(manifest, line)) {
        // Every "## " heading sets the flag anew: the heading of lz77-keyed.hpi turns it on and
        // the next heading turns it off again.
        if (line.starts_with("## ")) inSection = line.starts_with("## lz77-keyed.hpi");
        // Entry lines are the ones with tabs; the heading itself, blank lines and prose have none
        // and are passed over.
        if (!inSection || line.find('\t') == std::string::npos) continue;
        std::istringstream fields(line);
        std::string position, kind, size, sha, name;
        std::getline(fields, position, '\t');
        std::getline(fields, kind, '\t');
        std::getline(fields, size, '\t');
        // The checksum is read only to step over it. The name is read last and up to the end of
        // the line.
        std::getline(fields, sha, '\t');
        std::getline(fields, name);
        expected += position + "\t" + kind + "\t" + size + "\t" + name + "\n";
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, CatWritesOneFile) {
    // The name is asked for in upper case here and in lower case from the library below; both
    // spellings must reach the same content.
    ProgramRun r = run({"cat", test::DataPath("zlib.hpi").string(), "DOCS\\LONG.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes expected = Archive::Open(test::DataPath("zlib.hpi")).read("docs\\long.txt");
    EXPECT_EQ(r.out, std::string(expected.begin(), expected.end()));

    // An entry that is not there is a failed job, status 1, not a usage error, which is status 2.
    r = run({"cat", test::DataPath("zlib.hpi").string(), "docs\\nothing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("docs\\nothing"), std::string::npos) << r.err;
}

TEST_F(Cli, PackAndUnpackRoundTripAFolder) {
    fs::create_directories(dir / "in" / "maps");
    // An empty folder gets no entry, which is why three entries are expected below: the folder
    // maps, the file in it and Twin.ota.
    fs::create_directories(dir / "in" / "empty-folder");
    Bytes map = test::MixedContent(100000, 6);
    test::WriteAll(dir / "in" / "maps" / "Twin.tnt", map);
    test::WriteAll(dir / "in" / "Twin.ota", test::ToBytes("[GlobalHeader]"));
    ProgramRun r = run({"pack", (dir / "map.ufo").string(), (dir / "in").string()});
    ASSERT_EQ(r.status, 0) << r.err;

    Archive archive = Archive::Open(dir / "map.ufo");
    // This has to stop the test when it fails, since the lines below index up to entry 2.
    ASSERT_EQ(archive.entries().size(), 3u);
    EXPECT_EQ(archive.entries()[0].name, "maps");
    EXPECT_EQ(archive.entries()[1].name, "maps\\Twin.tnt");
    EXPECT_EQ(archive.entries()[1].compression, 2);
    EXPECT_EQ(archive.entries()[2].name, "Twin.ota");

    r = run({"unpack", (dir / "map.ufo").string(), (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadAll(dir / "out" / "maps" / "Twin.tnt"), map);
    EXPECT_EQ(test::ReadAll(dir / "out" / "Twin.ota"), test::ToBytes("[GlobalHeader]"));

    // Packing a folder into an archive inside it leaves the earlier archive out.
    r = run({"pack", (dir / "out" / "again.ufo").string(), (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // An archive that is there is replaced only with --force.
    const auto first = test::ReadAll(dir / "out" / "again.ufo");
    r = run({"pack", (dir / "out" / "again.ufo").string(), (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("again.ufo already exists; use --force to replace it"), std::string::npos)
        << r.err;
    // The refusal must leave the old archive byte for byte as it was, not just present.
    EXPECT_EQ(test::ReadAll(dir / "out" / "again.ufo"), first);
    r = run({"pack", "-f", (dir / "out" / "again.ufo").string(), (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Again three entries: again.ufo lies in the folder being packed, and a fourth entry would
    // mean it had been packed into itself.
    EXPECT_EQ(Archive::Open(dir / "out" / "again.ufo").entries().size(), 3u);

    // Names that differ only in letter case cannot both go into an archive (a file system
    // that ignores letter case cannot hold both).
    if (platform::kWindows) return;
    // This file now lies beside Twin.ota in the same folder, so the two names clash once letter
    // case is ignored.
    test::WriteAll(dir / "out" / "TWIN.OTA", test::ToBytes("other"));
    r = run({"pack", "-f", (dir / "out" / "again.ufo").string(), (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("letter case ignored"), std::string::npos) << r.err;
    // Even with -f, a pack that fails keeps the earlier archive, still readable and with its three
    // entries.
    EXPECT_EQ(Archive::Open(dir / "out" / "again.ufo").entries().size(), 3u);
}

// The size is compared first because stepping back by the trailer's length from the end of a
// shorter buffer would leave the buffer.
bool EndsWithTrailer(const Bytes& bytes) {
    return bytes.size() >= kTrailer.size() &&
           std::string(bytes.end() - kTrailer.size(), bytes.end()) == kTrailer;
}

// A path part from UTF-8 text.
fs::path U8(const std::string& text) { return platform::PathFromUtf8(text); }

// "Carte été\€uro.txt" in the archive's code page and in UTF-8.
const std::string kStoredName = "Carte \xE9t\xE9\\\x80uro.txt";
// Each accented letter and the euro sign is one byte in kStoredName but two or three bytes here,
// so the lengths differ too. When editing kStoredName, note that a hex escape runs on over
// following hex digits: it ends properly here only because "t", a backslash and "u" are none.
const std::string kShownName = "Carte été\\€uro.txt";

TEST_F(Cli, ListCatAndUnpackShowAStoredNameInUtf8) {
    Bytes content = test::ToBytes("euro");
    WriteArchive(dir / "names.ufo", {{kStoredName, {}, content}});
    ProgramRun r = run({"list", (dir / "names.ufo").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // A folder shows "-" in place of a size; the 4 is the length of "euro". The folder has an
    // entry of its own although only the file was given to WriteArchive.
    EXPECT_EQ(r.out, "0\tfolder\t-\tCarte été\n1\tfile\t4\t" + kShownName + "\n");

    // Only the ASCII letters change case here; the accented ones are spelled as stored.
    r = run({"cat", (dir / "names.ufo").string(), "CARTE été\\€URO.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "euro");
    // A name the code page cannot hold is in no archive.
    r = run({"cat", (dir / "names.ufo").string(), "Carte été\\₤uro.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("₤uro.txt: no such entry"), std::string::npos) << r.err;

    r = run({"unpack", (dir / "names.ufo").string(), (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadAll(dir / "out" / U8("Carte été") / U8("€uro.txt")), content);
}

TEST_F(Cli, PackStoresNamesInTheCodePageAndEndsWithTheTrailer) {
    fs::create_directories(dir / "in" / U8("Carte été"));
    test::WriteAll(dir / "in" / U8("Carte été") / U8("€uro.txt"), test::ToBytes("euro"));
    ProgramRun r = run({"pack", (dir / "map.ufo").string(), (dir / "in").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(EndsWithTrailer(test::ReadAll(dir / "map.ufo")));
    Archive archive = Archive::Open(dir / "map.ufo");
    ASSERT_EQ(archive.entries().size(), 2u);
    EXPECT_EQ(archive.entries()[1].name, kStoredName);

    // A name outside the code page, or not UTF-8 at all, is refused before anything is
    // written, and the message names the file.
    const Bytes before = test::ReadAll(dir / "map.ufo");
    std::vector<std::string> bad_names = {"Māori.tnt"};
    // Names on Windows are always Unicode.
    if (!platform::kWindows) bad_names.push_back("caf\xE9.tnt");
    // The second name is not UTF-8 because the byte E9 opens a three-byte sequence, which the "."
    // after it cannot continue.
    for (const std::string& bad : bad_names) {
        SCOPED_TRACE(bad);
        test::WriteAll(dir / "in" / U8(bad), test::ToBytes("x"));
        // With --force the program may replace map.ufo, so the unchanged bytes checked below show
        // that the name is refused before the old archive is touched.
        r = run({"pack", "--force", (dir / "map.ufo").string(), (dir / "in").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find((dir / "in" / U8(bad)).string() + ": cannot be packed: the name "),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(test::ReadAll(dir / "map.ufo"), before);
        // The same refusal with no earlier archive in place: no partial new file may remain.
        r = run({"pack", (dir / "new.ufo").string(), (dir / "in").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(fs::exists(dir / "new.ufo"));
        // Without this the next round would still find the first bad name in the folder and could
        // fail on that one instead.
        fs::remove(dir / "in" / U8(bad));
    }
}

TEST_F(Cli, UnpackRefusesNamesThatLeaveTheFolder) {
    // Written with a harmless name, then the stored name bytes are changed in place.
    struct Case {
        const char* stored;   // the name as written, of the same length as `patched`
        const char* patched;  // the name as it is then stored
        // The file entry's name as Archive reports it after patching: the folder name, a backslash
        // and the file name.
        std::string fullName;
    };
    const std::vector<Case> cases = {
        {"xx", "..", "..\\evil.txt"},
        {"x", "", "\\evil.txt"},
        {"xx", "C:", "C:\\evil.txt"},
        {"xxxxx", "a/../", "a/../\\evil.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fullName);
        WriteOptions options;
        options.method = Method::Stored;
        Bytes bytes = WriteArchiveToMemory(
            {{std::string(c.stored) + "\\evil.txt", {}, test::ToBytes("evil")}}, options);
        // The closing zero byte is part of the pattern. For the one-letter name "x" it rules out
        // the x in "evil.txt", which is followed by a "t".
        std::string stored = std::string(c.stored) + '\0';
        auto at = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end());
        ASSERT_NE(at, bytes.end());
        std::string patched(c.patched);
        // Padding to the pattern's length keeps every later byte in its place. An empty name over
        // "x" thus becomes two zero bytes, and the stored name ends at once.
        patched.resize(stored.size(), '\0');
        std::copy(patched.begin(), patched.end(), at);
        test::WriteAll(dir / "evil.hpi", bytes);
        Archive archive = Archive::Open(dir / "evil.hpi");
        // Confirms that the patch took hold and that opening the archive does not reject such a
        // name, so the refusal below comes from unpack.
        ASSERT_EQ(archive.entries()[1].name, c.fullName);

        ProgramRun r = run({"unpack", (dir / "evil.hpi").string(), (dir / "out").string()});
        EXPECT_EQ(r.status, 1);
        // The folder's name, listed first, is refused already.
        EXPECT_NE(r.err.find("refusing to unpack \"" + archive.entries()[0].name + "\""),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir / "out"));
        // This is where "..\\evil.txt" would land when unpacked into dir / "out". That folder must
        // not exist either, so names are checked before it is made.
        EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    }
}

// A link to a file is packed under its own name with its target's content (wherever that
// lies); a link to a folder is left out; "in/" names the same folder as "in".
TEST_F(Cli, PackStoresALinkToAFileUnderItsOwnName) {
    if (platform::kWindows) GTEST_SKIP() << "links need rights on Windows (and wine makes none)";
    fs::create_directories(dir / "in" / "maps");
    fs::create_directories(dir / "other");
    test::WriteAll(dir / "outside.tnt", test::ToBytes("target"));
    test::WriteAll(dir / "other" / "x.txt", test::ToBytes("x"));
    test::WriteAll(dir / "in" / "a.txt", test::ToBytes("a"));
    fs::create_symlink(dir / "outside.tnt", dir / "in" / "maps" / "Linked.tnt");
    // A relative link is resolved from the folder it lies in: from in/maps, "../a.txt" is
    // in/a.txt, which is also packed under its own name.
    fs::create_symlink("../a.txt", dir / "in" / "maps" / "near.txt");
    fs::create_directory_symlink(dir / "other", dir / "in" / "other");
    // The second round needs -f because the first has already written map.ufo.
    for (const std::string& folder : {(dir / "in").string(), (dir / "in").string() + "/"}) {
        SCOPED_TRACE(folder);
        ProgramRun r = run({"pack", "-f", (dir / "map.ufo").string(), folder});
        ASSERT_EQ(r.status, 0) << r.err;
        Archive archive = Archive::Open(dir / "map.ufo");
        std::vector<std::string> names;
        for (const Entry& entry : archive.entries()) names.push_back(entry.name);
        // Comparing the whole list also shows that the linked folder "other" and its x.txt are
        // left out.
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "maps", "maps\\Linked.tnt",
                                                   "maps\\near.txt"}));
        EXPECT_EQ(archive.read("maps\\Linked.tnt"), test::ToBytes("target"));
        EXPECT_EQ(archive.read("maps\\near.txt"), test::ToBytes("a"));
    }
}

TEST_F(Cli, UnpackDoesNotFollowLinksOutOfTheFolder) {
    if (platform::kWindows) GTEST_SKIP() << "links need rights on Windows (and wine makes none)";
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    // Anything the archive holds under maps would be written through this link into elsewhere.
    fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "maps");
    ProgramRun r = run({"unpack", test::DataPath("zlib.hpi").string(), (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("leads outside"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

    // A folder name holding a '/' leads through the link in one step: no folder may be made
    // behind it either. Written as "mapsxdeep", then patched.
    WriteOptions options;
    options.method = Method::Stored;
    Bytes bytes = WriteArchiveToMemory({{"mapsxdeep\\f.txt", {}, test::ToBytes("f")}}, options);
    const std::string stored = "mapsxdeep";
    auto at = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end());
    ASSERT_NE(at, bytes.end());
    // Index 4 is the "x" in "mapsxdeep", so the name becomes "maps/deep" with its length
    // unchanged.
    at[4] = '/';
    test::WriteAll(dir / "deep.hpi", bytes);
    r = run({"unpack", (dir / "deep.hpi").string(), (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("leads outside"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

    // A link that stays inside the folder is used.
    fs::remove(dir / "out" / "maps");
    fs::create_directories(dir / "out" / "real");
    // The target is relative to the link's own folder, so maps now leads to out/real and stays
    // inside.
    fs::create_directory_symlink("real", dir / "out" / "maps");
    // The same archive that was refused above now unpacks: what counts is where the path leads,
    // not the "/" in the name. maps/deep/f.txt ends up in real/deep.
    r = run({"unpack", (dir / "deep.hpi").string(), (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadAll(dir / "out" / "real" / "deep" / "f.txt"), test::ToBytes("f"));
}

TEST_F(Cli, ReportsFailuresAndUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        // 2 when the arguments do not fit the command, 1 when the command was understood but could
        // not be carried out.
        int status;
        const char* message;
    };
    const std::string missing = (dir / "missing.hpi").string();
    const std::vector<Case> cases = {
        {{"list"}, 2, "list needs exactly one ARCHIVE"},
        {{"list", "a", "b"}, 2, "list needs"},
        {{"cat", "a"}, 2, "cat needs"},
        {{"pack", "a"}, 2, "pack needs"},
        {{"unpack", "a"}, 2, "unpack needs"},
        {{"list", missing}, 1, "missing.hpi: cannot open"},
        {{"cat", missing, "x"}, 1, "missing.hpi: cannot open"},
        {{"unpack", missing, (dir / "out").string()}, 1, "missing.hpi: cannot open"},
        {{"pack", (dir / "x.ufo").string(), (dir / "no-folder").string()}, 1, "not a folder"},
        {{"pack", (dir / "no-folder" / "x.ufo").string(), dir.path().string()}, 1, "cannot write"},
    };
    for (const Case& c : cases) {
        ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.starts_with("mosaico-cli: ")) << r.err;
        // Errors go to standard error alone, so a script reading the output never takes a message
        // for data.
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace mosaico::hpi
