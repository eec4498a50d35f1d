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

// Where a change of `path` cut off part way puts its own text ("<hash of path>-
// <nanoseconds>.bak", a backup like the others) and its tag record ("<hash of
// path>.tags-<nanoseconds>.json") when it gives way to newer files at recovery.
struct KeptPaths {
    std::filesystem::path text;
    std::filesystem::path tags;
};
std::expected<KeptPaths, std::string> kept_paths(const std::filesystem::path& root,
                                                 std::string_view path);

// Removes the oldest backups of `path` (by file name) until 30 remain.
std::expected<void, std::string> prune_backups(const std::filesystem::path& root,
                                               std::string_view path);

}  // namespace quenfall::references
