// Keys and the pointer reach a page through separate queues: WebKit hands the page its next
// key only once the page has handled the one before, and its next pointer event only once the
// page has handled the one before that. When either backs up, a click made after keys would
// move the caret or the focus before they land, and a key typed after a click (or between the
// two presses of a double click) would land before it. So a click that comes while keys pressed
// before it have not reached the page waits, and so does all input after it, until the page
// has seen those keys; a key that comes while presses handed on before it have not reached the
// page waits, with what follows, until the page has seen them.
// Holding ends once the page has caught up, or once the page has reported nothing for a few
// seconds in which it answered, so nothing the page fails to report holds input for long,
// while input the page is still working through on a busy machine keeps its order, however
// long one of its tasks takes.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <string>

namespace quenfall::shell {

// The name of the message the bridge world sends for each key ("k") and each press of a
// pointer button ("b") the page is given.
inline constexpr const char* input_handler_name = "quenfallInput";

// Input held back about this long after the page's last report, counted only while the page
// answers: an event the page never reports (a page starting over, a press on a scroll bar) must
// not hold the writer's input for good, but keys backed up for longer than this, still being
// reported or queued behind a long task of the page, are waited for.
inline constexpr guint input_order_limit_ms = 3000;

// Under automation, the limit in milliseconds when this is set: tests lengthen it, so that a
// press the page fails to report shows as input held, not as a pause of a few seconds.
inline constexpr const char* input_order_limit_variable = "QUENFALL_INPUT_ORDER_LIMIT_MS";

struct InputOrder {
    WebKitWebView* view = nullptr;
    // Key presses handed to the view, and the keys the page reported.
    guint64 keys_sent = 0;
    guint64 keys_seen = 0;
    // Presses handed to the view that reach the page as a mousedown, and those it reported.
    guint64 presses_sent = 0;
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
    guint limit_ms = input_order_limit_ms;
    // The world the page's reports come from, where the page is asked whether it answers.
    std::string world;
    // Whether the page has been asked if it answers, while input is held and it reports nothing,
    // and whether it has answered since its last report.
    GCancellable* probe = nullptr;
    bool answered = false;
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
