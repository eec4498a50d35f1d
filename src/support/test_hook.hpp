// A function tests may install to run at one point of the program, e.g. to make a
// race happen at exactly that point. Unset, running it does nothing.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace quenfall::support {

class TestHook {
public:
    void set(std::function<void()> hook) {
        std::lock_guard<std::mutex> held(mutex_);
        hook_ = std::move(hook);
    }

    // Runs a copy taken under the lock, so the hook may replace itself while it runs.
    void run() {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> held(mutex_);
            hook = hook_;
        }
        if (hook) hook();
    }

private:
    std::mutex mutex_;
    std::function<void()> hook_;
};

}  // namespace quenfall::support
