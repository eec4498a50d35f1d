#include "history/backup_import.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "app/project_files.hpp"
#include "history/files.hpp"
#include "history/validation.hpp"
#include "support/file_bytes.hpp"
#include "support/json.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"

namespace quenfall::history {

namespace fs = std::filesystem;

namespace {

constexpr const char* backups_relative = ".quenfall/backups";

// Names of the chapter's backups, in byte order: oldest first.
std::expected<std::vector<std::string>, std::string> backup_names(const fs::path& root,
                                                                  std::string_view id) {
    std::vector<std::string> names;
    struct stat st {};
    if (::stat((root / backups_relative).c_str(), &st) != 0) return names;
    auto folder = resolve_project_path(root, backups_relative);
    if (!folder) return std::unexpected(std::move(folder.error()));
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    if (ec) return std::unexpected(support::system_error_text(ec.value()));
    const std::string prefix = std::string(id) + "-";
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = support::lossy_utf8(it->path().filename().native());
        std::error_code type_error;
        // Only regular files are backups; anything else is left alone.
        if (name.starts_with(prefix) &&
            it->symlink_status(type_error).type() == fs::file_type::regular)
            names.push_back(std::move(name));
    }
    // An entry that cannot be read while listing is passed over, not an error.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::expected<void, std::string> import_backups(const fs::path& root, std::string_view id,
                                                FileChanges& changes) {
    auto names = backup_names(root, id);
    if (!names) return std::unexpected(std::move(names.error()));
    std::string last_signature;
    for (const std::string& name : *names) {
        auto path = resolve_project_path(root, std::string(backups_relative) + "/" + name);
        if (!path) continue;
        auto bytes = support::read_file_bytes(*path);
        if (!bytes) continue;
        // Free-form, as it was written: a repeated key keeps its last value, as in
        // the snapshot that is written from it.
        auto value = support::parse_free_form(*bytes);
        if (!value || !validate_chapter(*value, id)) continue;
        std::string signature = chapter_signature(*value);
        if (signature == last_signature) continue;
        auto snapshot = add_snapshot(root, *value, "backup", "Earlier autosave backup", changes);
        if (!snapshot) return std::unexpected(std::move(snapshot.error()));
        last_signature = std::move(signature);
    }
    return {};
}

}  // namespace quenfall::history
