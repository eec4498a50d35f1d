// The managed state of the open project, and the two ways command bodies reach
// its root. Lock order: project_root, reference_paths, pending_changes, then the
// manuscript's chapter lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "support/poisonable.hpp"

namespace quenfall {

class App;

struct PendingChange {
    std::string revision;         // the chapter file's revision last seen
    std::uint64_t first_seen_ms;  // monotonic time at which it was first seen
};

struct ProjectState {
    // Canonical root of the open project; none while no project is open.
    support::Poisonable<std::optional<std::filesystem::path>> project_root;
    // Chapter id -> outside change seen once and not yet recorded.
    support::Poisonable<std::map<std::string, PendingChange>> pending_changes;
    // Project-relative paths of the references found by the last scan.
    support::Poisonable<std::set<std::string>> reference_paths;
};

// The root as the pages see it: UTF-8, with invalid bytes as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// $XDG_DATA_HOME (or ~/.local/share) joined with the bundle identifier.
std::expected<std::filesystem::path, std::string> application_data_dir();

// The folder `app` was set up with, or `application_data_dir()` before the setup
// hook ran.
std::expected<std::filesystem::path, std::string> app_data_dir(const App& app);

// The project named in `project.json`, in canonical form, or none.
std::optional<std::filesystem::path> read_last_project(const std::filesystem::path& file);

// The setup hook: registers the project state with the last project reopened.
std::expected<void, std::string> init_project_state(App& app);

// A copy of the open root; the lock is released before returning. A root that is
// no longer a folder gives project_folder_gone_text, for every command that needs it.
std::expected<std::filesystem::path, std::string> current_project_root(ProjectState& state);

// Whether nothing, or something other than a folder, is at the open root's path.
bool project_folder_gone(const std::filesystem::path& root);

// The open root, held for as long as this object lives.
class HeldRoot {
public:
    const std::filesystem::path& path() const { return **guard_; }
    const std::filesystem::path& operator*() const { return path(); }
    const std::filesystem::path* operator->() const { return &path(); }

private:
    friend std::expected<HeldRoot, std::string> lock_matching_root(ProjectState&, std::string_view);
    using Guard = support::Poisonable<std::optional<std::filesystem::path>>::Guard;
    explicit HeldRoot(Guard guard) : guard_(std::move(guard)) {}
    Guard guard_;
};

// Holds the root lock and checks that `root` is still the open root's text, byte
// for byte, and that its folder is still there.
std::expected<HeldRoot, std::string> lock_matching_root(ProjectState& state, std::string_view root);

inline constexpr const char* no_project_text = "Create or open a project first.";
inline constexpr const char* project_changed_text =
    "The project changed. Select the reference again.";
inline constexpr const char* project_folder_gone_text =
    "The project folder is no longer there; your draft is kept.";
inline constexpr const char* bundle_identifier = "local.marbelune.editor";

}  // namespace quenfall
