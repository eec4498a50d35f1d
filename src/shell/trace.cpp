#include "shell/trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

namespace quenfall::shell {

void trace_startup(const char* milestone) {
    static const bool enabled = [] {
        const char* value = std::getenv("QUENFALL_TRACE_STARTUP");
        return value && std::strcmp(value, "1") == 0;
    }();
    if (!enabled) return;
    static std::set<std::string> reached;
    if (!reached.insert(milestone).second) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    std::fprintf(stderr, "quenfall-startup %s %lld\n", milestone, ns);
    std::fflush(stderr);
}

}  // namespace quenfall::shell
