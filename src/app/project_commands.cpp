#include "app/project_commands.hpp"

#include "app/app.hpp"
#include "app/dialogs.hpp"
#include "app/file_changes.hpp"
#include "app/open_project.hpp"
#include "app/project_names.hpp"
#include "app/project_state.hpp"
#include "support/system_error.hpp"

namespace quenfall {

namespace fs = std::filesystem;

std::expected<std::optional<ProjectOverview>, std::string> project_overview(
    ProjectState& state, const ProjectScanner& scan) {
    std::optional<fs::path> root;
    {
        auto guard = state.project_root.lock();
        if (!guard) return std::unexpected(guard.error());
        root = **guard;
    }
    if (!root) return std::nullopt;
    if (project_folder_gone(*root)) return std::unexpected(std::string(project_folder_gone_text));

    auto overview = scan(*root);
    if (!overview) return std::unexpected(overview.error());

    auto guard = state.project_root.lock();
    if (!guard) return std::unexpected(guard.error());
    // Another project opened during the scan: its reference paths stay its own.
    if (!**guard || ***guard != *root)
        return std::unexpected(std::string(project_changed_while_refreshing_text));
    if (auto stored = store_reference_paths(state, *overview); !stored)
        return std::unexpected(stored.error());
    // A change that gave way at recovery is told once, with the first overview after.
    for (std::string& warning : take_recovery_warnings(*root))
        overview->warnings.push_back(std::move(warning));
    return std::move(*overview);
}

std::expected<std::optional<ProjectOverview>, std::string> create_project(App& app,
                                                                          ProjectState& state,
                                                                          const std::string& name) {
    if (auto valid = validate_project_name(name); !valid) return std::unexpected(valid.error());
    auto answer = ask_for_folder(app, std::string(create_project_dialog_title));
    if (!answer) return std::unexpected(answer.error());
    if (!*answer) return std::nullopt;
    auto folder = create_project_folder(**answer, name);
    if (!folder) return std::unexpected(folder.error());
    return open_project(app, state, *folder);
}

std::expected<std::optional<ProjectOverview>, std::string> choose_project(App& app,
                                                                          ProjectState& state) {
    auto answer = ask_for_folder(app, std::nullopt);
    if (!answer) return std::unexpected(answer.error());
    if (!*answer) return std::nullopt;
    std::error_code ec;
    fs::path root = fs::canonical(**answer, ec);
    if (ec) return std::unexpected(support::system_error_text(ec.value()));
    return open_project(app, state, root);
}

std::vector<CommandRow> project_commands() {
    return {
        {"project_overview", Runs::async,
         [](const Args& a) -> Answer { return answer(project_overview(a.projects())); }},
        {"create_project", Runs::async,
         [](const Args& a) -> Answer {
             ProjectState& state = a.projects();
             std::string name = a.text("name");
             return answer(create_project(a.app(), state, name));
         }},
        {"choose_project", Runs::async,
         [](const Args& a) -> Answer { return answer(choose_project(a.app(), a.projects())); }},
    };
}

}  // namespace quenfall
