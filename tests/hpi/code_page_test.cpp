// Entry names between Windows-1252 and UTF-8.
#include "hpi/code_page.hpp"

#include <gtest/gtest.h>

namespace mosaico::hpi {
namespace {

TEST(CodePage, ConvertsEveryCharacterTheCodePageHasBothWays) {
    struct Case {
        std::string utf8, stored;
    };
    const std::vector<Case> cases = {
        {"maps\\Twin.tnt", "maps\\Twin.tnt"},
        {"Carte_été.tnt", "Carte_\xE9t\xE9.tnt"},
        {"Ölfeld\\Straße", "\xD6lfeld\\Stra\xDF\x65"},
        {"€", "\x80"},
        {"Œ—Ÿÿ", "\x8C\x97\x9F\xFF"},
        {"\u00A0\u0081", "\xA0\x81"},  // no-break space; 0x81, undefined, as U+0081
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf8ToWindows1252(c.utf8), c.stored);
        EXPECT_EQ(Windows1252ToUtf8(c.stored), c.utf8);
    }
    // Any stored name shows as UTF-8 that converts back to the same bytes.
    std::string every;
    for (int b = 1; b < 256; ++b) every.push_back(static_cast<char>(b));
    EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(every)), every);
}

TEST(CodePage, RefusesCharactersItLacksAndInvalidUtf8) {
    struct Case {
        std::string utf8;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"Māori", "the name holds \"ā\" (U+0101), which Windows-1252 lacks"},
        {"日.tnt", "(U+65E5), which Windows-1252 lacks"},
        {"😀", "(U+1F600), which Windows-1252 lacks"},
        {"\u0080", "(U+0080), which Windows-1252 lacks"},  // the byte 0x80 is the euro sign
        {"caf\xE9.tnt", "the name is not valid UTF-8 (byte 0xE9)"},  // a Windows-1252 name
        {"a\xC3", "not valid UTF-8 (byte 0xC3)"},                    // cut short
        {"\xC3(", "not valid UTF-8 (byte 0xC3)"},
        {"\x80", "not valid UTF-8 (byte 0x80)"},      // stray continuation
        {"\xC0\xAF", "not valid UTF-8 (byte 0xC0)"},  // overlong "/"
        {"\xE0\x80\xAF", "not valid UTF-8 (byte 0xE0)"},
        {"\xED\xA0\x80", "not valid UTF-8 (byte 0xED)"},      // a surrogate
        {"\xF4\x90\x80\x80", "not valid UTF-8 (byte 0xF4)"},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string problem;
        EXPECT_EQ(Utf8ToWindows1252(c.utf8, &problem), std::nullopt);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

}  // namespace
}  // namespace mosaico::hpi
