#include "history/recording.hpp"

#include "history/backup_import.hpp"
#include "history/files.hpp"
#include "history/validation.hpp"

namespace quenfall::history {

namespace fs = std::filesystem;
using support::Json;

namespace {

DiskState fresh_state(const Json& data, std::string_view revision, bool pending) {
    DiskState state;
    state.revision = std::string(revision);
    state.data = support::canonical(data);
    state.snapshot_at = now_millis();
    state.snapshot_signature = chapter_signature(data);
    state.pending_external = pending;
    return state;
}

}  // namespace

std::expected<bool, std::string> record_disk_version(const fs::path& root, const Json& data,
                                                     std::string_view revision) {
    auto id = chapter_id_of(data);
    if (!id) return std::unexpected(std::move(id.error()));
    if (auto valid = validate_chapter(data, *id); !valid)
        return std::unexpected(std::move(valid.error()));
    auto state = read_state(root, *id);
    if (!state) return std::unexpected(std::move(state.error()));

    if (!*state) {
        if (auto imported = import_backups(root, *id); !imported)
            return std::unexpected(std::move(imported.error()));
        if (auto initial = add_snapshot(root, data, "initial", "Initial version"); !initial)
            return std::unexpected(std::move(initial.error()));
        if (auto written = write_state(root, *id, fresh_state(data, revision, false)); !written)
            return std::unexpected(std::move(written.error()));
        return false;
    }
    if ((*state)->revision == revision) return false;

    // Changed outside the program: keep what the history knew and what is there now.
    auto before = add_snapshot(root, (*state)->data, "before-external", "Before external change");
    if (!before) return std::unexpected(std::move(before.error()));
    if (auto after = add_snapshot(root, data, "external", "External change"); !after)
        return std::unexpected(std::move(after.error()));
    if (auto written = write_state(root, *id, fresh_state(data, revision, true)); !written)
        return std::unexpected(std::move(written.error()));
    return true;
}

std::expected<void, std::string> record_saved_version(const fs::path& root, const Json& data,
                                                      std::string_view revision) {
    auto id = chapter_id_of(data);
    if (!id) return std::unexpected(std::move(id.error()));
    auto state = read_state(root, *id);
    if (!state) return std::unexpected(std::move(state.error()));
    DiskState next;
    if (*state) {
        // Saving does not restart the periodic interval.
        next = std::move(**state);
        next.revision = std::string(revision);
        next.data = support::canonical(data);
        next.pending_external = false;
    } else {
        if (auto initial = add_snapshot(root, data, "initial", "Initial version"); !initial)
            return std::unexpected(std::move(initial.error()));
        next = fresh_state(data, revision, false);
    }
    return write_state(root, *id, next);
}

std::expected<Snapshot, std::string> record_snapshot(const fs::path& root, const Json& data,
                                                     std::string_view source,
                                                     std::string_view label) {
    auto snapshot = add_snapshot(root, data, source, label);
    if (!snapshot) return snapshot;
    // add_snapshot has checked that the data names its chapter.
    const std::string id = *chapter_id_of(data);
    auto state = read_state(root, id);
    if (!state) return std::unexpected(std::move(state.error()));
    if (*state) {
        (*state)->snapshot_signature = chapter_signature(data);
        (*state)->snapshot_at = now_millis();
        if (auto written = write_state(root, id, **state); !written)
            return std::unexpected(std::move(written.error()));
    }
    return snapshot;
}

}  // namespace quenfall::history
