#include "app/commands.hpp"

#include <exception>
#include <unordered_map>

#include "app/app.hpp"
#include "app/command_rows.hpp"

namespace quenfall {

using support::Json;

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string Args::prefix(std::string_view key) const {
    return "invalid args `" + std::string(key) + "` for command `" + call_.name + "`: ";
}

const Json* Args::find(std::string_view key) const {
    if (call_.bytes_payload)
        throw ArgumentError{prefix(key) + "command " + call_.name + " expected a value for key " +
                            std::string(key) + " but the IPC call used a bytes payload"};
    if (!call_.payload.is_object()) return nullptr;
    auto it = call_.payload.find(std::string(key));
    return it == call_.payload.end() ? nullptr : &*it;
}

const Json& Args::required(std::string_view key) const {
    const Json* value = find(key);
    if (!value)
        throw ArgumentError{prefix(key) + "command " + call_.name + " missing required key " +
                            std::string(key)};
    return *value;
}

std::string Args::text(std::string_view key) const {
    auto v = support::read_string(required(key));
    if (!v) throw ArgumentError{prefix(key) + v.error()};
    return std::move(*v);
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return std::nullopt;
    auto v = support::read_optional_string(*value);
    if (!v) throw ArgumentError{prefix(key) + v.error()};
    return std::move(*v);
}

bool Args::boolean(std::string_view key) const {
    auto v = support::read_bool(required(key));
    if (!v) throw ArgumentError{prefix(key) + v.error()};
    return *v;
}

std::optional<bool> Args::optional_boolean(std::string_view key) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    auto v = support::read_bool(*value);
    if (!v) throw ArgumentError{prefix(key) + v.error()};
    return *v;
}

Json Args::any(std::string_view key) const { return required(key); }

std::vector<std::string> Args::texts(std::string_view key) const {
    const Json& value = required(key);
    if (!value.is_array()) throw ArgumentError{prefix(key) + support::invalid_type(value, "a sequence")};
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const Json& item : value) {
        auto v = support::read_string(item);
        if (!v) throw ArgumentError{prefix(key) + v.error()};
        out.push_back(std::move(*v));
    }
    return out;
}

ProjectState& Args::projects() const {
    if (ProjectState* state = app_.projects()) return *state;
    throw ArgumentError{"state not managed for field `state` on command `" + call_.name +
                        "`. You must call `.manage()` before using this command"};
}

namespace {

Answer run_row(const CommandRow& row, App& app, const CommandCall& call) {
    try {
        Args args(app, call);
        return row.run(args);
    } catch (const ArgumentError& e) {
        return std::unexpected(e.message);
    } catch (const std::exception& e) {
        return std::unexpected("Quenfall failed while running " + call.name + ": " + e.what());
    } catch (...) {
        return std::unexpected("Quenfall failed while running " + call.name + ".");
    }
}

const CommandRow* find_row(CommandTable table, std::string_view name) {
    for (const CommandRow& row : table)
        if (row.name == name) return &row;
    return nullptr;
}

}  // namespace

bool handle_command_in(CommandTable table, App& app, CommandCall call) {
    const CommandRow* row = find_row(table, call.name);
    if (!row) return false;
    if (row->runs == Runs::sync) {
        call.responder.answer(run_row(*row, app, call));
        return true;
    }
    if (row->runs == Runs::files) {
        app.file_worker().spawn([row, &app, call = std::move(call)]() {
            call.responder.answer(run_row(*row, app, call));
        });
        return true;
    }
    // An asynchronous body starts from the file thread's queue, so it sees the effects of
    // every file command called before it; only its start waits there, never its run.
    app.file_worker().spawn([row, &app, call = std::move(call)]() mutable {
        app.workers().spawn([row, &app, call = std::move(call)]() {
            call.responder.answer(run_row(*row, app, call));
        });
    });
    return true;
}

bool handle_command(App& app, CommandCall call) {
    // Only names of 9 to 25 bytes can be application commands.
    if (call.name.size() < 9 || call.name.size() > 25) return false;
    static const std::vector<CommandRow> table = application_commands();
    static const std::unordered_map<std::string_view, const CommandRow*> by_name = [] {
        std::unordered_map<std::string_view, const CommandRow*> map;
        for (const CommandRow& row : table) map.emplace(row.name, &row);
        return map;
    }();
    auto it = by_name.find(call.name);
    if (it == by_name.end()) return false;
    return handle_command_in(std::span<const CommandRow>(it->second, 1), app, std::move(call));
}

void dispatch_command(App& app, CommandCall call) {
    Responder responder = call.responder;
    std::string name = call.name;
    if (!handle_command(app, std::move(call))) responder.reject(command_not_found(name));
}

}  // namespace quenfall
