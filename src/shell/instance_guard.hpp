// One program per user data folder, as a native GTK application is one per session:
// a second start hands its request to the program that runs already, whose main
// window comes to the front, and ends. The guard is an advisory lock on
// `instance.lock` in the data folder (the kernel lets it go with the process, so a
// killed program never blocks a start) and a Unix socket beside it, `instance.socket`,
// which only the lock's holder binds. A program an update started gets the old
// program's lock with it and answers later starts once the old program has ended.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "support/unique_fd.hpp"

namespace quenfall::shell {

class GtkHost;

// What a start says, on standard error and in a dialog, when the program that holds
// the data folder does not answer it.
inline constexpr const char* not_answering_text =
    "Quenfall is already running for this user, but it does not answer.";
inline constexpr const char* not_answering_advice =
    "Close the other Quenfall window, or end the Quenfall program in your system monitor, "
    "then start Quenfall again.";

// What a start says when the data folder's lock cannot be taken (the lock file is a
// folder or a link, or its file system keeps no locks) and no running program
// answered: the path and the system's error text follow, then the end.
inline constexpr const char* lock_unusable_start = "Quenfall cannot use its lock file ";
inline constexpr const char* lock_unusable_end =
    ", so it cannot make sure that only one Quenfall runs for this user.";
inline constexpr const char* lock_unusable_advice =
    "Remove or rename that item (it holds none of your work), then start Quenfall again.";

class InstanceGuard {
public:
    // Claims `data_folder` for this process, or, while another program holds it,
    // hands this start to that program and ends the process. `handed_over`: an update
    // started this program, which then runs beside the old one. Where the lock cannot
    // be taken at all, the start is handed to a program that answers on the socket,
    // or ends after saying why: it never runs unguarded.
    static InstanceGuard claim(const std::filesystem::path& data_folder, bool handed_over);

    InstanceGuard();
    ~InstanceGuard();
    InstanceGuard(InstanceGuard&&) noexcept;
    InstanceGuard& operator=(InstanceGuard&&) noexcept;

    // The lock's descriptor (-1 when unguarded), to hand on to the program that
    // replaces this one.
    int lock() const;

    // From the event loop on, later starts bring the main window to the front.
    // `sole` runs once this is the only program on the folder: at once, or in a
    // program an update started, once the old program has ended.
    void serve(GtkHost& host, std::function<void()> sole);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quenfall::shell
