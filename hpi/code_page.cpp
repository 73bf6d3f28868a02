// Windows-1252 <-> UTF-8: one table for the bytes 0x80 to 0x9F, identity elsewhere.
#include "hpi/code_page.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

namespace mosaico::hpi {

namespace {

// The characters of the bytes 0x80 to 0x9F; the undefined ones map to themselves.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

// Bytes outside 0x80 to 0x9F are their own character number; only that range goes through the
// table, so 0x80 gives U+20AC and 0xE9 gives U+00E9.
char32_t CharacterOf(std::uint8_t byte) {
    return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : char32_t{byte};
}

// The inverse of CharacterOf. The characters U+0080 to U+009F are kept out of the identity test
// because only five of them have a byte: U+0081 is found at index 1 and gives 0x81, while U+0080
// is not in the table and gives nothing.
std::optional<std::uint8_t> ByteOf(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == c) return static_cast<std::uint8_t>(0x80 + i);
    }
    return std::nullopt;
}

// Takes the shortest form for each character, which NextCharacter insists on when reading back.
// U+00E9 becomes 0xC3 0xA9, and U+20AC becomes 0xE2 0x82 0xAC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // Nothing in the code page lies past U+FFFF.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes the UTF-8 character at `text[at]`, advancing `at`; nothing for a malformed one
// (a stray or missing continuation byte, an overlong form, a surrogate, past U+10FFFF).
std::optional<char32_t> NextCharacter(std::string_view text, std::size_t& at) {
    // The cast matters where char is signed: without it a byte such as 0xE9 would be negative and
    // fail every range test below. The caller must pass an `at` that lies inside the text.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(at);
    std::size_t length;
    char32_t c;
    char32_t least;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        // `c` starts with the payload bits of the lead byte, and `least` is the smallest character
        // that needs this length; anything below it is an overlong form. Leads 0xC0 and 0xC1 never
        // get here, since they could only start overlong forms.
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    // `at` is within the text, so the subtraction cannot wrap, and the loop below never reads past
    // the end.
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        std::uint8_t next = byte(at + i);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    // This can only be judged once all bits are in: 0xE0 0x80 0x80 is well formed byte by byte but
    // yields 0, below the 0x800 that three bytes require.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    at += length;
    return c;
}

}  // namespace

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // One byte may grow to three, so the reserved size is only a starting point.
    for (char b : bytes) AppendUtf8(out, CharacterOf(static_cast<std::uint8_t>(b)));
    return out;
}

std::optional<std::string> Utf8ToWindows1252(std::string_view utf8, std::string* problem) {
    std::string out;
    // Each character takes at least one byte of UTF-8 and gives exactly one byte here, so the
    // result never outgrows this.
    out.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        // NextCharacter moves `at` past the character, so its first byte is remembered for both
        // messages: the bad byte in one, the quoted character in the other.
        std::size_t start = at;
        std::optional<char32_t> c = NextCharacter(utf8, at);
        char text[64];
        if (!c) {
            std::snprintf(text, sizeof text, "the name is not valid UTF-8 (byte 0x%02X)",
                          static_cast<unsigned>(static_cast<std::uint8_t>(utf8[start])));
            if (problem) *problem = text;
            return std::nullopt;
        }
        std::optional<std::uint8_t> b = ByteOf(*c);
        if (!b) {
            std::snprintf(text, sizeof text, " (U+%04X), which Windows-1252 lacks",
                          static_cast<unsigned>(*c));
            if (problem) {
                *problem =
                    "the name holds \"" + std::string(utf8.substr(start, at - start)) + "\"" + text;
            }
            return std::nullopt;
        }
        out.push_back(static_cast<char>(*b));
    }
    return out;
}

}  // namespace mosaico::hpi
