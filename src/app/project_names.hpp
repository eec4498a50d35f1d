// Project names and the folder a new project gets. The name rules keep a project
// folder portable: a name that Windows would refuse is refused here too.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenfall {

inline constexpr const char* invalid_project_name_text =
    "Use a project name without special characters, reserved Windows names, or a trailing "
    "period.";

// Nothing, or `invalid_project_name_text`.
std::expected<void, std::string> validate_project_name(std::string_view name);

// Creates `name` with its empty `Story` folder inside `parent` and answers the new
// folder's canonical path. Never creates over an existing item.
std::expected<std::filesystem::path, std::string> create_project_folder(
    const std::filesystem::path& parent, std::string_view name);

}  // namespace quenfall
