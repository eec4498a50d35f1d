// The updater facility of the main window's pages: "plugin:updater|check" asks the
// release server for a newer release, "…|download" fetches and checks its package
// (reporting progress as "quenfall://update-download" events to the calling
// window), "…|install" unpacks it into the versioned application folder, starts
// the new program and ends this one once the new one works. "…|started" is the main
// page saying that its workspace has started, which a program an update started
// reports to the one it replaces.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "shell/facilities.hpp"

namespace quenfall::shell {

class GtkHost;

// The event carrying download progress: {event: "Started", data: {contentLength}},
// {event: "Progress", data: {chunkLength}} or {event: "Finished"}.
inline constexpr const char* update_download_event = "quenfall://update-download";

// `instance_lock` answers the descriptor of the lock that makes this the one program
// on its data folder (-1 while it holds none), handed on to the new version.
Facility updater_facility(GtkHost& host, std::function<int()> instance_lock);

// Before the shell starts, in a start that owns the data folder and that no update
// started: finishes or undoes a hand-over that was cut off, and gives up a new version
// whose last session ended before it proved itself. Answers the program to run
// instead of this one.
std::optional<std::filesystem::path> settle_versions_at_start();

// The running version proves itself by staying up: once the trial's time has passed,
// a version on trial is kept and the one it replaced removed.
void start_trial_clock();

// The session ended normally: the same for a version on trial.
void session_ended();

}  // namespace quenfall::shell
