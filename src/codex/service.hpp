// The writing assistant's managed state: at most one live connection to the
// Codex app server. Lock order: the service lock before any lock of a connection.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "support/poisonable.hpp"

namespace quenfall::codex {

struct CodexConnection;
class ProgressEvents;

// How long the program waits on Codex: for the reply to one request, for a
// writing turn to end, and for a stopped turn to end before it is interrupted again.
struct Timeouts {
    std::chrono::milliseconds request{45'000};
    std::chrono::milliseconds turn{600'000};
    std::chrono::milliseconds interrupt_again{2'000};
};

class Service {
public:
    Service();
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Whether a writing turn is registered on the live connection.
    bool is_busy();
    // Takes the live connection out, if any, and ends its process group.
    void disconnect();

    // The waits of connections made from now on.
    void set_timeouts(Timeouts timeouts);
    Timeouts timeouts() const;

    const std::shared_ptr<ProgressEvents>& progress() const { return progress_; }

    // The service lock around the live connection.
    support::Poisonable<std::shared_ptr<CodexConnection>> live_connection;

private:
    std::shared_ptr<ProgressEvents> progress_;
    std::atomic<std::int64_t> request_ms_;
    std::atomic<std::int64_t> turn_ms_;
};

// A copy of the live connection's handle: "Codex connection lock failed." or
// "Connect to Codex first." when there is none to give.
std::expected<std::shared_ptr<CodexConnection>, std::string> connection(Service& service);

inline constexpr const char* connection_lock_failed_text = "Codex connection lock failed.";
inline constexpr const char* connect_first_text = "Connect to Codex first.";

}  // namespace quenfall::codex
