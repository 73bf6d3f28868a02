// The note block: written by EncodeNote, found and read by ReadNote and DecodeNote.
#include "hpi/note.hpp"

#include <algorithm>
#include <cstring>

#include "hpi/code_page.hpp"
#include "hpi/error.hpp"
#include "hpi/format.hpp"
#include "hpi/reader.hpp"

namespace mosaico::hpi {

namespace {

// Writes the lowest byte first, whatever the machine's own order; Get reads the same way. Both
// take at most 8 bytes, the width of the value.
void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t Get(const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{p[i]} << (8 * i);
    return value;
}

// The number of bytes of the UTF-8 sequence that `lead` starts; 1 for a stray byte.
std::size_t SequenceLength(unsigned char lead) {
    // Accepts the same lead bytes as the UTF-8 decoder in the code page conversion, so 0xC0, 0xC1
    // and anything past 0xF4 count as stray.
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

ArchiveNote Damaged(std::string problem) {
    ArchiveNote note;
    note.state = NoteState::Damaged;
    note.problem = std::move(problem);
    return note;
}

}  // namespace

// The last path component, a character the code page lacks (or a byte that is no UTF-8) as
// '?', at most 255 bytes.
std::string StoredNoteName(std::string_view utf8) {
    const std::size_t slash = utf8.find_last_of("/\\");
    if (slash != std::string_view::npos) utf8.remove_prefix(slash + 1);
    // A name that converts whole has one byte per character, so cutting it at 255 bytes splits
    // none. Only a name that fails is taken piece by piece below.
    if (auto whole = Utf8ToWindows1252(utf8)) return whole->substr(0, 255);
    std::string out;
    for (std::size_t at = 0; at < utf8.size() && out.size() < 255;) {
        // Capped at what is left, for a sequence cut off by the end of the name.
        const std::size_t length =
            std::min(SequenceLength(static_cast<unsigned char>(utf8[at])), utf8.size() - at);
        auto one = Utf8ToWindows1252(utf8.substr(at, length));
        out += one && one->size() == 1 ? *one : std::string("?");
        at += length;
    }
    return out;
}

std::vector<std::uint8_t> EncodeNote(const std::vector<NoteArchive>& archives) {
    if (archives.size() > kMaxNoteArchives) {
        throw Error("a note names at most " + std::to_string(kMaxNoteArchives) + " archives, not " +
                    std::to_string(archives.size()));
    }
    // The layout is marker, version at offset 4, count at 6 and records from 10, then the closing
    // marker and the length. DecodeNote uses the same offsets.
    std::vector<std::uint8_t> out(kNoteMarker.begin(), kNoteMarker.end());
    Put(out, kNoteVersion, 2);
    Put(out, archives.size(), 4);
    for (const NoteArchive& archive : archives) {
        const std::string name = StoredNoteName(archive.name);
        // StoredNoteName returns at most 255 bytes, so the length fits its single byte.
        Put(out, name.size(), 1);
        out.insert(out.end(), name.begin(), name.end());
        Put(out, archive.size, 8);
        Put(out, archive.tiles, 4);
    }
    out.insert(out.end(), kNoteMarker.begin(), kNoteMarker.end());
    // The length counts its own four bytes too. Without archives, 14 bytes come before it and it
    // says 18, which is kNoteFixedSize; one archive with a 5-byte name adds 18 and makes it 36.
    Put(out, out.size() + 4, 4);
    return out;
}

// Works backwards from the end, as only the closing marker and length have a known place. Once
// that marker is seen, any other mismatch is reported as Damaged, not Absent.
ArchiveNote DecodeNote(std::span<const std::uint8_t> before, std::uint64_t room) {
    // The closing marker and the length: anything else before a closing line is no note.
    if (before.size() < 8 ||
        std::memcmp(before.data() + before.size() - 8, kNoteMarker.data(), 4) != 0) {
        return {};
    }
    const std::uint64_t length = Get(before.data() + before.size() - 4, 4);
    // Everything below depends on this test: it keeps `block` inside `before` and leaves room for
    // the fixed fields.
    if (length < kNoteFixedSize || length > room || length > before.size()) {
        return Damaged("its length field says " + std::to_string(length) + " bytes, where " +
                       std::to_string(room) + " bytes lie after the archive's data");
    }
    const std::uint8_t* block = before.data() + before.size() - length;
    // Records must stop where the closing marker and the length begin, 8 bytes before the end.
    const std::uint8_t* recordsEnd = block + length - 8;
    if (std::memcmp(block, kNoteMarker.data(), 4) != 0)
        return Damaged("no marker where its length field says it starts");
    const auto version = static_cast<std::uint16_t>(Get(block + 4, 2));
    if (version != kNoteVersion) {
        return Damaged("version " + std::to_string(version) + ", and this Mosaico reads version " +
                       std::to_string(kNoteVersion));
    }
    const std::uint64_t count = Get(block + 6, 4);
    if (count > kMaxNoteArchives)
        return Damaged("it claims " + std::to_string(count) + " archives");
    ArchiveNote note;
    note.state = NoteState::Present;
    // The count is not yet proven, so the reservation is limited to the records the block could
    // hold: an 18-byte block claiming 65535 archives reserves nothing.
    note.archives.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(count, (length - kNoteFixedSize) / kNoteRecordFixedSize)));
    const std::uint8_t* at = block + 10;
    for (std::uint64_t i = 0; i < count; ++i) {
        // The first test makes sure the name length byte exists before the second reads it. The 12
        // is the 8-byte size and the 4-byte tile count.
        if (recordsEnd - at < 1 || recordsEnd - at < 1 + at[0] + 12) {
            return Damaged("archive " + std::to_string(i + 1) + " of " + std::to_string(count) +
                           " runs past the block's end");
        }
        const std::size_t nameLength = at[0];
        NoteArchive archive;
        archive.name =
            Windows1252ToUtf8(std::string_view(reinterpret_cast<const char*>(at + 1), nameLength));
        archive.size = Get(at + 1 + nameLength, 8);
        archive.tiles = static_cast<std::uint32_t>(Get(at + 1 + nameLength + 8, 4));
        note.archives.push_back(std::move(archive));
        at += 1 + nameLength + 12;
    }
    // The records must fill the space exactly; a count that is too low leaves bytes over and is
    // caught here.
    if (at != recordsEnd) {
        return Damaged(std::to_string(recordsEnd - at) +
                       " bytes follow its archives where its closing marker should be");
    }
    return note;
}

ArchiveNote ReadNote(const Archive& archive) {
    const std::uint64_t size = archive.fileSize();
    const std::uint64_t dataEnd = archive.dataEnd();
    // Also rejects a file whose data reaches into the place of the closing line, so the
    // subtractions below cannot wrap.
    if (size < dataEnd + kTrailer.size()) return {};
    const std::uint64_t closingLine = size - kTrailer.size();
    std::string line(kTrailer.size(), '\0');
    // readStored returns the bytes as they lie in the file, without deciphering; the closing line
    // and the note are both stored plain.
    archive.readStored(closingLine, line.size(), reinterpret_cast<std::uint8_t*>(line.data()));
    if (line != kTrailer) return {};
    const std::uint64_t room = closingLine - dataEnd;
    if (room < 8) return {};
    std::uint8_t last[8];
    archive.readStored(closingLine - 8, 8, last);
    if (std::memcmp(last, kNoteMarker.data(), 4) != 0) return {};
    const std::uint64_t length = Get(last + 4, 4);
    // With an impossible length there is no block to fetch, so the last 8 bytes alone go to
    // DecodeNote, whose length check turns them into a Damaged note.
    if (length < 8 || length > room) return DecodeNote(last, room);
    // The length is at most `room` here, so a wrong field cannot ask for more memory than the file
    // has bytes.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(length));
    archive.readStored(closingLine - length, block.size(), block.data());
    return DecodeNote(block, room);
}

}  // namespace mosaico::hpi
