// What a player knows a map by: its picture (the minimap) and the description in its .ota.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gamedata/archive_library.hpp"
#include "gamedata/minimap.hpp"

namespace mosaico {

// The [GlobalHeader] of a map's .ota, as UTF-8 text (the file is in the game's code page).
// A key the file lacks is empty.
struct MapDescription {
    std::string title;        // missionname: the title the game lists the map by
    std::string description;  // missiondescription
    std::string players;      // numplayers: the player counts, such as "2, 4"
    std::string size;         // a free text such as "10 x 10"
    std::string planet;       // the world type, such as "Green Planet"
    friend bool operator==(const MapDescription&, const MapDescription&) = default;
};

// The description in the .ota text `ota`; nullopt when it has no [GlobalHeader].
std::optional<MapDescription> ReadMapDescription(std::string_view ota);

// The .ota entry name beside the map entry `mapName` ("maps\X.tnt" -> "maps\X.ota").
std::string DescriptionNameOf(std::string_view mapName);

struct MapDetails {
    std::string name;                           // the map entry's name in its archive
    std::optional<Minimap> picture;             // nullopt: no picture
    std::optional<MapDescription> description;  // nullopt: no .ota, or none that reads
    friend bool operator==(const MapDetails&, const MapDetails&) = default;
};

// Every map (.tnt) entry of the open archive, in its order, with its picture, the archive's
// maps laid out as `layout` says, and its description from the .ota beside it (letter case ignored;
// at most kMaxTdfBytes of it read). An entry that cannot be read has neither.
std::vector<MapDetails> ReadMapDetails(ArchiveLibrary& library, HpiHandle archive,
                                       MapLayout layout);

// The same for the archive at `path`; empty when it cannot be opened or holds no map.
std::vector<MapDetails> ReadMapDetails(ArchiveLibrary& library, const std::string& path,
                                       MapLayout layout);

}  // namespace mosaico
