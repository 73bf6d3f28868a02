// The re-packing pipeline shared by compression and extraction, and the staging cleanup.
#include "packing/repack.hpp"

#include <algorithm>
#include <cstdio>

#include "common/atomic_file.hpp"
#include "common/error.hpp"
#include "common/interrupt_cleanup.hpp"
#include "common/platform.hpp"
#include "common/text.hpp"
#include "gamedata/map_headers.hpp"
#include "packing/map_transform.hpp"
#include "packing/staging_file.hpp"

namespace mosaico {

namespace {

constexpr std::string_view kStagingMark = "~splittTMP";

// Everything a job must undo on its way out, whichever way that is.
struct JobCleanup {
    ArchiveLibrary& library;
    const std::filesystem::path& programDir;
    HpiHandle input = 0;
    HpiHandle pack = 0;  // created and not yet handed to HPIPackArchive
    EntryContent content;
    // The staging files an interrupt removes: those numbered up to the last one made.
    int interrupt = InterruptCleanup::RemoveNumbered(programDir / std::string(kStagingMark));

    ~JobCleanup() {
        if (content) library.HPICloseFile(content);
        if (pack != 0) library.HPIDiscardPack(pack);
        if (input != 0) library.HPIClose(input);
        DeleteTempFiles(programDir);
        InterruptCleanup::Forget(interrupt);
    }
};

// The name under which earlier versions wrote an extraction before it was complete; one that
// a killed job of theirs left is tidied away.
std::string LegacyPartialName(const std::filesystem::path& output) {
    return "." + platform::PathToUtf8(output.filename()) + ".mosaico-part";
}

// The archive library's report of a failed write as one sentence about the user's file; the
// report often begins by saying that it cannot write it.
std::string WriteFailure(const std::filesystem::path& output, std::string report) {
    const std::filesystem::path folder = output.parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::exists(folder, ec) && !ec) {
        return "Cannot write " + output.string() + ": the folder " + folder.string() +
               " does not exist";
    }
    const std::string lead = "cannot write " + output.string() + ": ";
    if (report.size() > lead.size() &&
        AsciiLower(report.substr(0, lead.size())) == AsciiLower(lead)) {
        report.erase(0, lead.size());
    }
    return "Cannot write " + output.string() + ": " + report;
}

struct JobPlan {
    std::uint64_t stagedBytes = 0;
    std::int64_t unknownTiles = 0;
    std::int64_t tileRecords = 0;
};

// "1.5 GiB" and the like, for messages about sizes.
std::string ShownSize(std::uint64_t bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

// The free bytes of the file system that holds `folder`; none known counts as plenty.
std::uint64_t FreeBytesIn(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto space = std::filesystem::space(folder.empty() ? "." : folder, ec);
    return ec ? UINT64_MAX : space.available;
}

}  // namespace

void CheckJobBudget(const std::filesystem::path& input, std::uint64_t bytes,
                    const std::filesystem::path& stagingFolder,
                    const std::filesystem::path& output) {
    const std::string needs = input.string() + ": the job would write " + std::to_string(bytes) +
                              " bytes (" + ShownSize(bytes) + ")";
    if (bytes > kJobByteBudget) {
        throw Error(needs + ", more than the " + ShownSize(kJobByteBudget) +
                    " a job may write; no real map comes near that");
    }
    for (const auto& folder : {stagingFolder, output.parent_path()}) {
        if (const std::uint64_t free = FreeBytesIn(folder); bytes > free) {
            throw Error(needs + ", more than the " + ShownSize(free) + " free in " +
                        (folder.empty() ? std::string(".") : folder.string()));
        }
    }
}

std::vector<std::uint64_t> CrcsNeededBy(const std::filesystem::path& input, JobKind kind,
                                        ArchiveLibrary& library, ReadMaps* keep) {
    std::vector<std::uint64_t> crcs;
    if (keep != nullptr) {
        ReleaseReadMaps(*keep, library);
        keep->input = input;
    }
    HpiHandle archive = library.HPIOpen(input.string());
    if (archive == 0) return crcs;
    ForEachFileEntry(library, archive, [&](const std::string& name, std::int32_t, std::int32_t) {
        if (!IsMapName(name)) return;
        EntryContent content = library.HPIOpenFile(archive, name);
        if (!content) return;
        CollectMapCrcs(content->data(), content->size(), kind, crcs);
        // A kept map stays open until the job takes it or it is released.
        if (keep != nullptr && content->size() <= ReadMaps::kBudget - keep->bytes &&
            keep->contents.emplace(name, content).second) {
            keep->bytes += content->size();
            content.reset();
        } else {
            library.HPICloseFile(content);
        }
    });
    library.HPIClose(archive);
    std::sort(crcs.begin(), crcs.end());
    crcs.erase(std::unique(crcs.begin(), crcs.end()), crcs.end());
    return crcs;
}

RepackOutcome RepackArchive(const std::filesystem::path& input, const std::filesystem::path& output,
                            JobKind kind, Workspace& workspace, TileFetchCache& cache,
                            ArchiveLibrary& library, RepackObserver& observer, ReadMaps* known) {
    // Maps read before are used once, for this input only; those not taken are released on
    // every way out.
    struct KeptMaps {
        ArchiveLibrary& library;
        ReadMaps maps;
        ~KeptMaps() { ReleaseReadMaps(maps, library); }
    } kept{library, {}};
    if (known != nullptr) {
        if (known->input == input) {
            kept.maps = std::move(*known);
            *known = {};
        } else {
            ReleaseReadMaps(*known, library);
        }
    }
    RepackOutcome outcome;
    observer.phase(RepackPhase::Starting);
    HpiHandle archive = library.HPIOpen(input.string());
    if (archive == 0) {
        observer.notValidArchive(library.lastError());
        return outcome;
    }
    outcome.opened = true;
    const std::filesystem::path& stagingDir =
        workspace.stagingDir.empty() ? workspace.programDir : workspace.stagingDir;
    JobCleanup cleanup{library, stagingDir, archive, 0, nullptr};
    RemovePartialOutputs(output);

    const bool extracting = kind == JobKind::Extract;
    // What the job will stage, and for an extraction the tiles nobody can give, known from
    // the maps and the entries' sizes before anything is staged.
    JobPlan plan;
    ForEachFileEntry(
        library, archive, [&](const std::string& name, std::int32_t, std::int32_t size) {
            if (!IsMapName(name)) {
                plan.stagedBytes += static_cast<std::uint64_t>(std::max(size, 0));
                return;
            }
            auto map = kept.maps.contents.find(name);
            EntryContent content =
                map != kept.maps.contents.end() ? map->second : library.HPIOpenFile(archive, name);
            if (!content) {
                throw Error("Cannot read " + name + " in " + input.string() + ": " +
                            library.lastError());
            }
            MapPlan mapPlan;
            try {
                mapPlan = PlanMap(content->data(), content->size(), kind, workspace.tileIndex.get(),
                                  workspace.archiveList.size());
            } catch (const Error& error) {
                if (map == kept.maps.contents.end()) library.HPICloseFile(content);
                throw Error(name + ": " + error.what());
            }
            plan.stagedBytes += mapPlan.stagedBytes;
            plan.unknownTiles += mapPlan.unknownTiles;
            plan.tileRecords += mapPlan.tileRecords;
            if (map != kept.maps.contents.end()) return;
            // Kept open for the staging when there is room, as the maps read before are.
            if (content->size() <= ReadMaps::kBudget - kept.maps.bytes) {
                kept.maps.bytes += content->size();
                kept.maps.contents.emplace(name, std::move(content));
            } else {
                library.HPICloseFile(content);
            }
        });
    if (extracting && plan.unknownTiles > 0) {
        // Nothing is staged or written for a map that cannot be rebuilt.
        outcome.missingCount =
            static_cast<std::int32_t>(std::min<std::int64_t>(plan.unknownTiles, INT32_MAX));
        observer.tilesLookedFor(plan.tileRecords);
        observer.missingTilesSoFar(outcome.missingCount);
        observer.tilesMissing(outcome.missingCount);
        observer.phase(RepackPhase::Done);
        return outcome;
    }
    CheckJobBudget(input, plan.stagedBytes, stagingDir, output);

    HpiHandle pack = library.HPICreate(output.string());
    if (pack == 0) throw Error("Cannot create " + output.string() + ": " + library.lastError());
    cleanup.pack = pack;

    observer.setProgressPosition(0);
    PackJob packJob{workspace.tileIndex.get(), observer};
    UnpackJob unpackJob{workspace.tileIndex.get(), workspace.archiveList, cache, library, observer};
    unpackJob.pack = pack;
    if (extracting) ResetTileFetchCache(cache, library);
    // The decoded pieces serve this job only; the open archive and file stay after it.
    struct PiecesGuard {
        TileFetchCache& cache;
        bool extracting;
        ~PiecesGuard() {
            if (extracting) ReleaseFetchedPieces(cache);
        }
    } pieces{cache, extracting};
    observer.phase(RepackPhase::Reading);

    // Each file entry is staged under its enumeration position plus one.
    ForEachFileEntry(
        library, archive, [&](const std::string& name, std::int32_t position, std::int32_t) {
            if (auto map = kept.maps.contents.find(name); map != kept.maps.contents.end()) {
                cleanup.content = std::move(map->second);
                kept.maps.contents.erase(map);
            } else {
                cleanup.content = library.HPIOpenFile(archive, name);
            }
            if (!cleanup.content) {
                throw Error("Cannot read " + name + " in " + input.string() + ": " +
                            library.lastError());
            }
            const auto& bytes = *cleanup.content;
            const auto staging =
                stagingDir / (std::string(kStagingMark) + std::to_string(position + 1) + ".tmp");
            InterruptCleanup::SetCount(cleanup.interrupt, position + 1);
            try {
                if (IsMapName(name)) {
                    if (extracting) {
                        unpackJob.entryName = name;
                        UnpackMap(bytes.data(), bytes.size(), staging, unpackJob);
                    } else {
                        PackMap(bytes.data(), bytes.size(), staging, packJob);
                    }
                } else {
                    StagingFile out(staging);
                    out.write(bytes.data(), bytes.size());
                    out.close();
                }
            } catch (const Error& error) {
                throw Error(name + ": " + error.what());
            }
            if (!library.HPIAddFile(pack, name, staging.string())) {
                throw Error("Cannot add " + name + " to " + output.string() + ": " +
                            library.lastError());
            }
            library.HPICloseFile(cleanup.content);
        });
    outcome.uniqueCount = packJob.uniqueCount;
    outcome.missingCount = unpackJob.missingCount;

    if (extracting && outcome.missingCount > 0) {
        // An incomplete archive is never written: whatever is at the output stays.
        observer.tilesMissing(outcome.missingCount);
    } else {
        observer.phase(RepackPhase::Writing);
        if (extracting) observer.setProgressPosition(0);
        cleanup.pack = 0;  // HPIPackArchive disposes of it whatever the outcome
        if (!library.HPIPackArchive(pack, kRepackMethod)) {
            throw Error(WriteFailure(output, library.lastError()));
        }
        outcome.outputWritten = true;
        outcome.outputBytes = library.lastPackedSize();
    }

    library.HPIClose(archive);
    cleanup.input = 0;
    DeleteTempFiles(stagingDir);
    observer.phase(RepackPhase::Done);
    return outcome;
}

void ReleaseReadMaps(ReadMaps& maps, ArchiveLibrary& library) {
    for (auto& [name, content] : maps.contents) library.HPICloseFile(content);
    maps = {};
}

void RemovePartialOutputs(const std::filesystem::path& output) {
    const std::filesystem::path folder = output.parent_path();
    RemoveDeadTemporaries(folder, platform::PathToUtf8(output.filename()));
    const std::string legacy = LegacyPartialName(output);
    RemoveDeadTemporaries(folder, legacy);
    RemoveIfDead(folder / platform::PathFromUtf8(legacy));
}

void DeleteTempFiles(const std::filesystem::path& programDir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(programDir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (EndsWithNoCase(name, ".tmp") && name.find(kStagingMark) != std::string::npos) {
            std::error_code ignored;
            std::filesystem::remove(programDir / name, ignored);
        }
    }
}

std::string ProposedOutputName(std::string_view input, std::string_view outputExtension) {
    // Either separator ends a folder: a path may come from either system.
    const std::size_t slash = input.find_last_of("/\\");
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = input.rfind('.');
    std::string result(input);
    if (dot != std::string_view::npos && dot > nameStart) result.resize(dot);
    result += outputExtension;
    return result;
}

}  // namespace mosaico
