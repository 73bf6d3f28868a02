// The data folder's rules: which pairs exist, which archives count as missing, how a list is
// deleted, discarded and started anew by an append.
#include "datafolder/data_folder.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/platform.hpp"
#include "tests/support/fake_archive_library.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

class DataFolderTest : public ::testing::Test {
  protected:
    void SetUp() override { folder.setDir(dir.path()); }
    void Touch(const std::string& name) { test::WriteBytes(dir / name, {1}); }

    test::TempDir dir;
    DataFolder folder;
    test::FakeArchiveLibrary library;
    BuildObserver quiet;
};

TEST_F(DataFolderTest, CrcListsAreThoseWithARegularFileListBeside) {
    for (const char* name : {"crclist.crc", "crclist.mcf", "MAPS.CRC", "MAPS.mcf", "lonely.crc",
                             "other.mcf", "list.crc.bak", "list.crc.mcf"})
        Touch(name);
    fs::create_directory(dir / "folder.crc");
    Touch("folder.mcf");
    Touch("dirlist.crc");
    fs::create_directory(dir / "dirlist.mcf");

    std::vector<std::string> lists = folder.CrcLists();
    std::sort(lists.begin(), lists.end());
    EXPECT_EQ(lists, (std::vector<std::string>{"MAPS.CRC", "crclist.crc"}));
    EXPECT_TRUE(DataFolder::MustChoose(lists));
    EXPECT_FALSE(DataFolder::MustChoose({"crclist.crc"}));
    EXPECT_EQ(DataFolder::DefaultCrcList(), "crclist.crc");
    EXPECT_TRUE(DataFolder(dir / "no such folder").CrcLists().empty());
}

TEST_F(DataFolderTest, StateOfAPairCountsOnlyRegularFiles) {
    Touch("both.crc");
    Touch("both.mcf");
    Touch("records.crc");
    Touch("names.mcf");
    fs::create_directory(dir / "folder.crc");
    Touch("folder.mcf");
    EXPECT_EQ(folder.StateOf("both.crc"), PairState::Complete);
    EXPECT_EQ(folder.StateOf("records.crc"), PairState::CrcListOnly);
    EXPECT_EQ(folder.StateOf("names.crc"), PairState::FileListOnly);
    EXPECT_EQ(folder.StateOf("folder.crc"), PairState::FileListOnly);
    EXPECT_EQ(folder.StateOf("none.crc"), PairState::Absent);
}

TEST_F(DataFolderTest, AnArchiveIsMissingUnlessItIsARegularFileThatOpens) {
    Touch("here.hpi");
    fs::create_directory(dir / "folder.hpi");
    std::vector<std::string> listed = {(dir / "here.hpi").string(), (dir / "folder.hpi").string(),
                                       "", (dir / "gone.hpi").string()};
    std::vector<std::string> missing = {listed[1], listed[2], listed[3]};
    if (!platform::kWindows) {
        fs::create_symlink(dir / "here.hpi", dir / "link.hpi");
        ASSERT_EQ(test::MakeFifo(dir / "fifo.hpi"), 0);  // must not block
        listed.push_back((dir / "link.hpi").string());
        listed.push_back((dir / "fifo.hpi").string());
        missing.push_back(listed[5]);
    }
    EXPECT_EQ(MissingArchives(listed), missing);

    test::WriteBytes(dir / "crclist.mcf", {});
    WriteFileList(dir / "crclist.mcf", listed);
    folder.ReadArchiveList("crclist.crc");
    EXPECT_EQ(folder.archiveList(), listed);
    EXPECT_EQ(folder.MissingArchives().size(), missing.size());
}

TEST_F(DataFolderTest, DeleteRemovesThePairDiscardKeepsTheFileList) {
    Touch("crclist.crc");
    Touch("crclist.mcf");
    Touch("maps.crc");
    Touch("maps.mcf");
    folder.workspace().archiveList = {"a.hpi"};
    folder.DiscardCrcList("maps.crc");
    // The lock file stays: the lock is on it, not on its existence.
    EXPECT_EQ(test::ListFolder(dir.path()),
              (std::vector<std::string>{"crclist.crc", "crclist.mcf", "maps.mcf", "mosaico.lock"}));
    EXPECT_TRUE(folder.archiveList().empty());
    ASSERT_NE(folder.workspace().tileIndex, nullptr);
    EXPECT_EQ(folder.workspace().tileIndex->table().entryCount, 0);

    folder.DiscardCrcList("");  // removes nothing, the folder least of all
    folder.DeletePair("crclist.crc");
    folder.DeletePair("crclist.crc");  // already gone: no failure
    EXPECT_EQ(test::ListFolder(dir.path()), (std::vector<std::string>{"maps.mcf", "mosaico.lock"}));
}

// An append to a list whose CRC list is gone starts the list anew, whatever archives the
// file list or the memory still name: their records are gone with the CRC list.
TEST_F(DataFolderTest, AppendWithoutItsCrcListStartsTheListAnew) {
    const std::string a = (dir / "a.hpi").string(), b = (dir / "b.hpi").string();
    test::WriteFakeArchive(a, {{"a.tnt", false, test::MakeTnt(test::Tiles(1, 3))}});
    test::WriteFakeArchive(b, {{"b.tnt", false, test::MakeTnt(test::Tiles(2, 4))}});
    folder.Build({a}, library, quiet);
    folder.Append("crclist.crc", {b}, library, quiet);
    EXPECT_EQ(ReadFileList(dir / "crclist.mcf"), (std::vector<std::string>{a, b}));
    EXPECT_EQ(fs::file_size(dir / "crclist.crc"), (3 + 2) * kCrcRecordSize);

    fs::remove(dir / "crclist.crc");
    folder.Append("crclist.crc", {b}, library, quiet);
    EXPECT_EQ(ReadFileList(dir / "crclist.mcf"), (std::vector<std::string>{b}));
    EXPECT_EQ(folder.archiveList(), (std::vector<std::string>{b}));
    const Bytes records = test::ReadBytes(dir / "crclist.crc");
    ASSERT_EQ(records.size(), 4 * kCrcRecordSize);
    for (std::size_t at = 0; at < records.size(); at += kCrcRecordSize)
        EXPECT_EQ(DecodeCrcRecord(records.data() + at).archiveIndex, 0);
    EXPECT_EQ(folder.workspace().tileIndex->table().entryCount, 4);
}

// Two front ends on one folder, each with the pair loaded: the second append goes on from the
// pair the first one left, so every archive keeps its line and its records.
TEST_F(DataFolderTest, AnAppendGoesOnFromThePairAnotherJobLeft) {
    const std::string a = (dir / "a.hpi").string(), b = (dir / "b.hpi").string(),
                      c = (dir / "c.hpi").string();
    test::WriteFakeArchive(a, {{"a.tnt", false, test::MakeTnt(test::Tiles(1, 3))}});
    test::WriteFakeArchive(b, {{"b.tnt", false, test::MakeTnt(test::Tiles(10, 4))}});
    test::WriteFakeArchive(c, {{"c.tnt", false, test::MakeTnt(test::Tiles(20, 5))}});
    folder.Build({a}, library, quiet);
    DataFolder other(dir.path());
    other.ReadArchiveList("crclist.crc");
    LoadObserver load;
    other.LoadCrcList("crclist.crc", load);

    folder.Append("crclist.crc", {b}, library, quiet);
    other.Append("crclist.crc", {c}, library, quiet);
    EXPECT_EQ(ReadFileList(dir / "crclist.mcf"), (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(other.archiveList(), (std::vector<std::string>{a, b, c}));
    const Bytes records = test::ReadBytes(dir / "crclist.crc");
    ASSERT_EQ(records.size(), (3 + 4 + 5) * kCrcRecordSize);
    EXPECT_EQ(DecodeCrcRecord(records.data() + 3 * kCrcRecordSize).archiveIndex, 1);
    EXPECT_EQ(DecodeCrcRecord(records.data() + 7 * kCrcRecordSize).archiveIndex, 2);
    EXPECT_EQ(other.workspace().tileIndex->table().entryCount, 12);
}

// What a killed job leaves (staging files, temporary lists, an extraction's partial output
// and the archive writer's temporary files beside the output) goes once a job holds the
// folder; nothing else does.
TEST_F(DataFolderTest, AJobRemovesWhatAKilledJobLeft) {
    const std::string a = (dir / "a.hpi").string();
    test::WriteFakeArchive(a, {{"a.tnt", false, test::MakeTnt(test::Tiles(1, 3))}});
    folder.Build({a}, library, quiet);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const fs::path msq = out / "m.msq", ufo = out / "m.ufo";
    test::WriteFakeArchive(msq.string(), {{"readme.txt", false, Bytes(10, 1)}});
    for (const char* name : {"~splittTMP3.tmp", ".crclist.crc.0123456789abcdef.part"}) Touch(name);
    for (const char* name :
         {".m.ufo.mosaico-part", "..m.ufo.mosaico-part.0123456789ab.part",
          ".m.ufo.0123456789ab.part", ".other.ufo.0123456789ab.part", "keep.txt"})
        test::WriteBytes(out / name, {1});
    RepackObserver observer;
    ASSERT_TRUE(folder.Extract(msq, ufo, library, observer).outputWritten);
    EXPECT_EQ(
        test::ListFolder(dir.path()),
        (std::vector<std::string>{"a.hpi", "crclist.crc", "crclist.mcf", "mosaico.lock", "out"}));
    EXPECT_EQ(test::ListFolder(out), (std::vector<std::string>{".other.ufo.0123456789ab.part",
                                                               "keep.txt", "m.msq", "m.ufo"}));
}

// A rebuild writes the named pair anew from the archives given, and the old pair stays as it
// was until then: a rebuild that fails leaves it on disk.
TEST_F(DataFolderTest, RebuildReplacesTheNamedPairOnlyWhenBuilt) {
    const std::string a = (dir / "a.hpi").string(), b = (dir / "b.hpi").string(),
                      c = (dir / "c.hpi").string();
    test::WriteFakeArchive(a, {{"a.tnt", false, test::MakeTnt(test::Tiles(1, 3))}});
    test::WriteFakeArchive(b, {{"b.tnt", false, test::MakeTnt(test::Tiles(10, 4))}});
    test::WriteFakeArchive(c, {{"c.tnt", false, test::MakeTnt(test::Tiles(20, 5))}});
    folder.Append("maps.crc", {a, b}, library, quiet);
    const Bytes before = test::ReadBytes(dir / "maps.crc");

    EXPECT_THROW(folder.Rebuild("maps.crc", std::vector<std::string>(70000, a), library, quiet),
                 Error);
    EXPECT_EQ(test::ReadBytes(dir / "maps.crc"), before);
    EXPECT_EQ(ReadFileList(dir / "maps.mcf"), (std::vector<std::string>{a, b}));

    folder.Rebuild("maps.crc", {c, a}, library, quiet);
    EXPECT_EQ(ReadFileList(dir / "maps.mcf"), (std::vector<std::string>{c, a}));
    EXPECT_EQ(fs::file_size(dir / "maps.crc"), (5 + 3) * kCrcRecordSize);
    EXPECT_EQ(folder.archiveList(), (std::vector<std::string>{c, a}));
    EXPECT_FALSE(fs::exists(dir / "crclist.crc"));
    EXPECT_FALSE(fs::exists(dir / "crclist.mcf"));
}

}  // namespace
}  // namespace mosaico
