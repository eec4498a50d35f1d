/*
 * Turns the assistant's commands into calls on a Codex connection and passes each failure back as
 * error text. codex_connect fills the service's live_connection slot, first trying the connection
 * already there; the other handlers ask codex::connection for one and return its error if they get
 * none. After that they hand the real work to the request, model and turn functions, which talk to
 * the server over the message channel.
 */
#include "codex/commands.hpp"

#include <memory>
#include <utility>

#include "app/app.hpp"
#include "codex/channel.hpp"
#include "codex/connection.hpp"
#include "codex/models.hpp"
#include "codex/requests.hpp"
#include "codex/service.hpp"
#include "codex/sign_in.hpp"
#include "support/json_access.hpp"

namespace quenfall {

using support::Json;

namespace {

using Handle = std::shared_ptr<codex::CodexConnection>;

// {accountType, connectionId, signedIn} from an "account/read" answer.
Json connection_state(const codex::CodexConnection& connection, const Json& answer) {
    const Json& account = support::member_or_null(answer, "account");
    Json state = Json::object();
    state["accountType"] = support::member_or_null(account, "type");
    state["connectionId"] = connection.connection_id;
    state["signedIn"] = !account.is_null();
    return state;
}

// Reuses the live connection while it still answers, else starts a new one.
std::expected<std::pair<Handle, Json>, std::string> live_or_new(App& app, Handle live) {
    const Json params{{"refreshToken", false}};
    if (live) {
        // The account query doubles as a health check: any failure, a timeout as much as an error
        // reply, leads to a new connection.
        auto answer = codex::request(*live, "account/read", params);
        if (answer) return std::pair{std::move(live), std::move(*answer)};
        // Drops only this call's handle. The service's slot still holds the old connection until
        // codex_connect replaces or clears it.
        live.reset();
    }
    auto fresh = codex::connect(app);
    if (!fresh) return std::unexpected(fresh.error());
    auto answer = codex::request(**fresh, "account/read", params);
    if (!answer) return std::unexpected(answer.error());
    return std::pair{std::move(*fresh), std::move(*answer)};
}

Answer codex_connect(App& app) {
    codex::Service& service = app.codex();
    Handle live;
    {
        // The lock covers just the copy of the handle. The account query and handshake that follow
        // can block, and other users of the slot must not wait for them.
        auto guard = service.live_connection.lock();
        if (!guard) return std::unexpected(std::string(codex::connection_lock_failed_text));
        live = **guard;
    }
    auto outcome = live_or_new(app, std::move(live));
    auto guard = service.live_connection.lock();
    if (!outcome) {
        // A failed attempt empties the slot, so the connection that did not answer is not kept for
        // later commands.
        if (guard) **guard = nullptr;
        return std::unexpected(outcome.error());
    }
    if (!guard) return std::unexpected(std::string(codex::connection_lock_failed_text));
    **guard = outcome->first;
    return connection_state(*outcome->first, outcome->second);
}

Answer codex_login(App& app) {
    auto connection = codex::connection(app.codex());
    if (!connection) return std::unexpected(connection.error());
    auto answer = codex::request(**connection, "account/login/start", Json{{"type", "chatgpt"}});
    if (!answer) return std::unexpected(answer.error());
    auto url = codex::check_sign_in_url(support::member_or_null(*answer, "authUrl"));
    if (!url) return std::unexpected(url.error());
    // The opener belongs to the shell's main thread; the text goes as Codex sent it.
    auto opened = app.on_main([&app, &url] { return app.host().open_url(*url); });
    // The lambda captures by reference, so app and url must outlive the call; its result is used
    // here, once on_main has returned.
    if (!opened) return std::unexpected(opened.error());
    // Success means that the sign-in page was handed to the opener, not that the user has signed
    // in; codex_connect reports that through account/read.
    return Json(nullptr);
}

Answer codex_models(App& app) {
    auto connection = codex::connection(app.codex());
    if (!connection) return std::unexpected(connection.error());
    return codex::models(**connection);
}

Answer codex_ask(const Args& args) {
    codex::WritingRequest request;
    request.request_id = args.text("requestId");
    request.thread_id = args.optional_text("threadId");
    request.text = args.text("text");
    request.model = args.optional_text("model");
    request.effort = args.optional_text("effort");
    // A missing flag counts as false, while threadId, model and effort stay optional and reach
    // codex::ask as absent.
    request.persistent = args.optional_boolean("persistent").value_or(false);
    auto connection = codex::connection(args.app().codex());
    if (!connection) return std::unexpected(connection.error());
    return codex::ask(*connection, request);
}

Answer codex_stop(const Args& args) {
    std::string request_id = args.text("requestId");
    auto connection = codex::connection(args.app().codex());
    if (!connection) return std::unexpected(connection.error());
    return answer(codex::stop(*connection, request_id));
}

}  // namespace

// The handlers wait for Codex, and codex_login also waits for the main thread, so they are
// registered to run asynchronously.
std::vector<CommandRow> codex_commands() {
    return {
        {"codex_connect", Runs::async, [](const Args& a) { return codex_connect(a.app()); }},
        {"codex_login", Runs::async, [](const Args& a) { return codex_login(a.app()); }},
        {"codex_models", Runs::async, [](const Args& a) { return codex_models(a.app()); }},
        {"codex_ask", Runs::async, codex_ask},
        {"codex_stop", Runs::async, codex_stop},
    };
}

}  // namespace quenfall
