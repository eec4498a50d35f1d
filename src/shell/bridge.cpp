/*
 * Carries a page's call to the host and its answer back. An incoming message is first filed as a
 * pending reply under a number, then checked, parsed and routed with a responder that knows only
 * that number. The answer is posted to the main thread, where the number finds the reply again,
 * the entry is removed and the text is sent. Closing a window or clearing the table answers what
 * is still waiting with an error, and an answer that arrives after that finds no entry and is
 * dropped.
 */
#include "shell/bridge.hpp"

#include <optional>
#include <string_view>

#include "app/commands.hpp"
#include "shell/answers.hpp"
#include "shell/gtk_host.hpp"
#include "shell/navigation.hpp"
#include "shell/trace.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"

namespace quenfall::shell {

using support::Json;

namespace {

constexpr std::string_view plugin_prefix = "plugin:";

// Gives a value only for a property that already is a JavaScript string; a number or a missing
// property gives none instead of being converted, so the caller can refuse the call.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    if (!jsc_value_is_object(object)) return std::nullopt;
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<std::string> out;
    if (value && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        out = text;
        g_free(text);
    }
    if (value) g_object_unref(value);
    return out;
}

// The reply text: "{" and the JSON of {ok} or {error}; "B" and the Base64 of a small
// file's bytes; or, for a large answer, "J" (JSON) or "F" (bytes) and the token of its
// one-time address, which the page fetches instead of carrying it through script.
// A large file's bytes are moved into the kept answer, never copied.
std::string reply_text(Answer& answer, WebKitWebView* view) {
    if (answer && answer->is_binary()) {
        std::vector<std::uint8_t>& bytes = answer->get_binary();
        // A kept answer is bound to a view, so without one the bytes go inline whatever their
        // size. They also go inline when no token could be made, as keep has then not moved them.
        if (view && bytes.size() >= large_answer_bytes)
            if (auto token = large_answers().keep(view, std::move(bytes),
                                                  "application/octet-stream"))
                return "F" + *token;
        std::string_view view_bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // A list of numbers for each byte would cost seconds at 15 MB; Base64 does not.
        std::string text;
        // One character for the "B" and four for each started group of three bytes: 4 bytes need 1
        // + (4 + 2) / 3 * 4 = 9.
        text.reserve(1 + (bytes.size() + 2) / 3 * 4);
        text += 'B';
        text += support::base64_encode(view_bytes);
        return text;
    }
    Json reply = Json::object();
    if (answer)
        reply["ok"] = std::move(*answer);
    else
        reply["error"] = answer.error();
    std::string text = support::to_compact(reply);
    // The size that counts is that of the finished JSON, wrapper included. Errors stay inline at
    // any length.
    if (view && answer && text.size() >= large_answer_bytes)
        if (auto token =
                large_answers().keep(view, std::move(text), "application/json; charset=utf-8"))
            return "J" + *token;
    return text;
}

Responder responder_for(GtkHost& host, std::uint64_t id) {
    // Only the id crosses threads; the reply itself stays on the main thread.
    return Responder([&host, id](Answer answer) {
        host.post_to_main(
            [&host, id, answer = std::move(answer)]() mutable {
                host.replies().answer(id, std::move(answer));
            });
    });
}

void route_call(GtkHost& host, ShellWindow& window, std::string name, std::string_view args_text,
                Responder responder) {
    auto args = support::parse_free_form(args_text);
    if (!args) {
        responder.reject("The arguments of " + name + " are not valid JSON: " + args.error());
        return;
    }
    // "plugin:window|show" gives the facility "window" and the command "show"; without a bar the
    // whole rest is the facility and the command is empty. Names without the prefix go to the
    // application's own commands.
    if (std::string_view(name).starts_with(plugin_prefix)) {
        std::string_view rest = std::string_view(name).substr(plugin_prefix.size());
        std::size_t bar = rest.find('|');
        std::string facility(rest.substr(0, bar == std::string_view::npos ? rest.size() : bar));
        std::string command(bar == std::string_view::npos ? "" : rest.substr(bar + 1));
        PluginCall call{name, command, std::move(*args), window, std::move(responder)};
        host.call_facility(call, facility);
        return;
    }
    CommandCall call;
    call.name = std::move(name);
    call.payload = std::move(*args);
    call.window = window.label;
    call.responder = std::move(responder);
    host.call_command(std::move(call));
}

}  // namespace

std::uint64_t PendingReplies::add(ShellWindow& window, WebKitScriptMessageReply* reply,
                                  JSCContext* context) {
    // Numbers start at 1 and are not handed out again, so a late answer cannot reach another
    // call's reply.
    std::uint64_t id = ++next_;
    // The references keep the reply and its context alive after the message handler returns, until
    // send releases them. The window is not owned: drop_window must run while it still exists,
    // because send reads its view.
    pending_.emplace(id, Pending{&window, webkit_script_message_reply_ref(reply),
                                 JSC_CONTEXT(g_object_ref(context))});
    return id;
}

// Uses up the entry's two references, so it may run only once for each entry.
void PendingReplies::send(Pending& pending, Answer answer) {
    WebKitWebView* view = pending.window ? pending.window->view : nullptr;
    std::string text = reply_text(answer, view);
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
}

void PendingReplies::answer(std::uint64_t id, Answer answer) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    Pending pending = it->second;
    // Removed before sending, so a second answer to the same call finds nothing and the reply is
    // not released twice.
    pending_.erase(it);
    if (pending.window && pending.window->label == "main") trace_startup("first-invoke-answered");
    send(pending, std::move(answer));
}

void PendingReplies::drop_window(const ShellWindow& window) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.window != &window) {
            ++it;
            continue;
        }
        // Copied out first, because erasing destroys the entry while send still needs its
        // pointers.
        Pending pending = it->second;
        it = pending_.erase(it);
        send(pending,
             std::unexpected(std::string("The window closed before the command answered.")));
    }
}

void PendingReplies::clear() {
    for (auto& [id, pending] : pending_)
        send(pending, std::unexpected(std::string("Quenfall is closing.")));
    pending_.clear();
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer data) {
    auto& window = *static_cast<ShellWindow*>(data);
    GtkHost& host = *window.host;
    // Filed before the checks below, so that a refused call has a reply to carry its error too.
    std::uint64_t id = host.replies().add(window, reply, jsc_value_get_context(message));
    Responder responder = responder_for(host, id);
    // The handler lives in a world that only the top frame's bridge script uses;
    // the page on show must also be one of ours.
    const char* uri = webkit_web_view_get_uri(window.view);
    if (!uri || !is_own_page(uri)) {
        responder.reject("Commands are accepted only from Quenfall's own pages.");
        // TRUE tells WebKit the message is handled, even though the reply may be sent later; the
        // refusals return it as well.
        return TRUE;
    }
    auto name = string_property(message, "name");
    auto args = string_property(message, "args");
    if (!name || !args) {
        responder.reject("A command call needs a name and its arguments as text.");
        return TRUE;
    }
    route_call(host, window, std::move(*name), *args, std::move(responder));
    return TRUE;
}

}  // namespace quenfall::shell
