// How mosaico-cli talks to the terminal: result lines, details, warnings, and the progress
// bar, each shown or not by -q / -v.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace mosaico::cli {

enum class Verbosity { Quiet, Normal, Verbose };

// Set once by Main from -q / -v.
void SetVerbosity(Verbosity verbosity);
Verbosity CurrentVerbosity();

// Result lines (standard output): nothing with -q.
std::ostream& Say();
// Details (standard error): only with -v.
std::ostream& Detail();
// Warnings (standard error, "mosaico-cli: warning: " first): nothing with -q. Errors are
// always shown (Fail, UsageError).
std::ostream& Warn();

// A one-line progress bar with a percentage on standard error, drawn only on a terminal,
// not with -q, and at most every 80 ms.
class ProgressLine {
  public:
    ProgressLine();
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void setLabel(std::string_view text) { label_ = text; }
    void setMaximum(std::int64_t maximum) { maximum_ = maximum; }
    void setPosition(std::int64_t position) { position_ = position; }
    // Whether tick() would draw now: callers make a label only then.
    bool due() const;
    void tick();
    // Draws the bar full with `label` and leaves it on its line: a finished job's bar does
    // not drop back.
    void finish(std::string_view label);
    // Removes the bar so that a message can be printed on a clean line.
    void clear();

    // The line drawn for `position` of `maximum` (the bar, the share, the label), without
    // the terminal's controls; for tests of the layout.
    static std::string Line(std::int64_t position, std::int64_t maximum, std::string_view label);

  private:
    // Draws `line` over the last one: the rest of the old line is erased by the escape code
    // where the terminal takes it, else overwritten by spaces.
    void draw(const std::string& line);

    bool enabled_;
    bool escapes_;
    std::size_t drawn_ = 0;  // the characters on the line, 0 when nothing is drawn
    std::string label_;
    std::int64_t maximum_ = 0;
    std::int64_t position_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace mosaico::cli
