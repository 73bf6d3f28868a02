// One helper thread beside the worker pool, for work that must not hold up the thread that
// hands it over: that thread hands a piece over only when the helper is idle, so it never
// waits for the helper until it finishes.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace mosaico {

// Where no thread can be started (threaded() is false), nothing is ever idle and close()'s
// work runs in place. Only the thread that made the helper may call its functions.
class HelperThread {
  public:
    HelperThread();
    ~HelperThread();  // finish()
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    bool threaded() const { return thread_.joinable(); }
    // True when the helper has a thread and no work in hand.
    bool idle();
    // Hands `work` over; only when idle().
    void run(std::function<void()> work);
    // Hands over the last work, to run after the work in hand; nothing may be handed over
    // after it.
    void close(std::function<void()> last);
    // Waits for the work handed over (and the last, when closed), then ends the thread.
    // Finished without close(), the helper ends after the work in hand.
    void finish();

  private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> work_;
    std::function<void()> last_;
    bool busy_ = false;
    bool closed_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace mosaico
