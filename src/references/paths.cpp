#include "references/paths.hpp"

#include <cerrno>

#include "app/project_files.hpp"
#include "references/names.hpp"
#include "support/system_error.hpp"

namespace quenfall::references {

namespace fs = std::filesystem;

std::expected<ResolvedPath, std::string> resolve_path(const fs::path& root, std::string_view path) {
    if (auto valid = validate_path(path); !valid) return std::unexpected(valid.error());
    auto pieces = split_path(path);

    auto folder = open_root(root);
    if (!folder) return std::unexpected(folder.error());
    ResolvedPath resolved{root, std::move(*folder), {}, {}};
    fs::path joined = root;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto status = stat_at(resolved.parent, pieces[i]);
        if (!status) return std::unexpected(support::system_error_text(status.error()));
        if (S_ISLNK(status->st_mode)) return std::unexpected(std::string(linked_path_text));
        joined /= std::string(pieces[i]);
        if (i + 1 == pieces.size()) {
            resolved.name = pieces[i];
            resolved.status = *status;
            break;
        }
        // Opened without following a link, so a folder swapped for one since the
        // check above fails here instead of leading elsewhere.
        auto next = open_folder_at(resolved.parent, pieces[i]);
        if (!next) return std::unexpected(next.error());
        resolved.parent = std::move(*next);
    }

    std::error_code ec;
    resolved.canonical = fs::canonical(joined, ec);
    if (ec) return std::unexpected(support::system_error_text(ec.value()));
    if (!is_within(resolved.canonical, root))
        return std::unexpected(std::string(leaves_project_text));
    return resolved;
}

std::expected<NewEntry, std::string> new_entry_path(const fs::path& root, std::string_view parent,
                                                    std::string_view name) {
    if (auto valid = validate_name(name); !valid) return std::unexpected(valid.error());
    std::string path =
        parent.empty() ? std::string(name) : std::string(parent) + "/" + std::string(name);
    if (auto valid = validate_path(path); !valid) return std::unexpected(valid.error());

    NewEntry entry;
    entry.path = std::move(path);
    entry.name = name;
    if (parent.empty()) {
        auto folder = open_root(root);
        if (!folder) return std::unexpected(folder.error());
        entry.folder = std::move(*folder);
        entry.target = root / entry.name;
    } else {
        auto resolved = resolve_path(root, parent);
        if (!resolved) return std::unexpected(resolved.error());
        if (!resolved->is_directory()) return std::unexpected(std::string(missing_group_text));
        auto folder = open_folder_at(resolved->parent, resolved->name);
        if (!folder) return std::unexpected(folder.error());
        entry.folder = std::move(*folder);
        entry.target = resolved->canonical / entry.name;
    }

    // A link counts as existing whether or not it leads anywhere. The creation and
    // the rename refuse an existing target themselves, so this only gives the
    // clearer message early.
    auto existing = stat_at(entry.folder, entry.name);
    if (existing) return std::unexpected(std::string(name_taken_text));
    if (existing.error() != ENOENT)
        return std::unexpected(support::system_error_text(existing.error()));
    return entry;
}

}  // namespace quenfall::references
