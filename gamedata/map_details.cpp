// Reading the pictures and descriptions of an archive's maps.
#include "gamedata/map_details.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "gamedata/map_headers.hpp"
#include "gamedata/tdf.hpp"
#include "hpi/code_page.hpp"

namespace mosaico {

namespace {

// Turns an archive's file entries into map details. All entries are listed first; then each map
// gets its picture and, if an entry with the matching .ota name exists, its description. A whole
// map is read only in the ranges its picture needs, a packed one in full. Description values are
// converted from Windows-1252 to UTF-8 as they are taken from the parsed section. The overload
// that takes a path opens and closes the archive around the one that takes a handle.
struct Entry {
    std::string name;
    std::int32_t size;
};

std::string Value(const std::map<std::string, std::string>& keys, const char* key) {
    const auto found = keys.find(key);
    return found == keys.end() ? std::string() : hpi::Windows1252ToUtf8(found->second);
}

std::optional<Minimap> PictureOf(ArchiveLibrary& library, HpiHandle archive, const Entry& map,
                                 MapLayout layout) {
    if (layout == MapLayout::Whole) {
        // Only the header and the picture are decoded, not the tiles between them.
        return ReadWholeMapMinimap(
            map.size > 0 ? static_cast<std::uint64_t>(map.size) : 0,
            [&](std::uint64_t offset, std::uint64_t length, std::uint8_t* destination) {
                // A false result here ends the reading with no picture; the map itself stays in
                // the list.
                return library.HPIReadFileRange(archive, map.name, offset, length, destination);
            });
    }
    // Where a packed map's picture lies depends on every record before it.
    EntryContent content = library.HPIOpenFile(archive, map.name);
    if (!content) return std::nullopt;
    // The minimap owns a copy of its pixels, so the content can be released right after.
    auto picture = ReadMinimap(content->data(), content->size(), layout);
    library.HPICloseFile(content);
    return picture;
}

std::optional<MapDescription> DescriptionOf(ArchiveLibrary& library, HpiHandle archive,
                                            const Entry& ota) {
    // Must precede the cast below: a size of -1 would turn into a huge unsigned number and ask for
    // kMaxTdfBytes bytes.
    if (ota.size <= 0) return std::nullopt;
    std::string text(std::min<std::size_t>(static_cast<std::size_t>(ota.size), kMaxTdfBytes), '\0');
    if (!library.HPIReadFileRange(archive, ota.name, 0, text.size(),
                                  reinterpret_cast<std::uint8_t*>(text.data()))) {
        return std::nullopt;
    }
    return ReadMapDescription(text);
}

}  // namespace

std::optional<MapDescription> ReadMapDescription(std::string_view ota) {
    const auto keys = ReadTdfSection(ota, "GlobalHeader");
    if (!keys) return std::nullopt;
    return MapDescription{Value(*keys, "missionname"), Value(*keys, "missiondescription"),
                          Value(*keys, "numplayers"), Value(*keys, "size"), Value(*keys, "planet")};
}

std::string DescriptionNameOf(std::string_view mapName) {
    // Cuts four characters without checking what they are, so callers pass a name that IsMapName
    // accepted. A name shorter than four characters yields just ".ota".
    std::string name(mapName.substr(0, mapName.size() >= 4 ? mapName.size() - 4 : 0));
    return name + ".ota";
}

std::vector<MapDetails> ReadMapDetails(ArchiveLibrary& library, HpiHandle archive,
                                       MapLayout layout) {
    std::vector<Entry> entries;
    // The list must be complete before the maps are handled, because a map's .ota may come after
    // it in the archive.
    ForEachFileEntry(library, archive,
                     [&](const std::string& name, std::int32_t, std::int32_t size) {
                         entries.push_back({name, size});
                     });
    std::vector<MapDetails> maps;
    for (const Entry& entry : entries) {
        if (!IsMapName(entry.name)) continue;
        MapDetails map{entry.name, PictureOf(library, archive, entry, layout), std::nullopt};
        const std::string otaName = DescriptionNameOf(entry.name);
        // If several entries match when letter case is ignored, the first in archive order is
        // used.
        const auto ota = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
            return EqualsNoCase(e.name, otaName);
        });
        if (ota != entries.end()) map.description = DescriptionOf(library, archive, *ota);
        maps.push_back(std::move(map));
    }
    return maps;
}

std::vector<MapDetails> ReadMapDetails(ArchiveLibrary& library, const std::string& path,
                                       MapLayout layout) {
    const HpiHandle archive = library.HPIOpen(path);
    // No handle was given out, so there is nothing to close.
    if (archive == 0) return {};
    std::vector<MapDetails> maps = ReadMapDetails(library, archive, layout);
    library.HPIClose(archive);
    return maps;
}

}  // namespace mosaico
