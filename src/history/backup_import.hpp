// Turning a chapter's autosave backups into history snapshots on its first sight.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quenfall {
class FileChanges;
}

namespace quenfall::history {

// Stages the backups of chapter `id` in name order as "backup" snapshots in
// `changes`. Backups that cannot be read or are not valid chapters of this
// id are passed over, and so is one equal in title and content to the backup
// imported just before it.
std::expected<void, std::string> import_backups(const std::filesystem::path& root,
                                                std::string_view id, FileChanges& changes);

}  // namespace quenfall::history
