#include "shell/engine_threads.hpp"

#include <unistd.h>

#include <map>
#include <set>

#include "support/thread_priority.hpp"

namespace quenfall::shell {

namespace {

constexpr const char* page_process_name = "WebKitWebProces";  // cut to 15 characters by Linux
constexpr const char* compiler_thread_name = "JITWorker";
constexpr guint look_every_ms = 250;
// Compiles that a key's code asks for come within moments of it.
constexpr gint64 look_for_us = 5 * G_USEC_PER_SEC;

guint timer = 0;
gint64 last_key_us = 0;
// The threads already lowered, by page process.
std::map<pid_t, std::set<pid_t>> lowered;

void look() {
    std::map<pid_t, std::set<pid_t>> now;
    for (pid_t child : support::child_processes(getpid())) {
        if (support::process_name(child) != page_process_name) continue;
        auto& done = now[child];
        if (auto found = lowered.find(child); found != lowered.end())
            done = std::move(found->second);
        support::lower_threads_named(child, compiler_thread_name, compiler_thread_nice, done);
    }
    lowered = std::move(now);
}

gboolean on_timer(gpointer) {
    look();
    if (g_get_monotonic_time() - last_key_us < look_for_us) return G_SOURCE_CONTINUE;
    timer = 0;
    return G_SOURCE_REMOVE;
}

}  // namespace

gboolean note_typing(GtkWidget*, GdkEvent*, gpointer) {
    last_key_us = g_get_monotonic_time();
    if (timer == 0) {
        look();
        timer = g_timeout_add(look_every_ms, on_timer, nullptr);
    }
    return FALSE;
}

}  // namespace quenfall::shell
