#include "references/backups.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "app/project_files.hpp"
#include "support/backup_names.hpp"
#include "support/clock.hpp"
#include "support/system_error.hpp"

namespace quenfall::references {

namespace fs = std::filesystem;

namespace {

support::BackupNames& backup_names() {
    static support::BackupNames instance;
    return instance;
}

}  // namespace

std::expected<void, std::string> write_backup(const fs::path& root, std::string_view path,
                                              std::string_view bytes) {
    auto folder = ensure_project_directory(root, backups_folder);
    if (!folder) return std::unexpected(folder.error());
    // The clock reads zero only when it is set before the epoch.
    std::uint64_t nanos = support::clock().system_nanos();
    if (nanos == 0) return std::unexpected(std::string("second time provided was later than self"));
    const std::string name = sha256_hex(path) + "-" + std::to_string(nanos) + ".bak";
    const auto before = backup_names().before_change(*folder);
    auto saved = save_file_atomically(*folder / name, bytes);
    if (saved)
        backup_names().changed(*folder, before, name, true);
    else
        backup_names().forget();
    return saved;
}

std::expected<KeptPaths, std::string> kept_paths(const fs::path& root, std::string_view path) {
    auto folder = ensure_project_directory(root, backups_folder);
    if (!folder) return std::unexpected(folder.error());
    const std::string hash = sha256_hex(path);
    const std::string nanos = std::to_string(support::clock().system_nanos());
    return KeptPaths{*folder / (hash + "-" + nanos + ".bak"),
                     *folder / (hash + ".tags-" + nanos + ".json")};
}

std::expected<void, std::string> prune_backups(const fs::path& root, std::string_view path) {
    auto folder = resolve_project_path(root, backups_folder);
    if (!folder) return std::unexpected(folder.error());
    auto backups = backup_names().matching(*folder, sha256_hex(path));
    if (!backups) return std::unexpected(support::system_error_text(backups.error().value()));
    if (backups->size() <= kept_backups) return {};
    // An entry that cannot be removed is passed over, so that one stuck file does
    // not let the others pile up; the first failure is still reported.
    std::size_t excess = backups->size() - kept_backups;
    std::optional<std::string> failure;
    for (std::size_t i = 0; i < backups->size() && excess > 0; ++i) {
        const auto before = backup_names().before_change(*folder);
        // unlink, never a folder's removal: only files were listed.
        if (::unlink((*folder / (*backups)[i]).c_str()) == 0 || errno == ENOENT) {
            backup_names().changed(*folder, before, (*backups)[i], false);
            --excess;
        } else {
            backup_names().forget();
            if (!failure) failure = support::last_system_error();
        }
    }
    if (failure) return std::unexpected(*failure);
    return {};
}

}  // namespace quenfall::references
