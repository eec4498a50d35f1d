/*
 * Answers the plugin calls that pages make to the shell itself. Each Facility pairs a name with a
 * handler that reads its arguments from the call's JSON, acts on the host or the calling window,
 * and settles the call through its responder. The argument readers return either a value or a
 * finished error text, so a handler rejects with that text and stops before it has changed
 * anything. Commands and facilities that the shell lacks are rejected with the text from
 * not_provided_text.
 */
#include "shell/facilities.hpp"

#include <memory>

#include "app/project_state.hpp"
#include "shell/config.hpp"
#include "shell/gtk_host.hpp"

namespace quenfall::shell {

using support::Json;

std::string not_provided_text(std::string_view name) {
    return "Quenfall does not provide " + std::string(name) + ".";
}

namespace {

// The command is given by its whole name, so a missing target reads as invalid args target for
// command plugin:event|emit_to, followed by the detail.
std::string invalid_args(const PluginCall& call, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + call.name +
           "`: " + std::string(detail);
}

// Gives null both when the arguments are not an object and when the key is absent, so callers
// treat the two alike. The pointer refers into call.args and lasts only as long as that does.
const Json* find_arg(const PluginCall& call, std::string_view key) {
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(std::string(key));
    return it == call.args.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> text_arg(const PluginCall& call, std::string_view key) {
    const Json* value = find_arg(call, key);
    if (!value)
        return std::unexpected(invalid_args(call, key, "missing required key " + std::string(key)));
    auto text = support::read_string(*value);
    if (!text) return std::unexpected(invalid_args(call, key, text.error()));
    return text;
}

// An absent key is a valid result with no value; only a value that cannot be read as optional text
// is an error.
std::expected<std::optional<std::string>, std::string> optional_text_arg(const PluginCall& call,
                                                                         std::string_view key) {
    const Json* value = find_arg(call, key);
    if (!value) return std::optional<std::string>();
    auto text = support::read_optional_string(*value);
    if (!text) return std::unexpected(invalid_args(call, key, text.error()));
    return text;
}

std::expected<std::uint64_t, std::string> id_arg(const PluginCall& call, std::string_view key) {
    const Json* value = find_arg(call, key);
    if (!value)
        return std::unexpected(invalid_args(call, key, "missing required key " + std::string(key)));
    auto id = support::read_u64(*value);
    if (!id) return std::unexpected(invalid_args(call, key, id.error()));
    return id;
}

// Event names as the pages write them: letters, digits and - / : _.
std::expected<std::string, std::string> event_name_arg(const PluginCall& call) {
    auto name = text_arg(call, "event");
    if (!name) return name;
    // The name must not be empty, and one disallowed byte spoils it: page:ready passes, while page
    // ready fails at the space. Bytes of non-ASCII letters fall outside the ranges, so such names
    // fail too.
    bool valid = !name->empty();
    for (char c : *name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '/' || c == ':' || c == '_';
        valid = valid && allowed;
    }
    if (!valid)
        return std::unexpected(
            std::string("Event names may use only letters, digits and the characters - / : _."));
    return name;
}

// A missing payload becomes JSON null, so an event can be sent without one.
Json payload_arg(const PluginCall& call) {
    const Json* payload = find_arg(call, "payload");
    return payload ? *payload : Json(nullptr);
}

// Settles a call from a host result: an error rejects with its text, a void success resolves with
// null, and another value is converted to JSON. The type is tested at compile time because an
// expected of void has no value to dereference.
template <class T>
void answer_with(PluginCall& call, const std::expected<T, std::string>& result) {
    if (!result) {
        call.responder.reject(result.error());
        return;
    }
    if constexpr (std::is_void_v<T>)
        call.responder.resolve(nullptr);
    else
        call.responder.resolve(Json(*result));
}

void app_command(PluginCall& call) {
    if (call.command == "name") return call.responder.resolve(product_name);
    if (call.command == "version") return call.responder.resolve(product_version);
    if (call.command == "identifier") return call.responder.resolve(bundle_identifier);
    call.responder.reject(not_provided_text(call.name));
}

void event_command(GtkHost& host, PluginCall& call) {
    if (call.command == "emit" || call.command == "emit_to") {
        // Stays empty for emit; only emit_to names a target, which is then required.
        std::optional<std::string> address;
        if (call.command == "emit_to") {
            auto target = text_arg(call, "target");
            if (!target) return call.responder.reject(target.error());
            address = std::move(*target);
        }
        auto event = event_name_arg(call);
        if (!event) return call.responder.reject(event.error());
        // Routed directly, as the handler already runs in the host, whereas GtkHost::emit_to posts
        // to the main loop first. The payload is shared and constant, so windows that queue the
        // event hold the same copy.
        host.route({address, *event, std::make_shared<const Json>(payload_arg(call))});
        return call.responder.resolve(nullptr);
    }
    if (call.command == "listen") {
        auto event = event_name_arg(call);
        if (!event) return call.responder.reject(event.error());
        auto id = id_arg(call, "handler");
        if (!id) return call.responder.reject(id.error());
        auto target = optional_text_arg(call, "target");
        if (!target) return call.responder.reject(target.error());
        // The listener is filed under the page's own handler number, and that number is the
        // answer. Listening with handler 7 resolves with 7, and unlisten with eventId 7 removes
        // it; listening again with 7 replaces the earlier entry.
        call.window.listeners[*id] = Listener{*event, *target};
        return call.responder.resolve(*id);
    }
    if (call.command == "unlisten") {
        auto id = id_arg(call, "eventId");
        if (!id) return call.responder.reject(id.error());
        // Erasing an unknown number does nothing, so unlistening twice still resolves.
        call.window.listeners.erase(*id);
        return call.responder.resolve(nullptr);
    }
    call.responder.reject(not_provided_text(call.name));
}

void window_command(GtkHost& host, PluginCall& call) {
    auto given = optional_text_arg(call, "label");
    if (!given) return call.responder.reject(given.error());
    // Without a label the command acts on the window that made the call.
    std::string label = given->value_or(call.window.label);
    if (call.command == "show") return answer_with(call, host.show_window(label));
    if (call.command == "set_focus") return answer_with(call, host.focus_window(label));
    if (call.command == "destroy") return answer_with(call, host.destroy_window(label));
    if (call.command == "scale_factor") return answer_with(call, host.scale_factor(label));
    // The position has two fields, so its JSON object is built here by hand and not through
    // answer_with.
    if (call.command == "inner_position") {
        auto position = host.inner_position(label);
        if (!position) return call.responder.reject(position.error());
        return call.responder.resolve(Json{{"x", position->x}, {"y", position->y}});
    }
    call.responder.reject(not_provided_text(call.name));
}

Facility not_provided(std::string name) {
    return {std::move(name),
            [](PluginCall& call) { call.responder.reject(not_provided_text(call.name)); }};
}

}  // namespace

// Runs inside GtkHost's constructor, so the handlers only keep the reference and use it when
// called. They must not outlive the host, which owns the list they go into.
std::vector<Facility> core_facilities(GtkHost& host) {
    return {
        {"app", app_command},
        {"event", [&host](PluginCall& call) { event_command(host, call); }},
        {"window", [&host](PluginCall& call) { window_command(host, call); }},
        {"resources",
         // The shell lends the pages no resources, so there is never one to close.
         [](PluginCall& call) {
             if (call.command != "close")
                 return call.responder.reject(not_provided_text(call.name));
             call.responder.resolve(nullptr);
         }},
        not_provided("image"),
        not_provided("menu"),
        not_provided("path"),
        not_provided("tray"),
        not_provided("webview"),
    };
}

Facility dialog_facility() {
    // Every dialog command from a page is rejected; the host's own pick_folder and save_file do
    // not pass through here.
    return not_provided("dialog");
}

Facility opener_facility(GtkHost& host) {
    return {"opener", [&host](PluginCall& call) {
                if (call.command != "open_url")
                    return call.responder.reject(not_provided_text(call.name));
                auto url = text_arg(call, "url");
                if (!url) return call.responder.reject(url.error());
                // Only the default handler: a page never names the program that runs.
                auto with = optional_text_arg(call, "with");
                if (!with) return call.responder.reject(with.error());
                // The argument is read only to refuse it: a call that names a program is rejected
                // and not quietly opened with the default handler.
                if (*with)
                    return call.responder.reject(
                        std::string("Addresses open only in their default handler."));
                answer_with(call, host.open_url(*url));
            }};
}

}  // namespace quenfall::shell
