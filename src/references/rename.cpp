#include "app/file_changes.hpp"
#include "reference_tags/move.hpp"
#include "references/entries.hpp"
#include "references/kinds.hpp"
#include "references/names.hpp"
#include "references/paths.hpp"
#include "support/system_error.hpp"

namespace quenfall::references {

std::expected<std::string, std::string> rename_entry(const std::filesystem::path& root,
                                                     std::string_view path, std::string_view name) {
    auto source = resolve_path(root, path);
    if (!source) return std::unexpected(source.error());
    const std::size_t slash = path.rfind('/');
    if (source->is_regular_file() &&
        (slash == std::string_view::npos || !is_reference_extension(path)))
        return std::unexpected(std::string(select_entry_text));
    std::string_view parent =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (source->is_regular_file()) {
        if (!is_reference_extension(name))
            return std::unexpected(std::string(keep_supported_extension_text));
        if (path_extension(name) != path_extension(path))
            return std::unexpected(std::string(keep_extension_text));
    }
    if (auto valid = validate_name(name); !valid) return std::unexpected(valid.error());
    if (name == source->name) return std::string(path);

    auto target = new_entry_path(root, parent, name);
    if (!target) return std::unexpected(target.error());
    // The entry and its tag records move as one change: after an interruption both
    // are found at the old path or both at the new one.
    FileChanges changes(root);
    if (auto moved = reference_tags::stage_record_moves(root, path, target->path, changes); !moved)
        return std::unexpected(moved.error());
    if (auto renamed = changes.rename(source->parent, std::string(path), target->path); !renamed)
        return std::unexpected(renamed.error());
    run_entry_race_hook();
    // Renamed inside the folder that was checked, even if its path changed since.
    if (auto committed = changes.commit(); !committed) {
        // Only the tag records it moves are expected unchanged.
        if (changes.changed_outside()) return std::unexpected(std::string(tags_changed_text));
        return std::unexpected(committed.error());
    }
    return target->path;
}

}  // namespace quenfall::references
