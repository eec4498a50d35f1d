// Snapshots that one recording has written when the state write that should have
// followed failed. Snapshots are never pruned, so without this a chapter whose
// state cannot be written would gain the same snapshots at every poll or autosave;
// a retry of the same recording writes only the state. Kept in memory for the
// life of the process.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenfall::history {

// Names one recording of a chapter: its kind and everything that decides which
// snapshots it writes.
std::string recording_name(std::initializer_list<std::string_view> parts);

// The keys of the snapshots the same recording left behind, when every one of
// their files still exists in the chapter's history folder.
std::optional<std::vector<std::string>> stranded_snapshots(const std::filesystem::path& root,
                                                           std::string_view id,
                                                           std::string_view recording);

// Remembers the snapshots written by `recording` whose state write failed.
void remember_stranded(const std::filesystem::path& root, std::string_view id,
                       std::string recording, std::vector<std::string> keys);

// The chapter's state was written, so it can be again: every recording of the
// chapter is forgotten, and one retried later writes its snapshots once more.
void forget_stranded(const std::filesystem::path& root, std::string_view id);

}  // namespace quenfall::history
