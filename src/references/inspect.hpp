// What the remove dialog asks before a removal, on an already resolved path.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "references/paths.hpp"

namespace quenfall::references {

// Whether the group holds no entry at all, hidden or not.
std::expected<bool, std::string> group_is_empty_at(const ResolvedPath& group);

// SHA-256 hex of the file's bytes, read in 64 KiB pieces.
std::expected<std::string, std::string> delete_revision_at(std::string_view path,
                                                           const ResolvedPath& file);

}  // namespace quenfall::references
