// How many processors WebKit sizes its helper threads for.
#pragma once

namespace quenfall::shell {

// WebKit sizes its collector's marking threads and its compilers' threads by the
// processors the machine has online, not by those this program may run on. Confined to
// fewer (taskset, a container's cpuset), the page's process then ran four times more of
// those threads than it had processors, all taking turns with the page's own thread. Tells
// WebKit the processors the program may use instead; a count the user set is kept. Called
// before any thread starts (it sets the environment the web processes inherit).
void size_engine_threads_to_allowed_processors();

}  // namespace quenfall::shell
