// The commit record: finished temporary files, then a record naming them, then the renames.
// Everything before the record is in place leaves the targets old; everything after it is
// rolled forward by the next RecoverCommit.
#include "common/commit_record.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "common/error.hpp"
#include "common/platform.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"

namespace mosaico {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "mosaico commit 1";
constexpr std::string_view kEnd = "end";
// A record names a handful of files; anything larger is no record of ours.
constexpr std::uint64_t kMaxRecordSize = 1 << 16;

void (*g_stepHook)(int) = nullptr;

void Step(int step) {
    if (g_stepHook != nullptr) g_stepHook(step);
}

// Makes the folder's entries (the renames) durable.
void SyncFolder(const fs::path& folder) { platform::SyncFolder(folder); }

bool IsBareName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void RemoveRecord(const fs::path& folder) {
    std::error_code ec;
    fs::remove(folder / kCommitRecordName, ec);
    if (ec) {
        throw Error("Cannot remove " + platform::PathToUtf8(folder / kCommitRecordName) + ": " +
                    ec.message());
    }
    SyncFolder(folder);
}

// The (temporary, target) pairs of a record's bytes; empty when they are no whole record.
std::vector<std::pair<std::string, std::string>> ParseRecord(const std::string& bytes) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\0') continue;
        fields.push_back(bytes.substr(start, i - start));
        start = i + 1;
    }
    if (start != bytes.size() || fields.size() < 2 || fields.front() != kHeader ||
        fields.back() != kEnd || fields.size() % 2 != 0) {
        return {};
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 1; i + 1 < fields.size(); i += 2) {
        if (!IsBareName(fields[i]) || !IsBareName(fields[i + 1])) return {};
        pairs.emplace_back(fields[i], fields[i + 1]);
    }
    return pairs;
}

}  // namespace

void SetCommitStepHook(void (*hook)(int step)) { g_stepHook = hook; }

void CommitTogether(const fs::path& folder, const std::vector<AtomicFile*>& files) {
    Step(0);
    for (AtomicFile* file : files) file->finish();
    Step(1);
    std::string record(kHeader);
    record += '\0';
    for (AtomicFile* file : files) {
        // A folder in a target's place would make its rename fail after others succeeded.
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(file->target(), ec))) {
            throw Error("Cannot write " + platform::PathToUtf8(file->target()) +
                        ": a folder is in its place");
        }
        record += platform::PathToUtf8(file->temporaryPath().filename());
        record += '\0';
        record += platform::PathToUtf8(file->target().filename());
        record += '\0';
    }
    record += kEnd;
    record += '\0';
    WriteFileAtomically(folder / kCommitRecordName, record);
    SyncFolder(folder);
    // From here on the record, not these objects, owns the temporary files.
    for (AtomicFile* file : files) file->keepTemporary();
    Step(2);
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            files[i]->renameIntoPlace();
        } catch (...) {
            if (i == 0) {
                // Nothing has moved yet: the replacement is undone.
                for (AtomicFile* file : files) file->keepTemporary(false);
                RemoveRecord(folder);
            }
            throw;
        }
        Step(3 + static_cast<int>(i));
    }
    SyncFolder(folder);
    RemoveRecord(folder);
    Step(3 + static_cast<int>(files.size()));
}

void RecoverCommit(const fs::path& folder) {
    const fs::path recordPath = folder / kCommitRecordName;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(recordPath, ec))) {
        std::string why;
        std::uint64_t size = 0;
        std::FILE* file = OpenRegularFile(recordPath, why, &size);
        if (file == nullptr)
            throw Error("Cannot read " + platform::PathToUtf8(recordPath) + ": " + why);
        std::string bytes(static_cast<std::size_t>(std::min(size, kMaxRecordSize)), '\0');
        const bool whole = size <= kMaxRecordSize &&
                           std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
        std::fclose(file);
        // A record that is not whole was never put in place by CommitTogether (it is
        // written to a temporary name first), so nothing it names has moved.
        for (const auto& [temporary, target] :
             whole ? ParseRecord(bytes) : decltype(ParseRecord(bytes)){}) {
            const fs::path from = folder / platform::PathFromUtf8(temporary);
            if (!fs::exists(fs::symlink_status(from, ec))) continue;  // renamed already
            const fs::path to = folder / platform::PathFromUtf8(target);
            platform::RenameReplacing(from, to, ec);
            if (ec) {
                throw Error("Cannot finish replacing " + platform::PathToUtf8(to) + ": " +
                            ec.message());
            }
        }
        SyncFolder(folder);
        RemoveRecord(folder);
    }
    // Temporary lists and records that no record names: left by a job that was killed
    // before its commit.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::PathToUtf8(it->path().filename());
        const std::string target = TargetOfTemporaryName(name);
        if (target.empty()) continue;
        if (EndsWithNoCase(target, ".crc") || EndsWithNoCase(target, ".mcf") ||
            target == kCommitRecordName) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

}  // namespace mosaico
