/*
 * Runs posted tasks in order on one thread. post queues under the mutex and wakes work, which pops
 * and runs; wait_idle and the destructor wait on the same state.
 */
#include "support/serial_worker.hpp"

namespace quenfall::support {

SerialWorker::~SerialWorker() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialWorker::post(std::function<void()> task) {
    std::lock_guard<std::mutex> l(mutex_);
    queue_.push_back(std::move(task));
    if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    else wake_.notify_one();
}

void SerialWorker::wait_idle() {
    std::unique_lock<std::mutex> l(mutex_);
    idle_.wait(l, [this] { return queue_.empty() && !running_; });
}

void SerialWorker::work() {
    std::unique_lock<std::mutex> l(mutex_);
    for (;;) {
        wake_.wait(l, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping and nothing left
        auto task = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
        // Unlocked while the task runs, so the task may itself call post.
        l.unlock();
        task();
        // Destroys the captures before running_ clears, so wait_idle also waits for them.
        task = nullptr;
        l.lock();
        running_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

}  // namespace quenfall::support
