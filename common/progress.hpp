// The interface through which long jobs report progress and let the front end breathe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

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

// A Progress (or none) for work that the worker pool shares: any thread may count what it
// did, and only the thread that made this one reports, since a front end handles its events
// on its own thread alone.
class PoolProgress {
  public:
    explicit PoolProgress(Progress* progress)
        : progress_(progress), owner_(std::this_thread::get_id()) {}

    // The work ahead weighs `total`; nothing of it is done.
    void start(std::uint64_t total) {
        if (progress_ == nullptr) return;
        progress_->setProgressMaximum(static_cast<std::int64_t>(total));
        progress_->setProgressPosition(0);
    }
    // `amount` more is done, on whichever thread did it; on the owner's, it is reported and
    // the events are let through.
    void add(std::uint64_t amount) {
        const std::uint64_t done = done_.fetch_add(amount, std::memory_order_relaxed) + amount;
        if (!onOwner()) return;
        progress_->setProgressPosition(static_cast<std::int64_t>(done));
        progress_->processPendingEvents();
    }
    // Lets the events through without counting anything (on the owner's thread only).
    void breathe() {
        if (onOwner()) progress_->processPendingEvents();
    }

  private:
    bool onOwner() const { return progress_ != nullptr && std::this_thread::get_id() == owner_; }

    Progress* progress_;
    std::thread::id owner_;
    std::atomic<std::uint64_t> done_{0};
};

// Runs `work`, which cannot stop to let events through (one system call that may block, such
// as syncing a file), on a thread of its own while this thread lets `progress`'s events
// through every few milliseconds; rethrows what `work` threw. Without a progress, or where no
// thread can be started, `work` runs here.
void RunLettingEventsThrough(Progress* progress, const std::function<void()>& work);

}  // namespace mosaico
