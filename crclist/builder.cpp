// The CRC list builder: the full build and the append build over a list of archives.
#include "crclist/builder.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/atomic_file.hpp"
#include "common/commit_record.hpp"
#include "common/error.hpp"
#include "common/helper_thread.hpp"
#include "common/platform.hpp"
#include "common/regular_file.hpp"
#include "crclist/index_feeder.hpp"
#include "crclist/tile_scan.hpp"
#include "tiles/crc_list.hpp"

namespace mosaico {

namespace {

void CheckArchiveCount(std::size_t count) {
    if (count > kMaxArchives) {
        throw Error("A CRC list can name at most " + std::to_string(kMaxArchives) +
                    " archives, and this one would name " + std::to_string(count) +
                    ": build it from fewer archives");
    }
}

// Copies the whole records of the CRC list at `path` (when there is one) into `out`. A
// trailing piece shorter than a record (left by an older program's append cut short) is
// never loaded, and records after it would all be read shifted, so it is left out.
void CopyWholeRecords(const std::filesystem::path& path, AtomicFile& out) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return;
    std::string why;
    std::uint64_t size = 0;
    std::FILE* file = OpenRegularFile(path, why, &size);
    if (file == nullptr)
        throw Error("Cannot read the CRC list " + platform::PathToUtf8(path) + ": " + why);
    std::uint64_t left = size - size % kCrcRecordSize;
    std::vector<std::uint8_t> buffer(1 << 20);
    while (left > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (std::fread(buffer.data(), 1, want, file) != want) {
            std::fclose(file);
            throw Error("Cannot read the CRC list " + platform::PathToUtf8(path) +
                        ": it became shorter while it was read");
        }
        out.write(buffer.data(), want);
        left -= want;
    }
    std::fclose(file);
}

// Makes the records written so far durable on a helper thread while the scan goes on, a
// piece at a time: syncing 4 MB of records takes the disk several milliseconds, and the
// commit's sync then has only the last piece left to wait for. The commit's own syncs are
// unchanged; these come on top, so a build without threads does without them.
class EarlySync {
  public:
    explicit EarlySync(AtomicFile& file) : file_(file) {}

    // Asks for a sync of what the file has been handed; ignored while one is under way.
    void request() {
        if (helper_.idle()) helper_.run([this] { file_.syncWritten(); });
    }
    // Waits for the sync under way, then stops the helper.
    void stop() { helper_.finish(); }

  private:
    AtomicFile& file_;
    HelperThread helper_;
};

}  // namespace

void BuildCrcList(const std::vector<std::string>& archives, Workspace& workspace,
                  ArchiveLibrary& library, BuildObserver& observer, const std::string& crcListName,
                  unsigned threads) {
    CheckArchiveCount(archives.size());
    observer.phase(BuildPhase::Starting);

    observer.phase(BuildPhase::CountingFiles);
    const GameFileCount count = CountGameFiles(archives, 0, library);

    auto index = std::make_unique<TileIndex>(20);
    observer.setProgressMaximum(count.files);
    observer.setProgressPosition(0);
    AtomicFile crcList(workspace.programDir / crcListName);
    observer.phase(BuildPhase::SearchingForTiles);
    std::vector<std::uint8_t> pending;
    std::vector<TileRef> batch;
    std::size_t unsynced = 0;
    std::size_t handedOver = 0;
    EarlySync earlySync(crcList);
    IndexFeeder feeder(*index);
    TileScan scan(archives, count.tileBound, nullptr, library, observer, threads);
    scan.Run(
        0,
        [&](const TileRef& ref) {
            batch.push_back(ref);
            CrcRecord record = EncodeCrcRecord(ref);
            pending.insert(pending.end(), record.begin(), record.end());
            if (pending.size() >= (1u << 16)) {
                crcList.write(pending.data(), pending.size());
                // The disk takes the records while the scan goes on, so that the commit's
                // sync after it has little left to write.
                unsynced += pending.size();
                if (unsynced >= (1u << 18)) {
                    crcList.startWriteback();
                    unsynced = 0;
                    if (++handedOver % 4 == 0) earlySync.request();
                }
                pending.clear();
            }
        },
        [&] { feeder.offer(batch); });
    crcList.write(pending.data(), pending.size());
    crcList.startWriteback();
    earlySync.stop();

    // Both files change only once the whole scan has succeeded, and together: a file list
    // paired with another build's records would send every fetch to the wrong archive. The
    // index's last insertions go on beside the commit, which mostly waits for the disk.
    feeder.close(batch);
    AtomicFile fileList(workspace.programDir / PairedFileListName(crcListName));
    fileList.write(FileListBytes(fileList.target(), archives));
    CommitTogether(workspace.programDir, {&fileList, &crcList});
    feeder.finish();
    workspace.archiveList = archives;
    workspace.tileIndex = std::move(index);
}

void AppendCrcList(const std::vector<std::string>& newArchives, const std::string& crcListName,
                   Workspace& workspace, ArchiveLibrary& library, BuildObserver& observer,
                   unsigned threads) {
    const std::size_t first = workspace.archiveList.size();
    CheckArchiveCount(first + newArchives.size());
    std::vector<std::string> archives = workspace.archiveList;
    archives.insert(archives.end(), newArchives.begin(), newArchives.end());

    observer.phase(BuildPhase::CountingFiles);
    const GameFileCount count = CountGameFiles(archives, first, library);
    observer.setProgressMaximum(count.files);
    observer.setProgressPosition(0);

    observer.phase(BuildPhase::SearchingForTiles);
    std::vector<TileRef> refs;
    TileScan scan(archives, count.tileBound, workspace.tileIndex.get(), library, observer, threads);
    scan.Run(
        first, [&](const TileRef& ref) { refs.push_back(ref); }, [] {});

    std::vector<std::uint8_t> bytes;
    bytes.reserve(refs.size() * kCrcRecordSize);
    for (const auto& ref : refs) {
        CrcRecord record = EncodeCrcRecord(ref);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    // The live CRC list is never written into: the old records and the new ones go to a new
    // file, which takes its place together with the new file list.
    AtomicFile crcList(workspace.programDir / platform::PathFromUtf8(crcListName));
    CopyWholeRecords(crcList.target(), crcList);
    crcList.write(bytes.data(), bytes.size());
    AtomicFile fileList(workspace.programDir /
                        platform::PathFromUtf8(PairedFileListName(crcListName)));
    fileList.write(FileListBytes(fileList.target(), archives));
    CommitTogether(workspace.programDir, {&fileList, &crcList});

    workspace.archiveList = std::move(archives);
    if (!workspace.tileIndex) workspace.tileIndex = std::make_unique<TileIndex>(20);
    for (const auto& ref : refs) workspace.tileIndex->insert(ref);
}

}  // namespace mosaico
