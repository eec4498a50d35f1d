#include <fcntl.h>
#include <unistd.h>

#include "app/file_changes.hpp"
#include "reference_tags/move.hpp"
#include "references/entries.hpp"
#include "references/inspect.hpp"
#include "references/paths.hpp"
#include "support/system_error.hpp"

namespace quenfall::references {

std::expected<std::string, std::string> remove_entry(const std::filesystem::path& root,
                                                     std::string_view path, bool folder,
                                                     const std::optional<std::string>& revision) {
    auto resolved = resolve_path(root, path);
    if (!resolved) return std::unexpected(resolved.error());

    if (folder) {
        // A temporary file left by a save that was cut off is no content of the group.
        remove_stale_temporary_files(root, resolved->canonical);
        auto empty = group_is_empty_at(*resolved);
        if (!empty) return std::unexpected(empty.error());
        if (!*empty) return std::unexpected(std::string(group_not_empty_text));
        if (::unlinkat(resolved->parent.get(), resolved->name.c_str(), AT_REMOVEDIR) != 0)
            return std::unexpected(support::last_system_error());
        return std::string(path);
    }

    // Taken before the file is read: a save by another program after this point
    // makes the commit refuse rather than remove words the revision never covered.
    auto identity = file_identity(resolved->canonical);
    auto current = delete_revision_at(path, *resolved);
    if (!current) return std::unexpected(current.error());
    if (!revision || *revision != *current) return std::unexpected(std::string(file_changed_text));
    // The file and its tag record go as one change: after an interruption both are
    // there or both are gone.
    FileChanges changes(root);
    changes.expect_unchanged(resolved->canonical, identity);
    if (auto removed = changes.remove(resolved->parent, std::string(path)); !removed)
        return std::unexpected(removed.error());
    if (auto removed = reference_tags::stage_record_removal(root, path, changes); !removed)
        return std::unexpected(removed.error());
    if (auto committed = changes.commit(); !committed) {
        if (changes.changed_outside()) return std::unexpected(std::string(file_changed_text));
        return std::unexpected(committed.error());
    }
    return std::string(path);
}

}  // namespace quenfall::references
