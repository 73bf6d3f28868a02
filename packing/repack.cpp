// The re-packing pipeline shared by compression and extraction, and the staging cleanup.
#include "packing/repack.hpp"

#include <algorithm>
#include <optional>

#include "common/atomic_file.hpp"
#include "common/error.hpp"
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
    std::filesystem::path partialOutput;

    ~JobCleanup() {
        if (content) library.HPICloseFile(content);
        if (pack != 0) library.HPIDiscardPack(pack);
        if (input != 0) library.HPIClose(input);
        if (!partialOutput.empty()) {
            std::error_code ignored;
            std::filesystem::remove(partialOutput, ignored);
        }
        DeleteTempFiles(programDir);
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

// Where an extraction writes before it knows that no tile is missing: beside the output,
// so that the rename into place stays on one file system.
std::filesystem::path PartialPathFor(const std::filesystem::path& output) {
    return output.parent_path() /
           platform::PathFromUtf8("." + platform::PathToUtf8(output.filename()) + ".mosaico-part");
}

// The archive library's report of a failed write as one sentence about the user's file.
// A failure about the file the library wrote (for an extraction, the partial file) gives
// its bare reason; any other is told whole.
std::string WriteFailure(const std::filesystem::path& output, const std::filesystem::path& written,
                         const Error& failure) {
    const std::filesystem::path folder = output.parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::exists(folder, ec) && !ec) {
        return "Cannot write " + platform::PathToUtf8(output) + ": the folder " +
               platform::PathToUtf8(folder) + " does not exist";
    }
    const bool aboutWritten =
        !failure.path().empty() && failure.path() == platform::PathToUtf8(written);
    return "Cannot write " + platform::PathToUtf8(output) + ": " +
           (aboutWritten ? failure.reason() : std::string(failure.what()));
}

}  // namespace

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
    JobCleanup cleanup{library, workspace.programDir, archive, 0, nullptr, {}};
    if (IsSameFile(input, output)) {
        throw Error::About("Cannot write", platform::PathToUtf8(output),
                           "it is the archive being read; choose another output");
    }
    RemovePartialOutputs(output);

    const bool extracting = kind == JobKind::Extract;
    const std::filesystem::path packPath = extracting ? PartialPathFor(output) : output;
    HpiHandle pack = library.HPICreate(platform::PathToUtf8(packPath));
    if (pack == 0)
        throw Error("Cannot create " + platform::PathToUtf8(output) + ": " + library.lastError());
    cleanup.pack = pack;
    if (extracting) cleanup.partialOutput = packPath;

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
            const auto staging = workspace.programDir / (std::string(kStagingMark) +
                                                         std::to_string(position + 1) + ".tmp");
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

    observer.phase(RepackPhase::Writing);
    if (extracting) observer.setProgressPosition(0);
    cleanup.pack = 0;  // HPIPackArchive disposes of it whatever the outcome
    // An extraction's bar, back at 0, follows the writing; a compression's stays.
    LibraryProgress writing(observer, extracting);
    if (!library.HPIPackArchive(pack, kRepackMethod, &writing)) {
        throw Error(WriteFailure(output, packPath, library.lastFailure()));
    }
    if (extracting) {
        // Whole maps read as packed ones give mostly fingerprints, and nobody knows any of
        // them (or none reads as packed at all): that is the wrong file, not missing archives.
        const bool suspect =
            outcome.missingCount == unpackJob.fingerprints &&
            (outcome.missingCount > 0 ? 2 * unpackJob.fingerprints > unpackJob.records
                                      : unpackJob.packedMaps == 0);
        outcome.noPackedMap = suspect && FormOfArchiveMaps(library, input) == ArchiveMaps::Whole;
        // The incomplete archive never takes the output's place.
        if (outcome.noPackedMap) {
            observer.noPackedMap();
        } else if (outcome.missingCount > 0) {
            if (!outcome.lacking.empty()) observer.archivesLacking(outcome.lacking);
            observer.tilesMissing(outcome.missingCount);
        } else {
            std::error_code ec;
            platform::RenameReplacing(packPath, output, ec);
            if (ec)
                throw Error("Cannot write " + platform::PathToUtf8(output) + ": " + ec.message());
            cleanup.partialOutput.clear();
            outcome.outputWritten = true;
        }
    } else {
        outcome.outputWritten = true;
    }

    library.HPIClose(archive);
    cleanup.input = 0;
    DeleteTempFiles(workspace.programDir);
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
    const std::string name = platform::PathToUtf8(output.filename());
    const std::string partial = platform::PathToUtf8(PartialPathFor(output).filename());
    std::filesystem::path folder = output.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string entry = platform::PathToUtf8(it->path().filename());
        const std::string target = TargetOfTemporaryName(entry);
        if (entry == partial || (!target.empty() && (target == name || target == partial))) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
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
