// mosaico-cli's terminal side: the progress line's layout, and the help, the manual page
// and the bash completion naming the same options.
#include "cli/terminal.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <set>

#include "common/platform.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

namespace fs = std::filesystem;

// Checks the text the command line program shows its user. The first test compares the progress
// line for fixed positions, maxima and labels with the expected text. The other two hold the
// documents to the program: the options are read from the real --help output and looked up in the
// manual page and the completion script, and then bash runs that script on half-typed commands.
TEST(ProgressLineTest, ShowsTheShareAndEndsFull) {
    struct Case {
        std::int64_t position, maximum;
        const char* label;
        std::string expected;
    };
    const std::string empty(30, '-'), full(30, '#');
    const Case cases[] = {
        {0, 10, "Tile 0", "[" + empty + "]   0% Tile 0"},
        {5, 10, "Tile 5", "[" + std::string(15, '#') + std::string(15, '-') + "]  50% Tile 5"},
        {10, 10, "Done", "[" + full + "] 100% Done"},
        {12, 10, "past the end", "[" + full + "] 100% past the end"},
        {3, 0, "no maximum yet", "[" + empty + "]   0% no maximum yet"},
        // A long label keeps its end, never cut inside a letter.
        {1, 3, "\xC3\xA9t\xC3\xA9 a long name of a map that goes on and on.ufo",
         "[" + std::string(10, '#') + std::string(20, '-') +
             "]  33% ...name of a map that goes on and on.ufo"},
        {0, 1,
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9",
         "[" + empty + "]   0% ..." + std::string(18, '\0')},
    };
    // The bar has 30 cells: 1 of 3 fills 10 and shows 33%. A position past the maximum stays at
    // 100%, and a maximum of 0 gives 0%.
    for (const auto& c : cases) {
        const std::string line = cli::ProgressLine::Line(c.position, c.maximum, c.label);
        // Trailing NULs mark the case checked by size. They are never compared, only the text
        // before the first one is.
        if (c.expected.back() == '\0') {
            // Eighteen whole letters are left after the cut: 36 bytes, none split.
            const std::string head = c.expected.substr(0, c.expected.find('\0'));
            // Must stop the test on a mismatch: with a line shorter than the head, the subtraction
            // below would wrap around.
            ASSERT_EQ(line.substr(0, head.size()), head);
            EXPECT_EQ(line.size() - head.size(), 36u) << line;
            // 0xC3 is the first byte of the two-byte letter, so the kept part starts on a whole
            // letter. The cast matters where char is signed.
            EXPECT_EQ(static_cast<unsigned char>(line[head.size()]), 0xC3u);
        } else {
            EXPECT_EQ(line, c.expected);
        }
    }
}

// The long options --help lists, e.g. "--output-dir".
std::set<std::string> HelpOptions() {
    test::TempDir dir;
    const test::ProgramRun run = test::RunProgram(MOSAICO_CLI_PATH, {"--help"}, dir.path());
    std::set<std::string> options;
    // Short options such as -q do not match, and a match ends before "=", so "--opt=value" yields
    // "--opt".
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), option);
         it != std::sregex_iterator(); ++it) {
        if (it->str() != "--opt") options.insert(it->str());  // "--opt=value works"
    }
    return options;
}

TEST(CliDocumentsTest, TheManualPageAndTheCompletionKnowEveryOption) {
    if (platform::kWindows) GTEST_SKIP() << "the page and the completion ship for Linux";
    const std::set<std::string> options = HelpOptions();
    // Without a minimum, a --help that printed nothing would let the loop below pass with nothing
    // checked.
    ASSERT_GE(options.size(), 10u);
    const fs::path source = MOSAICO_SOURCE_DIR;
    const std::string page = test::ReadText(source / "docs" / "man" / "mosaico-cli.1");
    const std::string completion =
        test::ReadText(source / "cli" / "completion" / "mosaico-cli.bash");
    ASSERT_FALSE(page.empty());
    for (const std::string& option : options) {
        // The page writes each dash as "\-".
        std::string escaped;
        // For example, --output-dir is looked up as \-\-output\-dir.
        for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(escaped), std::string::npos) << option << " is not in the page";
        EXPECT_NE(completion.find(option), std::string::npos) << option << " is not completed";
    }
}

// The completion run by bash itself, where there is one: commands first, then the
// options and the files each command takes.
TEST(CliDocumentsTest, TheCompletionCompletesCommandsOptionsAndMaps) {
    if (platform::kWindows || !fs::exists("/bin/bash")) GTEST_SKIP() << "no bash here";
    test::TempDir dir;
    // Both names start with "la", so the answer shows which extension a command takes.
    test::WriteBytes(dir / "lava.ufo", {1});
    test::WriteBytes(dir / "lava.msq", {1});
    const fs::path script =
        fs::path(MOSAICO_SOURCE_DIR) / "cli" / "completion" / "mosaico-cli.bash";
    auto complete = [&](const std::string& words) {
        // The last word is the one being completed: "mosaico-cli comp" gives two words and index
        // 1. Sorting makes the order fixed, and tr leaves a space after each candidate, or an
        // empty string when there are none.
        const std::string line =
            "source '" + script.string() + "'; COMP_WORDS=(" + words +
            "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _mosaico_cli; "
            "for w in \"${COMPREPLY[@]}\"; do echo \"$w\"; done | sort | tr '\\n' ' '";
        return test::RunProgram("/bin/bash", {"-c", line}, dir.path(), dir.path()).out;
    };
    EXPECT_EQ(complete("mosaico-cli comp"), "compress ");
    EXPECT_EQ(complete("mosaico-cli -q ex"), "extract ");
    EXPECT_EQ(complete("mosaico-cli compress --out"), "--output --output-dir ");
    EXPECT_EQ(complete("mosaico-cli compress la"), "lava.ufo ");
    // The x is the value of --dir and must not be taken for the command.
    EXPECT_EQ(complete("mosaico-cli --dir x extract la"), "lava.msq ");
    EXPECT_EQ(complete("mosaico-cli list --f"), "");
    EXPECT_EQ(complete("mosaico-cli in"), "info ");
    EXPECT_EQ(complete("mosaico-cli info --j"), "--json ");
    EXPECT_EQ(complete("mosaico-cli info la"), "lava.msq lava.ufo ");
}

}  // namespace
}  // namespace mosaico
