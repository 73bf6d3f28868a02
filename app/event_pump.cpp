// The throttled event pump of the window's jobs.
#include "app/event_pump.hpp"

#include <chrono>

#include <QCoreApplication>

namespace mosaico::gui {

namespace {

std::int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t g_interval = EventPump::kIntervalMs;

}  // namespace

void EventPump::SetInterval(std::int64_t milliseconds) { g_interval = milliseconds; }

EventPump::EventPump(std::function<void()> refresh, Clock clock,
                     std::function<void()> processEvents)
    : refresh_(std::move(refresh)),
      clock_(clock ? std::move(clock) : Clock(SteadyMilliseconds)),
      processEvents_(processEvents ? std::move(processEvents) : std::function<void()>([] {
          QCoreApplication::processEvents();
      })),
      interval_(g_interval),
      last_(clock_()) {}

bool EventPump::tick() {
    if (clock_() - last_ < interval_) return false;
    pump();
    return true;
}

void EventPump::pump() {
    if (refresh_) refresh_();
    processEvents_();
    // Measured after the events: time spent in them (a menu, a repaint) does not count
    // against the job.
    last_ = clock_();
}

}  // namespace mosaico::gui
