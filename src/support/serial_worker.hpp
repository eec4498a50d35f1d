// One thread that runs tasks one at a time, in the order they were given: work
// that must never overlap with itself and keep its order, off the caller's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quenfall::support {

class SerialWorker {
public:
    SerialWorker() = default;
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;
    // Runs every task already given, then joins the thread.
    ~SerialWorker();

    // Queues `task` behind every task given before it. Any thread.
    void post(std::function<void()> task);
    // Blocks until no task is queued or running.
    void wait_idle();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;  // started by the first task
    bool running_ = false;
    bool stopping_ = false;
};

}  // namespace quenfall::support
