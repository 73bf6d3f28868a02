// Entry names of HPI archives: letter-case folding and the rules a written name follows.
#pragma once

#include <string>
#include <string_view>

namespace mosaico::hpi {

// The name with ASCII letters folded to lower case; other bytes stay as they are.
std::string FoldCase(std::string_view name);

// True when the two names are equal ignoring ASCII letter case.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// Why `fullName` cannot be written into an archive, or an empty string when it can: it must
// be non-empty and under 256 bytes, hold no NUL, and every backslash-separated component
// must be non-empty and neither "." nor "..".
std::string CheckEntryName(std::string_view fullName);

}  // namespace mosaico::hpi
