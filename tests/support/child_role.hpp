// A test program that doubles as the other process of its own tests: started again with a
// role, it plays that role before main and ends, so that tests of what another process does
// (holding a lock, dying half-way) run the same on every system, without fork.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace mosaico::test {

// When this process was started by RunSelfAs(role, ...), runs `play` with the argument and
// ends the process with the status `play` returns; otherwise returns false. Meant for the
// initialiser of a namespace-scope constant, so that the role is played before main:
//   const bool kHolder = PlayRoleIfAsked("hold-lock", [](const std::string& folder) {...});
bool PlayRoleIfAsked(const char* role, const std::function<int(const std::string&)>& play);

// Runs this test program again as `role` with `argument` and waits for it; the child's
// output goes to files in `scratch`. Returns its exit status, -1 when it did not end
// normally (and then `ending`, when given, says how: see RunProcess). One child at a time.
int RunSelfAs(const char* role, const std::string& argument, const std::filesystem::path& scratch,
              std::string* ending = nullptr);

}  // namespace mosaico::test
