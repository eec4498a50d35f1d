#include "codex/progress.hpp"

namespace quenfall::codex {

void ProgressEvents::attach(Host& host) {
    std::lock_guard<std::mutex> l(mutex_);
    host_ = &host;
}

void ProgressEvents::detach() {
    std::lock_guard<std::mutex> l(mutex_);
    host_ = nullptr;
}

void ProgressEvents::writing(const std::string& request_id) {
    support::Json payload = support::Json::object();
    payload["requestId"] = request_id;
    payload["stage"] = "writing";
    // Held across the emit so that detach() cannot return while one is under way;
    // Host::emit_to never waits for the main thread.
    std::lock_guard<std::mutex> l(mutex_);
    if (host_) host_->emit_to("main", "codex-progress", payload);
}

}  // namespace quenfall::codex
