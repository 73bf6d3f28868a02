// The interface through which long jobs report progress and let the front end breathe.
#pragma once

#include <cstdint>

namespace mosaico {

// A progress bar and an event pump. Every method does nothing by default, so a caller
// that does not care (a test, a quiet command line) can pass a plain Progress.
class Progress {
  public:
    virtual ~Progress() = default;
    virtual void setProgressMaximum(std::int64_t /*maximum*/) {}
    virtual void setProgressPosition(std::int64_t /*position*/) {}
    // Lets the front end handle pending window messages (a GUI) or redraw (a terminal).
    virtual void processPendingEvents() {}
};

}  // namespace mosaico
