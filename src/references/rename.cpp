#include <stdio.h>  // renameat2

#include "reference_tags/move.hpp"
#include "references/entries.hpp"
#include "references/kinds.hpp"
#include "references/names.hpp"
#include "references/paths.hpp"
#include "support/system_error.hpp"

namespace quenfall::references {

namespace {

// Plain rename(2) replaces an existing target silently; an entry that appeared
// since the check must never be overwritten.
bool rename_no_replace(const Fd& folder, const std::string& from, const std::string& to) {
    return ::renameat2(folder.get(), from.c_str(), folder.get(), to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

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
    run_entry_race_hook();
    // Renamed inside the folder that was checked, even if its path changed since.
    if (!rename_no_replace(source->parent, source->name, target->name))
        return std::unexpected(support::last_system_error());

    auto moved = reference_tags::move_records(root, path, target->path);
    if (moved) return target->path;
    if (rename_no_replace(source->parent, target->name, source->name))
        return std::unexpected(moved.error());
    return std::unexpected("Reference tag rename failed: " + moved.error() +
                           ". Could not undo the file rename: " + support::last_system_error());
}

}  // namespace quenfall::references
