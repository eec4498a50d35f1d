#include "manuscript/backups.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "app/project_files.hpp"
#include "support/backup_names.hpp"
#include "support/clock.hpp"

namespace quenfall::manuscript {

namespace fs = std::filesystem;

namespace {

support::BackupNames& backup_names() {
    static support::BackupNames instance;
    return instance;
}

}  // namespace

std::expected<void, std::string> write_backup(const fs::path& root, std::string_view id,
                                              const support::Json& chapter,
                                              const std::string* compact) {
    auto folder = ensure_project_directory(root, ".quenfall/backups");
    if (!folder) return std::unexpected(std::move(folder.error()));
    std::uint64_t nanos = support::clock().system_nanos();
    fs::path target;
    struct stat st {};
    // Two saves within one clock tick must not share a name: the later backup would
    // replace the earlier one.
    do {
        target = *folder / (std::string(id) + "-" + std::to_string(nanos++) + ".json");
    } while (::lstat(target.c_str(), &st) == 0);
    const auto before = backup_names().before_change(*folder);
    auto saved = compact ? save_file_atomically(target, *compact)
                         : save_file_atomically(target, support::to_canonical_compact(chapter));
    if (saved)
        backup_names().changed(*folder, before, target.filename().native(), true);
    else
        backup_names().forget();
    return saved;
}

void prune_backups(const fs::path& root, std::string_view id) {
    const fs::path folder = root / ".quenfall" / "backups";
    auto backups = backup_names().matching(folder, id);
    if (!backups || backups->size() <= backups_kept) return;
    for (std::size_t i = 0; i + backups_kept < backups->size(); ++i) {
        const auto before = backup_names().before_change(folder);
        // unlink, never a folder's removal: only files were listed.
        if (::unlink((folder / (*backups)[i]).c_str()) != 0 && errno != ENOENT) {
            backup_names().forget();
            return;
        }
        backup_names().changed(folder, before, (*backups)[i], false);
    }
}

}  // namespace quenfall::manuscript
