// The history's files under `.quenfall`: one folder per chapter with its snapshots
// and `state.json`, and the project's settings. No lock: callers run one at a time
// on the main thread, a save holding the chapter lock around its calls.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/records.hpp"
#include "history/state_summary.hpp"
#include "support/json.hpp"

namespace quenfall {
class FileChanges;
}

namespace quenfall::history {

inline constexpr const char* interval_range_text =
    "Snapshot interval must be between 1 and 60 minutes";

// `.quenfall/history/<id>`, created if missing, named by the id text as given.
std::expected<std::filesystem::path, std::string> history_dir(const std::filesystem::path& root,
                                                              std::string_view id);

// Writes one snapshot of `data` (a valid chapter; its own `id` names the folder).
// The label is cut to 160 characters.
std::expected<Snapshot, std::string> add_snapshot(const std::filesystem::path& root,
                                                  const support::Json& data,
                                                  std::string_view source, std::string_view label);
// The same, staged in `changes`: the snapshot exists once they are committed.
std::expected<Snapshot, std::string> add_snapshot(const std::filesystem::path& root,
                                                  const support::Json& data,
                                                  std::string_view source, std::string_view label,
                                                  FileChanges& changes);

// The snapshot file `name` in the history folder of chapter `id`, read and checked
// to hold a chapter of `id`.
// The snapshot a chapter save leaves in the history only when, cut off part way, it
// gives way at recovery to files changed since: `data_text` is the saved chapter's
// record. Answers the snapshot's time.
inline constexpr const char* unfinished_save_source = "unfinished-save";
inline constexpr const char* unfinished_save_label = "Unfinished save";
std::expected<std::uint64_t, std::string> keep_unfinished_save(const std::filesystem::path& root,
                                                               std::string_view id,
                                                               std::string_view data_text,
                                                               FileChanges& changes);

std::expected<Snapshot, std::string> read_snapshot_file(const std::filesystem::path& root,
                                                        std::string_view id, std::string_view name);

// Every snapshot of the chapter, newest first (equal times: the greater key first).
// Any snapshot file that cannot be read, or whose chapter is not this one, fails
// the whole listing.
std::expected<std::vector<Snapshot>, std::string> list_snapshots(const std::filesystem::path& root,
                                                                 std::string_view id);

// What the history dialog lists of a snapshot: everything but its chapter.
struct SnapshotEntry {
    std::string key;
    std::uint64_t created = 0;
    std::string source;
    std::string label;
};
support::Json to_json_value(const SnapshotEntry& entry);

// The entries of list_snapshots, in its order and with its failures. A snapshot is
// never rewritten, so a file whose identity is unchanged since it was read and
// checked is not read again.
std::expected<std::vector<SnapshotEntry>, std::string> list_snapshot_entries(
    const std::filesystem::path& root, std::string_view id);

// The bytes of the chapter's `state.json`, none when it has none yet.
std::expected<std::optional<std::string>, std::string> read_state_bytes(
    const std::filesystem::path& root, std::string_view id);

// The chapter's state, none when it has none yet.
std::expected<std::optional<DiskState>, std::string> read_state(const std::filesystem::path& root,
                                                                std::string_view id);
std::expected<void, std::string> write_state(const std::filesystem::path& root, std::string_view id,
                                             const DiskState& state);
std::expected<void, std::string> write_state(const std::filesystem::path& root, std::string_view id,
                                             const DiskState& state, FileChanges& changes);
// The same from its summary and its data as support::to_canonical_compact writes it.
std::expected<void, std::string> write_state(const std::filesystem::path& root, std::string_view id,
                                             const StateSummary& summary,
                                             std::string_view data_text, FileChanges& changes);

// The project's settings; enabled with 5 minutes when it has no settings file.
std::expected<Settings, std::string> read_settings(const std::filesystem::path& root);
// Refuses an interval outside 1 to 60 minutes; creates `.quenfall` when needed.
std::expected<void, std::string> write_settings(const std::filesystem::path& root,
                                                const Settings& settings);

}  // namespace quenfall::history
