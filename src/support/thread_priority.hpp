// Lowering the scheduling priority of another process's threads by their name, from the
// threads /proc lists for it. Linux only; the process must be the caller's own or a child
// running as the same user.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quenfall::support {

// Sets the nice value of each thread of `process` whose name (its `comm`) is `name` and that
// is not in `done` yet to `nice`, and adds it to `done`; a thread that has ended is skipped.
// Answers how many threads it changed. Threads in `done` that no longer exist are dropped from it,
// so the set does not grow with threads that come and go (an id the system gives a new thread
// between two calls still counts as done).
int lower_threads_named(pid_t process, std::string_view name, int nice, std::set<pid_t>& done);

// The processes started by `process` (any of its threads), from /proc.
std::vector<pid_t> child_processes(pid_t process);

// The name (`comm`) of a process, empty when it cannot be read.
std::string process_name(pid_t process);

}  // namespace quenfall::support
