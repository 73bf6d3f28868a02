// The error the HPI library throws: a message that says what is wrong and where.
#pragma once

#include <stdexcept>
#include <string>

namespace mosaico::hpi {

// Thrown for unreadable archives, damaged entries and failed writes. The message names the
// archive (and the entry, chunk or offset when there is one) and has no trailing full stop.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace mosaico::hpi
