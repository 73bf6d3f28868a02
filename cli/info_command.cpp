// info: what an archive holds and needs, against the CRC list in use, before any extraction;
// and the lines that name a packed map's archives for compress and extract.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "common/error.hpp"
#include "common/platform.hpp"
#include "common/text.hpp"
#include "datafolder/data_folder.hpp"
#include "datafolder/program_dir.hpp"
#include "gamedata/map_details.hpp"
#include "gamedata/palette.hpp"
#include "gamedata/picture_png.hpp"
#include "hpi/code_page.hpp"
#include "packing/map_needs.hpp"

namespace mosaico::cli {

namespace {

namespace fs = std::filesystem;

// A JSON string: quotes, backslashes and control characters escaped, the rest as UTF-8.
std::string Json(std::string_view text) {
    // The text must already be UTF-8: multi-byte characters consist of bytes from 0x80 up, so they
    // reach the last branch and are copied unchanged.
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 would be negative, pass the test for control
        // characters below and index kHex out of range.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + '"';
}

// Leaves the form of each item to `write`, which prints straight to the stream. The comma goes
// before every item but the first, so an empty vector gives a valid [].
template <typename Item, typename Write>
void JsonArray(std::ostream& out, const std::vector<Item>& items, Write write) {
    out << '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out << ',';
        write(items[i]);
    }
    out << ']';
}

const char* NoteStateName(hpi::NoteState state) {
    // There is no default label, so a compiler can warn when a new state is not handled; Absent
    // leaves through the break to the return at the end.
    switch (state) {
        case hpi::NoteState::Present:
            return "present";
        case hpi::NoteState::Damaged:
            return "damaged";
        case hpi::NoteState::Absent:
            break;
    }
    return "absent";
}

// The picture and description of the map entry `name`, when ReadMapDetails read it.
const MapDetails* DetailsOf(const std::vector<MapDetails>& details, const std::string& name) {
    // Names are compared as the archive stores them, so pass the unconverted name, not its UTF-8
    // form. The result points into `details` and holds only while that vector is unchanged; null
    // means no match, which both detail printers accept.
    const auto found = std::find_if(details.begin(), details.end(),
                                    [&](const MapDetails& map) { return map.name == name; });
    return found == details.end() ? nullptr : &*found;
}

// The map's title, description, players, size and planet (null without an .ota), and its
// picture's width and height (null without one).
void PrintDetailsJson(std::ostream& out, const MapDetails* map) {
    // Folds two cases into one null pointer: no details for this map, and details without a
    // description.
    const MapDescription* description =
        map != nullptr && map->description ? &*map->description : nullptr;
    // Every field starts with its own comma, so this may only be called inside an open object that
    // already has a member. An .ota with an empty title gives "", while a map without an .ota
    // gives null.
    auto field = [&](const char* key, std::string MapDescription::*member) {
        out << ",\"" << key
            << "\":" << (description != nullptr ? Json(description->*member) : std::string("null"));
    };
    field("title", &MapDescription::title);
    field("description", &MapDescription::description);
    field("players", &MapDescription::players);
    field("size", &MapDescription::size);
    field("planet", &MapDescription::planet);
    out << ",\"picture\":";
    if (map != nullptr && map->picture) {
        out << "{\"width\":" << map->picture->width << ",\"height\":" << map->picture->height
            << '}';
    } else {
        out << "null";
    }
}

// The lines under a map's line: its title, players, size and planet, and its picture's size.
void PrintDetailsText(std::ostream& out, const MapDetails* map) {
    if (map != nullptr && map->description) {
        const MapDescription& d = *map->description;
        out << "  Title: " << (d.title.empty() ? std::string("(none)") : d.title) << '\n';
        std::string facts;
        // Skips empty values and puts the separator in only once something is there, so a missing
        // fact leaves no stray comma. Players "2" and planet "Lava" with no size give "players 2,
        // planet Lava".
        auto add = [&](const char* label, const std::string& value) {
            if (value.empty()) return;
            facts += (facts.empty() ? "" : ", ") + std::string(label) + value;
        };
        add("players ", d.players);
        add("size ", d.size);
        add("planet ", d.planet);
        // Whichever label came first gets the capital, as in "Players 2, planet Lava" or just
        // "Planet Lava". The character is a letter of one of the labels above, so toupper gets a
        // value it accepts.
        if (!facts.empty()) out << "  " << char(std::toupper(facts[0])) << facts.substr(1) << '\n';
    } else {
        out << "  No description (no .ota beside the map)\n";
    }
    if (map != nullptr && map->picture) {
        out << "  Picture: " << map->picture->width << " x " << map->picture->height << '\n';
    } else {
        out << "  Picture: none\n";
    }
}

// The CRC list `info` counts against, when there is one.
struct ListInUse {
    fs::path path;                  // empty: none
    std::vector<std::string> gone;  // listed archives that are no longer there
};

// Writes the whole report as one object on one line. The commas between members are written by
// hand, so a new member has to bring its own.
void PrintJson(const fs::path& input, const ArchiveReport& report, const ListInUse& list,
               const std::vector<MapDetails>& details) {
    std::ostream& out = std::cout;
    out << "{\"file\":" << Json(platform::PathToUtf8(input)) << ",\"entries\":";
    JsonArray(out, report.entries, [&](const EntryReport& entry) {
        out << "{\"name\":" << Json(hpi::Windows1252ToUtf8(entry.name))
            << ",\"folder\":" << (entry.folder ? "true" : "false") << ",\"size\":" << entry.size
            << '}';
    });
    out << ",\"maps\":";
    JsonArray(out, report.maps, [&](const MapReport& map) {
        out << "{\"name\":" << Json(hpi::Windows1252ToUtf8(map.name)) << ",\"tiles\":" << map.tiles
            << ",\"fingerprints\":" << map.fingerprints << ",\"raw\":" << map.raw
            << ",\"packed\":" << (map.packed ? "true" : "false") << ",\"known\":" << map.known
            << ",\"missing\":" << map.missing;
        // Looked up by the stored name, not by the converted one printed above. The call adds its
        // members to the map's object that is still open.
        PrintDetailsJson(out, DetailsOf(details, map.name));
        out << '}';
    });
    out << ",\"note\":\"" << NoteStateName(report.note.state) << '"';
    // This key is there only for a damaged note; in the other states it is left out, not null.
    if (report.note.state == hpi::NoteState::Damaged)
        out << ",\"noteProblem\":" << Json(report.note.problem);
    out << ",\"needs\":";
    // Keeps two answers apart: an empty array means the note says no archive is needed, null means
    // there is no readable note to tell.
    if (report.note.state == hpi::NoteState::Present) {
        JsonArray(out, report.note.archives, [&](const hpi::NoteArchive& archive) {
            out << "{\"archive\":" << Json(archive.name) << ",\"size\":" << archive.size
                << ",\"tiles\":" << archive.tiles << '}';
        });
    } else {
        out << "null";
    }
    // "outdated" is false both for a list whose archives are all there and for no list at all;
    // "crcList" being null tells the second case.
    out << ",\"crcList\":"
        << (list.path.empty() ? std::string("null") : Json(platform::PathToUtf8(list.path)))
        << ",\"outdated\":" << (list.gone.empty() ? "false" : "true")
        << ",\"known\":" << report.known << ",\"missing\":" << report.missing << ",\"lacking\":";
    JsonArray(out, report.lacking, [&](const std::string& name) { out << Json(name); });
    out << "}\n";
}

void PrintText(const fs::path& input, const ArchiveReport& report, const ListInUse& list,
               const std::vector<MapDetails>& details) {
    std::ostream& out = std::cout;
    std::size_t files = 0;
    // Folders are listed below but not counted here, so the number can be smaller than the count
    // of lines that follow.
    for (const EntryReport& entry : report.entries) files += entry.folder ? 0 : 1;
    out << platform::PathToUtf8(input) << ": " << files << (files == 1 ? " file" : " files") << ", "
        << report.maps.size() << (report.maps.size() == 1 ? " map" : " maps") << '\n';
    for (const EntryReport& entry : report.entries) {
        out << "  " << (entry.folder ? "folder\t-" : "file\t" + std::to_string(entry.size)) << '\t'
            << hpi::Windows1252ToUtf8(entry.name) << '\n';
    }
    for (const MapReport& map : report.maps) {
        out << "Map " << hpi::Windows1252ToUtf8(map.name) << ": " << Grouped(map.tiles)
            << " tiles, ";
        if (map.packed) {
            out << Grouped(map.fingerprints) << " fingerprints, " << Grouped(map.raw) << " raw\n";
        } else {
            out << "all raw (a whole map, not packed)\n";
        }
        PrintDetailsText(out, DetailsOf(details, map.name));
    }
    switch (report.note.state) {
        // A note that names no archive is a definite answer, so it gets its own sentence;
        // NeedsText would return an empty string for it.
        case hpi::NoteState::Present:
            out << (report.note.archives.empty()
                        ? std::string("Needs no archive: every tile is stored in the map")
                        : "Needs: " + NeedsText(report.note.archives, true))
                << '\n';
            break;
        case hpi::NoteState::Absent:
            out << "Needs: not noted (this file carries no note of the archives its tiles come "
                   "from)\n";
            break;
        case hpi::NoteState::Damaged:
            out << "Needs: the note of this file is damaged and was ignored ("
                << report.note.problem << ")\n";
            break;
    }
    if (list.path.empty()) {
        out << "No CRC list in use";
        // Without fingerprints to look up, as in a map stored all raw, the missing list does no
        // harm and the line ends here.
        if (report.missing > 0)
            out << ": none of the " << Grouped(report.missing) << " fingerprints can be found";
        out << '\n';
    } else {
        out << "Against the CRC list " << platform::PathToUtf8(list.path) << ": "
            << Grouped(report.known) << " fingerprints known, " << Grouped(report.missing)
            << " missing\n";
        if (!list.gone.empty()) {
            out << "The CRC list is outdated (" << list.gone.size()
                << " of its archives are gone); extraction refuses it until it is rebuilt\n";
        }
    }
    if (!report.lacking.empty())
        out << "Not in the CRC list: " << JoinedNames(report.lacking) << '\n';
}

}  // namespace

std::string Grouped(std::int64_t number) {
    // The sign is taken off first so that only digits are grouped: -100 stays "-100" and does not
    // become "-,100".
    std::string digits = std::to_string(number < 0 ? -number : number);
    // Works from the right, so an inserted comma never shifts a position still to come: 1234567
    // becomes 1234,567 at 7, then 1,234,567 at 4, and stops at 1.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return (number < 0 ? "-" : "") + digits;
}

std::string NeedsText(const std::vector<hpi::NoteArchive>& archives, bool withSizes) {
    std::string text;
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const hpi::NoteArchive& archive = archives[i];
        if (i > 0) text += ", ";
        text += archive.name + " (" + Grouped(archive.tiles);
        // The first archive sets the unit for the bare counts after it; with sizes each entry has
        // a second number, so each one names its units.
        if (i == 0 || withSizes) text += archive.tiles == 1 ? " tile" : " tiles";
        if (withSizes) text += ", " + Grouped(static_cast<std::int64_t>(archive.size)) + " bytes";
        text += ')';
    }
    return text;
}

std::string JoinedNames(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last name is tested by position: of two names the second gets " and ", of three the
        // second gets ", " and the third " and ". A single name gets no separator.
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// Checks the arguments first, then loads the CRC list if there is one, inspects the archive
// against it, prints the report and last writes the picture. Missing fingerprints are only
// reported: the exit status stays kExitOk.
int RunInfo(const Options& options) {
    const std::vector<std::string>& files = options.args;
    if (files.size() != 1) return UsageError("info takes one FILE (a .msq or a .ufo)");
    if (!IsCrcListName(options.crcName)) return CrcNameError();
    std::uint32_t scale = 1;
    if (options.pictureScale) {
        const std::string& value = *options.pictureScale;
        const bool digits =
            !value.empty() && value.size() <= 2 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        // With at most two characters, all digits, stoul cannot throw or take a sign or a space.
        // Anything else becomes 0 and is refused by the range check below, so "", "-1" and "100"
        // get the same message.
        scale = digits ? static_cast<std::uint32_t>(std::stoul(value)) : 0;
        if (scale < 1 || scale > kMaxPictureScale) {
            return UsageError("--picture-scale takes a whole number from 1 to " +
                              std::to_string(kMaxPictureScale));
        }
    }
    const fs::path input = platform::AbsolutePath(platform::PathFromUtf8(files[0]));
    if (!IsUsableArchive(platform::PathToUtf8(input)))
        return Fail("Cannot find " + platform::PathToUtf8(input) + ": check the path");

    auto library = CreateHpiArchiveLibrary();
    // The data folder is only read: one that is not there holds no CRC list.
    const fs::path dir = options.dir ? platform::AbsolutePath(*options.dir) : ResolveProgramDir();
    // Passing an error code makes is_directory answer false for a folder that cannot be looked at,
    // instead of throwing.
    std::error_code ec;
    DataFolder folder(dir);
    ListInUse list;
    // Declared outside the block so that it lasts until the function returns, over the later uses
    // of `folder`; being declared after `folder`, it is also destroyed before it.
    std::optional<DataFolder::Hold> hold;
    if (fs::is_directory(dir, ec)) {
        hold.emplace(folder);
        // An incomplete pair is no error here: `list.path` stays empty and the report says that no
        // CRC list is in use.
        if (folder.StateOf(options.crcName) == PairState::Complete) {
            folder.ReadArchiveList(options.crcName);
            list.path = dir / platform::PathFromUtf8(options.crcName);
            list.gone = folder.MissingArchives();
            LoadObserver quiet;
            folder.LoadCrcListFor(options.crcName, input, JobKind::Extract, *library, quiet);
        }
    }
    const ArchiveReport report =
        InspectArchive(input, *library, folder.workspace().tileIndex.get(), folder.archiveList());
    // The maps of a .msq are read as packed, as are those of any file whose maps read so.
    const bool packed = EndsWithNoCase(platform::PathToUtf8(input.filename()), ".msq") ||
                        std::any_of(report.maps.begin(), report.maps.end(),
                                    [](const MapReport& m) { return m.packed; });
    // One layout is chosen for the whole file: a single packed map in a .ufo makes all its maps be
    // read as packed.
    const std::vector<MapDetails> details = ReadMapDetails(
        *library, platform::PathToUtf8(input), packed ? MapLayout::Packed : MapLayout::Whole);
    if (options.json) {
        PrintJson(input, report, list, details);
    } else {
        PrintText(input, report, list, details);
    }
    // The report is already printed at this point, so a failure over the picture changes the exit
    // status but does not hold the report back.
    if (options.picture) {
        // The first map that has a picture (a map's entries come in name order).
        const auto pictured = std::find_if(details.begin(), details.end(),
                                           [](const MapDetails& map) { return map.picture; });
        if (pictured == details.end())
            return Fail(platform::PathToUtf8(input) + ": none of its maps has a picture");
        const Palette palette =
            LoadPalette(*library, library->GetTADirectory(), folder.archiveList());
        WriteMinimapPng(*options.picture, *pictured->picture, palette, scale);
        // With --json, standard output must stay a single JSON object, so this line is left out.
        if (!options.json) {
            std::cout << "Picture of " << hpi::Windows1252ToUtf8(pictured->name) << " written to "
                      << platform::PathToUtf8(*options.picture) << '\n';
        }
        // Goes to standard error, which keeps it out of the JSON, and is no failure: the picture
        // has been written, only in greys.
        if (!palette.fromGame) {
            std::cerr << "mosaico-cli: the game's palette (palettes\\PALETTE.PAL in totala1.hpi) "
                         "was not found: the picture is uncoloured, in greys\n";
        }
    }
    // Output may sit in a buffer until now, so the stream is flushed before its state is tested;
    // otherwise a full disk could go unnoticed and the command report success.
    std::cout.flush();
    if (!std::cout) return Fail("cannot write the report");
    return kExitOk;
}

}  // namespace mosaico::cli
