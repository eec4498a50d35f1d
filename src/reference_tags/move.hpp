// Moving tag records along with a renamed reference or group.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenfall::reference_tags {

// Moves the record of `old_path` and of every reference below it ("old_path/…")
// to the same place under `new_path`. On failure the new copies written so far
// are removed and the old records are left complete.
std::expected<void, std::string> move_records(const std::filesystem::path& root,
                                              std::string_view old_path, std::string_view new_path);

}  // namespace quenfall::reference_tags
