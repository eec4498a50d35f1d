// Events on their way to the pages: routed to the windows whose listeners they
// reach, held for windows whose page is still loading, and the close button's
// request, which a page may hold back while it still answers.
#include "shell/answers.hpp"
#include "shell/close_watch.hpp"
#include "shell/gtk_host.hpp"
#include "shell/trace.hpp"

namespace quenfall::shell {

void GtkHost::page_loading(ShellWindow& window) {
    window.ready = false;
    // A new page never gets the answers the previous one asked for.
    large_answers().drop_view(window.view);
}

void GtkHost::page_loaded(ShellWindow& window) {
    window.ready = true;
    if (window.label == context_->config.main_window.label) {
        trace_startup("main-page-loaded");
    }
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
    if (!window.ready || !deliver_to_page(window, event)) return false;
    // The page decides, but only while it answers. Closing main closes every other
    // window after saving them, so a stuck page anywhere would hold main's close.
    if (window.label == context_->config.main_window.label) {
        for (auto& other : windows_)
            if (!other->closing && other->ready) watch_close(*this, *other);
    } else {
        watch_close(*this, window);
    }
    return true;
}

}  // namespace quenfall::shell
