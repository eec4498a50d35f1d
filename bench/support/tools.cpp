/*
 * Runs a command as a child process and times it from spawn to exit, taking the median over
 * repeated runs.
 */
#include "support/tools.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

extern char** environ;

namespace quenfall::bench {

void run_tool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // These pointers borrow from `args`, which outlives the child's start; posix_spawnp wants a
    // null-terminated list.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal counts as failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

double median_seconds(const std::vector<std::string>& args, int runs) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        run_tool(args);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // Only the middle element needs its sorted place: index 7 of 15 runs, the upper middle for an
    // even count. `runs` must be at least 1.
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[runs / 2];
}

}  // namespace quenfall::bench
