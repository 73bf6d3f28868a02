// The one error type of the core: a message that says what failed and where.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace mosaico {

// Thrown by core functions when a job cannot go on. The message is meant for the user:
// it names the file or entry and says what went wrong, with no trailing full stop.
// An error about one file also carries that file's path and the bare reason, so that a
// caller can word its own sentence without taking the message apart.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;

    // The message "<lead> <path>: <reason>", e.g. About("cannot write", "/m/a.ufo", "disk full").
    static Error About(const std::string& lead, const std::string& path,
                       const std::string& reason) {
        return Error(lead + " " + path + ": " + reason, path, reason);
    }

    // Empty for an error that names no single file.
    const std::string& path() const { return path_; }
    // The reason alone; the whole message for an error that names no single file.
    std::string reason() const { return path_.empty() ? std::string(what()) : reason_; }

  private:
    Error(const std::string& message, std::string path, std::string reason)
        : std::runtime_error(message), path_(std::move(path)), reason_(std::move(reason)) {}

    std::string path_;
    std::string reason_;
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
