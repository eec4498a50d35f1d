#include "references/backups.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/project_files.hpp"
#include "support/clock.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"

namespace quenfall::references {

namespace fs = std::filesystem;

std::expected<void, std::string> write_backup(const fs::path& root, std::string_view path,
                                              std::string_view bytes) {
    auto folder = ensure_project_directory(root, backups_folder);
    if (!folder) return std::unexpected(folder.error());
    // The clock reads zero only when it is set before the epoch.
    std::uint64_t nanos = support::clock().system_nanos();
    if (nanos == 0) return std::unexpected(std::string("second time provided was later than self"));
    return save_file_atomically(*folder / (sha256_hex(path) + "-" + std::to_string(nanos) + ".bak"),
                                bytes);
}

std::expected<void, std::string> prune_backups(const fs::path& root, std::string_view path) {
    auto folder = resolve_project_path(root, backups_folder);
    if (!folder) return std::unexpected(folder.error());
    const std::string prefix = sha256_hex(path) + "-";
    std::vector<fs::path> backups;
    std::error_code ec;
    for (fs::directory_iterator it(*folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        if (support::lossy_utf8(it->path().filename().native()).starts_with(prefix))
            backups.push_back(it->path());
    if (ec) return std::unexpected(support::system_error_text(ec.value()));
    if (backups.size() <= kept_backups) return {};
    std::sort(backups.begin(), backups.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    // An entry that cannot be removed is passed over, so that one stuck file does
    // not let the others pile up; the first failure is still reported.
    std::size_t excess = backups.size() - kept_backups;
    std::optional<std::string> failure;
    for (std::size_t i = 0; i < backups.size() && excess > 0; ++i) {
        if (fs::remove(backups[i], ec) || !ec) {
            --excess;
        } else if (!failure) {
            failure = support::system_error_text(ec.value());
        }
    }
    if (failure) return std::unexpected(*failure);
    return {};
}

}  // namespace quenfall::references
