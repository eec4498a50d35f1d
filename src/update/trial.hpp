// A version the updater switched to is on trial until it has run a whole session (a
// normal close, or some minutes up): until then the version it replaced stays on
// disk, and a start that finds the trial still open (its last session ended some
// other way) goes back to the replaced version. The record lives in the update
// folder as `trial.json`: {"version":1,"trying":…,"previous":…} while a version is
// on trial, {"version":1,"stopped":…} once one was given up and the page has not yet
// said so.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quenfall::update {

// How long a new version must stay up before it counts as working without a close.
inline constexpr std::chrono::seconds trial_length{300};

// Written by the old program once the new version has taken over and before
// `current` names it: the hand-over is decided, and `version` is on trial.
std::expected<void, std::string> begin_trial(const std::filesystem::path& updates_folder,
                                             const std::string& version,
                                             const std::string& previous);

// Drops the record of a hand-over that did not happen after all.
void end_trial(const std::filesystem::path& updates_folder);

// `running` has run a whole session: if it was on trial, the record goes and so
// does every other version folder.
void confirm_trial(const std::filesystem::path& app_folder,
                   const std::filesystem::path& updates_folder, const std::string& running);

// At a start that owns the data folder (never one that an update started, whose old
// program still decides): finishes or undoes a hand-over cut off while an earlier copy
// of a version waited aside, and gives up a version whose trial is still open by
// pointing `current` back at the version it replaced. Answers the program to run
// instead of this one (`executable`) when it is no longer the one to run.
std::optional<std::filesystem::path> settle_versions(const std::filesystem::path& app_folder,
                                                     const std::filesystem::path& updates_folder,
                                                     const std::filesystem::path& executable);

// The sentence saying that a version was given up, once: the record goes with it.
std::optional<std::string> take_fallback_notice(const std::filesystem::path& updates_folder);

}  // namespace quenfall::update
