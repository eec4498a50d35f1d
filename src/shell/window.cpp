/*
 * Builds a program window around a WebKit view, connects its signals to the host and carries
 * events into its page. build_window installs the scripts, the message handler and the signal
 * handlers before it loads the page, so the first load already passes through them. Most handlers
 * get a plain pointer to the ShellWindow, which therefore has to stay at its address until
 * detach_window has disconnected them. Page listeners last for one document: each committed load
 * clears them, and deliver_to_page sends an event only to those that match.
 */
#include "shell/window.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/gtk_host.hpp"
#include "shell/navigation.hpp"
#include "shell/pages.hpp"
#include "shell/printing.hpp"
#include "shell/rendering.hpp"

namespace quenfall::shell {

namespace {

// The text is copied out before the bytes are released, since the data belongs to them. An unknown
// name gives an empty string.
std::string shell_file_text(std::string_view name) {
    GBytes* bytes = lookup_shell_file(name);
    if (!bytes) return {};
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}

// The page interface with this window's label, and the bridge of the isolated world.
void add_bridge_scripts(WebKitUserContentManager* content, const std::string& label) {
    // Both scripts are read once, for the first window, and reused for later ones.
    static const std::string page_world = shell_file_text("js/page-world.js");
    static const std::string bridge_world = shell_file_text("js/bridge-world.js");
    // The script's text has to end in an expression that can be called, because the label is
    // appended as its argument: for the label main the source ends in ("main");. Writing the label
    // as JSON keeps quotes or backslashes in it from breaking the script.
    std::string page = page_world + "(" + support::to_compact(support::Json(label)) + ");";
    WebKitUserScript* interface =
        webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* bridge = webkit_user_script_new_for_world(
        bridge_world.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world_name, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, interface);
    webkit_user_content_manager_add_script(content, bridge);
    // The content manager holds its own references to the scripts, so these can go.
    webkit_user_script_unref(interface);
    webkit_user_script_unref(bridge);
}

ShellWindow& of(gpointer data) {
    return *static_cast<ShellWindow*>(data);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    ShellWindow& window = of(data);
    if (event == WEBKIT_LOAD_STARTED) window.host->page_loading(window);
    // Until the commit the old document is still there and may receive events, so its listeners
    // are dropped here and not when the load starts. Their ids mean nothing to the new document.
    if (event == WEBKIT_LOAD_COMMITTED) {
        window.listeners.clear();
        reset_input_order(window.input_order);
    }
    if (event == WEBKIT_LOAD_FINISHED) window.host->page_loaded(window);
}

// TRUE stops GTK from destroying the window, so the host's answer decides whether it stays open
// for now.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    ShellWindow& window = of(data);
    return window.host->close_requested(window) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    ShellWindow& window = of(data);
    window.host->window_destroyed(window);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    ShellWindow& window = of(data);
    reset_input_order(window.input_order);
    // The program itself ended the process in this case, so the host is not told of a crash. The
    // input order is reset either way.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    window.host->web_process_ended(window);
}

// window.close() from a page, or WebDriver closing the window.
void on_view_close(WebKitWebView*, gpointer data) {
    ShellWindow& window = of(data);
    (void)window.host->destroy_window(window.label);
}

// Serves both focus-in and focus-out, and the report does not say which one it was. FALSE lets
// GTK's own handling go on.
gboolean on_focus_change(GtkWidget*, GdkEvent*, gpointer data) {
    ShellWindow& window = of(data);
    window.host->report(window.label, WindowEventKind::focus_changed);
    return FALSE;
}

// GTK also sends this event when the window is only moved, so a resized report does not prove that
// the size changed.
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    ShellWindow& window = of(data);
    window.host->report(window.label, WindowEventKind::resized);
    return FALSE;
}

// Turns off WebKit's feature `identifier`, when this WebKit has it.
void disable_feature(WebKitSettings* settings, const char* identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    // The features belong to the list, so it is released only after the loop.
    webkit_feature_list_unref(features);
}

void configure_settings(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // A scrolled box of its own layer (the paper, the lists) makes every caret blink
    // composite one more window-sized layer, a fifth of the idle program's CPU when
    // the compositor draws in software; the boxes scroll in the page's thread instead.
    disable_feature(settings, "AsyncOverflowScrolling");
    if (pages_draw_without_compositing())
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

// A listener with a target hears only events addressed to exactly that target. One without a
// target hears events with no address and those addressed to this window's label. In the window
// "main", an event addressed to "other" thus reaches a listener with the target "other" but none
// without a target.
std::vector<std::uint64_t> ShellWindow::listeners_for(const RoutedEvent& event) const {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, listener] : listeners) {
        if (listener.event != event.event) continue;
        bool reached = listener.target ? event.address == *listener.target
                                       : !event.address || *event.address == label;
        if (reached) ids.push_back(id);
    }
    return ids;
}

// The caller owns the result and has to call detach_window before freeing it, as the signal
// handlers keep its plain address.
std::unique_ptr<ShellWindow> build_window(GtkHost& host, const WindowSpec& spec,
                                          const WindowOptions& options) {
    auto window = std::make_unique<ShellWindow>();
    window->host = &host;
    window->label = spec.label;
    window->url = spec.url;

    // This reference is the ShellWindow's own and is given back in detach_window.
    window->content = webkit_user_content_manager_new();
    add_bridge_scripts(window->content, spec.label);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        window->content, bridge_handler_name, bridge_world_name);
    // The part after the colons limits the signal to messages sent to this one handler.
    std::string signal = std::string("script-message-with-reply-received::") + bridge_handler_name;
    g_signal_connect(window->content, signal.c_str(), G_CALLBACK(on_page_message), window.get());

    // These properties can be set only while the view is being created, so the content manager has
    // to exist first.
    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                options.context, "user-content-manager",
                                                window->content, "is-controlled-by-automation",
                                                options.automation ? TRUE : FALSE, nullptr));
    configure_settings(window->view);
    // The limit can be changed only under automation, and only by a whole positive number: "250"
    // sets 250 ms, while "0", "250ms", an empty or an overflowing value leaves the default. It is
    // set before the watching begins.
    if (const char* limit = options.automation ? std::getenv(input_order_limit_variable) : nullptr) {
        guint ms = 0;
        auto [end, error] = std::from_chars(limit, limit + std::strlen(limit), ms);
        if (error == std::errc{} && *end == '\0' && ms > 0) window->input_order.limit_ms = ms;
    }
    watch_input_order(window->input_order, window->view, window->content, bridge_world_name);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
    g_signal_connect(window->view, "script-dialog", G_CALLBACK(on_script_dialog), window.get());
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
    g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     window.get());
    g_signal_connect(window->view, "close", G_CALLBACK(on_view_close), window.get());
    g_signal_connect(window->view, "print", G_CALLBACK(on_print_requested), nullptr);
    // The content area never gets smaller than the minimum, with or without a
    // window manager to enforce the hints.
    gtk_widget_set_size_request(GTK_WIDGET(window->view), spec.min_width, spec.min_height);

    window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window->window, spec.title.c_str());
    gtk_window_set_default_size(window->window, spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(window->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // An owned window stays above its owner and is destroyed together with it.
    if (options.owner) {
        gtk_window_set_transient_for(window->window, options.owner);
        gtk_window_set_destroy_with_parent(window->window, TRUE);
    }
    // The container takes over the view's floating reference, so window->view is a borrowed
    // pointer that needs no release of its own.
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
    g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete), window.get());
    g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window.get());
    g_signal_connect(window->window, "focus-in-event", G_CALLBACK(on_focus_change), window.get());
    g_signal_connect(window->window, "focus-out-event", G_CALLBACK(on_focus_change), window.get());
    g_signal_connect(window->window, "configure-event", G_CALLBACK(on_configure), window.get());

    // Loading starts the web process while the window is being mapped.
    std::string uri = std::string(app_origin) + "/" + spec.url;
    webkit_web_view_load_uri(window->view, uri.c_str());
    gtk_widget_show_all(GTK_WIDGET(window->window));
    if (options.focus) gtk_window_present(window->window);
    return window;
}

// The marker lets the page see that it was loaded again: "a.html" becomes "a.html?reloaded" and
// "a.html?x=1" becomes "a.html?x=1&reloaded". window.url itself is not changed, so markers do not
// pile up after several crashes.
void reload_after_crash(ShellWindow& window) {
    std::string uri = std::string(app_origin) + "/" + window.url;
    uri += window.url.find('?') == std::string::npos ? "?reloaded" : "&reloaded";
    webkit_web_view_load_uri(window.view, uri.c_str());
}

// Call it once, while the GTK window and the view still exist. Afterwards no handler connected
// with this ShellWindow runs, on_destroy included, so destroying the GTK window later no longer
// reaches the host through it.
void detach_window(ShellWindow& window) {
    unwatch_input_order(window.input_order, window.content, bridge_world_name);
    g_signal_handlers_disconnect_by_data(window.window, &window);
    g_signal_handlers_disconnect_by_data(window.view, &window);
    g_signal_handlers_disconnect_by_data(window.content, &window);
    webkit_user_content_manager_unregister_script_message_handler_in_world(
        window.content, bridge_handler_name, bridge_world_name);
    // Released last, because the steps above still use the content manager.
    g_object_unref(window.content);
    window.content = nullptr;
}

// Makes one script call for all matching listeners, with their ids in a list. False means that no
// listener matched and nothing was sent; true means only that the call was handed to WebKit, as
// its result is not awaited. The payload is read only when a listener matched, and must then be
// set.
bool deliver_to_page(ShellWindow& window, const RoutedEvent& event) {
    std::vector<std::uint64_t> ids = window.listeners_for(event);
    if (ids.empty()) return false;
    support::Json delivery = support::Json::object();
    delivery["event"] = event.event;
    delivery["payload"] = *event.payload;
    delivery["ids"] = ids;
    std::string text = support::to_compact(delivery);
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The event travels as a string argument and is not pasted into the script's source, so no
    // payload text can change the code that runs.
    g_variant_dict_insert(&arguments, "delivery", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(
        window.view, "globalThis.__quenfallDeliver(delivery);", -1, g_variant_dict_end(&arguments),
        bridge_world_name, nullptr, nullptr, nullptr, nullptr);
    return true;
}

}  // namespace quenfall::shell
