// Chapter backups `.quenfall/backups/<id>-<nanoseconds>.json`: the version on disk
// just before a save overwrites it, newest 30 kept per chapter.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace quenfall::manuscript {

inline constexpr std::size_t backups_kept = 30;

// Writes `chapter` (the object read from disk) as compact JSON, named by the id and
// the current time; `compact`, when given, is that text already written.
std::expected<void, std::string> write_backup(const std::filesystem::path& root,
                                              std::string_view id, const support::Json& chapter,
                                              const std::string* compact = nullptr);

// Deletes the chapter's oldest backups beyond the newest 30. Gives up quietly on a
// backup it cannot delete: the next save tries again.
void prune_backups(const std::filesystem::path& root, std::string_view id);

}  // namespace quenfall::manuscript
