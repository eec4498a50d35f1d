// Small chapters and a clock for the manuscript and history tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/clock.hpp"
#include "support/json.hpp"

namespace quenfall::test {

inline constexpr const char* chapter_a = "67e55044-10b1-426f-9247-bb680e5fe0c8";
inline constexpr const char* chapter_b = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* chapter_c = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A paragraph holding one text run.
support::Json paragraph(const std::string& text);
// A "doc" of the given blocks.
support::Json document(std::vector<support::Json> blocks);
// A valid chapter record whose document has one paragraph per text.
support::Json chapter(const std::string& id, const std::string& title,
                      const std::vector<std::string>& paragraphs,
                      const std::string& updated = "2024-05-01T10:00:00.000Z");
support::Json writing_tag(const std::string& id, const std::string& remark);

// Installs a manual clock for the test's life and restores the real one after.
class ManualClockScope {
public:
    explicit ManualClockScope(std::uint64_t system_millis = 1'700'000'000'000);
    ~ManualClockScope();
    ManualClockScope(const ManualClockScope&) = delete;
    ManualClockScope& operator=(const ManualClockScope&) = delete;
    support::ManualClock& clock() { return clock_; }
    void advance(std::uint64_t ms) { clock_.advance_millis(ms); }

private:
    support::ManualClock clock_;
};

}  // namespace quenfall::test
