// ASCII letter case and UTF-8 cuts.
#include "common/text.hpp"

namespace mosaico {

// Compares and cuts text byte by byte without a locale: only A-Z is folded, so the bytes of
// multi-byte UTF-8 characters must match exactly.
std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view part) {
    // The size test comes first, since the subtraction would wrap around for a longer part.
    return text.size() >= part.size() && EqualsNoCase(text.substr(text.size() - part.size()), part);
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    return AsciiLower(text).find(AsciiLower(part)) != std::string::npos;
}

std::string_view DropLastCharacters(std::string_view text, std::size_t count) {
    std::size_t cut = text.size();
    for (std::size_t chars = 0; chars < count && cut > 0; ++chars) {
        // Steps back over continuation bytes to the lead byte: in "aé" (3 bytes) cut goes 3, 2, 1,
        // leaving "a".
        --cut;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    return text.substr(0, cut);
}

}  // namespace mosaico
