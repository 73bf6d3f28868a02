// Filling the new TileIndex beside a full build's scan.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tiles/tile_index.hpp"

namespace mosaico {

// Fills a TileIndex on a helper thread while the scan goes on: building the chains is a
// good part of a full build's cost. Batches are handed over only when the helper is idle,
// so the scan never waits for it; they are inserted in the order they were met.
class IndexFeeder {
  public:
    explicit IndexFeeder(TileIndex& index) : index_(index), thread_([this] { loop(); }) {}
    ~IndexFeeder() { stop(); }
    IndexFeeder(const IndexFeeder&) = delete;
    IndexFeeder& operator=(const IndexFeeder&) = delete;

    // Takes the refs in `batch` (leaving it empty) when the helper is idle.
    void offer(std::vector<TileRef>& batch) {
        if (batch.empty()) return;
        {
            std::lock_guard lock(mutex_);
            if (busy_) return;
            work_.swap(batch);
            busy_ = true;
        }
        wake_.notify_one();
    }
    // Inserts what is left after the helper's last batch, then stops it.
    void finish(std::vector<TileRef>& batch) {
        stop();
        for (const auto& ref : batch) index_.insert(ref);
        batch.clear();
    }

  private:
    void stop() {
        {
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [this] { return !busy_; });
            if (stopped_) return;
            stopped_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return busy_ || stopped_; });
            if (!busy_) return;
            lock.unlock();
            for (const auto& ref : work_) index_.insert(ref);
            work_.clear();
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }

    TileIndex& index_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::vector<TileRef> work_;
    bool busy_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace mosaico
