// WebKit compiles a page's script in the background on threads of the page's process
// ("JITWorker"), at the page's own priority: on Linux it sets none of its own. On a busy
// machine those compiles then take the processor from the page while the writer types, and
// keys wait behind them (measured: single keys painted up to a second late while the
// editor's code was being compiled). So while the writer types, the shell lowers those
// threads' priority: they compile when the page does not need the processor. Only while
// typing: a long document opening by a click runs long tasks that need the compiled code
// more than a key needs the processor at once (measured: longer pauses of the page with the
// threads lowered throughout). WebKit starts new threads as compiles come, so they are looked
// for on a timer while keys come and a few seconds after.
#pragma once

#include <gtk/gtk.h>

namespace quenfall::shell {

// The nice value the page processes' compiler threads run at once lowered.
inline constexpr int compiler_thread_nice = 10;

// A view's key press: lowers the compiler threads of the program's page processes now and
// while keys keep coming. Never takes the event.
gboolean note_typing(GtkWidget*, GdkEvent*, gpointer);

}  // namespace quenfall::shell
