// Small text helpers the libraries share: ASCII letter case and cutting UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace mosaico {

// `text` with A-Z turned into a-z; every other byte as it is.
std::string AsciiLower(std::string_view text);
// `c`, made small when it is one of A-Z.
inline char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` equals `b`, and whether `text` ends with / contains `part`, A-Z and a-z taken
// as equal.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view text, std::string_view part);
bool ContainsNoCase(std::string_view text, std::string_view part);

// `text` without its last `count` characters (a UTF-8 sequence is one character, so the cut
// never falls inside one); empty when it has no more than `count`.
std::string_view DropLastCharacters(std::string_view text, std::size_t count);

}  // namespace mosaico
