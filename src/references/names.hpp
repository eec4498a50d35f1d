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

// A name the user gives a new file or group, or a rename target: 1 to 200 bytes,
// no trailing space or ".", no reserved character, no device name before the
// first ".". These keep names that every system can hold.
std::expected<void, std::string> validate_name(std::string_view name);

// A piece of the path of an entry that exists: any name Linux allows, so a file
// called "Act 1: Notes.md" made by another program can still be opened. Only
// empty pieces, "." and "..", NUL and text that is not UTF-8 are refused.
std::expected<void, std::string> validate_existing_name(std::string_view name);

// A project-relative reference path: "/" separated existing names without "\",
// outside the project's own storage and the chapters folder.
std::expected<void, std::string> validate_path(std::string_view path);

// The pieces of `path` split at every "/", empty pieces included.
std::vector<std::string_view> split_path(std::string_view path);

}  // namespace quenfall::references
