// The re-packing pipeline shared by compression and extraction, and the staging cleanup.
#include "packing/repack.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "common/atomic_file.hpp"
#include "common/error.hpp"
#include "common/interrupt_cleanup.hpp"
#include "common/platform.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "gamedata/map_headers.hpp"
#include "packing/map_needs.hpp"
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

// The job's observer as the archive library sees it while it decodes an entry or writes the
// archive: the events go through, and the library's positions move the progress bar only where
// the job shows them (the bar otherwise stays where the maps left it).
class LibraryProgress : public Progress {
  public:
    LibraryProgress(RepackObserver& observer, bool positions)
        : observer_(observer), positions_(positions) {}
    void setProgressMaximum(std::int64_t maximum) override {
        if (positions_) observer_.setProgressMaximum(maximum);
    }
    void setProgressPosition(std::int64_t position) override {
        if (positions_) observer_.setProgressPosition(position);
    }
    void processPendingEvents() override { observer_.processPendingEvents(); }

  private:
    RepackObserver& observer_;
    bool positions_;
};

// The name under which earlier versions wrote an extraction before it was complete; one that
// a killed job of theirs left is tidied away.
std::string LegacyPartialName(const std::filesystem::path& output) {
    return "." + platform::PathToUtf8(output.filename()) + ".mosaico-part";
}

// The archive library's report of a failed write as one sentence about the user's file.
// A failure about the file the library wrote gives its bare reason; any other is told whole.
std::string WriteFailure(const std::filesystem::path& output, const Error& failure) {
    const std::filesystem::path folder = output.parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::exists(folder, ec) && !ec) {
        return "Cannot write " + platform::PathToUtf8(output) + ": the folder " +
               platform::PathToUtf8(folder) + " does not exist";
    }
    const bool aboutWritten =
        !failure.path().empty() && failure.path() == platform::PathToUtf8(output);
    return "Cannot write " + platform::PathToUtf8(output) + ": " +
           (aboutWritten ? failure.reason() : std::string(failure.what()));
}

struct JobPlan {
    std::uint64_t stagedBytes = 0;
    std::int64_t unknownTiles = 0;
    std::int64_t fingerprints = 0;
    std::int64_t records = 0;
    std::int32_t packedMaps = 0;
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
    const std::string needs = platform::PathToUtf8(input) + ": the job would write " +
                              std::to_string(bytes) + " bytes (" + ShownSize(bytes) + ")";
    if (bytes > kJobByteBudget) {
        throw Error(needs + ", more than the " + ShownSize(kJobByteBudget) +
                    " a job may write; no real map comes near that");
    }
    for (const auto& folder : {stagingFolder, output.parent_path()}) {
        if (const std::uint64_t free = FreeBytesIn(folder); bytes > free) {
            throw Error(needs + ", more than the " + ShownSize(free) + " free in " +
                        (folder.empty() ? std::string(".") : platform::PathToUtf8(folder)));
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
    HpiHandle archive = library.HPIOpen(platform::PathToUtf8(input));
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

namespace {

// An extraction that cannot write its archive says why: whole maps read as packed ones give
// mostly fingerprints, and nobody knows any of them (or none reads as packed at all), which
// is the wrong file, not missing archives; else the missing tiles. False when neither holds
// (every tile was found, in a map that is packed).
bool ReportIncomplete(RepackOutcome& outcome, std::int64_t fingerprints, std::int64_t records,
                      std::int32_t packedMaps, ArchiveLibrary& library,
                      const std::filesystem::path& input, RepackObserver& observer) {
    const bool suspect = outcome.missingCount == fingerprints &&
                         (outcome.missingCount > 0 ? 2 * fingerprints > records : packedMaps == 0);
    outcome.noPackedMap = suspect && FormOfArchiveMaps(library, input) == ArchiveMaps::Whole;
    if (outcome.noPackedMap) {
        observer.noPackedMap();
        return true;
    }
    if (outcome.missingCount > 0) {
        if (!outcome.lacking.empty()) observer.archivesLacking(outcome.lacking);
        observer.tilesMissing(outcome.missingCount);
        return true;
    }
    return false;
}

}  // namespace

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
    HpiHandle archive = library.HPIOpen(platform::PathToUtf8(input));
    if (archive == 0) {
        observer.notValidArchive(library.lastError());
        return outcome;
    }
    outcome.opened = true;
    const std::filesystem::path& stagingDir =
        workspace.stagingDir.empty() ? workspace.programDir : workspace.stagingDir;
    JobCleanup cleanup{library, stagingDir, archive, 0, nullptr};
    if (IsSameFile(input, output)) {
        throw Error::About("Cannot write", platform::PathToUtf8(output),
                           "it is the archive being read; choose another output");
    }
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
                throw Error("Cannot read " + name + " in " + platform::PathToUtf8(input) + ": " +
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
            plan.fingerprints += mapPlan.tileRecords;
            plan.records += mapPlan.records;
            plan.packedMaps += mapPlan.packedMaps;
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
        observer.missingTilesSoFar(outcome.missingCount);
        outcome.note = library.HPIReadNote(archive);
        outcome.lacking = LackingArchives(outcome.note.archives, workspace.archiveList);
        ReportIncomplete(outcome, plan.fingerprints, plan.records, plan.packedMaps, library, input,
                         observer);
        observer.phase(RepackPhase::Done);
        return outcome;
    }
    CheckJobBudget(input, plan.stagedBytes, stagingDir, output);

    HpiHandle pack = library.HPICreate(platform::PathToUtf8(output));
    if (pack == 0)
        throw Error("Cannot create " + platform::PathToUtf8(output) + ": " + library.lastError());
    cleanup.pack = pack;

    observer.setProgressPosition(0);
    PackJob packJob{workspace.tileIndex.get(), observer};
    if (!extracting) {
        // A map listed in the CRC list knows its own tiles; only other archives count.
        for (std::size_t a = 0; a < workspace.archiveList.size() && a < 0xFFFF; ++a) {
            if (IsSameFile(input, platform::PathFromUtf8(workspace.archiveList[a])))
                packJob.selfArchives.push_back(static_cast<std::uint16_t>(a));
        }
    }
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
    LibraryProgress reading(observer, false);
    ForEachFileEntry(
        library, archive, [&](const std::string& name, std::int32_t position, std::int32_t) {
            if (outcome.alreadyPacked) return;
            if (auto map = kept.maps.contents.find(name); map != kept.maps.contents.end()) {
                cleanup.content = std::move(map->second);
                kept.maps.contents.erase(map);
            } else {
                cleanup.content = library.HPIOpenFile(archive, name, &reading);
            }
            if (!cleanup.content) {
                throw DamagedInputError(platform::PathToUtf8(input),
                                        "Cannot read " + name + " in " +
                                            platform::PathToUtf8(input) + ": " +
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
            } catch (const PackedMapError& error) {
                if (FormOfArchiveMaps(library, input) == ArchiveMaps::Packed) {
                    outcome.alreadyPacked = true;
                    return;
                }
                throw Error(name + ": " + error.what());
            } catch (const Error& error) {
                throw Error(name + ": " + error.what());
            }
            if (!library.HPIAddFile(pack, name, platform::PathToUtf8(staging))) {
                throw Error("Cannot add " + name + " to " + platform::PathToUtf8(output) + ": " +
                            library.lastError());
            }
            library.HPICloseFile(cleanup.content);
        });
    // Nothing is written for a map that is packed already; cleanup discards the pack.
    if (outcome.alreadyPacked) return outcome;
    outcome.uniqueCount = packJob.uniqueCount;
    outcome.unheldCount = packJob.unheldCount;
    outcome.missingCount = unpackJob.missingCount;
    if (extracting) {
        outcome.note = library.HPIReadNote(archive);
        outcome.lacking = LackingArchives(outcome.note.archives, workspace.archiveList);
    } else {
        outcome.note.archives = NeedsOf(packJob.tilesFrom, workspace.archiveList);
        // A library that writes no note leaves it out: nothing needs it to rebuild the map.
        outcome.note.state = library.HPISetNote(pack, outcome.note.archives)
                                 ? hpi::NoteState::Present
                                 : hpi::NoteState::Absent;
    }

    if (extracting && (outcome.missingCount > 0 || unpackJob.packedMaps == 0) &&
        ReportIncomplete(outcome, unpackJob.fingerprints, unpackJob.records, unpackJob.packedMaps,
                         library, input, observer)) {
        // An incomplete archive is never written: whatever is at the output stays.
    } else {
        observer.phase(RepackPhase::Writing);
        if (extracting) observer.setProgressPosition(0);
        cleanup.pack = 0;  // HPIPackArchive disposes of it whatever the outcome
        // An extraction's bar, back at 0, follows the writing; a compression's stays.
        LibraryProgress writing(observer, extracting);
        if (!library.HPIPackArchive(pack, kRepackMethod, &writing)) {
            throw Error(WriteFailure(output, library.lastFailure()));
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

ArchiveMaps FormOfArchiveMaps(ArchiveLibrary& library, const std::filesystem::path& path) {
    const HpiHandle archive = library.HPIOpen(platform::PathToUtf8(path));
    if (archive == 0) return ArchiveMaps::None;
    std::optional<MapForm> seen;
    bool mixed = false;
    ForEachFileEntry(library, archive, [&](const std::string& name, std::int32_t, std::int32_t) {
        if (mixed || !IsMapName(name)) return;
        EntryContent content = library.HPIOpenFile(archive, name);
        const MapForm form =
            content ? FormOfMap(content->data(), content->size()) : MapForm::Neither;
        library.HPICloseFile(content);
        mixed = form == MapForm::Neither || (seen && *seen != form);
        seen = form;
    });
    library.HPIClose(archive);
    if (!seen) return ArchiveMaps::None;
    if (mixed) return ArchiveMaps::Mixed;
    return *seen == MapForm::Whole ? ArchiveMaps::Whole : ArchiveMaps::Packed;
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
        const std::string name = platform::PathToUtf8(it->path().filename());
        if (EndsWithNoCase(name, ".tmp") && name.find(kStagingMark) != std::string::npos) {
            std::error_code ignored;
            std::filesystem::remove(programDir / name, ignored);
        }
    }
}

std::string UnheldTilesSentence(std::int32_t unheldCount) {
    return std::to_string(unheldCount) + (unheldCount == 1 ? " tile was" : " tiles were") +
           " replaced although none of your archives holds " + (unheldCount == 1 ? "it" : "them") +
           ": the receiver can rebuild the map only if their own archives hold " +
           (unheldCount == 1 ? "that tile." : "those tiles.");
}

std::string ProposedOutputName(std::string_view input, std::string_view inputExtension,
                               std::string_view outputExtension) {
    // Either separator ends a folder: a path may come from either system.
    const std::size_t slash = input.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? input : input.substr(slash + 1);
    std::string result(input);
    if (name.size() > inputExtension.size() && EndsWithNoCase(name, inputExtension)) {
        result.resize(result.size() - inputExtension.size());
    }
    result += outputExtension;
    return result;
}

std::string ProposedOutputName(std::string_view input, JobKind kind) {
    return kind == JobKind::Compress ? ProposedOutputName(input, ".ufo", ".msq")
                                     : ProposedOutputName(input, ".msq", ".ufo");
}

}  // namespace mosaico
