// The rules for reference names and paths. Plain checks on text: nothing here
// touches the file system.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quenfall::references {

inline constexpr const char* invalid_name_text =
    "Use a valid file or group name without slashes or reserved characters.";
inline constexpr const char* invalid_path_text = "Invalid reference path.";
inline constexpr const char* storage_path_text =
    "Manuscript and app storage cannot be edited through references.";

// One file or group name: 1 to 200 bytes, no trailing space or ".", no reserved
// character, no device name before the first ".".
std::expected<void, std::string> validate_name(std::string_view name);

// A project-relative reference path: "/" separated valid names, outside the
// project's own storage and the chapters folder.
std::expected<void, std::string> validate_path(std::string_view path);

// The pieces of `path` split at every "/", empty pieces included.
std::vector<std::string_view> split_path(std::string_view path);

}  // namespace quenfall::references
