#include "support/backup_names.hpp"

#include <sys/stat.h>

namespace quenfall::support {

namespace fs = std::filesystem;

namespace {

std::optional<FileIdentity> folder_identity(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return identity_of(st);
}

bool caches_apply(const fs::path& folder) {
    return identity_caches_enabled() && racy_margin_ns(folder).has_value();
}

}  // namespace

std::expected<std::vector<std::string>, std::error_code> BackupNames::matching(
    const fs::path& folder, std::string_view prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool cached = caches_apply(folder);
    auto before = cached ? folder_identity(folder) : std::nullopt;
    // By identity alone: the same folder may be named by more than one path.
    if (!before || before != identity_) {
        identity_.reset();
        names_.clear();
        std::error_code ec;
        std::set<std::string, std::less<>> names;
        for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            // Only regular files are backups: anything else is neither counted nor
            // pruned. The folder's own entry types make this cost no call per name.
            std::error_code type_error;
            if (it->symlink_status(type_error).type() != fs::file_type::regular) continue;
            names.insert(it->path().filename().native());
        }
        if (ec) return std::unexpected(ec);
        names_ = std::move(names);
        // Kept only when nothing changed the folder while it was listed.
        if (before && folder_identity(folder) == before) identity_ = before;
    }
    std::vector<std::string> out;
    const std::string start = std::string(prefix) + "-";
    for (auto it = names_.lower_bound(start); it != names_.end() && it->starts_with(start); ++it)
        out.push_back(*it);
    if (!identity_) names_.clear();
    return out;
}

std::optional<FileIdentity> BackupNames::before_change(const fs::path& folder) {
    return caches_apply(folder) ? folder_identity(folder) : std::nullopt;
}

void BackupNames::changed(const fs::path& folder, const std::optional<FileIdentity>& before,
                          const std::string& name, bool added) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!before || before != identity_) {
        identity_.reset();
        names_.clear();
        return;
    }
    if (added)
        names_.insert(name);
    else
        names_.erase(name);
    identity_ = folder_identity(folder);
    if (!identity_) names_.clear();
}

void BackupNames::forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_.reset();
    names_.clear();
}

}  // namespace quenfall::support
