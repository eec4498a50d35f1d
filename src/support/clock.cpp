#include "support/clock.hpp"

#include <atomic>
#include <mutex>

namespace quenfall::support {
namespace {

class SystemClock final : public Clock {
public:
    std::uint64_t system_nanos() override {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
        return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
    }
    std::uint64_t monotonic_millis() override {
        auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }
};

SystemClock system_clock;
std::atomic<Clock*> current{&system_clock};
std::mutex manual_mutex;  // a manual clock may be moved while workers read it

}  // namespace

Clock& clock() { return *current.load(); }

void set_clock(Clock* replacement) { current.store(replacement ? replacement : &system_clock); }

std::uint64_t ManualClock::system_nanos() {
    std::lock_guard<std::mutex> l(manual_mutex);
    return system_nanos_;
}

std::uint64_t ManualClock::monotonic_millis() {
    std::lock_guard<std::mutex> l(manual_mutex);
    return monotonic_;
}

void ManualClock::advance_millis(std::uint64_t ms) {
    std::lock_guard<std::mutex> l(manual_mutex);
    system_nanos_ += ms * 1'000'000;
    monotonic_ += ms;
}

void ManualClock::set_system_millis(std::uint64_t ms) {
    std::lock_guard<std::mutex> l(manual_mutex);
    system_nanos_ = ms * 1'000'000;
}

}  // namespace quenfall::support
