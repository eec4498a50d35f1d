#include "update/trial.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "app/project_files.hpp"
#include "support/file_bytes.hpp"
#include "support/json.hpp"
#include "support/json_access.hpp"
#include "update/package.hpp"

namespace quenfall::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view record_name = "trial.json";

struct Record {
    std::optional<std::string> trying;
    std::optional<std::string> previous;
    std::optional<std::string> stopped;
};

// An empty name says nothing about a version, so it counts as missing.
std::optional<std::string> filled_member(const support::Json& json, const char* name) {
    auto text = support::text_member(json, name);
    if (text && text->empty()) return std::nullopt;
    return text;
}

// A record that cannot be read counts as none: it only ever protects a start.
Record read_record(const fs::path& updates_folder) {
    auto bytes = support::read_file_bytes(updates_folder / record_name);
    if (!bytes) return {};
    auto json = support::parse_json(*bytes);
    if (!json || !json->is_object()) return {};
    Record record{filled_member(*json, "trying"), filled_member(*json, "previous"),
                  filled_member(*json, "stopped")};
    if (!record.trying || !record.previous) record.trying.reset(), record.previous.reset();
    return record;
}

std::expected<void, std::string> write_record(const fs::path& updates_folder,
                                              const support::Json& json) {
    if (auto made = ensure_private_folder(updates_folder); !made) return made;
    return save_file_atomically(updates_folder / record_name, support::to_compact(json) + "\n");
}

std::optional<std::string> current_version(const fs::path& app_folder) {
    std::error_code error;
    fs::path target = fs::read_symlink(app_folder / current_link, error);
    if (error) return std::nullopt;
    return target.string();
}

bool runnable(const fs::path& executable) {
    struct stat info {};
    return ::stat(executable.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & S_IXUSR) != 0;
}

// An earlier copy of a version waits aside while its hand-over runs; a killed old
// program leaves it there. A recorded trial of that version means the hand-over was
// decided and the new copy stays; otherwise the earlier copy goes back. Answers
// whether the copy that `running` names was undone.
bool settle_replaced_copies(const fs::path& app_folder, const Record& record,
                            const std::optional<std::string>& running) {
    bool undone_running = false;
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (const auto& entry : fs::directory_iterator(app_folder, error))
        leftovers.push_back(entry.path());
    for (const fs::path& path : leftovers) {
        std::string name = path.filename().string();
        if (name.starts_with(unpacking_prefix)) {
            fs::remove_all(path, error);
            continue;
        }
        if (!name.starts_with(replaced_prefix)) continue;
        // .replaced-<version>-<suffix>
        std::string rest = name.substr(replaced_prefix.size());
        auto dash = rest.rfind('-');
        if (dash == std::string::npos || dash == 0) continue;
        std::string version = rest.substr(0, dash);
        UnpackedVersion unpacked{app_folder / version, app_folder / version / installed_executable,
                                 path};
        if (record.trying == version && fs::exists(unpacked.folder, error)) {
            keep_version(unpacked);
        } else {
            roll_back_version(unpacked);
            if (running == version) undone_running = true;
        }
    }
    return undone_running;
}

}  // namespace

std::expected<void, std::string> begin_trial(const fs::path& updates_folder,
                                             const std::string& version,
                                             const std::string& previous) {
    return write_record(updates_folder,
                        support::Json{{"version", 1}, {"trying", version}, {"previous", previous}});
}

void end_trial(const fs::path& updates_folder) {
    std::error_code ignored;
    fs::remove(updates_folder / record_name, ignored);
}

void confirm_trial(const fs::path& app_folder, const fs::path& updates_folder,
                   const std::string& running) {
    if (read_record(updates_folder).trying != running) return;
    // An old program cut off before its switch left `current` at the version it
    // replaced, which stays. The versions go before the record: a confirmation cut off
    // in between leaves a record with nothing to go back to, which the next start drops.
    if (current_version(app_folder) == running) remove_versions_except(app_folder, {running});
    end_trial(updates_folder);
}

std::optional<fs::path> settle_versions(const fs::path& app_folder, const fs::path& updates_folder,
                                        const fs::path& executable) {
    Record record = read_record(updates_folder);
    auto running = installed_version(executable, app_folder);
    // The copy this program started from was not kept: the one put back runs instead.
    if (settle_replaced_copies(app_folder, record, running))
        return app_folder / *running / installed_executable;
    // A program that does not run from the versioned folder leaves the trial alone.
    if (!running) return std::nullopt;
    auto current = current_version(app_folder);
    std::error_code error;
    if (record.stopped && record.stopped != running && record.stopped != current)
        fs::remove_all(app_folder / *record.stopped, error);
    if (!record.trying) return std::nullopt;
    // `current` never came to name the version on trial: no hand-over happened.
    if (record.trying != current) {
        end_trial(updates_folder);
        return std::nullopt;
    }
    // Another version started by hand decides nothing about the one on trial.
    if (record.trying != running) return std::nullopt;
    // The last session of the version on trial ended without proving it.
    fs::path previous = app_folder / *record.previous / installed_executable;
    if (record.previous == running || !runnable(previous) ||
        !switch_current(app_folder, *record.previous)) {
        end_trial(updates_folder);
        return std::nullopt;
    }
    if (!write_record(updates_folder, support::Json{{"version", 1}, {"stopped", *running}}))
        end_trial(updates_folder);
    return previous;
}

std::optional<std::string> take_fallback_notice(const fs::path& updates_folder) {
    Record record = read_record(updates_folder);
    if (!record.stopped) return std::nullopt;
    end_trial(updates_folder);
    return "Quenfall " + *record.stopped +
           " stopped unexpectedly, so the previous version is back in use.";
}

}  // namespace quenfall::update
