// The file names of one backup folder, kept between saves. Every item's backups
// share the folder, so listing it to prune one item's backups costs more with every
// item in the project; the names are listed again only when the folder is not as
// this process last left it (its identity changed by anything else). Off with the
// identity caches, and on file systems whose times they do not trust. A change by
// another program within the same timestamp tick as this process's own last change
// keeps the folder's times on kernels that stamp coarsely; it is seen at the folder's
// next change, and until then costs at most one pruning decision, never a save.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/file_identity.hpp"

namespace quenfall::support {

class BackupNames {
public:
    // The regular files in `folder` whose names start with `prefix` and "-", sorted
    // bytewise.
    std::expected<std::vector<std::string>, std::error_code> matching(
        const std::filesystem::path& folder, std::string_view prefix);

    // The folder's identity, taken right before this process adds or removes a file.
    std::optional<FileIdentity> before_change(const std::filesystem::path& folder);
    // After this process added (or removed) `name`: kept names follow only when the
    // folder was as they knew it before the change.
    void changed(const std::filesystem::path& folder, const std::optional<FileIdentity>& before,
                 const std::string& name, bool added);
    // After a change that failed part way: the next call lists the folder.
    void forget();

private:
    std::mutex mutex_;
    std::optional<FileIdentity> identity_;  // none: names_ are not kept
    std::set<std::string, std::less<>> names_;
};

}  // namespace quenfall::support
