/*
 * Starts a Codex app server as a child process, performs the handshake with it and ends it when
 * the last handle to the connection goes. connect prepares the folder, spawns the program, stores
 * its process and input pipe, and gives its output to a detached reader thread before sending the
 * first request. The configuration read at the end of the handshake becomes the overrides kept for
 * later threads.
 */
#include "codex/connection.hpp"

#include <system_error>
#include <thread>

#include "app/app.hpp"
#include "app/project_state.hpp"
#include "codex/channel.hpp"
#include "codex/discovery.hpp"
#include "codex/progress.hpp"
#include "support/json_access.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"
#include "support/uuid.hpp"

namespace quenfall::codex {

namespace fs = std::filesystem;
using support::Json;
using support::member_or_null;

CodexConnection::~CodexConnection() {
    // The kill must precede the wait, which could otherwise block for as long as the server keeps
    // running.
    if (auto c = child.lock()) {
        (*c)->kill_group();
        (*c)->wait();
    }
}

namespace {

// These switches apply to the whole server process; thread_config repeats the three of them for
// each thread and adds more.
const std::vector<std::string> app_server_arguments = {
    "app-server",
    "--listen",
    "stdio://",
    "-c",
    "features.shell_tool=false",
    "-c",
    "features.unified_exec=false",
    "-c",
    "web_search=\"disabled\"",
};

std::expected<fs::path, std::string> make_working_folder(App& app) {
    auto data = app_data_dir(app);
    if (!data) return std::unexpected(data.error());
    fs::path folder = *data / "writing-assistant";
    // Codex is told the folder as text.
    if (!support::is_valid_utf8(folder.native()))
        return std::unexpected("The application-data folder " + path_text(folder) +
                               " is not named in UTF-8, so Codex cannot work in it.");
    std::error_code ec;
    // A folder left by an earlier run is not an error here, so each start reuses it.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(support::system_error_text(ec.value()));
    return folder;
}

}  // namespace

std::expected<std::shared_ptr<CodexConnection>, std::string> connect(App& app) {
    auto folder = make_working_folder(app);
    if (!folder) return std::unexpected(folder.error());
    auto program = find_codex(search_places_from_environment());
    if (!program) return std::unexpected(std::string(codex_not_found_text));

    // Without this, writing to a server that has exited would raise SIGPIPE and end the whole app
    // instead of returning an error.
    ignore_broken_pipe_signal();
    auto spawned = spawn_child(*program, app_server_arguments, *folder);
    if (!spawned) return std::unexpected("Could not start Codex: " + spawned.error());

    // Once this object holds the process, an early return below drops the handle, and the
    // destructor then ends the child.
    auto connection = std::make_shared<CodexConnection>();
    connection->connection_id = support::new_uuid_v4();
    connection->working_folder = *folder;
    **connection->child.lock() = std::move(spawned->process);
    **connection->stdin_pipe.lock() = std::move(spawned->input);
    // The timeouts and progress members have no lock, so they are set before the reader thread
    // starts.
    connection->timeouts = app.codex().timeouts();
    connection->progress = app.codex().progress();
    connection->progress->attach(app.host());

    // The reader must run before the first request, since it delivers the replies. It gets a weak
    // pointer so that the thread alone does not keep the connection, and with it the child, alive.
    try {
        std::thread(read_output, std::weak_ptr<CodexConnection>(connection),
                    std::move(spawned->output))
            .detach();
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("Could not start reading from Codex: ") + e.what());
    }

    Json client_info = Json::object();
    client_info["name"] = "quenfall";
    client_info["title"] = "Quenfall";
    client_info["version"] = QUENFALL_VERSION;
    Json initialize = Json::object();
    initialize["clientInfo"] = client_info;
    if (auto r = request(*connection, "initialize", initialize); !r)
        return std::unexpected(r.error());
    // A notification gets no reply, so it is written without waiting, and only after initialize
    // has succeeded.
    if (auto w = write_message(*connection, Json{{"method", "initialized"}}); !w)
        return std::unexpected(w.error());
    auto config = request(*connection, "config/read", Json{{"includeLayers", false}});
    if (!config) return std::unexpected(config.error());

    // Until this point the member holds an empty object; the names to disable are known only from
    // the config/read reply.
    auto stored = connection->thread_config.lock();
    if (!stored) return std::unexpected(std::string(connection_lock_failed_text));
    **stored = thread_config(member_or_null(*config, "config"));
    return connection;
}

Json thread_config(const Json& config) {
    Json out = Json::object();
    out["features.shell_tool"] = false;
    out["features.unified_exec"] = false;
    out["features.apply_patch_freeform"] = false;
    out["features.apps"] = false;
    out["features.js_repl"] = false;
    out["features.multi_agent"] = false;
    out["web_search"] = "disabled";
    out["project_doc_max_bytes"] = 0;
    // The fixed switches above are returned even when the configuration is null or not an object.
    if (!config.is_object()) return out;
    for (const char* table : {"mcp_servers", "plugins"}) {
        auto it = config.find(table);
        if (it == config.end() || !it->is_object() || it->empty()) continue;
        // Nested, not "<table>.<name>.enabled": Codex splits dotted keys, so a
        // server named "a.b" would become server "a" with a member "b".
        Json disabled = Json::object();
        // For example, mcp_servers holding "a.b" and "c" yields {"a.b": {"enabled": false}, "c":
        // {"enabled": false}}; the configured values themselves are not copied.
        for (const auto& [name, ignored] : it->items()) disabled[name] = Json{{"enabled", false}};
        out[table] = std::move(disabled);
    }
    return out;
}

}  // namespace quenfall::codex
