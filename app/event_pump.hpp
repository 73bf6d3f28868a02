// Lets the window breathe during a long job, at most every few tens of milliseconds.
#pragma once

#include <cstdint>
#include <functional>

namespace mosaico::gui {

// A job calls tick() after every unit of work (a tile, a thousand records). Only when
// kIntervalMs have passed since the last pump does it refresh the window (the job's reporter
// puts its latest texts and progress into the controls) and process pending events, so that
// the job runs at nearly the speed it has without a window while the texts still move and
// Escape, close and the menu still answer.
class EventPump {
  public:
    static constexpr std::int64_t kIntervalMs = 30;
    // The interval of the pumps made from now on; tests that watch the controls during
    // a job set 0, a pump after every unit of work.
    static void SetInterval(std::int64_t milliseconds);
    // Milliseconds on a monotonic clock.
    using Clock = std::function<std::int64_t()>;

    // `refresh` runs before the events are processed; `processEvents` defaults to
    // QCoreApplication::processEvents and `clock` to a steady clock.
    explicit EventPump(std::function<void()> refresh = {}, Clock clock = {},
                       std::function<void()> processEvents = {});

    // Pumps when the interval (kIntervalMs unless SetInterval said otherwise) has passed since the
    // last pump (or since construction). Returns whether it pumped.
    bool tick();
    // Refreshes and processes pending events now.
    void pump();

  private:
    std::function<void()> refresh_;
    Clock clock_;
    std::function<void()> processEvents_;
    std::int64_t interval_;
    std::int64_t last_ = 0;
};

}  // namespace mosaico::gui
