// Opening a project: scan it, prove it writable, remember it in `project.json` and
// make it the open project.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "app/project_scan.hpp"

namespace quenfall {

class App;
struct ProjectState;

// Opens the canonical folder `root`. A failure before the root is installed leaves
// the open project, its reference paths and its pending changes as they were.
std::expected<ProjectOverview, std::string> open_project(App& app, ProjectState& state,
                                                         const std::filesystem::path& root);

// Makes the references of `overview` the open project's known reference paths.
// The caller holds the root lock, so the paths match the root they were scanned in.
std::expected<void, std::string> store_reference_paths(ProjectState& state,
                                                       const ProjectOverview& overview);

}  // namespace quenfall
