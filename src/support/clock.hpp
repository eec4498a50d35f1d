// Clocks that tests can replace: wall-clock time for records, monotonic time for
// measuring how long something has stayed the same.
#pragma once

#include <chrono>
#include <cstdint>

namespace quenfall::support {

class Clock {
public:
    virtual ~Clock() = default;
    // Nanoseconds since the Unix epoch.
    virtual std::uint64_t system_nanos() = 0;
    // Milliseconds on a clock that never goes back.
    virtual std::uint64_t monotonic_millis() = 0;
    std::uint64_t system_millis() { return system_nanos() / 1'000'000; }
};

// The process-wide clock; the real one unless a test installed another.
Clock& clock();
// Installs `replacement` (nullptr restores the real clock). The caller keeps it alive.
void set_clock(Clock* replacement);

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::uint64_t system_millis = 1'700'000'000'000,
                         std::uint64_t monotonic_millis = 1'000'000)
        : system_nanos_(system_millis * 1'000'000), monotonic_(monotonic_millis) {}
    std::uint64_t system_nanos() override;
    std::uint64_t monotonic_millis() override;
    void advance_millis(std::uint64_t ms);
    void set_system_millis(std::uint64_t ms);

private:
    std::uint64_t system_nanos_;
    std::uint64_t monotonic_;
};

}  // namespace quenfall::support
