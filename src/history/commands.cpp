#include "history/commands.hpp"

#include "app/command_rows.hpp"
#include "app/project_state.hpp"
#include "history/files.hpp"
#include "history/polling.hpp"
#include "history/recording.hpp"
#include "history/validation.hpp"
#include "support/unicode.hpp"
#include "support/uuid.hpp"

namespace quenfall::history {

using support::Json;

std::expected<std::vector<Snapshot>, std::string> list_history(ProjectState& state,
                                                               std::string_view id) {
    auto root = current_project_root(state);
    if (!root) return std::unexpected(std::move(root.error()));
    return list_snapshots(*root, id);
}

std::expected<std::vector<SnapshotEntry>, std::string> list_history_entries(ProjectState& state,
                                                                            std::string_view id) {
    auto root = current_project_root(state);
    if (!root) return std::unexpected(std::move(root.error()));
    return list_snapshot_entries(*root, id);
}

std::expected<Snapshot, std::string> read_history_version(ProjectState& state, std::string_view id,
                                                          std::string_view key) {
    auto root = current_project_root(state);
    if (!root) return std::unexpected(std::move(root.error()));
    if (auto name = chapter_file_name(id); !name) return std::unexpected(std::move(name.error()));
    // A key that is no UUID names no snapshot file.
    if (auto uuid = support::parse_uuid(key); !uuid) return std::unexpected(std::move(uuid.error()));
    return read_snapshot_file(*root, id, std::string(key) + ".json");
}

std::expected<Snapshot, std::string> create_checkpoint(ProjectState& state, const Json& data,
                                                       std::string_view label) {
    auto root = current_project_root(state);
    if (!root) return std::unexpected(std::move(root.error()));
    std::string_view trimmed = support::trim_white_space(label);
    return record_snapshot(*root, data, "named", trimmed.empty() ? "Named checkpoint" : trimmed);
}

std::expected<Settings, std::string> history_settings(ProjectState& state) {
    auto root = current_project_root(state);
    if (!root) return std::unexpected(std::move(root.error()));
    return read_settings(*root);
}

std::expected<Settings, std::string> set_history_settings(ProjectState& state,
                                                          const Settings& settings) {
    auto root = current_project_root(state);
    if (!root) return std::unexpected(std::move(root.error()));
    if (auto written = write_settings(*root, settings); !written)
        return std::unexpected(std::move(written.error()));
    return settings;
}

}  // namespace quenfall::history

namespace quenfall {

std::vector<CommandRow> history_commands() {
    return {
        {"poll_history", Runs::files,
         [](const Args& a) -> Answer { return answer(history::poll_history(a.projects())); }},
        {"list_history", Runs::files,
         [](const Args& a) -> Answer {
             auto id = a.text("id");
             return answer(history::list_history(a.projects(), id));
         }},
        // The dialog's reads only read snapshot files, which appear whole by rename and
        // never change: off the files thread, so no save or poll waits behind them.
        {"list_history_entries", Runs::async,
         [](const Args& a) -> Answer {
             auto id = a.text("id");
             return answer(history::list_history_entries(a.projects(), id));
         }},
        {"read_history_version", Runs::async,
         [](const Args& a) -> Answer {
             auto id = a.text("id");
             auto key = a.text("key");
             return answer(history::read_history_version(a.projects(), id, key));
         }},
        {"restore_history", Runs::files,
         [](const Args& a) -> Answer {
             auto id = a.text("id");
             auto key = a.text("key");
             auto current = a.any("current");
             auto revision = a.text("revision");
             return answer(history::restore_history(a.projects(), id, key, current, revision));
         }},
        {"create_checkpoint", Runs::files,
         [](const Args& a) -> Answer {
             auto data = a.any("data");
             auto label = a.text("label");
             return answer(history::create_checkpoint(a.projects(), data, label));
         }},
        {"history_settings", Runs::files,
         [](const Args& a) -> Answer { return answer(history::history_settings(a.projects())); }},
        {"set_history_settings", Runs::files,
         [](const Args& a) -> Answer {
             auto settings = a.record<history::Settings>("settings", history::decode_settings);
             return answer(history::set_history_settings(a.projects(), settings));
         }},
    };
}

}  // namespace quenfall
