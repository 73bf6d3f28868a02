// An archive's note: what a packed map needs, in a block between the last byte of archive
// data and the closing line, which no directory entry references (docs/msq-note.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mosaico::hpi {

class Archive;

// One archive a packed map's fingerprints come from.
struct NoteArchive {
    std::string name;         // base name, UTF-8 (stored in Windows-1252)
    std::uint64_t size = 0;   // bytes, on the disk of the one who packed the map
    std::uint32_t tiles = 0;  // fingerprints written for tiles of this archive

    friend bool operator==(const NoteArchive&, const NoteArchive&) = default;
};

enum class NoteState {
    Absent,   // nothing before the closing line reads as a note
    Present,  // a whole note of a version this reader knows
    Damaged,  // a note's closing marker, but the block around it does not read as one
};

struct ArchiveNote {
    NoteState state = NoteState::Absent;
    std::vector<NoteArchive> archives;  // when Present, in the order stored
    std::string problem;                // when Damaged: what is wrong with the block
};

// The block's markers and limits.
inline constexpr std::string_view kNoteMarker = "MSQN";
inline constexpr std::uint16_t kNoteVersion = 1;
inline constexpr std::size_t kNoteFixedSize = 4 + 2 + 4 + 4 + 4;  // the block without records
inline constexpr std::size_t kNoteRecordFixedSize = 1 + 8 + 4;    // a record without its name
inline constexpr std::size_t kMaxNoteArchives = 65535;            // a CRC list's archives, at most

// The block for `archives` (at most kMaxNoteArchives; more throw Error). A name that is not
// a bare file name is cut to its last component; a character Windows-1252 lacks is stored
// as '?', and a name is cut to 255 bytes.
std::vector<std::uint8_t> EncodeNote(const std::vector<NoteArchive>& archives);

// The Windows-1252 bytes a note stores for the UTF-8 name `utf8`, as EncodeNote stores them.
std::string StoredNoteName(std::string_view utf8);

// Reads the block that ends where `before` ends (just before a closing line). `before` holds
// the last bytes of the `room` bytes between the directory and every file's data and the
// closing line, where a block may lie: all of them, or at least as many as the block's
// length field asks for. Reads nothing outside `before`.
ArchiveNote DecodeNote(std::span<const std::uint8_t> before, std::uint64_t room);

// The note of an open archive: the block just before its closing line (kTrailer), when the
// archive ends with that line. Reads only those bytes; a damage is reported, never thrown,
// except that a failing read of the file throws Error.
ArchiveNote ReadNote(const Archive& archive);

}  // namespace mosaico::hpi
