#include "reference_tags/move.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "reference_tags/scan.hpp"
#include "reference_tags/store.hpp"
#include "references/backups.hpp"
#include "support/system_error.hpp"
#include "support/unique_fd.hpp"

namespace quenfall::reference_tags {

namespace {

// The tag folder, opened after checking that it lies inside the project.
std::expected<support::UniqueFd, std::string> open_tags_folder(const std::filesystem::path& root) {
    auto folder = ensure_project_directory(root, tags_folder);
    if (!folder) return std::unexpected(folder.error());
    support::UniqueFd fd(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(support::last_system_error());
    return fd;
}

std::string record_relative(std::string_view path) {
    return std::string(tags_folder) + "/" + record_file_name(path);
}

}  // namespace

std::expected<void, std::string> stage_record_moves(const std::filesystem::path& root,
                                                    std::string_view old_path,
                                                    std::string_view new_path,
                                                    FileChanges& changes) {
    auto records = scan_records(root);
    if (!records) return std::unexpected(records.error());

    const std::string group_prefix = std::string(old_path) + "/";
    support::UniqueFd folder;
    std::size_t kept_count = 0;
    for (Record& record : *records) {
        // Exact text, letter case included: Notes moves Notes/a.txt, not notes/a.txt.
        std::string moved;
        if (record.path == old_path)
            moved = std::string(new_path);
        else if (record.path.starts_with(group_prefix))
            moved = std::string(new_path) + record.path.substr(old_path.size());
        else
            continue;
        if (!folder.valid()) {
            auto opened = open_tags_folder(root);
            if (!opened) return std::unexpected(opened.error());
            folder = std::move(*opened);
        }
        // Read again after its identity is taken: tags another program saves from
        // now on make the rename's commit refuse, instead of being dropped by it.
        const std::filesystem::path source = record_path(root, record.path);
        auto identity = file_identity(source);
        auto current = read_record(root, record.path);
        if (!current) return std::unexpected(current.error());
        if (!*current) continue;
        changes.expect_unchanged(source, identity);
        auto staged = write_record(root, moved, (*current)->revision, (*current)->tags, changes);
        if (!staged) return staged;
        // A move cut off part way that meets newer tags at recovery leaves its record
        // beside the backups instead.
        auto kept = references::kept_paths(root, moved);
        if (!kept) return std::unexpected(kept.error());
        if (auto keep = changes.keep_if_given_way(
                kept->tags, record_bytes(Record{1, moved, (*current)->revision, (*current)->tags}));
            !keep)
            return keep;
        // One sentence for the whole move: a folder's move keeps each file's tags.
        changes.tell_if_given_way(
            ++kept_count == 1 ? "The reference \"" + record.path +
                                    "\" was changed elsewhere after its move to \"" + moved +
                                    "\" was cut off, so its tags are kept in \"" +
                                    kept->tags.lexically_relative(root).generic_string() + "\"."
                              : "The references in \"" + std::string(old_path) +
                                    "\" were changed elsewhere after "
                                    "their move to \"" +
                                    std::string(new_path) +
                                    "\" was cut off, so their tags "
                                    "are kept in \"" +
                                    std::string(references::backups_folder) + "\".");
        if (auto removed = changes.remove(folder, record_relative(record.path)); !removed)
            return removed;
    }
    return {};
}

std::expected<void, std::string> stage_record_removal(const std::filesystem::path& root,
                                                      std::string_view path,
                                                      FileChanges& changes) {
    struct stat st {};
    if (::lstat(record_path(root, path).c_str(), &st) != 0) return {};
    auto folder = open_tags_folder(root);
    if (!folder) return std::unexpected(folder.error());
    return changes.remove(*folder, record_relative(path));
}

}  // namespace quenfall::reference_tags
