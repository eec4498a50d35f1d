// Handing over to a newly installed version: the running program starts it with a
// pipe to report on; only a report that its workspace has started, followed by a
// few seconds in which it keeps running, lets the old program switch `current` and
// end. A version that ends, stays silent or ends soon after reporting is ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/unique_fd.hpp"

namespace quenfall::update {

// Set in the new version's environment: the number of the descriptor it reports on.
inline constexpr const char* report_fd_variable = "QUENFALL_UPDATE_REPORT_FD";
// Set in the environment of a program started with the lock that makes it the one
// program on its data folder already held: the number of the lock's descriptor.
inline constexpr const char* instance_lock_variable = "QUENFALL_INSTANCE_LOCK_FD";
// Set in the new version's environment: the old program's process id and the time it
// started ("<pid> <start>", the start in clock ticks since boot as /proc reports it), so
// that the new version waits for that program to end and for no other.
inline constexpr const char* old_program_variable = "QUENFALL_UPDATE_OLD_PROGRAM";
// The line the new version writes once its workspace has started.
inline constexpr std::string_view ready_line = "ready\n";
// How long a new version may take to start its workspace.
inline constexpr std::chrono::seconds hand_over_limit{60};
// How long it must keep running after its report before the old program gives way:
// a release that shows its page and then fails is caught here, not after the switch.
inline constexpr std::chrono::seconds hand_over_settle{4};

struct StartedVersion {
    pid_t pid = -1;
    support::UniqueFd report;   // the read end of the report pipe
    support::UniqueFd process;  // a pidfd, readable once the process has ended
};

// Starts `executable` in a session of its own (so that it outlives this program and
// no signal to this program's group reaches it), with the report pipe's write end
// as descriptor 3 and `report_fd_variable` naming it, in this program's environment
// without the variables named in `dropped`. A `lock` descriptor is handed on as
// descriptor 4, named by `instance_lock_variable`.
std::expected<StartedVersion, std::string> start_new_version(
    const std::filesystem::path& executable, const std::vector<std::string>& dropped = {},
    int lock = -1);

enum class Report { ready, ended, silent };

// Waits for the new version's ready line for at most `limit`: `ended` when the process
// ends or the pipe closes without it (it exited, or could not run), even while a
// helper it started still holds the pipe.
Report wait_for_report(const StartedVersion& started, std::chrono::milliseconds limit);

// After the ready line: whether the new version is still running once `settle` has
// passed (false as soon as it ends).
bool stays_up(const StartedVersion& started, std::chrono::milliseconds settle);

// Ends the new version's process group and reaps it.
void end_new_version(pid_t pid);

// In a program an update started: takes the report descriptor that the environment
// names (marking it close-on-exec and removing the variable, so no helper process
// inherits it), or -1 when there is none.
int take_report_fd();

// Writes the ready line to `fd` and closes it.
void report_ready(int fd);

// In a program started with the instance lock held: takes its descriptor as
// `take_report_fd` does, or -1 when there is none.
int take_instance_lock_fd();

// The time the process `pid` started, in clock ticks since boot; none when it is gone
// or /proc cannot tell.
std::optional<unsigned long long> process_start_time(pid_t pid);

// In a program an update started: the old program the environment names (the variable
// is removed), as a pidfd that polls readable once it has ended; an invalid descriptor
// when it has ended already, its process id names another process by now, or no pidfd
// can be had; none when no valid old program is named (a version that names none
// started this one).
std::optional<support::UniqueFd> take_old_program();

// Replaces this process with the program at `executable`, handing it `lock` as
// `instance_lock_variable` names it; answers why only when that failed.
std::string run_instead(const std::filesystem::path& executable, int lock);

}  // namespace quenfall::update
