// The one error type of the core: a message that says what failed and where.
#pragma once

#include <stdexcept>
#include <string>

namespace mosaico {

// Thrown by core functions when a job cannot go on. The message is meant for the user:
// it names the file or entry and says what went wrong, with no trailing full stop.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace mosaico
