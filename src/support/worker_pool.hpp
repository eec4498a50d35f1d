// Threads for asynchronous command bodies. The pool grows when every worker is
// busy, because bodies may wait (for a dialog, a window, the assistant) and a
// fixed pool could then starve the body that would end the wait. A pool of one
// thread runs its tasks one at a time, in the order they were given.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quenfall::support {

class WorkerPool {
public:
    WorkerPool() = default;
    explicit WorkerPool(std::size_t max_threads) : max_threads_(max_threads) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Finishes the queued tasks, then joins every worker.
    ~WorkerPool();

    void spawn(std::function<void()> task);
    // Blocks until no task is queued or running.
    void wait_idle();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_workers_ = 0;
    std::size_t running_ = 0;
    std::size_t max_threads_ = SIZE_MAX;
    bool stopping_ = false;
};

}  // namespace quenfall::support
