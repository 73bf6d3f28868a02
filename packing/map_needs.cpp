// The archives a packed map needs: the note a compression writes, and what `info` reports.
#include "packing/map_needs.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/error.hpp"
#include "common/platform.hpp"
#include "gamedata/map_headers.hpp"
#include "packing/map_transform.hpp"

namespace mosaico {

namespace {

// Windows-1252 bytes with the letters the code page has in both cases folded to lower case.
std::string FoldWindows1252(std::string bytes) {
    // Works on single bytes, so the input must already be in the code page. In UTF-8 the lead byte
    // 0xC3 would turn into 0xE3 and break the character.
    for (char& c : bytes) {
        auto b = static_cast<unsigned char>(c);
        // 0xD7 is the multiplication sign; adding 0x20 would make it 0xF7, the division sign, and
        // the two would compare equal. A letter such as 0xC4 becomes 0xE4.
        if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) {
            b = static_cast<unsigned char>(b + 0x20);
        } else if (b == 0x8A || b == 0x8C || b == 0x8E) {
            // These three have their lower case only 0x10 higher, for example 0x8A to 0x9A.
            b = static_cast<unsigned char>(b + 0x10);  // Š Œ Ž
        } else if (b == 0x9F) {
            b = 0xFF;  // Ÿ
        }
        c = static_cast<char>(b);
    }
    return bytes;
}

// The key by which LackingArchives compares names. The path is cut off first, then the name takes
// its stored form, and the byte-wise folding comes last because it needs code page bytes.
std::string FoldedBaseName(std::string_view utf8) {
    return FoldWindows1252(hpi::StoredNoteName(BaseName(utf8)));
}

}  // namespace

// The result is a view into `path` and is valid only as long as its characters are. "a\b/c.hpi"
// gives "c.hpi"; a path that ends in a separator gives an empty view.
std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<hpi::NoteArchive> NeedsOf(const std::vector<std::uint32_t>& tilesFrom,
                                      const std::vector<std::string>& archiveList) {
    std::vector<hpi::NoteArchive> needs;
    // PackMap grows `tilesFrom` only up to the highest archive number it used, so it can be
    // shorter than the list; both bounds are needed.
    for (std::size_t i = 0; i < tilesFrom.size() && i < archiveList.size(); ++i) {
        if (tilesFrom[i] == 0) continue;
        std::error_code ec;
        const std::uintmax_t size =
            std::filesystem::file_size(platform::PathFromUtf8(archiveList[i]), ec);
        // The overload with an error code does not throw but returns the largest value on failure,
        // so `ec` decides whether the size is used or 0 stands in for it.
        needs.push_back({std::string(BaseName(archiveList[i])), ec ? 0 : size, tilesFrom[i]});
    }
    // Archives equal in both count and name, such as two of one base name in different folders,
    // keep their list order.
    std::stable_sort(needs.begin(), needs.end(),
                     [](const hpi::NoteArchive& a, const hpi::NoteArchive& b) {
                         if (a.tiles != b.tiles) return a.tiles > b.tiles;
                         return a.name < b.name;
                     });
    return needs;
}

std::vector<std::string> LackingArchives(const std::vector<hpi::NoteArchive>& needs,
                                         const std::vector<std::string>& archiveList) {
    std::unordered_set<std::string> held;
    for (const std::string& path : archiveList) held.insert(FoldedBaseName(path));
    std::vector<std::string> lacking;
    std::unordered_set<std::string> named;
    for (const hpi::NoteArchive& archive : needs) {
        const std::string folded = FoldedBaseName(archive.name);
        // `named` is touched only for names the list does not hold, and its insert fails for a
        // repeat. Needs of A.hpi, a.HPI and B.hpi against a list with b.hpi give just A.hpi, in
        // its first spelling.
        if (!held.contains(folded) && named.insert(folded).second) lacking.push_back(archive.name);
    }
    return lacking;
}

MapReport InspectMap(std::string name, const std::uint8_t* content, std::size_t size,
                     const TileIndex* index, std::size_t archives) {
    MapReport map;
    map.name = std::move(name);
    const auto span = LocateTiles(GameFileKind::Map, content, size);
    // All counts stay 0 for content without a usable tile area.
    if (!span || span->count < 1) return map;
    map.tiles = span->count;
    map.packed = FormOfMap(content, size) == MapForm::Packed;
    if (!map.packed) {
        map.raw = map.tiles;
        return map;
    }
    std::vector<std::uint64_t> crcs;
    CollectMapCrcs(content, size, JobKind::Extract, crcs);
    map.fingerprints = static_cast<std::int64_t>(crcs.size());
    // Within kMaxTilesPerFile the rest is tile 0 and the records of CRC 0: 100 tiles with 60
    // fingerprints leave 40 raw.
    map.raw = map.tiles - map.fingerprints;
    for (const std::uint64_t crc : crcs) {
        // As extraction places a tile: a record of an archive the list has.
        const TileRef* ref = LookupTile(index, crc);
        // UnpackMap keeps the archive number in a signed 16-bit field, where 0x8000 and above turn
        // negative, so such a record does not count as known.
        const bool known =
            ref != nullptr && ref->archiveIndex < 0x8000 && ref->archiveIndex < archives;
        // Each fingerprint adds to exactly one counter, repeated ones again, so known + missing
        // equals fingerprints.
        ++(known ? map.known : map.missing);
    }
    return map;
}

ArchiveReport InspectArchive(const std::filesystem::path& input, ArchiveLibrary& library,
                             const TileIndex* index, const std::vector<std::string>& archiveList) {
    const HpiHandle archive = library.HPIOpen(platform::PathToUtf8(input));
    if (archive == 0)
        throw Error(platform::PathToUtf8(input) +
                    " is no readable archive: " + library.lastError());
    // Closes the archive on every way out, including the throw for an unreadable map below. It is
    // set up after the check for 0, so it holds an opened handle.
    struct Closer {
        ArchiveLibrary& library;
        HpiHandle archive;
        ~Closer() { library.HPIClose(archive); }
    } closer{library, archive};

    ArchiveReport report;
    std::string name;
    std::int32_t type = 0;
    std::int32_t size = 0;
    // Each call returns the number to continue from, and 0 ends the listing. `name`, `type` and
    // `size` are overwritten by every call, so the entry takes copies.
    for (std::int32_t next = library.HPIGetFiles(archive, 0, name, type, size); next != 0;
         next = library.HPIGetFiles(archive, next, name, type, size)) {
        report.entries.push_back({name, type == kEntryFolder, type == kEntryFolder ? 0 : size});
    }
    for (const EntryReport& entry : report.entries) {
        if (entry.folder || !IsMapName(entry.name)) continue;
        EntryContent content = library.HPIOpenFile(archive, entry.name);
        // One unreadable map ends the whole report, not just its own line.
        if (!content) {
            throw Error("Cannot read " + entry.name + " in " + platform::PathToUtf8(input) + ": " +
                        library.lastError());
        }
        // The report takes only counts from the content, so the entry can be closed right after.
        report.maps.push_back(
            InspectMap(entry.name, content->data(), content->size(), index, archiveList.size()));
        library.HPICloseFile(content);
    }
    for (const MapReport& map : report.maps) {
        report.known += map.known;
        report.missing += map.missing;
    }
    report.note = library.HPIReadNote(archive);
    // Without a present note `lacking` stays empty, so an empty list alone does not mean that the
    // needed archives are all held.
    if (report.note.state == hpi::NoteState::Present)
        report.lacking = LackingArchives(report.note.archives, archiveList);
    return report;
}

}  // namespace mosaico
