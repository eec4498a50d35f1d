#include "shell/close_watch.hpp"

#include <string>

#include "shell/bridge.hpp"
#include "shell/gtk_host.hpp"

namespace quenfall::shell {

namespace {

// WebKit flips `is-web-process-responsive` only after a message of its own went
// unanswered, and a close button sends the page none; so the watch sends its own ping
// and keeps the time itself.
struct Watch {
    GtkHost* host;
    std::string label;
    WebKitWebView* view;
    bool answered = false;
    bool done = false;
    guint timer = 0;
    gulong notify = 0;
    // The timer and the ping each hold the watch until they have run.
    int holds = 2;
};

void release(Watch* watch) {
    if (--watch->holds > 0) return;
    g_object_unref(watch->view);
    delete watch;
}

// Stops the timer and the property watch; the ping's answer may still come and is ignored.
void finish(Watch* watch) {
    if (watch->done) return;
    watch->done = true;
    if (watch->notify) g_signal_handler_disconnect(watch->view, watch->notify);
    watch->notify = 0;
    if (watch->timer) {
        g_source_remove(watch->timer);
        watch->timer = 0;
        release(watch);
    }
}

// Ends the page of the watched window, if that window is still the one watched.
void end_page(Watch* watch) {
    ShellWindow* window = watch->host->find_window(watch->label);
    if (!window || window->view != watch->view) return;
    // WebDriver takes a page whose process was ended for a crash and ends its whole
    // session; under automation the page is only closed, and WebKit ends a closed page's
    // process by itself once it does not answer (about ten seconds later, measured).
    if (!watch->host->automation()) webkit_web_view_terminate_web_process(watch->view);
    (void)watch->host->destroy_window(watch->label);
}

gboolean on_deadline(gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    watch->timer = 0;
    if (!watch->done && !watch->answered) end_page(watch);
    finish(watch);
    release(watch);
    return G_SOURCE_REMOVE;
}

void on_ping_answered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value) {
        watch->answered = true;
        g_object_unref(value);
        finish(watch);
    }
    if (error) g_error_free(error);
    release(watch);
}

void on_responsiveness(GObject*, GParamSpec*, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if (watch->done || watch->answered) return;
    if (webkit_web_view_get_is_web_process_responsive(watch->view)) return;
    end_page(watch);
    finish(watch);
}

}  // namespace

void watch_close(GtkHost& host, ShellWindow& window) {
    auto* watch = new Watch{&host, window.label, WEBKIT_WEB_VIEW(g_object_ref(window.view))};
    watch->notify = g_signal_connect(window.view, "notify::is-web-process-responsive",
                                     G_CALLBACK(on_responsiveness), watch);
    watch->timer = g_timeout_add_seconds(close_answer_seconds, on_deadline, watch);
    // The bridge's own world: the page's scripts cannot answer for it, yet it runs on the
    // page's thread, so a stuck page cannot answer either.
    webkit_web_view_call_async_javascript_function(window.view, "return true;", -1, nullptr,
                                                   bridge_world_name, nullptr, nullptr,
                                                   on_ping_answered, watch);
}

}  // namespace quenfall::shell
