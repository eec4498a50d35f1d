#include "app/open_project.hpp"

#include <set>

#include "app/app.hpp"
#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "support/json.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"

namespace quenfall {

namespace fs = std::filesystem;

namespace {

std::expected<fs::path, std::string> ready_data_dir(App& app) {
    auto dir = app_data_dir(app);
    if (!dir) return dir;
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected(support::system_error_text(ec.value()));
    return dir;
}

}  // namespace

std::expected<void, std::string> store_reference_paths(ProjectState& state,
                                                       const ProjectOverview& overview) {
    std::set<std::string> paths;
    for (const auto& entry : overview.references) paths.insert(entry.path);
    auto guard = state.reference_paths.lock();
    if (!guard) return std::unexpected(guard.error());
    **guard = std::move(paths);
    return {};
}

std::expected<ProjectOverview, std::string> open_project(App& app, ProjectState& state,
                                                         const fs::path& root) {
    // Before the scan, so that it reads no chapter that a cut-off save left half done.
    tidy_project_files(root);
    auto overview = scan_project(root);
    if (!overview) return std::unexpected(overview.error());

    if (auto probe = probe_temporary_file(root); !probe)
        return std::unexpected("This folder is not writable: " + probe.error());

    auto data_dir = ready_data_dir(app);
    if (!data_dir) return std::unexpected(data_dir.error());

    if (!support::is_valid_utf8(root.native()))
        return std::unexpected(std::string("path contains invalid UTF-8 characters"));
    std::string remembered = support::to_compact(support::Json(root.native()));
    if (auto saved = save_file_atomically(*data_dir / "project.json", remembered); !saved)
        return std::unexpected(saved.error());

    auto root_guard = state.project_root.lock();
    if (!root_guard) return std::unexpected(root_guard.error());
    **root_guard = root;
    if (auto stored = store_reference_paths(state, *overview); !stored)
        return std::unexpected(stored.error());
    {
        auto guard = state.pending_changes.lock();
        if (!guard) return std::unexpected(guard.error());
        (*guard)->clear();
    }
    // What the recovery above set aside is told with the overview that opens the project.
    for (std::string& warning : take_recovery_warnings(root))
        overview->warnings.push_back(std::move(warning));
    return std::move(*overview);
}

}  // namespace quenfall
