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

// An input whose entries cannot be read to their end: cut short (a download that stopped
// early) or damaged. The message keeps the whole technical account; `file` is the input's
// path in UTF-8, for a front end that says it plainly.
class DamagedInputError : public Error {
  public:
    DamagedInputError(std::string file, const std::string& message)
        : Error(message), file_(std::move(file)) {}
    const std::string& file() const { return file_; }

  private:
    std::string file_;
};

}  // namespace mosaico
