// The main window's regular question to the history: which chapter files changed
// outside the program (recorded once the file has settled, reported once), the
// periodic writing snapshots, and which chapters' files are missing or damaged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace quenfall {
struct ProjectState;
}

namespace quenfall::history {

// A changed file is recorded only once it has kept one revision this long.
inline constexpr std::uint64_t settle_millis = 800;

inline constexpr const char* external_status_text = "External change recorded";
inline constexpr const char* unavailable_status_text =
    "The chapter file is incomplete, invalid, or missing. Your draft is retained; waiting for a "
    "valid file.";

// One report of a poll: "external" with the chapter and revision now on disk, or
// "missing" / "invalid" with both null.
struct ChapterStatus {
    std::string id;
    std::string status;
    std::string message;
    support::Json data;
    std::optional<std::string> revision;
};

support::Json to_json_value(const ChapterStatus& status);

// One poll of the open project. Holds the pending-change lock throughout, so it
// comes before the chapter lock; fails whole at the first history error.
std::expected<std::vector<ChapterStatus>, std::string> poll_history(ProjectState& state);

}  // namespace quenfall::history
