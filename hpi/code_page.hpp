// Entry names between the archive's code page (Windows-1252, as the game's Windows reads
// them) and UTF-8, the names of the file system and the terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mosaico::hpi {

// The UTF-8 form of Windows-1252 bytes. Every byte has one: the five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters of the same
// number, as Windows converts them, so any stored name can be shown and written back.
std::string Windows1252ToUtf8(std::string_view bytes);

// The Windows-1252 bytes of a UTF-8 text, or nothing when the text is not valid UTF-8 or
// holds a character the code page lacks; `problem`, when given, then says which: "the name
// is not valid UTF-8 (byte 0xE9)", "the name holds "ā" (U+0101), which Windows-1252 lacks".
// Windows1252ToUtf8 undoes it exactly.
std::optional<std::string> Utf8ToWindows1252(std::string_view utf8, std::string* problem = nullptr);

}  // namespace mosaico::hpi
