#include "manuscript/backups.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "app/project_files.hpp"
#include "support/clock.hpp"
#include "support/unicode.hpp"

namespace quenfall::manuscript {

namespace fs = std::filesystem;

bool matches_backup_prefix(std::string_view prefix, const fs::directory_entry& entry) {
    std::string name = support::lossy_utf8(entry.path().filename().native());
    return name.size() > prefix.size() && name.starts_with(prefix) && name[prefix.size()] == '-';
}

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
    if (compact) return save_file_atomically(target, *compact);
    return save_file_atomically(target, support::to_canonical_compact(chapter));
}

void prune_backups(const fs::path& root, std::string_view id) {
    std::error_code ec;
    fs::directory_iterator it(root / ".quenfall" / "backups", ec);
    if (ec) return;
    std::vector<fs::path> backups;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (matches_backup_prefix(id, *it)) backups.push_back(it->path());
    if (backups.size() <= backups_kept) return;
    std::sort(backups.begin(), backups.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    for (std::size_t i = 0; i + backups_kept < backups.size(); ++i) {
        fs::remove(backups[i], ec);
        if (ec) return;
    }
}

}  // namespace quenfall::manuscript
