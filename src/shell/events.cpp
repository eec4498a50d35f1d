// Events on their way to the pages: routed to the windows whose listeners they
// reach, held for windows whose page is still loading, and the close button's
// request, which a page may hold back.
#include "shell/gtk_host.hpp"
#include "shell/trace.hpp"

namespace quenfall::shell {

namespace {

// How often and how many times a held close request looks whether its page still answers
// (WebKit calls a page unresponsive after about three seconds without an answer).
constexpr guint close_watch_seconds = 2;
constexpr int close_watch_checks = 15;

}  // namespace

void GtkHost::page_loading(ShellWindow& window) {
    window.ready = false;
}

void GtkHost::page_loaded(ShellWindow& window) {
    window.ready = true;
    if (window.label == context_->config.main_window.label) trace_startup("main-page-loaded");
    flush_queued(window);
}

void GtkHost::flush_queued(ShellWindow& window) {
    while (window.ready && !window.queued.empty()) {
        RoutedEvent event = std::move(window.queued.front());
        window.queued.pop_front();
        deliver_to_page(window, event);
    }
}

void GtkHost::route(RoutedEvent event) {
    for (auto& window : windows_) {
        if (window->closing) continue;
        if (!window->ready) {
            window->queued.push_back(event);
            continue;
        }
        deliver_to_page(*window, event);
    }
}

void GtkHost::emit_to(std::string_view label, std::string_view event,
                      const support::Json& payload) {
    RoutedEvent routed{std::string(label), std::string(event),
                       std::make_shared<const support::Json>(payload)};
    post_to_main([this, routed = std::move(routed)]() mutable { route(std::move(routed)); });
}

bool GtkHost::close_requested(ShellWindow& window) {
    report(window.label, WindowEventKind::close_requested);
    RoutedEvent event{window.label, close_requested_event,
                      std::make_shared<const support::Json>(nullptr)};
    bool held = window.ready && deliver_to_page(window, event);
    if (held) {
        // A page that holds its close back but stops answering cannot keep its window:
        // while the close is pending, an unresponsive page is ended and its window goes.
        struct Watch {
            GtkHost* host;
            std::string label;
            int checks = 0;
        };
        g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, close_watch_seconds,
            [](gpointer data) -> gboolean {
                auto* watch = static_cast<Watch*>(data);
                ShellWindow* watched = watch->host->find_window(watch->label);
                if (!watched || watched->closing) return G_SOURCE_REMOVE;
                if (!webkit_web_view_get_is_web_process_responsive(watched->view)) {
                    webkit_web_view_terminate_web_process(watched->view);
                    (void)watch->host->destroy_window(watch->label);
                    return G_SOURCE_REMOVE;
                }
                return ++watch->checks < close_watch_checks ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            },
            new Watch{this, window.label}, [](gpointer data) { delete static_cast<Watch*>(data); });
    }
    return held;
}

}  // namespace quenfall::shell
