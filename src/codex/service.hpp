// The writing assistant's managed state: at most one live connection.
#pragma once

namespace quenfall::codex {

class Service {
public:
    // Whether a writing request is running on the live connection.
    bool is_busy() { return false; }
    // Ends the live connection, if any, and stops its process.
    void disconnect() {}
};

}  // namespace quenfall::codex
