#include "shell/engine_threads.hpp"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quenfall::shell {

void size_engine_threads_to_allowed_processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // A machine of more processors than the set holds answers an error: WebKit's own count stays.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int usable = CPU_COUNT(&allowed);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (usable <= 0 || online <= 0 || usable >= online) return;
    setenv("WTF_numberOfProcessorCores", std::to_string(usable).c_str(), 0);
}

}  // namespace quenfall::shell
