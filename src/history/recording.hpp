// Which versions of a chapter enter its history: the version found on disk, the
// version the program saved, and single snapshots. The chapter is named by the
// data's own `id`. No lock is taken here; a save calls in under the chapter lock.
// Each recording changes its snapshots and the chapter's state together or not at
// all (FileChanges), so a failed or cut-off recording leaves nothing behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "history/records.hpp"
#include "history/state_summary.hpp"
#include "support/json.hpp"

namespace quenfall {
class FileChanges;
}

namespace quenfall::history {

// The periodic interval restarted by a snapshot staged in the same change.
struct IntervalRestart {
    std::uint64_t at;
    std::string signature;
};

// Records the version read from the chapter file. On the chapter's first sight its
// earlier backups and this version become its first snapshots; later, a revision
// other than the state's is an outside change, kept as a before-and-after pair and
// marked for reporting. True when such a change was recorded.
std::expected<bool, std::string> record_disk_version(const std::filesystem::path& root,
                                                     const support::Json& data,
                                                     std::string_view revision);

// The same for a save, which reads the chapter's state summary once for both of its
// recordings: `state` is that summary (none: no state yet) and becomes the summary
// of any state written here. `data` is a chapter object as the chapter read builds
// it, which has passed validate_chapter already.
std::expected<bool, std::string> record_disk_version(const std::filesystem::path& root,
                                                     const support::Json& data,
                                                     std::string_view revision,
                                                     std::optional<StateSummary>& state);

// Records that the program has just written `data` with `revision`; the periodic
// interval is not restarted.
std::expected<void, std::string> record_saved_version(const std::filesystem::path& root,
                                                      const support::Json& data,
                                                      std::string_view revision);
// The same, staged in `changes` beside the chapter's files; with `restart`, the
// interval restarts as that snapshot says.
std::expected<void, std::string> record_saved_version(
    const std::filesystem::path& root, const support::Json& data, std::string_view revision,
    FileChanges& changes, const std::optional<IntervalRestart>& restart = std::nullopt);
// The same with the chapter's state summary already read (none: no state yet) and
// `data` already written as support::to_canonical_compact writes it (`data_text`).
std::expected<void, std::string> record_saved_version(
    const std::filesystem::path& root, const support::Json& data, std::string_view data_text,
    std::string_view revision, const std::optional<StateSummary>& state, FileChanges& changes,
    const std::optional<IntervalRestart>& restart);

// Writes one snapshot and restarts the periodic interval from it.
std::expected<Snapshot, std::string> record_snapshot(const std::filesystem::path& root,
                                                     const support::Json& data,
                                                     std::string_view source,
                                                     std::string_view label);

}  // namespace quenfall::history
