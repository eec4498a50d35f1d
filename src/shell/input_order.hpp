// Keys and the pointer reach a page through separate queues: WebKit hands the page its next
// key only once the page has handled the one before, and a click at once. When keys back up,
// a click made after them would move the caret or the focus before they land, and they would
// land at the click. So a click that comes while keys pressed before it have not reached the
// page waits, and so does all input after it, until the page has seen those keys; the keys
// after the click wait in turn until the page has seen the click.
// Holding starts only with such a click and ends once the page has caught up, or after a
// few seconds whatever it reported, so nothing the page fails to report holds input for long.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>

namespace quenfall::shell {

// The name of the message the bridge world sends for each key ("k") and each press of a
// pointer button ("b") the page is given.
inline constexpr const char* input_handler_name = "quenfallInput";

// Input held back no longer than this: an event the page never reports (a page starting
// over, a press on a scroll bar) must not hold the writer's input for good.
inline constexpr guint input_order_limit_ms = 3000;

struct InputOrder {
    WebKitWebView* view = nullptr;
    // Key presses handed to the view, and the keys the page reported.
    guint64 keys_sent = 0;
    guint64 keys_seen = 0;
    // While held pointer events go on: the presses handed on, and the presses the page has
    // reported since the first of them. Until it has seen them all, input after them waits:
    // WebKit could hand a key to the page before a click still in its own queue.
    guint64 presses_replayed = 0;
    guint64 presses_seen = 0;
    // The keys the held pointer events wait for.
    guint64 keys_awaited = 0;
    std::deque<GdkEvent*> held;
    // The keys handed to the view lately: WebKit hands a key the page left alone back to
    // GTK as the same event, which then passes as it is.
    struct Key {
        GdkEventType type;
        guint32 time;
        guint16 code;
        guint keyval;
        bool operator==(const Key&) const = default;
    };
    std::deque<Key> passed;
    guint limit = 0;
    bool replaying = false;

    ~InputOrder();
};

// Wires `order` to its window's view and content manager (the bridge world reports input).
void watch_input_order(InputOrder& order, WebKitWebView* view, WebKitUserContentManager* content,
                       const char* world);

// Hands every held event on and counts everything as seen: the page started over.
void reset_input_order(InputOrder& order);

// Stops the order's signals; called as its window is destroyed.
void unwatch_input_order(InputOrder& order, WebKitUserContentManager* content, const char* world);

}  // namespace quenfall::shell
