// The worker pool, sized from the processors the platform layer says we may use.
#include "common/worker_pool.hpp"

#include <algorithm>
#include <limits>

#include "common/platform.hpp"

namespace mosaico {

unsigned UsableProcessorCount() {
    const unsigned count = platform::UsableProcessorCount();
    return count > 0 ? count : std::max(1u, std::thread::hardware_concurrency());
}

WorkerPool::WorkerPool(unsigned workers) {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { workerLoop(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queueChanged_.notify_all();
    for (auto& thread : threads_) thread.join();
}

WorkerPool& WorkerPool::Shared() {
    static WorkerPool pool(UsableProcessorCount() - 1);
    return pool;
}

void WorkerPool::push(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    queueChanged_.notify_one();
}

void WorkerPool::workerLoop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            queueChanged_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();  // jobs catch their own exceptions
    }
}

namespace {

// The shared state of one parallelFor: indices are claimed one by one, by the caller and by
// every helper that a worker starts.
struct Loop {
    std::size_t count;
    const std::function<void(std::size_t)>* body;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> stop;  // no index from here on starts
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;  // helpers inside run()
    bool closed = false;      // the caller has left run(): every index is claimed
    std::size_t failedAt = std::numeric_limits<std::size_t>::max();
    std::exception_ptr error;

    explicit Loop(std::size_t n, const std::function<void(std::size_t)>& f)
        : count(n), body(&f), stop(n) {}

    void run() {
        for (std::size_t i = next++; i < count && i < stop.load(); i = next++) {
            try {
                (*body)(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (i < failedAt) {
                    failedAt = i;
                    error = std::current_exception();
                }
                std::size_t seen = stop.load();
                while (i < seen && !stop.compare_exchange_weak(seen, i)) {
                }
            }
        }
    }
};

}  // namespace

void WorkerPool::parallelFor(std::size_t count, const std::function<void(std::size_t)>& body,
                             unsigned maxThreads) {
    if (count == 0) return;
    unsigned threads = maxThreads == 0 ? concurrency() : std::min(maxThreads, concurrency());
    const std::size_t helpers = std::min<std::size_t>(threads - 1, count - 1);
    if (helpers == 0) {
        for (std::size_t i = 0; i < count; ++i) body(i);
        return;
    }
    auto loop = std::make_shared<Loop>(count, body);
    for (std::size_t h = 0; h < helpers; ++h) {
        push([loop] {
            {
                std::lock_guard lock(loop->mutex);
                if (loop->closed) return;
                ++loop->running;
            }
            loop->run();
            std::lock_guard lock(loop->mutex);
            if (--loop->running == 0) loop->finished.notify_all();
        });
    }
    loop->run();
    // Only helpers that started are waited for: they are inside an index on some thread.
    // Helpers still queued (perhaps behind work that waits for us) find the loop closed.
    std::unique_lock lock(loop->mutex);
    loop->closed = true;
    loop->finished.wait(lock, [&] { return loop->running == 0; });
    if (loop->error) std::rethrow_exception(loop->error);
}

void WorkerPool::Task::run() {
    std::exception_ptr error;
    try {
        work_();
    } catch (...) {
        error = std::current_exception();
    }
    work_ = nullptr;
    std::lock_guard lock(mutex_);
    error_ = error;
    done_ = true;
    doneChanged_.notify_all();
}

bool WorkerPool::runOne() {
    std::function<void()> job;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        job = std::move(queue_.front());
        queue_.pop_front();
    }
    job();
    return true;
}

bool WorkerPool::Task::done() {
    std::lock_guard lock(mutex_);
    return done_;
}

void WorkerPool::Task::wait() {
    if (claim()) run();
    // While a worker finishes it, the waiting thread takes on queued work rather than idle.
    while (!done() && pool_.runOne()) {
    }
    std::unique_lock lock(mutex_);
    doneChanged_.wait(lock, [this] { return done_; });
    if (error_) std::rethrow_exception(error_);
}

std::shared_ptr<WorkerPool::Task> WorkerPool::submit(std::function<void()> work) {
    std::shared_ptr<Task> task(new Task(*this, std::move(work)));
    if (threads_.empty()) return task;  // runs in wait()
    push([task] {
        if (task->claim()) task->run();
    });
    return task;
}

}  // namespace mosaico
