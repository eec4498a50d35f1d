// Where the reader thread sends "codex-progress". The service detaches it when it
// goes, so a reader thread that outlives the application emits nothing.
#pragma once

#include <mutex>
#include <string>

#include "app/host.hpp"

namespace quenfall::codex {

class ProgressEvents {
public:
    void attach(Host& host);
    void detach();
    // Emits "codex-progress" to the main window; never waits for delivery.
    void writing(const std::string& request_id);

private:
    std::mutex mutex_;
    Host* host_ = nullptr;
};

}  // namespace quenfall::codex
