// Writing requests: one turn of the app server on a conversation thread with
// fixed developer instructions and an output schema, and the user's stop.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "codex/connection.hpp"
#include "support/json.hpp"

namespace quenfall::codex {

struct WritingRequest {
    std::string request_id;
    std::optional<std::string> thread_id;
    std::string text;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    bool persistent = false;
};

// Runs one writing request and answers {response, threadId}. Blocks until the
// turn ends or the connection's turn time has passed.
std::expected<support::Json, std::string> ask(const std::shared_ptr<CodexConnection>& connection,
                                              const WritingRequest& request);

// Records a stop for `request_id` and interrupts its turn when it is running.
std::expected<void, std::string> stop(const std::shared_ptr<CodexConnection>& connection,
                                      const std::string& request_id);

inline constexpr std::size_t max_request_bytes = 2'000'000;
inline constexpr std::size_t max_stop_requests = 256;

inline constexpr const char* context_too_large_text =
    "This context is too large. Select a smaller passage or fewer references.";
inline constexpr const char* already_running_text = "A writing request is already running.";
inline constexpr const char* timed_out_text =
    "Codex timed out. Your document has not been changed.";
inline constexpr const char* no_conversation_text = "Codex did not return a conversation.";
inline constexpr const char* resume_failed_text =
    "The saved conversation could not be resumed. Your chat history is still available. "
    "Reconnect to retry, or choose New chat. ";
inline constexpr const char* unreadable_response_text =
    "Codex returned an unreadable response. Your document has not been changed.";
inline constexpr const char* invalid_response_text = "Codex returned an invalid writing response.";

}  // namespace quenfall::codex
