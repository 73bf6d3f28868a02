// The role is handed to the child in two environment variables.
#include "tests/support/child_role.hpp"

#include <cstdlib>

#include "common/platform.hpp"
#include "tests/support/process.hpp"

namespace mosaico::test {

namespace {
// Restarts the running test program as a child whose part is passed through the environment:
// RunSelfAs sets both variables, runs the executable and unsets them, while in the child
// PlayRoleIfAsked compares the role and ends the process with the status of the played function.
constexpr const char* kRoleVariable = "MOSAICO_TEST_ROLE";
constexpr const char* kArgumentVariable = "MOSAICO_TEST_ROLE_ARGUMENT";
}  // namespace

bool PlayRoleIfAsked(const char* role, const std::function<int(const std::string&)>& play) {
    // An unset variable compares unequal to any string, even an empty role, so an ordinary run
    // returns false here.
    if (platform::GetEnvironment(kRoleVariable) != std::string(role)) return false;
    // _Exit runs no static destructors or atexit handlers.
    std::_Exit(play(platform::GetEnvironment(kArgumentVariable).value_or("")));
}

int RunSelfAs(const char* role, const std::string& argument, const std::filesystem::path& scratch,
              std::string* ending) {
    test::SetEnvironment(kRoleVariable, role);
    test::SetEnvironment(kArgumentVariable, argument);
    const int status = test::RunProcess(platform::ExecutablePath(), {}, {}, scratch / "out",
                                        scratch / "err", ending);
    test::SetEnvironment(kRoleVariable, std::nullopt);
    test::SetEnvironment(kArgumentVariable, std::nullopt);
    return status;
}

}  // namespace mosaico::test
