// One window of the program: a GTK window holding one web view with its own
// user content manager, so every message names its window for certain. The
// window keeps the page's event listeners and the events that wait for its page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/host.hpp"
#include "shell/input_order.hpp"
#include "support/json.hpp"

namespace quenfall::shell {

class GtkHost;

struct Listener {
    std::string event;
    std::optional<std::string> target;  // none: global emits and emits to this window
};

// An event on its way to windows: `address` is the label it was emitted to, none
// for an emit to every window.
struct RoutedEvent {
    std::optional<std::string> address;
    std::string event;
    std::shared_ptr<const support::Json> payload;
};

struct ShellWindow {
    GtkHost* host = nullptr;
    std::string label;
    // The page's address, relative to the application's origin.
    std::string url;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // The page has finished loading; events wait in `queued` until then.
    bool ready = false;
    // destroy_window has been asked; the window no longer counts as open.
    bool closing = false;
    // When the page was last loaded again after its process ended by itself
    // (g_get_monotonic_time); none while it has not crashed.
    std::optional<gint64> reloaded_at;
    std::map<std::uint64_t, Listener> listeners;
    std::deque<RoutedEvent> queued;
    // Pointer events wait for the keys pressed before them.
    InputOrder input_order;

    // The ids of this window's listeners that `event` reaches.
    std::vector<std::uint64_t> listeners_for(const RoutedEvent& event) const;
};

struct WindowOptions {
    WebKitWebContext* context = nullptr;
    GtkWindow* owner = nullptr;
    bool automation = false;
    bool focus = true;
};

// Builds the window and its view, wires its signals to the host, starts loading
// its page and shows it.
std::unique_ptr<ShellWindow> build_window(GtkHost& host, const WindowSpec& spec,
                                          const WindowOptions& options);

// Loads the window's page again in a new web process, its address marked
// `reloaded` so the page can say why it started over.
void reload_after_crash(ShellWindow& window);

// Stops the window's signals from reaching the host; called as it is destroyed.
void detach_window(ShellWindow& window);

// Hands one event to the page's listeners that it reaches; false when it reaches
// none and nothing is sent. The payload travels as an argument of the called
// function, never as script text.
bool deliver_to_page(ShellWindow& window, const RoutedEvent& event);

}  // namespace quenfall::shell
