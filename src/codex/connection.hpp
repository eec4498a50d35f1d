// One running Codex app server and the tables that the message channel and the
// writing requests share. Each table has its own lock; no lock covers the whole.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "codex/one_shot.hpp"
#include "codex/process.hpp"
#include "codex/service.hpp"
#include "support/json.hpp"
#include "support/poisonable.hpp"

namespace quenfall {
class App;
}

namespace quenfall::codex {

class ProgressEvents;

// The error of a request: the user's message and Codex's `error` member as sent
// (null when the request failed on this side).
struct ReplyError {
    std::string message;
    support::Json error;
};

using ReplyOutcome = std::expected<support::Json, ReplyError>;
// A writing turn's final text, or one error message.
using TurnOutcome = std::expected<std::string, std::string>;

// The registered writing turn of one thread.
struct ActiveTurn {
    OneShot<TurnOutcome>::Sender result_sender;
    std::string request_id;
    std::string final_text;
    std::optional<std::string> turn_id;
    bool stopped = false;
    // When its last "codex-progress" event went out; the first delta always sends one.
    std::optional<std::chrono::steady_clock::time_point> progress_sent;
};

struct CodexConnection {
    CodexConnection() = default;
    CodexConnection(const CodexConnection&) = delete;
    CodexConnection& operator=(const CodexConnection&) = delete;
    // Ends the process group and waits for the child; the pipes close and every
    // waiting channel closes without an outcome.
    ~CodexConnection();

    std::string connection_id;
    std::filesystem::path working_folder;
    support::Poisonable<ChildProcess> child;
    support::Poisonable<UniqueFd> stdin_pipe;
    // Set, under the input lock, when the server stopped reading and its input was closed.
    std::atomic<bool> stalled{false};
    std::atomic<std::uint64_t> next_request_id{1};
    support::Poisonable<std::unordered_map<std::uint64_t, OneShot<ReplyOutcome>::Sender>>
        pending_replies;
    support::Poisonable<std::unordered_map<std::string, ActiveTurn>> active_turns;
    support::Poisonable<std::unordered_set<std::string>> stop_requests;
    support::Poisonable<std::unordered_set<std::string>> opened_threads;
    support::Poisonable<support::Json> thread_config{support::Json::object()};

    Timeouts timeouts;
    std::shared_ptr<ProgressEvents> progress;
};

// Finds Codex, starts its app server in the `writing-assistant` folder of the
// application-data folder and runs the handshake. Blocks for the handshake.
std::expected<std::shared_ptr<CodexConnection>, std::string> connect(App& app);

// The overrides sent with every thread: features, web search and project
// documents off, and every MCP server and plugin that `config` names disabled.
support::Json thread_config(const support::Json& config);

}  // namespace quenfall::codex
