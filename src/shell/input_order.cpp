#include "shell/input_order.hpp"

#include <algorithm>
#include <string>

namespace quenfall::shell {

namespace {

InputOrder& of(gpointer data) {
    return *static_cast<InputOrder*>(data);
}

bool is_key(const GdkEvent* event) {
    return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
}

// A press the page sees as a mousedown (GTK's double and triple presses come beside the
// plain ones, and only one of each pair reaches the page).
bool is_press(const GdkEvent* event) {
    return event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS ||
           event->type == GDK_3BUTTON_PRESS;
}

void replay(InputOrder& order, GdkEvent* event) {
    order.replaying = true;
    gtk_widget_event(GTK_WIDGET(order.view), event);
    order.replaying = false;
    gdk_event_free(event);
}

// Whether input still waits: events are held, or the page has not yet seen every press
// handed on, which the input after it must not overtake.
bool holding(const InputOrder& order) {
    return !order.held.empty() || order.presses_seen < order.presses_sent;
}

// Whether the page will see `event` as a mousedown. GTK follows the second press of a double
// click with a double press, and WebKit, which counts clicks itself, drops a plain press it
// finds followed by one in GTK's queue.
bool reaches_page(const GdkEvent* event) {
    if (event->type != GDK_BUTTON_PRESS) return is_press(event);
    GdkEvent* next = gdk_event_peek();
    bool dropped = next && (next->type == GDK_2BUTTON_PRESS || next->type == GDK_3BUTTON_PRESS);
    if (next) gdk_event_free(next);
    return !dropped;
}

// Drops the question to the page under way, if any; its answer then counts for nothing.
void stop_probe(InputOrder& order) {
    if (!order.probe) return;
    g_cancellable_cancel(order.probe);
    g_object_unref(order.probe);
    order.probe = nullptr;
}

void stop_limit(InputOrder& order) {
    if (order.limit) g_source_remove(order.limit);
    order.limit = 0;
    stop_probe(order);
}

// Hands on the held pointer event in front. GTK follows the second press of a double click
// with a double press, and WebKit, which counts clicks itself, drops a press it finds followed
// by one in GTK's queue; held here, the double press is not in that queue, so the plain press
// is dropped here instead, and the double press reaches the page as its mousedown.
void replay_pointer(InputOrder& order) {
    GdkEvent* front = order.held.front();
    order.held.pop_front();
    bool doubled = front->type == GDK_BUTTON_PRESS && !order.held.empty() &&
                   (order.held.front()->type == GDK_2BUTTON_PRESS ||
                    order.held.front()->type == GDK_3BUTTON_PRESS);
    if (doubled) {
        gdk_event_free(front);
        return;
    }
    if (is_press(front)) order.presses_sent += 1;
    replay(order, front);
}

// Hands on the held events whose turn has come: pointer events once the page has seen the
// keys pressed before them, keys once it has seen the presses before them.
void pump(InputOrder& order) {
    while (!order.held.empty()) {
        GdkEvent* front = order.held.front();
        if (is_key(front)) {
            if (order.presses_seen < order.presses_sent) return;
            order.held.pop_front();
            replay(order, front);
            // The pointer events after these keys wait for them.
            order.keys_awaited = order.keys_sent;
        } else {
            if (order.keys_seen < order.keys_awaited) return;
            replay_pointer(order);
        }
    }
    if (!holding(order)) stop_limit(order);
}

gboolean on_limit(gpointer data);

// (Re)starts the wait after which held input goes on whatever the page has reported: half the
// limit of silence, then the page is asked whether it answers, then half the limit again.
void arm_limit(InputOrder& order) {
    stop_limit(order);
    order.limit = g_timeout_add(std::max(order.limit_ms / 2, 1u), on_limit, &order);
}

void let_held_input_go(InputOrder& order) {
    // Whatever the page left unreported counts as seen; the held input still goes on in its
    // order, a step at a time: handed on all at once, a key would overtake a click again.
    order.keys_seen = order.keys_sent;
    order.presses_seen = order.presses_sent;
    order.answered = false;
    pump(order);
    if (holding(order)) arm_limit(order);
}

void on_page_answered(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    // Dropped (a report came, holding ended, the window went): `data` may be gone.
    bool dropped = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (dropped) return;
    InputOrder& order = of(data);
    g_clear_object(&order.probe);
    // The page is past the task it was in (an error: its process ended). Keys queued behind that
    // task reach it within moments now; silence from here on means it will not report them.
    order.answered = true;
    arm_limit(order);
}

gboolean on_limit(gpointer data) {
    InputOrder& order = of(data);
    order.limit = 0;
    if (order.answered) {
        let_held_input_go(order);
        return G_SOURCE_REMOVE;
    }
    // Silence may be one long task of the page, with the writer's keys still queued behind it:
    // the page answers only once that task is done.
    order.probe = g_cancellable_new();
    webkit_web_view_evaluate_javascript(order.view, "0", -1, order.world.c_str(), nullptr,
                                        order.probe, on_page_answered, &order);
    return G_SOURCE_REMOVE;
}

void hold(InputOrder& order, GdkEvent* event) {
    // Input the writer goes on giving does not put off the wait under way.
    if (!order.limit && !order.probe) {
        order.answered = false;
        arm_limit(order);
    }
    order.held.push_back(gdk_event_copy(event));
}

InputOrder::Key key_of(const GdkEvent* event) {
    return {event->type, event->key.time, event->key.hardware_keycode, event->key.keyval};
}

// How many key events handed to the view are remembered for their return: more than can back
// up on a busy machine, as a return not recognised would count as a key the page never sees.
constexpr std::size_t passed_kept = 4096;

gboolean on_key(GtkWidget*, GdkEvent* event, gpointer data) {
    InputOrder& order = of(data);
    InputOrder::Key key = key_of(event);
    if (!order.replaying) {
        for (auto at = order.passed.begin(); at != order.passed.end(); ++at) {
            if (*at == key) {
                order.passed.erase(at);
                return FALSE;
            }
        }
        if (holding(order)) {
            hold(order, event);
            return TRUE;
        }
    }
    if (event->type == GDK_KEY_PRESS) order.keys_sent += 1;
    order.passed.push_back(key);
    if (order.passed.size() > passed_kept) order.passed.pop_front();
    return FALSE;
}

gboolean on_pointer(GtkWidget*, GdkEvent* event, gpointer data) {
    InputOrder& order = of(data);
    if (order.replaying) return FALSE;
    if (!holding(order)) {
        // Moving the pointer places no caret; a press does, and what follows it waits with it.
        if (!is_press(event) || order.keys_seen >= order.keys_sent) {
            if (reaches_page(event)) order.presses_sent += 1;
            return FALSE;
        }
        order.keys_awaited = order.keys_sent;
    }
    hold(order, event);
    return TRUE;
}

void on_input_seen(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    InputOrder& order = of(data);
    char* kind = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    // Reports beyond what was handed on (input the view got some other way) count for nothing.
    if (kind && std::string(kind) == "k" && order.keys_seen < order.keys_sent)
        order.keys_seen += 1;
    else if (kind && std::string(kind) == "b" && order.presses_seen < order.presses_sent)
        order.presses_seen += 1;
    g_free(kind);
    order.answered = false;
    if (!order.limit && !order.probe) return;
    // The page is still working through what it was given: the limit counts from its last report.
    arm_limit(order);
    pump(order);
}

}  // namespace

InputOrder::~InputOrder() {
    if (limit) g_source_remove(limit);
    if (probe) {
        g_cancellable_cancel(probe);
        g_object_unref(probe);
    }
    for (GdkEvent* event : held) gdk_event_free(event);
}

void watch_input_order(InputOrder& order, WebKitWebView* view, WebKitUserContentManager* content,
                       const char* world) {
    order.view = view;
    order.world = world;
    webkit_user_content_manager_register_script_message_handler_in_world(content,
                                                                         input_handler_name, world);
    std::string signal = std::string("script-message-received::") + input_handler_name;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_input_seen), &order);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), &order);
    g_signal_connect(view, "key-release-event", G_CALLBACK(on_key), &order);
    for (const char* name : {"button-press-event", "button-release-event", "motion-notify-event"})
        g_signal_connect(view, name, G_CALLBACK(on_pointer), &order);
}

void reset_input_order(InputOrder& order) {
    stop_limit(order);
    while (!order.held.empty()) {
        if (is_key(order.held.front())) {
            GdkEvent* front = order.held.front();
            order.held.pop_front();
            replay(order, front);
        } else {
            replay_pointer(order);
        }
    }
    order.keys_seen = order.keys_sent;
    order.presses_seen = order.presses_sent;
}

void unwatch_input_order(InputOrder& order, WebKitUserContentManager* content, const char* world) {
    if (order.view) g_signal_handlers_disconnect_by_data(order.view, &order);
    g_signal_handlers_disconnect_by_data(content, &order);
    webkit_user_content_manager_unregister_script_message_handler_in_world(
        content, input_handler_name, world);
    stop_limit(order);
    for (GdkEvent* event : order.held) gdk_event_free(event);
    order.held.clear();
}

}  // namespace quenfall::shell
