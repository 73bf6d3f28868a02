// What an interrupted program removes before it ends: the temporary files of the jobs under
// way, registered while they exist.
#pragma once

#include <filesystem>

namespace mosaico::InterruptCleanup {

// From now on, an interrupt (SIGINT, SIGTERM or SIGHUP; Ctrl-C, Ctrl-Break or closing the
// console on Windows) removes every registered file and folder, then ends the program as
// the interrupt would have. For a program's main(), once.
void Install();

// Registers the file `path` to be removed on an interrupt; returns the registration, -1 when
// there is no room (the file is then left, as after a kill).
int Remove(const std::filesystem::path& path);
// Registers the files `stem` + n + ".tmp" for n = 1, 2, ... count, count growing by
// SetCount as they are made.
int RemoveNumbered(const std::filesystem::path& stem);
void SetCount(int registration, long count);
// Registers an (emptied) folder to be removed after every registered file.
int RemoveFolder(const std::filesystem::path& path);

// Ends a registration (-1 is ignored); the file itself is left as it is.
void Forget(int& registration);

// Does now what an interrupt would (for tests); the registrations stay.
void RunForTest();

}  // namespace mosaico::InterruptCleanup
