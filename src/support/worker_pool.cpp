/*
 * Runs queued tasks on threads that spawn starts on demand and that loop in work until the pool
 * stops, with the shared state under one mutex.
 */
#include "support/worker_pool.hpp"

namespace quenfall::support {

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::spawn(std::function<void()> task) {
    std::lock_guard<std::mutex> l(mutex_);
    queue_.push_back(std::move(task));
    // Compared with the whole queue, because a notified worker still counts as idle until it runs:
    // with one idle worker and two queued tasks, 1 < 2 starts another thread.
    if (idle_workers_ < queue_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { work(); });
    else wake_.notify_one();
}

void WorkerPool::wait_idle() {
    std::unique_lock<std::mutex> l(mutex_);
    idle_.wait(l, [this] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> l(mutex_);
    for (;;) {
        ++idle_workers_;
        wake_.wait(l, [this] { return stopping_ || !queue_.empty(); });
        --idle_workers_;
        if (queue_.empty()) return;  // stopping and nothing left
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        l.unlock();
        task();
        // Destroys what the task captured while the lock is free and before the task counts as
        // finished for wait_idle.
        task = nullptr;
        l.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace quenfall::support
