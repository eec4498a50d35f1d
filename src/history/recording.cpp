#include "history/recording.hpp"

#include <optional>
#include <vector>

#include "history/backup_import.hpp"
#include "history/files.hpp"
#include "history/stranded.hpp"
#include "history/validation.hpp"
#include "support/clock.hpp"
#include "support/file_bytes.hpp"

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

// Writes the chapter's state after `recording` wrote the snapshots `written` (none
// when an earlier try of the same recording wrote them). When the state cannot be
// written, the snapshots are remembered so that a retry does not write them again.
std::expected<void, std::string> write_state_after(const fs::path& root, const std::string& id,
                                                   const DiskState& state,
                                                   std::vector<std::string>* written,
                                                   const std::string& recording) {
    auto saved = write_state(root, id, state);
    if (!saved) {
        if (written) remember_stranded(root, id, recording, std::move(*written));
        return saved;
    }
    forget_stranded(root, id);
    return {};
}

// The one snapshot an earlier try of the same recording left behind, read back.
std::optional<Snapshot> stranded_snapshot(const fs::path& root, const std::string& id,
                                          const std::string& recording) {
    auto keys = stranded_snapshots(root, id, recording);
    if (!keys || keys->size() != 1) return std::nullopt;
    const fs::path file = root / ".quenfall/history" / id / ((*keys)[0] + ".json");
    auto bytes = support::read_file_bytes(file);
    if (!bytes) return std::nullopt;
    auto snapshot = parse_snapshot(*bytes);
    if (!snapshot) return std::nullopt;
    return std::move(*snapshot);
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
        const std::string recording =
            recording_name({"first sight", revision, support::to_compact(data)});
        auto stranded = stranded_snapshots(root, *id, recording);
        std::vector<std::string> written;
        if (!stranded) {
            auto imported = import_backups(root, *id);
            if (!imported) return std::unexpected(std::move(imported.error()));
            written = std::move(*imported);
            auto initial = add_snapshot(root, data, "initial", "Initial version");
            if (!initial) return std::unexpected(std::move(initial.error()));
            written.push_back(std::move(initial->key));
        }
        if (auto saved = write_state_after(root, *id, fresh_state(data, revision, false),
                                           stranded ? nullptr : &written, recording);
            !saved)
            return std::unexpected(std::move(saved.error()));
        return false;
    }
    if ((*state)->revision == revision) return false;

    // Changed outside the program: keep what the history knew and what is there now.
    const std::string recording =
        recording_name({"outside change", (*state)->revision, revision,
                        support::to_compact((*state)->data), support::to_compact(data)});
    auto stranded = stranded_snapshots(root, *id, recording);
    std::vector<std::string> written;
    if (!stranded) {
        auto before =
            add_snapshot(root, (*state)->data, "before-external", "Before external change");
        if (!before) return std::unexpected(std::move(before.error()));
        written.push_back(std::move(before->key));
        auto after = add_snapshot(root, data, "external", "External change");
        if (!after) return std::unexpected(std::move(after.error()));
        written.push_back(std::move(after->key));
    }
    if (auto saved = write_state_after(root, *id, fresh_state(data, revision, true),
                                       stranded ? nullptr : &written, recording);
        !saved)
        return std::unexpected(std::move(saved.error()));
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
    auto id = chapter_id_of(data);
    const std::string recording =
        recording_name({"snapshot", source, label, support::to_compact(data)});
    std::optional<Snapshot> kept;
    if (id) kept = stranded_snapshot(root, *id, recording);
    std::expected<Snapshot, std::string> snapshot =
        kept ? std::move(*kept) : add_snapshot(root, data, source, label);
    if (!snapshot) return snapshot;
    // add_snapshot has checked that the data names its chapter.
    auto state = read_state(root, *id);
    if (!state) return std::unexpected(std::move(state.error()));
    if (*state) {
        (*state)->snapshot_signature = chapter_signature(data);
        (*state)->snapshot_at = support::clock().system_millis();
        std::vector<std::string> written = {snapshot->key};
        if (auto saved =
                write_state_after(root, *id, **state, kept ? nullptr : &written, recording);
            !saved)
            return std::unexpected(std::move(saved.error()));
    } else {
        forget_stranded(root, *id);
    }
    return snapshot;
}

}  // namespace quenfall::history
