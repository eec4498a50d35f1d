/*
 * Starts a child with posix_spawn, joined to this process by two pipes, and owns its pid until the
 * child has been reaped. spawn_child gathers the set-up first, spawns, then hands back the
 * parent's pipe ends with the ChildProcess. When ending a child, kill_group must come before wait,
 * which blocks until the child exits.
 */
#include "codex/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "support/system_error.hpp"

extern char** environ;

namespace quenfall::codex {

// The source is left with pid -1, so its destructor neither signals nor waits.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), waited_(std::exchange(other.waited_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    // The child held so far is ended before its pid is overwritten; assigning an object to itself
    // must not kill its own child.
    if (this != &other) {
        kill_group();
        wait();
        pid_ = std::exchange(other.pid_, -1);
        waited_ = std::exchange(other.waited_, false);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    kill_group();
    wait();
}

void ChildProcess::kill_group() {
    // Until the child is waited for, its pid (and so its group id) cannot be reused.
    if (pid_ > 0 && !waited_) ::kill(-pid_, SIGKILL);
}

void ChildProcess::wait() {
    if (pid_ <= 0 || waited_) return;
    int status = 0;
    // A signal handler can cut waitpid short with EINTR, so the call is repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
}

namespace {

// Frees both objects on every return path; a copy would destroy them twice.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::expected<std::pair<UniqueFd, UniqueFd>, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(support::last_system_error());
    return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

std::expected<SpawnedChild, std::string> spawn_child(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const std::filesystem::path& working_folder) {
    auto input = make_pipe();
    if (!input) return std::unexpected(input.error());
    auto output = make_pipe();
    if (!output) return std::unexpected(output.error());

    SpawnSetup setup;
    // dup2 clears close-on-exec on the child's copies only.
    int rc = posix_spawn_file_actions_adddup2(&setup.actions, input->first.get(), 0);
    // These calls return the error number instead of setting errno, so `rc` carries the first
    // failure past the remaining steps.
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, output->second.get(), 1);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&setup.actions, working_folder.c_str());
    // Its own process group; default signal handling and an empty mask, whatever
    // this process ignores or blocks.
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so ignore_broken_pipe_signal would otherwise
    // reach the child.
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    // Group 0 means a new group numbered by the child's own pid, which kill_group relies on.
    if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attributes, 0);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &empty);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP |
                                                             POSIX_SPAWN_SETSIGDEF |
                                                             POSIX_SPAWN_SETSIGMASK);
    if (rc != 0) return std::unexpected(support::system_error_text(rc));

    std::vector<char*> argv;
    std::string program_text = program.string();
    // argv needs writable pointers, so the arguments are copied; the copies must outlive the
    // spawn.
    std::vector<std::string> owned = args;
    argv.push_back(program_text.data());
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    rc = ::posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attributes, argv.data(),
                       environ);
    if (rc != 0) return std::unexpected(support::system_error_text(rc));
    // The child's pipe ends are left behind: a writing end kept open here would hide end of file
    // from the reader.
    SpawnedChild child{ChildProcess(pid), std::move(input->second), std::move(output->first)};
    return child;
}

void ignore_broken_pipe_signal() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace quenfall::codex
