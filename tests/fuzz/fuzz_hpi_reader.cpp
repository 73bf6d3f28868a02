// Fuzz target: any bytes as an HPI archive (open, list, read every file and the note), and the
// bytes before the end as a note block, as an LZ77 chunk,
// and through an LZ77 round trip that must give the bytes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hpi/codec.hpp"
#include "hpi/note.hpp"
#include "hpi/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mosaico::hpi;
    try {
        Archive archive = Archive::FromBytes(std::vector<std::uint8_t>(data, data + size));
        for (std::size_t i = 0; i < archive.entries().size(); ++i) {
            const Entry& entry = archive.entries()[i];
            (void)archive.find(entry.name);
            if (entry.folder) continue;
            try {
                const FileBytes content = archive.readWhole(i);
                if (content.size() != entry.size) std::abort();
            } catch (const Error&) {
            }
        }
        const ArchiveNote note = ReadNote(archive);
        if (note.state != NoteState::Present && !note.archives.empty()) std::abort();
    } catch (const Error&) {
    }
    const ArchiveNote block = DecodeNote({data, size}, size);
    if (block.state == NoteState::Damaged && block.problem.empty()) std::abort();

    std::size_t chunk = size < 65536 ? size : 65536;
    std::vector<std::uint8_t> out(chunk * 4 + 1);
    (void)Lz77Decompress(data, size, out.data(), out.size());

    std::vector<std::uint8_t> packed;
    Lz77Compress(data, chunk, packed);
    std::vector<std::uint8_t> back(chunk);
    if (Lz77Decompress(packed.data(), packed.size(), back.data(), back.size()) !=
            DecodeResult::Ok ||
        (chunk != 0 && std::memcmp(back.data(), data, chunk) != 0)) {
        std::abort();
    }
    return 0;
}
