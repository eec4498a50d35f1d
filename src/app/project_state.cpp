#include "app/project_state.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/app.hpp"
#include "app/file_changes.hpp"
#include "support/file_bytes.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"

namespace quenfall {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) {
    return support::lossy_utf8(path.native());
}

std::expected<fs::path, std::string> application_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The XDG base directory standard ignores relative values.
    if (xdg && *xdg == '/') return fs::path(xdg) / bundle_identifier;
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return fs::path(home) / ".local/share" / bundle_identifier;
    if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
        return fs::path(pw->pw_dir) / ".local/share" / bundle_identifier;
    return std::unexpected(std::string("Could not find the folder for application data."));
}

std::expected<fs::path, std::string> app_data_dir(const App& app) {
    if (app.data_dir().empty()) return application_data_dir();
    return app.data_dir();
}

std::optional<fs::path> read_last_project(const fs::path& file) {
    // Read as a regular file only: a FIFO in its place would hold up every start.
    auto bytes = support::read_file_bytes(file);
    if (!bytes) return std::nullopt;
    auto value = support::parse_json(*bytes);
    if (!value || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    // The system would read the path only up to a NUL, which names another folder.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    fs::path named(text);
    std::error_code ec;
    if (named.empty() || !fs::is_directory(named, ec)) return std::nullopt;
    auto canonical = fs::canonical(named, ec);
    if (ec) return std::nullopt;
    return canonical;
}

std::expected<void, std::string> init_project_state(App& app) {
    auto dir = application_data_dir();
    if (!dir) return std::unexpected(dir.error());
    auto state = std::make_unique<ProjectState>();
    auto last = read_last_project(*dir / "project.json");
    // Nothing runs yet: a save cut off when the program last ended is finished now.
    if (last) tidy_project_files(*last);
    **state->project_root.lock() = std::move(last);
    app.manage(std::move(state), *dir);
    return {};
}

bool project_folder_gone(const fs::path& root) {
    struct stat st {};
    if (::stat(root.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
    // Another failure (a network folder that does not answer) is no proof; the
    // command's own error says what it is.
    return errno == ENOENT || errno == ENOTDIR;
}

std::expected<fs::path, std::string> current_project_root(ProjectState& state) {
    auto guard = state.project_root.lock();
    if (!guard) return std::unexpected(guard.error());
    if (!**guard) return std::unexpected(std::string(no_project_text));
    // Checked once here rather than by each command, whose own errors would name a
    // missing file or a path leaving the project.
    if (project_folder_gone(***guard)) return std::unexpected(std::string(project_folder_gone_text));
    return ***guard;
}

std::expected<HeldRoot, std::string> lock_matching_root(ProjectState& state,
                                                        std::string_view root) {
    auto guard = state.project_root.lock();
    if (!guard) return std::unexpected(guard.error());
    if (!**guard) return std::unexpected(std::string(no_project_text));
    if (path_text(***guard) != root) return std::unexpected(std::string(project_changed_text));
    if (project_folder_gone(***guard)) return std::unexpected(std::string(project_folder_gone_text));
    return HeldRoot(std::move(*guard));
}

}  // namespace quenfall
