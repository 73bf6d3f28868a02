// One pool of worker threads for the life of the program, sized from the processors this
// process may run on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mosaico {

// How many processors this process may run on: the size of its CPU affinity mask where the
// system has one, else what the standard library reports, and at least 1.
unsigned UsableProcessorCount();

// A fixed set of worker threads and a queue of tasks. Every wait on the pool helps: a caller
// that waits for work runs queued or unclaimed work itself, so pool work may use the pool
// again (nested use) without deadlock, and a pool of no workers runs everything on the
// calling thread.
class WorkerPool {
  public:
    // Starts `workers` threads (0: none, everything runs on the callers).
    explicit WorkerPool(unsigned workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The program's pool: UsableProcessorCount() - 1 workers beside the calling thread,
    // started at first use.
    static WorkerPool& Shared();

    // Threads that can work at once: the workers and one caller.
    unsigned concurrency() const { return static_cast<unsigned>(threads_.size()) + 1; }

    // Runs body(i) for every i in [0, count) on at most `maxThreads` threads at once (0: all),
    // the calling thread included, and returns when all have finished. When a call throws,
    // indices not yet started are skipped and the exception of the lowest failing index
    // that ran is rethrown.
    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body,
                     unsigned maxThreads = 0);

    // A task whose result is awaited later: wait() runs it on the waiting thread when no
    // worker has started it yet, runs other queued work while a worker finishes it, then
    // rethrows what it threw.
    class Task {
      public:
        void wait();

      private:
        friend class WorkerPool;
        Task(WorkerPool& pool, std::function<void()> work) : pool_(pool), work_(std::move(work)) {}
        bool done();
        WorkerPool& pool_;
        bool claim() { return !claimed_.exchange(true); }
        void run();

        std::function<void()> work_;
        std::atomic<bool> claimed_{false};
        std::mutex mutex_;
        std::condition_variable doneChanged_;
        bool done_ = false;
        std::exception_ptr error_;
    };
    std::shared_ptr<Task> submit(std::function<void()> work);

  private:
    void push(std::function<void()> job);
    // Runs one queued job on the calling thread; false when the queue is empty.
    bool runOne();
    void workerLoop();

    std::mutex mutex_;
    std::condition_variable queueChanged_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace mosaico
