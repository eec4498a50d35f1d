// restore_history, the longest of the history commands, in a file of its own.
#include "app/file_changes.hpp"
#include "app/project_state.hpp"
#include "history/commands.hpp"
#include "history/files.hpp"
#include "history/recording.hpp"
#include "history/validation.hpp"
#include "manuscript/saving.hpp"
#include "support/uuid.hpp"

namespace quenfall::history {

using support::Json;

std::expected<manuscript::LoadedChapter, std::string> restore_history(ProjectState& state,
                                                                      std::string_view id,
                                                                      std::string_view key,
                                                                      const Json& current,
                                                                      const std::string& revision) {
    auto root = current_project_root(state);
    if (!root) return std::unexpected(std::move(root.error()));
    // Every check comes before the first write: a refused restore changes nothing.
    if (auto valid = validate_chapter(current, id); !valid)
        return std::unexpected(std::move(valid.error()));
    auto on_disk = manuscript::read_chapter(*root, id);
    if (!on_disk) return std::unexpected(std::move(on_disk.error()));
    if (on_disk->first != revision)
        return std::unexpected(std::string(changed_before_restore_text));
    // validate_chapter has checked the id; a key that is no UUID names no snapshot file.
    if (auto uuid = support::parse_uuid(key); !uuid)
        return std::unexpected(std::move(uuid.error()));
    auto snapshot = read_snapshot_file(*root, id, std::string(key) + ".json");
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));

    // The editor's chapter (unsaved work included) is kept first and on its own, so
    // that it stays in the history when the save below is refused.
    if (auto kept = record_snapshot(*root, current, "before-restore", "Before restore"); !kept)
        return std::unexpected(std::move(kept.error()));
    // The restored chapter and its snapshot change as one: a restore cut off after the
    // snapshot above has saved the whole restored version or none of it. The save
    // checks the revision again under the chapter lock.
    FileChanges changes(*root);
    // What the save records of the version it replaces comes between the two.
    if (auto recorded = record_disk_version(*root, on_disk->second, on_disk->first); !recorded)
        return std::unexpected(std::move(recorded.error()));
    auto restored = add_snapshot(*root, snapshot->data, "restored", "Restored version", changes);
    if (!restored) return std::unexpected(std::move(restored.error()));
    auto saved = manuscript::write_chapter(
        *root, snapshot->data, revision, changes,
        IntervalRestart{restored->created, chapter_signature(restored->data)});
    if (!saved) return std::unexpected(std::move(saved.error()));
    return manuscript::LoadedChapter{std::move(snapshot->data), std::move(*saved)};
}

}  // namespace quenfall::history
