// A child process that does not end by itself is named for what ended it: the signal on
// Linux, the exception code on Windows, so that a test failing on a crashed job says so.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

#include "tests/support/child_role.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

// The other process: ends as a crashed program does, with no word of its own. On Windows it
// ends with the code an access violation leaves, without going through the system's crash
// handling (which under wine may start a debugger).
[[maybe_unused]] const bool kCrasher = test::PlayRoleIfAsked("crash", [](const std::string&) {
#ifdef _WIN32
    ::TerminateProcess(::GetCurrentProcess(), 0xC0000005u);
#else
    std::raise(SIGKILL);
#endif
    return 0;
});

[[maybe_unused]] const bool kQuitter =
    test::PlayRoleIfAsked("exit-7", [](const std::string&) { return 7; });

TEST(ChildProcess, ACrashIsNamedAndAnExitStatusIsKept) {
    test::TempDir scratch;
    std::string ending;
    EXPECT_EQ(test::RunSelfAs("crash", "", scratch.path(), &ending), -1);
#ifdef _WIN32
    EXPECT_EQ(ending, "ended by exception 0xC0000005");
#else
    EXPECT_EQ(ending.rfind("killed by signal 9 (", 0), 0u) << ending;
#endif
    ending.clear();
    EXPECT_EQ(test::RunSelfAs("exit-7", "", scratch.path(), &ending), 7);
    EXPECT_EQ(ending, "");
}

}  // namespace
}  // namespace mosaico
