// The message channel to the app server: one JSON object per line each way.
// Writes go through one lock and each ends by its request's wait; one reader thread
// per connection reads the child's output and dispatches replies, notifications and
// the server's requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codex/connection.hpp"
#include "codex/process.hpp"
#include "support/json.hpp"

namespace quenfall::codex {

// Writes `value` as compact JSON with sorted keys and a line feed, under the input lock,
// by `deadline` (default: the connection's request time from now). A server that takes
// too little of it by then is ended, and every waiting request and turn fails with
// `stalled_text`.
std::expected<void, std::string> write_message(CodexConnection& connection,
                                               const support::Json& value);
std::expected<void, std::string> write_message(CodexConnection& connection,
                                               const support::Json& value,
                                               std::chrono::steady_clock::time_point deadline);

// Sends one request and waits for its reply, at most the connection's request time.
std::expected<support::Json, std::string> request(CodexConnection& connection,
                                                  std::string_view method, support::Json params);
// The same, keeping Codex's error member for callers that tell errors apart.
ReplyOutcome request_with_error(CodexConnection& connection, std::string_view method,
                                support::Json params);

// The reader thread's body: reads lines until the output ends, then fails every
// waiting request and turn and ends the child's process group.
void read_output(std::weak_ptr<CodexConnection> connection, UniqueFd output);

// The least time between two "codex-progress" events of one turn: the page learns
// that the answer is being written, about once a frame at most, however many deltas
// a chatty or hostile server sends. The text itself comes whole with the turn's end.
inline constexpr std::chrono::milliseconds progress_interval{33};

// The longest line accepted from Codex; a longer one ends the connection.
inline constexpr std::size_t max_line_bytes = 32u << 20;

inline constexpr const char* disconnected_text = "Codex disconnected. Connect again to continue.";
inline constexpr const char* line_too_long_text =
    "Codex sent a message larger than 32 MiB, so the connection was closed. Connect again to "
    "continue.";
inline constexpr const char* stalled_text =
    "Codex stopped reading requests, so the connection was closed. Connect again to continue.";
inline constexpr const char* input_lock_failed_text = "Codex input lock failed.";
inline constexpr const char* tools_refused_text =
    "Quenfall only supports writing responses; tool execution is disabled.";
inline constexpr const char* request_stopped_text = "Request stopped.";
inline constexpr const char* turn_unfinished_text =
    "Codex could not finish this response. Try again.";

}  // namespace quenfall::codex
