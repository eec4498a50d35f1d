// The project commands: refreshing the open project's overview, and creating or
// choosing a project through the native folder dialog.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/project_scan.hpp"

namespace quenfall {

class App;
struct ProjectState;

using ProjectScanner =
    std::function<std::expected<ProjectOverview, std::string>(const std::filesystem::path&)>;

inline constexpr const char* project_changed_while_refreshing_text =
    "The project changed while refreshing references. Refresh again.";
inline constexpr const char* create_project_dialog_title =
    "Choose where to create your writing project";

// The open project's overview, or none when no project is open. The scan runs
// without a lock; its result is taken only if the same project is still open.
std::expected<std::optional<ProjectOverview>, std::string> project_overview(
    ProjectState& state, const ProjectScanner& scan = scan_project);

// None when the user cancels the folder dialog.
std::expected<std::optional<ProjectOverview>, std::string> create_project(App& app,
                                                                          ProjectState& state,
                                                                          const std::string& name);
std::expected<std::optional<ProjectOverview>, std::string> choose_project(App& app,
                                                                          ProjectState& state);

std::vector<CommandRow> project_commands();

}  // namespace quenfall
