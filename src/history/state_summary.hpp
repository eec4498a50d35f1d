// A chapter's history state without the chapter data it holds, remembered by the
// state file's bytes: the poll reads every state every two seconds and needs the
// data only when it records or reports a change.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/project_folders.hpp"

namespace quenfall::history {

struct StateSummary {
    std::string revision;
    std::uint64_t snapshot_at = 0;
    std::string snapshot_signature;
    bool pending_external = false;
};

// What read_state gives, less the data; none when the chapter has no state yet.
// With `folders` (of the same root), a state file unchanged since it was last read
// is not read again.
std::expected<std::optional<StateSummary>, std::string> read_state_summary(
    const std::filesystem::path& root, std::string_view id, ProjectFolders* folders = nullptr);

// Remembers `summary` as what the state file's `bytes` give, for a state about to
// be written: reading those bytes back then needs no parse.
void remember_state_summary(const std::filesystem::path& root, std::string_view id,
                            std::string bytes, const StateSummary& summary);

}  // namespace quenfall::history
