// Entry name folding and checks.
#include "hpi/names.hpp"

#include "common/text.hpp"
#include "hpi/format.hpp"

namespace mosaico::hpi {

std::string FoldCase(std::string_view name) { return AsciiLower(name); }

bool EqualIgnoringCase(std::string_view a, std::string_view b) { return EqualsNoCase(a, b); }

// Checks run from the whole name to its components, and the first problem found is the one
// returned.
std::string CheckEntryName(std::string_view fullName) {
    if (fullName.empty()) return "the name is empty";
    if (fullName.size() > kMaxNameLength) {
        return "the name is " + std::to_string(fullName.size()) + " bytes long (at most " +
               std::to_string(kMaxNameLength) + ")";
    }
    // The reader takes a name up to its first NUL, so one inside would cut the name short.
    if (fullName.find('\0') != std::string_view::npos) return "the name holds a NUL byte";
    std::size_t start = 0;
    while (true) {
        std::size_t end = fullName.find('\\', start);
        std::string_view part =
            fullName.substr(start, end == std::string_view::npos ? end : end - start);
        // Catches a leading, trailing or doubled backslash: for "a\" the second part starts at the
        // end of the name and is empty.
        if (part.empty()) return "the name has an empty folder or file name";
        if (part == "." || part == "..")
            return "the name holds a \"" + std::string(part) + "\" component";
        // Leaves only after the checks, so that the last component is tested too.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

}  // namespace mosaico::hpi
