// Filling the new TileIndex beside a full build's scan.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/platform.hpp"
#include "tiles/tile_index.hpp"

namespace mosaico {

// Fills a TileIndex on a helper thread while the scan goes on: building the chains is a
// good part of a full build's cost. Batches are handed over only when the helper is idle,
// so the scan never waits for it; they are inserted in the order they were met. The last
// batch goes to the helper too (close()), so that its insertions go on while the caller
// commits the files, and finish() only waits for them. In a build without threads every
// batch is inserted in place when offered.
class IndexFeeder {
  public:
    explicit IndexFeeder(TileIndex& index) : index_(index) {
        if constexpr (platform::kHasThreads) thread_ = std::thread([this] { loop(); });
    }
    ~IndexFeeder() { stop(); }
    IndexFeeder(const IndexFeeder&) = delete;
    IndexFeeder& operator=(const IndexFeeder&) = delete;

    // Takes the refs in `batch` (leaving it empty) when the helper is idle.
    void offer(std::vector<TileRef>& batch) {
        if (batch.empty()) return;
        if (!thread_.joinable()) return insertInPlace(batch);
        {
            std::lock_guard lock(mutex_);
            if (busy_) return;
            work_.swap(batch);
            busy_ = true;
        }
        wake_.notify_one();
    }
    // Hands over the refs left in `batch` (leaving it empty), to be inserted after the
    // helper's batch in hand; nothing more may be offered.
    void close(std::vector<TileRef>& batch) {
        if (!thread_.joinable()) return insertInPlace(batch);
        {
            std::lock_guard lock(mutex_);
            last_.swap(batch);
            closed_ = true;
        }
        wake_.notify_one();
    }
    // Waits until every ref offered and handed over is in the index, then stops the helper.
    void finish() { stop(); }

  private:
    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    void insertInPlace(std::vector<TileRef>& batch) {
        for (const auto& ref : batch) index_.insert(ref);
        batch.clear();
    }
    // Inserts each batch handed over; after close(), the last refs, then ends. Stopped
    // without close() (a failed build), it ends after the batch in hand.
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return busy_ || closed_ || stopped_; });
            if (busy_) {
                lock.unlock();
                for (const auto& ref : work_) index_.insert(ref);
                work_.clear();
                lock.lock();
                busy_ = false;
                continue;
            }
            if (closed_) {
                lock.unlock();
                for (const auto& ref : last_) index_.insert(ref);
                last_.clear();
                return;
            }
            return;
        }
    }

    TileIndex& index_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<TileRef> work_;
    std::vector<TileRef> last_;
    bool busy_ = false;
    bool closed_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace mosaico
