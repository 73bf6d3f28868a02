// The builder's fingerprinting threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tiles/crc64.hpp"

namespace mosaico {

// Fingerprints the tiles of one entry on worker threads, with one serial task beside them,
// while the caller goes on reading the next entry: besides inflating, this is where a scan
// spends its time. A job only reads the entry and writes its result arrays; wait() must
// come before the caller touches any of them again.
class CrcWorkers {
  public:
    CrcWorkers() {
        const unsigned n = std::min(4u, std::thread::hardware_concurrency());
        for (unsigned i = 0; n > 1 && i < n; ++i) threads_.emplace_back([this] { run(); });
    }
    ~CrcWorkers() {
        wait();
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    CrcWorkers(const CrcWorkers&) = delete;
    CrcWorkers& operator=(const CrcWorkers&) = delete;

    // Starts out[i] = Crc64 of the 1024 bytes at first + 1024 * i, for i < count, and
    // `serial` (which may be empty) on one worker beside them. Small jobs (count and
    // serialWeight below 256), and every job when there is one processor, are done at once
    // on the calling thread.
    void start(const std::uint8_t* first, std::int64_t count, std::uint64_t* out,
               std::function<void()> serial, std::int64_t serialWeight) {
        if (threads_.empty() || (count < 4 * kPiece && serialWeight < 4 * kPiece)) {
            if (serial) serial();
            for (std::int64_t i = 0; i < count; ++i)
                out[i] = Crc64(first + kTileSize * i, first + kTileSize * (i + 1));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            first_ = first;
            count_ = count;
            out_ = out;
            serial_ = std::move(serial);
            serialTaken_ = false;
            next_ = 0;
            busy_ = threads_.size();
            ++generation_;
        }
        wake_.notify_all();
    }
    // Returns once the last job has been done.
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
    }

  private:
    static constexpr std::int64_t kPiece = 64;

    void work() {
        if (serial_ && !serialTaken_.exchange(true)) serial_();
        for (;;) {
            const std::int64_t begin = next_.fetch_add(kPiece);
            if (begin >= count_) return;
            const std::int64_t end = std::min(begin + kPiece, count_);
            for (std::int64_t i = begin; i < end; ++i) {
                out_[i] = Crc64(first_ + kTileSize * i, first_ + kTileSize * (i + 1));
            }
        }
    }
    void run() {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            work();
            std::lock_guard lock(mutex_);
            if (--busy_ == 0) done_.notify_all();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    bool stop_ = false;
    std::uint64_t generation_ = 0;
    std::size_t busy_ = 0;
    const std::uint8_t* first_ = nullptr;
    std::int64_t count_ = 0;
    std::uint64_t* out_ = nullptr;
    std::function<void()> serial_;
    std::atomic<bool> serialTaken_{false};
    std::atomic<std::int64_t> next_{0};
};

}  // namespace mosaico
