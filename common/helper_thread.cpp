/*
 * Runs handed-over work on one thread that sleeps on wake_ until a flag guarded by mutex_ is set.
 * run() fills work_, close() leaves a last piece, and finish() asks the thread to stop and joins
 * it. Without a thread, close() does its work on the spot.
 */
#include "common/helper_thread.hpp"

#include "common/platform.hpp"

namespace mosaico {

HelperThread::HelperThread() {
    if constexpr (platform::kHasThreads) thread_ = std::thread([this] { loop(); });
}

HelperThread::~HelperThread() { finish(); }

bool HelperThread::idle() {
    if (!threaded()) return false;
    std::lock_guard lock(mutex_);
    return !busy_ && !closed_ && !stopped_;
}

void HelperThread::run(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_ = std::move(work);
        busy_ = true;
    }
    wake_.notify_one();
}

void HelperThread::close(std::function<void()> last) {
    if (!threaded()) {
        if (last) last();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        last_ = std::move(last);
        closed_ = true;
    }
    wake_.notify_one();
}

void HelperThread::finish() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void HelperThread::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return busy_ || closed_ || stopped_; });
        if (busy_) {
            std::function<void()> work = std::move(work_);
            lock.unlock();
            // Runs without the mutex, so idle() can answer at once meanwhile; busy_ stays set
            // until the work returns.
            work();
            lock.lock();
            busy_ = false;
            continue;
        }
        // Tested before the plain return, so a finish() right after close() still gets the last
        // work done.
        if (closed_ && last_) {
            std::function<void()> last = std::move(last_);
            lock.unlock();
            last();
            return;
        }
        return;
    }
}

}  // namespace mosaico
