// A page that holds its window's close request back must still be alive to decide: the
// shell pings it, and a page that has not answered in time (or that WebKit reports as
// unresponsive meanwhile) has its web process ended and its window destroyed, so a page
// stuck in a loop never keeps the program open.
#pragma once

#include <glib.h>

namespace quenfall::shell {

class GtkHost;
struct ShellWindow;

// How long a watched page has to answer the ping.
inline constexpr guint close_answer_seconds = 5;

// Starts one watch over `window`'s page; it ends by itself once the page has answered,
// the window has gone, or the page has been ended.
void watch_close(GtkHost& host, ShellWindow& window);

}  // namespace quenfall::shell
