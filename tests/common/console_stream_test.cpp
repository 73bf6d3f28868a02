// Standard streams on a console: whole lines handed over, UTF-16 to a console (a screen
// buffer stands in for the player's window), the bytes as given to a pipe.
#include "common/console_stream.hpp"

#include <gtest/gtest.h>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "common/platform.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace mosaico {
namespace {

// "Été" and a CJK letter, so that a letter cut in two would show.
const std::string kName = "Tropical \xC3\x89t\xC3\xA9 2 \xE5\x9C\xB0.ufo";

// What the stream hands over for what is written: whole lines, the rest on a flush, and a
// letter never cut (its first byte waits for the others).
TEST(LineWriter, HandsOverWholeLines) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // "<flush>" flushes
        std::vector<std::string> handed;
    };
    const std::string e = "\xC3\xA9";
    const std::vector<Case> cases = {
        {"a line in pieces",
         {"Compressed ", kName, " (", "12", " bytes)\n"},
         {"Compressed " + kName + " (12 bytes)\n"}},
        {"two lines and a half", {"one\ntwo\nthr", "ee\n"}, {"one\ntwo\n", "three\n"}},
        {"a flush hands over the rest",
         {"[###---] ", "<flush>", "done\n"},
         {"[###---] ", "done\n"}},
        {"a letter split over two writes",
         {"caf", e.substr(0, 1), "<flush>", e.substr(1), "\n"},
         {"caf", e + "\n"}},
        {"nothing to hand over", {"<flush>"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> handed;
        {
            LineWriter writer([&](std::string_view text) {
                handed.emplace_back(text);
                return true;
            });
            std::ostream out(&writer);
            for (const std::string& piece : c.pieces) {
                if (piece == "<flush>")
                    out << std::flush;
                else
                    out << piece;
            }
        }
        EXPECT_EQ(handed, c.handed) << c.name;
    }
}

// A failed write shows on the stream, as it does for a file.
TEST(LineWriter, AFailedWriteSetsTheStreamsState) {
    LineWriter writer([](std::string_view) { return false; });
    std::ostream out(&writer);
    out << "line\n" << std::flush;
    EXPECT_TRUE(out.bad());
}

#ifdef _WIN32
struct StandardHandleSwap {
    StandardHandleSwap(DWORD which, HANDLE handle) : which(which), previous(::GetStdHandle(which)) {
        ::SetStdHandle(which, handle);
    }
    ~StandardHandleSwap() { ::SetStdHandle(which, previous); }
    DWORD which;
    HANDLE previous;
};

HANDLE NewScreenBuffer() {
    return ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       CONSOLE_TEXTMODE_BUFFER, nullptr);
}

std::wstring ScreenLine(HANDLE screen, SHORT row) {
    std::wstring line(80, L' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(screen, line.data(), 80, COORD{0, row}, &read);
    line.resize(read);
    while (!line.empty() && line.back() == L' ') line.pop_back();
    return line;
}

// On a console the text arrives as the letters written, and the line end as the console's
// own (the cursor at the start of the next line); the escape codes are turned on.
TEST(ConsoleStreams, ALineReachesAConsoleAsItsLetters) {
    // A test program started by the test runner has no console of its own (at most wine's
    // stand-in for the terminal, which makes no screen buffers): it gets one.
    HANDLE screen = NewScreenBuffer();
    if (screen == INVALID_HANDLE_VALUE) {
        ::FreeConsole();
        ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
        screen = NewScreenBuffer();
    }
    ASSERT_NE(screen, INVALID_HANDLE_VALUE) << "no console: " << ::GetLastError();
    {
        StandardHandleSwap output(STD_OUTPUT_HANDLE, screen);
        StandardHandleSwap error(STD_ERROR_HANDLE, screen);
        ASSERT_TRUE(platform::IsConsole(platform::StandardStream::Output));
        ASSERT_TRUE(platform::WriteToConsole(platform::StandardStream::Output,
                                             "Extracted " + kName + "\nnext"));
        EXPECT_EQ(ScreenLine(screen, 0), L"Extracted Tropical \u00C9t\u00E9 2 \u5730.ufo");
        EXPECT_EQ(ScreenLine(screen, 1), L"next");
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ASSERT_TRUE(::GetConsoleScreenBufferInfo(screen, &info));
        EXPECT_EQ(info.dwCursorPosition.X, 4);
        EXPECT_EQ(info.dwCursorPosition.Y, 1);

        EXPECT_TRUE(platform::EnableTerminalEscapes());
        DWORD mode = 0;
        ASSERT_TRUE(::GetConsoleMode(screen, &mode));
        EXPECT_NE(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
    }
    ::CloseHandle(screen);
}

// To a pipe (output redirected) nothing is changed: the streams stay as they are and the
// bytes arrive as written, UTF-8 with "\n".
TEST(ConsoleStreams, APipeGetsTheBytesAsWritten) {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16));
    {
        StandardHandleSwap swap(STD_OUTPUT_HANDLE, writeEnd);
        EXPECT_FALSE(platform::IsConsole(platform::StandardStream::Output));
        EXPECT_FALSE(platform::WriteToConsole(platform::StandardStream::Output, "x"));
        std::streambuf* before = std::cout.rdbuf();
        {
            const ConsoleStreams streams;
            EXPECT_EQ(std::cout.rdbuf(), before);
        }
        const std::string line = kName + "\n";
        DWORD written = 0;
        ASSERT_TRUE(
            ::WriteFile(writeEnd, line.data(), static_cast<DWORD>(line.size()), &written, nullptr));
    }
    ::CloseHandle(writeEnd);
    std::string bytes(256, '\0');
    DWORD read = 0;
    ASSERT_TRUE(::ReadFile(readEnd, bytes.data(), 256, &read, nullptr));
    bytes.resize(read);
    ::CloseHandle(readEnd);
    EXPECT_EQ(bytes, kName + "\n");
}
#endif

}  // namespace
}  // namespace mosaico
