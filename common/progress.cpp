// Blocking work kept off the thread that handles the front end's events.
#include "common/progress.hpp"

#include <chrono>
#include <future>
#include <system_error>

namespace mosaico {

void RunLettingEventsThrough(Progress* progress, const std::function<void()>& work) {
    if (progress == nullptr) {
        work();
        return;
    }
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread thread;
    try {
        thread = std::thread([&task] { task(); });
    } catch (const std::system_error&) {
        // Where no thread can be started, the work runs here.
        task();
        done.get();
        return;
    }
    try {
        while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            progress->processPendingEvents();
        }
    } catch (...) {
        thread.join();
        throw;
    }
    thread.join();
    done.get();
}

}  // namespace mosaico
