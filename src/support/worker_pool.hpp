// Threads for asynchronous command bodies. The pool grows when every worker is
// busy, because bodies may wait (for a dialog, a window, the assistant) and a
// fixed pool could then starve the body that would end the wait.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quenfall::support {

class WorkerPool {
public:
    WorkerPool() = default;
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
    bool stopping_ = false;
};

}  // namespace quenfall::support
