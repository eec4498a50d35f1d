#include "history/recording.hpp"

#include "app/file_changes.hpp"
#include "history/backup_import.hpp"
#include "history/files.hpp"
#include "history/state_summary.hpp"
#include "history/validation.hpp"
#include "support/clock.hpp"

namespace quenfall::history {

namespace fs = std::filesystem;
using support::Json;

namespace {

DiskState fresh_state(const Json& data, std::string_view revision, bool pending) {
    DiskState state;
    state.revision = std::string(revision);
    state.data = support::canonical(data);
    state.snapshot_at = support::clock().system_millis();
    state.snapshot_signature = chapter_signature(data);
    state.pending_external = pending;
    return state;
}

}  // namespace

namespace {

// record_disk_version past the checks of `data`, with the state's summary read.
std::expected<bool, std::string> record_checked_disk_version(const fs::path& root,
                                                             const std::string& id,
                                                             const Json& data,
                                                             std::string_view revision,
                                                             std::optional<StateSummary>& summary) {
    // The usual case, a version the history holds already, needs no parse of the
    // chapter data inside the state.
    if (summary && summary->revision == revision) return false;
    auto state = read_state(root, id);
    if (!state) return std::unexpected(std::move(state.error()));
    if (*state && (*state)->revision == revision) return false;

    FileChanges changes(root);
    const bool first_sight = !*state;
    if (first_sight) {
        if (auto imported = import_backups(root, id, changes); !imported)
            return std::unexpected(std::move(imported.error()));
        if (auto initial = add_snapshot(root, data, "initial", "Initial version", changes);
            !initial)
            return std::unexpected(std::move(initial.error()));
    } else {
        // Changed outside the program: keep what the history knew and what is there now.
        if (auto before = add_snapshot(root, (*state)->data, "before-external",
                                       "Before external change", changes);
            !before)
            return std::unexpected(std::move(before.error()));
        if (auto after = add_snapshot(root, data, "external", "External change", changes); !after)
            return std::unexpected(std::move(after.error()));
    }
    DiskState fresh = fresh_state(data, revision, !first_sight);
    if (auto staged = write_state(root, id, fresh, changes); !staged)
        return std::unexpected(std::move(staged.error()));
    if (auto committed = changes.commit(); !committed)
        return std::unexpected(std::move(committed.error()));
    summary = StateSummary{std::move(fresh.revision), fresh.snapshot_at,
                           std::move(fresh.snapshot_signature), fresh.pending_external};
    return !first_sight;
}

}  // namespace

std::expected<bool, std::string> record_disk_version(const fs::path& root, const Json& data,
                                                     std::string_view revision) {
    auto id = chapter_id_of(data);
    if (!id) return std::unexpected(std::move(id.error()));
    if (auto valid = validate_chapter(data, *id); !valid)
        return std::unexpected(std::move(valid.error()));
    auto summary = read_state_summary(root, *id);
    if (!summary) return std::unexpected(std::move(summary.error()));
    return record_checked_disk_version(root, *id, data, revision, *summary);
}

std::expected<bool, std::string> record_disk_version(const fs::path& root, const Json& data,
                                                     std::string_view revision,
                                                     std::optional<StateSummary>& state) {
    auto id = chapter_id_of(data);
    if (!id) return std::unexpected(std::move(id.error()));
    return record_checked_disk_version(root, *id, data, revision, state);
}

std::expected<void, std::string> record_saved_version(
    const fs::path& root, const Json& data, std::string_view data_text, std::string_view revision,
    const std::optional<StateSummary>& state, FileChanges& changes,
    const std::optional<IntervalRestart>& restart) {
    auto id = chapter_id_of(data);
    if (!id) return std::unexpected(std::move(id.error()));
    StateSummary next;
    next.revision = std::string(revision);
    next.pending_external = false;
    if (state) {
        // Saving does not restart the periodic interval.
        next.snapshot_at = state->snapshot_at;
        next.snapshot_signature = state->snapshot_signature;
    } else {
        if (auto initial = add_snapshot(root, data, "initial", "Initial version", changes);
            !initial)
            return std::unexpected(std::move(initial.error()));
        next.snapshot_at = support::clock().system_millis();
        next.snapshot_signature = chapter_signature(data);
    }
    if (restart) {
        next.snapshot_at = restart->at;
        next.snapshot_signature = restart->signature;
    }
    // The state's own data is replaced, so only the rest of it was read.
    return write_state(root, *id, next, data_text, changes);
}

std::expected<void, std::string> record_saved_version(
    const fs::path& root, const Json& data, std::string_view revision, FileChanges& changes,
    const std::optional<IntervalRestart>& restart) {
    auto id = chapter_id_of(data);
    if (!id) return std::unexpected(std::move(id.error()));
    auto state = read_state_summary(root, *id);
    if (!state) return std::unexpected(std::move(state.error()));
    return record_saved_version(root, data, support::to_canonical_compact(data), revision, *state,
                                changes, restart);
}

std::expected<void, std::string> record_saved_version(const fs::path& root, const Json& data,
                                                      std::string_view revision) {
    FileChanges changes(root);
    if (auto staged = record_saved_version(root, data, revision, changes); !staged) return staged;
    return changes.commit();
}

std::expected<Snapshot, std::string> record_snapshot(const fs::path& root, const Json& data,
                                                     std::string_view source,
                                                     std::string_view label) {
    FileChanges changes(root);
    auto snapshot = add_snapshot(root, data, source, label, changes);
    if (!snapshot) return snapshot;
    // add_snapshot has checked that the data names its chapter.
    const std::string id = *chapter_id_of(data);
    auto state = read_state(root, id);
    if (!state) return std::unexpected(std::move(state.error()));
    if (*state) {
        (*state)->snapshot_signature = chapter_signature(data);
        (*state)->snapshot_at = snapshot->created;
        if (auto staged = write_state(root, id, **state, changes); !staged)
            return std::unexpected(std::move(staged.error()));
    }
    if (auto committed = changes.commit(); !committed)
        return std::unexpected(std::move(committed.error()));
    return snapshot;
}

}  // namespace quenfall::history
