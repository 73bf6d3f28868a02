// Several files of one folder replaced as one, through a commit record that the next use of
// the folder rolls forward.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/atomic_file.hpp"

namespace mosaico {

// The record's name in the folder while a replacement is under way.
inline constexpr const char* kCommitRecordName = "mosaico.commit";

// Puts every file (each an AtomicFile whose target lies in `folder`) in place together:
// finishes them, writes the commit record naming each temporary file and its target, renames
// them, and removes the record. When this returns, every target is new. When it throws, every
// target is as it was, except after a failed rename past the first (the record then stays,
// and RecoverCommit finishes the job). When the process dies at any instant, every target is
// as it was or RecoverCommit makes every one new. The caller holds the folder's lock.
void CommitTogether(const std::filesystem::path& folder, const std::vector<AtomicFile*>& files);

// Finishes a replacement cut short: renames what the commit record still names into place
// and removes the record; then removes the temporary files of lists (".crc", ".mcf") and of
// records that no commit will use. The caller holds the folder's lock. Throws Error naming
// the file when a rename fails, and naming the record, with every temporary file kept, when
// the record cannot be read or names anything but pair files and their own temporaries.
void RecoverCommit(const std::filesystem::path& folder);

// Test seam: `hook`, when set, is called with 0, 1, 2, ... at each step of CommitTogether
// (before anything, after the files are finished, after the record is in place, after each
// rename, after the record is gone), so that a test can end the process at each of them.
void SetCommitStepHook(void (*hook)(int step));

}  // namespace mosaico
