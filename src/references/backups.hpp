// Reference backups: the bytes a save replaced, kept for the user in
// `.quenfall/reference-backups`, the newest 30 per reference.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenfall::references {

inline constexpr const char* backups_folder = ".quenfall/reference-backups";
inline constexpr std::size_t kept_backups = 30;

// Writes `bytes` as "<hash of path>-<nanoseconds>.bak".
std::expected<void, std::string> write_backup(const std::filesystem::path& root,
                                              std::string_view path, std::string_view bytes);

// Removes the oldest backups of `path` (by file name) until 30 remain.
std::expected<void, std::string> prune_backups(const std::filesystem::path& root,
                                               std::string_view path);

}  // namespace quenfall::references
