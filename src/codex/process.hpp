// The app server's child process: started without a shell in its own process
// group, with close-on-exec pipes for its input and output.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "support/unique_fd.hpp"

namespace quenfall::codex {

using support::UniqueFd;

// A started child, leader of its own process group. Ending it ends the group, so
// no helper the child started keeps running or keeps its pipes open.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills the group and waits for the child.
    ~ChildProcess();

    // Sends SIGKILL to the whole group; nothing once the child has been waited for.
    void kill_group();
    // Waits until the child has exited; at most once.
    void wait();

private:
    pid_t pid_ = -1;
    bool waited_ = false;
};

struct SpawnedChild {
    ChildProcess process;
    UniqueFd input;   // writing end of the child's standard input
    UniqueFd output;  // reading end of the child's standard output
};

// Starts `program` with `args` after argv[0] (the program path) in `working_folder`,
// with the program's environment and standard error on /dev/null. The error is
// the system's text for the failure.
std::expected<SpawnedChild, std::string> spawn_child(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const std::filesystem::path& working_folder);

// Makes a write to a closed pipe fail with EPIPE instead of ending the program.
void ignore_broken_pipe_signal();

}  // namespace quenfall::codex
