// The shell's own facilities, called by the pages as "plugin:<facility>|<command>"
// after the calling window's grants allow it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/responder.hpp"
#include "support/json.hpp"

namespace quenfall::shell {

class GtkHost;
struct ShellWindow;

struct PluginCall {
    std::string name;  // the whole name, "plugin:window|show"
    std::string command;
    support::Json args;
    ShellWindow& window;
    Responder responder;
};

struct Facility {
    std::string name;
    std::function<void(PluginCall&)> handle;
};

// The core facilities that every shell has: app, event, window, webview, resources.
std::vector<Facility> core_facilities(GtkHost& host);
Facility dialog_facility();
// "open_url" with the default handler of a web, mail or telephone address.
Facility opener_facility(GtkHost& host);

// "Quenfall does not provide plugin:menu|new."
std::string not_provided_text(std::string_view name);

// The event that tells a page its window's close button was pressed.
inline constexpr const char* close_requested_event = "quenfall://close-requested";

}  // namespace quenfall::shell
