// The error the HPI library throws: a message that says what is wrong and where.
#pragma once

#include "common/error.hpp"

namespace mosaico::hpi {

// Thrown for unreadable archives, damaged entries and failed writes. The message names the
// archive (and the entry, chunk or offset when there is one) and has no trailing full stop;
// a failed write carries the file's path and the bare reason as fields too.
using Error = mosaico::Error;

}  // namespace mosaico::hpi
