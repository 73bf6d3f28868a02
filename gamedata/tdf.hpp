// A small reader of the game's TDF text form: [Name] { key=value; [Nested] { ... } }.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mosaico {

// At most this many bytes of a TDF text are read; the rest is ignored.
inline constexpr std::size_t kMaxTdfBytes = 256 * 1024;
// A longer value is cut to this many bytes.
inline constexpr std::size_t kMaxTdfValueBytes = 4096;

// The keys and values written directly in the first top-level section named `section`
// (letter case ignored), not those of the sections nested in it: keys in lower case,
// values with the blanks around them removed, as bytes of the text. A key given twice keeps
// its first value. nullopt when there is no such section. "//" starts a comment that runs
// to the end of its line, "/*" one that runs to "*/"; a value ends at ";" or at the end of
// its line. Never fails: a text that breaks the form gives what could be read before the
// break. Reads at most kMaxTdfBytes and costs time in proportion to them.
std::optional<std::map<std::string, std::string>> ReadTdfSection(std::string_view text,
                                                                 std::string_view section);

}  // namespace mosaico
