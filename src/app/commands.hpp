// The one entry for the pages' named commands: exact-name lookup in a table of
// rows, table-driven argument reading, synchronous bodies on the calling thread,
// bodies of project files on the file thread in call order and asynchronous ones on
// the workers, each call answered exactly once.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/responder.hpp"
#include "support/json.hpp"

namespace quenfall {

class App;
struct ProjectState;

struct CommandCall {
    std::string name;
    support::Json payload;       // the argument object
    bool bytes_payload = false;  // the shell also accepts raw bytes, which no page sends
    std::string window;          // the calling window's label
    Responder responder;
};

// A rejection raised while reading a parameter; it stops the call before the body.
struct ArgumentError {
    std::string message;
};

// Reads one command's parameters from its payload by key, with the rejection
// texts of the dispatch. Each reader throws ArgumentError.
class Args {
public:
    Args(App& app, const CommandCall& call) : app_(app), call_(call) {}

    std::string text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optional_boolean(std::string_view key) const;
    support::Json any(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    // A nested record read by `decode`, whose error message follows the prefix.
    template <class T>
    T record(std::string_view key,
             const std::function<std::expected<T, std::string>(const support::Json&)>& decode) const {
        auto decoded = decode(required(key));
        if (!decoded) throw ArgumentError{prefix(key) + decoded.error()};
        return std::move(*decoded);
    }
    template <class T>
    std::optional<T> optional_record(
        std::string_view key,
        const std::function<std::expected<T, std::string>(const support::Json&)>& decode) const {
        const support::Json* value = find(key);
        if (!value || value->is_null()) return std::nullopt;
        auto decoded = decode(*value);
        if (!decoded) throw ArgumentError{prefix(key) + decoded.error()};
        return std::move(*decoded);
    }

    // Managed state; a missing one rejects the call.
    ProjectState& projects() const;
    App& app() const { return app_; }
    const std::string& window() const { return call_.window; }
    const std::string& command() const { return call_.name; }

private:
    std::string prefix(std::string_view key) const;
    const support::Json* find(std::string_view key) const;
    const support::Json& required(std::string_view key) const;

    App& app_;
    const CommandCall& call_;
};

// sync: the body runs on the calling (main) thread. async: on the workers, concurrently,
// started once the file commands called before it have run. files: one at a time in
// call order, like sync bodies, but on the app's one file thread, so a long save or
// read of project files never holds the windows' thread.
enum class Runs { sync, async, files };

struct CommandRow {
    std::string_view name;
    Runs runs;
    // Reads the parameters in the documented order, runs the body and gives its answer.
    std::function<Answer(const Args&)> run;
};

using CommandTable = std::span<const CommandRow>;

// Dispatches `call` through `table`. False when the name is not in the table; the
// call's responder is then untouched.
bool handle_command_in(CommandTable table, App& app, CommandCall call);

// The application's commands.
bool handle_command(App& app, CommandCall call);

// handle_command, rejecting an unknown name with "Command <name> not found".
void dispatch_command(App& app, CommandCall call);

std::string command_not_found(std::string_view name);

// Turning a body's result into an answer: records provide `to_json_value`.
inline support::Json to_json_value(const support::Json& v) { return v; }
inline support::Json to_json_value(support::Json&& v) { return std::move(v); }
inline support::Json to_json_value(const std::string& v) { return v; }
inline support::Json to_json_value(bool v) { return v; }
template <class T>
support::Json to_json_value(const std::optional<T>& v) {
    return v ? to_json_value(*v) : support::Json(nullptr);
}
template <class T>
support::Json to_json_value(const std::vector<T>& items) {
    support::Json out = support::Json::array();
    for (const auto& item : items) out.push_back(to_json_value(item));
    return out;
}

template <class T>
Answer answer(std::expected<T, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<T>) {
        return support::Json(nullptr);
    } else {
        return to_json_value(std::move(*result));
    }
}

}  // namespace quenfall
