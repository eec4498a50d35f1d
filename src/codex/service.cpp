/*
 * Keeps the handle of the live connection behind the service lock, hands out copies of it and
 * takes it away on disconnect. Callers work on their copy after the lock is released, so a
 * connection can outlive its place here.
 */
#include "codex/service.hpp"

#include "codex/connection.hpp"
#include "codex/progress.hpp"

namespace quenfall::codex {

Service::Service()
    : progress_(std::make_shared<ProgressEvents>()),
      request_ms_(Timeouts{}.request.count()),
      turn_ms_(Timeouts{}.turn.count()) {}

Service::~Service() {
    disconnect();
    // A reader thread may outlive the application; from here on it emits nothing.
    progress_->detach();
}

bool Service::is_busy() {
    auto service = live_connection.lock();
    if (!service) return false;
    const std::shared_ptr<CodexConnection>& live = **service;
    if (!live) return false;
    auto turns = live->active_turns.lock();
    // When the turns cannot be read, the service counts as busy rather than idle.
    if (!turns) return true;
    return !(*turns)->empty();
}

void Service::disconnect() {
    auto service = live_connection.lock();
    if (!service) return;
    // Moving the handle out leaves null behind, so connection() then answers that the user must
    // connect first.
    std::shared_ptr<CodexConnection> taken = std::move(**service);
    if (!taken) return;
    // Killing the group ends the process at once, even while a running request still holds a
    // handle.
    if (auto child = taken->child.lock()) (*child)->kill_group();
    // When this was the last handle the connection is destroyed here, under the lock.
    taken.reset();
}

void Service::set_timeouts(Timeouts timeouts) {
    request_ms_ = timeouts.request.count();
    turn_ms_ = timeouts.turn.count();
}

Timeouts Service::timeouts() const {
    return Timeouts{std::chrono::milliseconds(request_ms_.load()),
                    std::chrono::milliseconds(turn_ms_.load())};
}

std::expected<std::shared_ptr<CodexConnection>, std::string> connection(Service& service) {
    auto guard = service.live_connection.lock();
    if (!guard) return std::unexpected(std::string(connection_lock_failed_text));
    if (!**guard) return std::unexpected(std::string(connect_first_text));
    return **guard;
}

}  // namespace quenfall::codex
