// The application configuration compiled into the program: identity, the window
// that exists from the start, the content security policy and the grants that
// say which of the shell's facility commands each window may call.
#pragma once

#include <string>
#include <vector>

#include "app/host.hpp"

namespace quenfall::shell {

inline constexpr const char* product_name = "Quenfall";
inline constexpr const char* product_version = QUENFALL_VERSION;
inline constexpr const char* package_name = "quenfall";

// The pages' own origin; every window loads its page from here.
inline constexpr const char* app_origin = "app://localhost";

// One grant: the windows whose labels match one of the glob patterns may call
// each of the commands, written "<facility>|<command>".
struct Grant {
    std::vector<std::string> windows;
    std::vector<std::string> commands;
};

struct Configuration {
    WindowSpec main_window;
    std::vector<Grant> grants;
    // 'sha256-…' sources for the inline scripts of the built pages, if any.
    std::vector<std::string> script_hashes;
};

Configuration default_configuration();

// Directives in a fixed order, joined by "; ".
std::string content_security_policy(const Configuration& config);

}  // namespace quenfall::shell
