#include "update/handover.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/system_error.hpp"

extern char** environ;

namespace quenfall::update {

namespace {

constexpr int child_report_fd = 3;
constexpr int child_lock_fd = 4;

// Takes the descriptor number the variable `name` holds: marked close-on-exec, the
// variable removed; -1 when there is none.
int take_descriptor(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return -1;
    std::string_view text(value);
    int fd = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    ::unsetenv(name);
    if (error != std::errc() || end != text.data() + text.size() || fd < 3) return -1;
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return -1;
    return fd;
}

}  // namespace

std::expected<StartedVersion, std::string> start_new_version(
    const std::filesystem::path& executable, const std::vector<std::string>& dropped, int lock) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::unexpected("The new version could not be started: " +
                               support::last_system_error());
    support::UniqueFd read_end(ends[0]);
    support::UniqueFd write_end(ends[1]);
    // Moved clear of the descriptors it is given as, so that no dup2 below overwrites it.
    support::UniqueFd lock_copy;
    if (lock >= 0 && lock <= child_lock_fd) {
        lock_copy = support::UniqueFd(::fcntl(lock, F_DUPFD_CLOEXEC, child_lock_fd + 1));
        if (!lock_copy.valid())
            return std::unexpected("The new version could not be started: " +
                                   support::last_system_error());
        lock = lock_copy.get();
    }

    std::string variable = std::string(report_fd_variable) + "=" + std::to_string(child_report_fd);
    std::string lock_variable =
        std::string(instance_lock_variable) + "=" + std::to_string(child_lock_fd);
    // The new version answers later starts once this program has ended: it is told which
    // program that is, since its parent is another one once this one has gone.
    std::string old_variable;
    if (auto start = process_start_time(::getpid()))
        old_variable = std::string(old_program_variable) + "=" + std::to_string(::getpid()) + " " +
                       std::to_string(*start);
    std::vector<char*> environment;
    std::vector<std::string> prefixes{std::string(report_fd_variable) + "=",
                                      std::string(instance_lock_variable) + "=",
                                      std::string(old_program_variable) + "="};
    for (const auto& name : dropped) prefixes.push_back(name + "=");
    for (char** entry = environ; entry && *entry; ++entry) {
        bool keep = std::none_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
            return std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0;
        });
        if (keep) environment.push_back(*entry);
    }
    environment.push_back(variable.data());
    if (lock >= 0) environment.push_back(lock_variable.data());
    if (!old_variable.empty()) environment.push_back(old_variable.data());
    environment.push_back(nullptr);
    std::string path = executable.string();
    char* argv[] = {path.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // dup2 clears close-on-exec on the copy, so only descriptor 3 crosses the exec.
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), child_report_fd);
    if (lock >= 0) posix_spawn_file_actions_adddup2(&actions, lock, child_lock_fd);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Signals this program ignores (SIGPIPE) or handles start at their defaults.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int failed = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return std::unexpected("The new version could not be started: " +
                               support::system_error_text(failed));
    return StartedVersion{pid, std::move(read_end),
                          support::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))};
}

Report wait_for_report(const StartedVersion& started, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string received;
    bool ended = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Report::silent;
        pollfd watched[2] = {{started.report.get(), POLLIN, 0}, {started.process.get(), POLLIN, 0}};
        // Once the process has ended, only what it wrote before is still read.
        int ready = ::poll(watched, started.process.valid() && !ended ? 2 : 1,
                           ended ? 0 : static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Report::ended;
        if (ready == 0) {
            if (ended) return Report::ended;
            continue;
        }
        if (watched[1].revents != 0) ended = true;
        if (watched[0].revents == 0) continue;
        char buffer[64];
        ssize_t got = ::read(started.report.get(), buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return Report::ended;
        received.append(buffer, static_cast<std::size_t>(got));
        if (received.find(ready_line) != std::string::npos) return Report::ready;
        if (received.size() > 4096) return Report::ended;
    }
}

bool stays_up(const StartedVersion& started, std::chrono::milliseconds settle) {
    auto deadline = std::chrono::steady_clock::now() + settle;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        if (started.process.valid()) {
            pollfd watched{started.process.get(), POLLIN, 0};
            int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready != 0) return false;
        } else {
            // Without a pidfd the process is this program's child: look without reaping.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(started.pid), &info,
                         WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid != 0)
                return false;
            ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 50)));
        }
    }
}

void end_new_version(pid_t pid) {
    if (pid <= 0) return;
    // The new version leads its own process group: this ends it and any helper
    // process it started, and nothing else.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

int take_report_fd() {
    return take_descriptor(report_fd_variable);
}

int take_instance_lock_fd() {
    return take_descriptor(instance_lock_variable);
}

std::optional<unsigned long long> process_start_time(pid_t pid) {
    support::UniqueFd fd(
        ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    char buffer[1024];
    ssize_t got;
    while ((got = ::read(fd.get(), buffer, sizeof buffer - 1)) < 0 && errno == EINTR) {
    }
    if (got <= 0) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(got));
    // The command name may hold spaces and parentheses: the fields follow the last ')'.
    std::size_t at = text.rfind(')');
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + 1);
    // The start time is the 22nd field; the state, the 3rd, comes first after the name.
    for (int field = 3; field < 22; ++field) {
        std::size_t space = text.find(' ', 1);
        if (space == std::string_view::npos) return std::nullopt;
        text.remove_prefix(space);
    }
    text.remove_prefix(1);
    unsigned long long start = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), start);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return start;
}

std::optional<support::UniqueFd> take_old_program() {
    const char* value = std::getenv(old_program_variable);
    if (!value) return std::nullopt;
    std::string text(value);
    ::unsetenv(old_program_variable);
    pid_t pid = 0;
    unsigned long long start = 0;
    const char* end = text.data() + text.size();
    auto [after_pid, pid_error] = std::from_chars(text.data(), end, pid);
    if (pid_error != std::errc() || pid <= 0 || after_pid == end || *after_pid != ' ')
        return std::nullopt;
    auto [after_start, start_error] = std::from_chars(after_pid + 1, end, start);
    if (start_error != std::errc() || after_start != end) return std::nullopt;
    support::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // Opened first, then compared: a process that started at another time has taken the
    // id of the old program, which has ended.
    if (process.valid() && process_start_time(pid) != start) process.reset();
    return process;
}

std::string run_instead(const std::filesystem::path& executable, int lock) {
    if (lock >= 0) {
        // The lock stays held across the exec: no other start can take the data folder
        // in between.
        if (::fcntl(lock, F_SETFD, 0) != 0) return support::last_system_error();
        ::setenv(instance_lock_variable, std::to_string(lock).c_str(), 1);
    }
    std::string path = executable.string();
    char* argv[] = {path.data(), nullptr};
    ::execv(path.c_str(), argv);
    std::string why = support::last_system_error();
    ::unsetenv(instance_lock_variable);
    if (lock >= 0) ::fcntl(lock, F_SETFD, FD_CLOEXEC);
    return why;
}

void report_ready(int fd) {
    if (fd < 0) return;
    // The old program may have gone: a write to the closed pipe must not end this one,
    // so SIGPIPE is held for this thread and a pending one taken before it is let go.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    bool was_pending = false;
    if (sigset_t pending; sigpending(&pending) == 0) was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    std::string_view line = ready_line;
    bool broken = false;
    while (!line.empty()) {
        ssize_t n = ::write(fd, line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = n < 0 && errno == EPIPE;
            break;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
    if (broken && !was_pending) {
        timespec now{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(fd);
}

}  // namespace quenfall::update
