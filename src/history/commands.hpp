// The history commands the pages call: the poll, the snapshot list, restoring a
// snapshot, named checkpoints and the settings. Each body takes the open root
// first and holds no lock of the project state afterwards (the poll excepted).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "history/files.hpp"
#include "history/records.hpp"
#include "manuscript/reading.hpp"
#include "support/json.hpp"

namespace quenfall {
struct ProjectState;
}

namespace quenfall::history {

inline constexpr const char* changed_before_restore_text =
    "The chapter changed outside Quenfall. Resolve that change before restoring.";

std::expected<std::vector<Snapshot>, std::string> list_history(ProjectState& state,
                                                               std::string_view id);

// The dialog's lighter listing: list_history without each version's chapter.
std::expected<std::vector<SnapshotEntry>, std::string> list_history_entries(ProjectState& state,
                                                                            std::string_view id);
// One version of list_history, by its key.
std::expected<Snapshot, std::string> read_history_version(ProjectState& state, std::string_view id,
                                                          std::string_view key);

// Brings the snapshot `key` back as the chapter's saved content, after keeping the
// editor's `current` chapter; `revision` is the file revision the editor loaded.
std::expected<manuscript::LoadedChapter, std::string> restore_history(ProjectState& state,
                                                                      std::string_view id,
                                                                      std::string_view key,
                                                                      const support::Json& current,
                                                                      const std::string& revision);

// A named snapshot of the chapter being edited; a blank label is "Named checkpoint".
std::expected<Snapshot, std::string> create_checkpoint(ProjectState& state,
                                                       const support::Json& data,
                                                       std::string_view label);

std::expected<Settings, std::string> history_settings(ProjectState& state);
std::expected<Settings, std::string> set_history_settings(ProjectState& state,
                                                          const Settings& settings);

}  // namespace quenfall::history
