// info: what an archive holds and needs, against the CRC list in use, before any extraction;
// and the lines that name a packed map's archives for compress and extract.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "common/error.hpp"
#include "common/platform.hpp"
#include "datafolder/data_folder.hpp"
#include "datafolder/program_dir.hpp"
#include "hpi/code_page.hpp"
#include "packing/map_needs.hpp"

namespace mosaico::cli {

namespace {

namespace fs = std::filesystem;

// A JSON string: quotes, backslashes and control characters escaped, the rest as UTF-8.
std::string Json(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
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

// The CRC list `info` counts against, when there is one.
struct ListInUse {
    fs::path path;                  // empty: none
    std::vector<std::string> gone;  // listed archives that are no longer there
};

void PrintJson(const fs::path& input, const ArchiveReport& report, const ListInUse& list) {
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
            << ",\"missing\":" << map.missing << '}';
    });
    out << ",\"note\":\"" << NoteStateName(report.note.state) << '"';
    if (report.note.state == hpi::NoteState::Damaged)
        out << ",\"noteProblem\":" << Json(report.note.problem);
    out << ",\"needs\":";
    if (report.note.state == hpi::NoteState::Present) {
        JsonArray(out, report.note.archives, [&](const hpi::NoteArchive& archive) {
            out << "{\"archive\":" << Json(archive.name) << ",\"size\":" << archive.size
                << ",\"tiles\":" << archive.tiles << '}';
        });
    } else {
        out << "null";
    }
    out << ",\"crcList\":"
        << (list.path.empty() ? std::string("null") : Json(platform::PathToUtf8(list.path)))
        << ",\"outdated\":" << (list.gone.empty() ? "false" : "true")
        << ",\"known\":" << report.known << ",\"missing\":" << report.missing << ",\"lacking\":";
    JsonArray(out, report.lacking, [&](const std::string& name) { out << Json(name); });
    out << "}\n";
}

void PrintText(const fs::path& input, const ArchiveReport& report, const ListInUse& list) {
    std::ostream& out = std::cout;
    std::size_t files = 0;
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
    }
    switch (report.note.state) {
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
    std::string digits = std::to_string(number < 0 ? -number : number);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return (number < 0 ? "-" : "") + digits;
}

std::string NeedsText(const std::vector<hpi::NoteArchive>& archives, bool withSizes) {
    std::string text;
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const hpi::NoteArchive& archive = archives[i];
        if (i > 0) text += ", ";
        text += archive.name + " (" + Grouped(archive.tiles);
        if (i == 0 || withSizes) text += archive.tiles == 1 ? " tile" : " tiles";
        if (withSizes) text += ", " + Grouped(static_cast<std::int64_t>(archive.size)) + " bytes";
        text += ')';
    }
    return text;
}

std::string JoinedNames(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

int RunInfo(const Options& options) {
    const std::vector<std::string>& files = options.args;
    if (files.size() != 1) return UsageError("info takes one FILE (a .msq or a .ufo)");
    if (!IsCrcListName(options.crcName)) return CrcNameError();
    const fs::path input = fs::absolute(platform::PathFromUtf8(files[0])).lexically_normal();
    if (!IsUsableArchive(platform::PathToUtf8(input)))
        return Fail("Cannot find " + platform::PathToUtf8(input) + ": check the path");

    auto library = CreateHpiArchiveLibrary();
    // The data folder is only read: one that is not there holds no CRC list.
    const fs::path dir =
        options.dir ? fs::absolute(*options.dir).lexically_normal() : ResolveProgramDir();
    std::error_code ec;
    DataFolder folder(dir);
    ListInUse list;
    std::optional<DataFolder::Hold> hold;
    if (fs::is_directory(dir, ec)) {
        hold.emplace(folder);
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
    if (options.json) {
        PrintJson(input, report, list);
    } else {
        PrintText(input, report, list);
    }
    std::cout.flush();
    if (!std::cout) return Fail("cannot write the report");
    return kExitOk;
}

}  // namespace mosaico::cli
