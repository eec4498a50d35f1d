// The application context: the configuration, the embedded pages and the
// permissions, built once at start-up on a thread of its own.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/config.hpp"

namespace quenfall::shell {

struct Context {
    Configuration config;
    std::string content_security_policy;
    // Where the web views keep local storage; none keeps it in memory, which
    // only happens when the application-data folder cannot be found (and the
    // setup hook then ends start-up).
    std::optional<std::filesystem::path> website_data_dir;
    std::optional<std::filesystem::path> website_cache_dir;
};

std::expected<Context, std::string> build_context();

// Builds the context on a thread with an 8 MiB stack and waits for it. A thread
// that cannot be made, or a build that fails, ends the program.
Context build_context_on_thread();

}  // namespace quenfall::shell
