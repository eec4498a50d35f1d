// The assistant against a fake app server (tests/fixtures/fake-codex/codex), put
// first on PATH. Commands go through the command handler on a recording host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <stdlib.h>

#include <future>
#include <set>

#include "app/app.hpp"
#include "app/project_state.hpp"
#include "codex/channel.hpp"
#include "codex/connection.hpp"
#include "codex/discovery.hpp"
#include "codex/models.hpp"
#include "codex/requests.hpp"
#include "codex/sign_in.hpp"
#include "codex_test_support.hpp"
#include "support/system_error.hpp"
#include "support/uuid.hpp"
#include "test_support.hpp"
#include "testing/recording_host.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Json;
using test::error;
using test::ok;

class FakeCodex : public ::testing::Test {
protected:
    test::TempDir tmp;
    testing::RecordingHost host;
    std::unique_ptr<App> app;

    fs::path log_path() const { return tmp / "codex-log.jsonl"; }
    fs::path working_folder() const {
        return tmp / "xdg" / bundle_identifier / "writing-assistant";
    }

    void SetUp() override {
        ::setenv("PATH", (test::fake_codex_folder().string() + ":/usr/bin:/bin").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tmp / "xdg").c_str(), 1);
        ::setenv("FAKE_CODEX_LOG", log_path().c_str(), 1);
        ::setenv("FAKE_CODEX_SETTINGS", (tmp / "settings.json").c_str(), 1);
        app = std::make_unique<App>(host);
        app->manage(std::make_unique<ProjectState>(), tmp / "xdg" / bundle_identifier);
        app->codex().set_timeouts({10s, 20s});
    }
    void TearDown() override { app.reset(); }

    void settings(const Json& value) { test::write_json_file(tmp / "settings.json", value); }

    using Call = std::shared_future<Answer>;
    Call start(const std::string& name, Json payload = Json::object()) {
        return test::start_command(*app, name, std::move(payload));
    }
    Answer wait(const Call& call) { return test::wait_for_answer(host, call); }
    Answer call(const std::string& name, Json payload = Json::object()) {
        return wait(start(name, std::move(payload)));
    }
    Answer ask(const std::string& request_id, const std::string& text, Json more = Json::object()) {
        more["requestId"] = request_id;
        more["text"] = text;
        return call("codex_ask", std::move(more));
    }

    std::vector<Json> log() { return test::read_json_lines(log_path()); }
    std::vector<Json> starts() {
        std::vector<Json> out;
        for (Json& line : log())
            if (line.contains("start")) out.push_back(std::move(line));
        return out;
    }
    std::vector<std::string> sent_raw() {
        std::vector<std::string> out;
        for (Json& line : log())
            if (line.contains("in")) out.push_back(line["in"].get<std::string>());
        return out;
    }
    std::vector<Json> sent(const std::string& method = "") {
        std::vector<Json> out;
        for (const std::string& raw : sent_raw()) {
            Json message = Json::parse(raw);
            if (method.empty() || message.value("method", "") == method)
                out.push_back(std::move(message));
        }
        return out;
    }
    std::vector<Json> progress_events() {
        std::vector<Json> out;
        for (const auto& e : host.events())
            if (e.event == "codex-progress")
                out.push_back(Json{{"target", e.target}, {"payload", e.payload}});
        return out;
    }
    pid_t last_pid() { return starts().back()["pid"].get<pid_t>(); }
};

Json outcome(const Answer& answer) {
    return answer ? ok(*answer) : error(answer.error());
}

TEST_F(FakeCodex, ConnectStartsTheAppServerAndRunsTheHandshake) {
    // The child may hold its three standard streams and what this test inherited
    // itself: every descriptor the program opens is close-on-exec.
    std::set<std::string> allowed{"0", "1", "2"};
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) allowed.insert(std::to_string(fd));
    }

    Answer connected = call("codex_connect");
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ((*connected)["accountType"], nullptr);
    EXPECT_EQ((*connected)["signedIn"], false);
    const std::string id = (*connected)["connectionId"].get<std::string>();
    auto uuid = support::parse_uuid(id);
    ASSERT_TRUE(uuid);
    EXPECT_EQ(support::format_uuid(*uuid), id);
    EXPECT_EQ((*uuid)[6] >> 4, 4);

    auto started = starts();
    ASSERT_EQ(started.size(), 1u);
    const Json& child = started[0];
    EXPECT_EQ(
        child["argv"],
        Json::parse(R"(["app-server", "--listen", "stdio://", "-c", "features.shell_tool=false",
                              "-c", "features.unified_exec=false", "-c", "web_search=\"disabled\""])"));
    EXPECT_EQ(child["cwd"], working_folder().string());
    EXPECT_EQ(child["pgid"], child["pid"]) << "the child leads its own process group";
    EXPECT_EQ(child["ignored"].get<std::uint64_t>() & (1u << (SIGPIPE - 1)), 0u)
        << "the child gets the default SIGPIPE";
    for (const auto& [fd, target] : child["fds"].items()) {
        if (!target.get<std::string>().starts_with("/proc/")) {
            EXPECT_TRUE(allowed.contains(fd)) << "descriptor " << fd << " -> " << target;
        }
    }
    EXPECT_EQ(child["fds"]["2"], "/dev/null");
    EXPECT_TRUE(child["fds"]["0"].get<std::string>().starts_with("pipe:"));
    EXPECT_TRUE(child["fds"]["1"].get<std::string>().starts_with("pipe:"));

    // Compact lines with sorted keys and no jsonrpc member, in the handshake's order.
    auto raw = sent_raw();
    ASSERT_EQ(raw.size(), 4u);
    for (const std::string& line : raw) {
        EXPECT_EQ(line, support::to_compact(support::canonical(Json::parse(line))) + "\n");
        EXPECT_EQ(line.find("jsonrpc"), std::string::npos);
    }
    EXPECT_EQ(raw[0], R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"quenfall",)"
                      R"("title":"Quenfall","version":"0.1.108"}}})"
                      "\n");
    EXPECT_EQ(raw[1], "{\"method\":\"initialized\"}\n");
    EXPECT_EQ(raw[2],
              "{\"id\":2,\"method\":\"config/read\",\"params\":{\"includeLayers\":false}}\n");
    EXPECT_EQ(raw[3],
              "{\"id\":3,\"method\":\"account/read\",\"params\":{\"refreshToken\":false}}\n");
    EXPECT_FALSE(app->codex().is_busy());
}

TEST_F(FakeCodex, ConnectReportsTheAccount) {
    settings({{"account", {{"type", "chatgpt"}, {"email", "a@b.c"}}}});
    EXPECT_EQ((*call("codex_connect"))["accountType"], "chatgpt");
    settings({{"account", Json::object()}});
    Answer signed_in = call("codex_connect");
    EXPECT_EQ((*signed_in)["accountType"], nullptr);
    EXPECT_EQ((*signed_in)["signedIn"], true);
}

TEST_F(FakeCodex, ConnectReusesAHealthyConnectionAndReplacesADeadOne) {
    Answer first = call("codex_connect");
    Answer again = call("codex_connect");
    ASSERT_TRUE(first && again);
    EXPECT_EQ((*again)["connectionId"], (*first)["connectionId"]);
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_EQ(sent("account/read").size(), 2u);

    const pid_t dead = last_pid();
    ::kill(dead, SIGKILL);
    ASSERT_TRUE(test::eventually([&] { return !test::process_alive(dead); }));
    Answer replaced = call("codex_connect");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_NE((*replaced)["connectionId"], (*first)["connectionId"]);
    EXPECT_EQ(starts().size(), 2u);

    // A failed connect leaves no connection behind.
    settings({{"mode", "exit"}});
    ::kill(last_pid(), SIGKILL);
    Answer failed = call("codex_connect");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error() == codex::disconnected_text ||
                failed.error() == "Codex is no longer running. Connect again to continue.")
        << failed.error();
    EXPECT_EQ(outcome(call("codex_models")), error(codex::connect_first_text));
}

TEST_F(FakeCodex, ConnectFailuresEndTheProcessAndGiveAClearMessage) {
    struct Case {
        Json settings;
        std::string message;
    };
    const Case cases[] = {
        {{{"mode", "huge-line"}}, codex::line_too_long_text},
        {{{"errors", {{"config/read", {{"code", -32600}, {"message", "Bad config.toml."}}}}}},
         "Bad config.toml."},
        {{{"errors", {{"config/read", {{"code", -32600}}}}}}, "Codex request failed."},
        {{{"errors", {{"config/read", {{"message", ""}}}}}}, ""},
    };
    auto connect_fails = [&](const Json& with, const std::string& message) {
        settings(with);
        EXPECT_EQ(outcome(call("codex_connect")), error(message)) << with;
        const pid_t pid = last_pid();
        EXPECT_TRUE(test::eventually([&] { return !test::process_alive(pid); }, 120s)) << with;
    };
    // Each of these cases ends by what Codex sends, never by a wait running out,
    // so a loaded machine that takes long to move 33 MiB changes no outcome.
    app->codex().set_timeouts({600s, 600s});
    for (const Case& c : cases) connect_fails(c.settings, c.message);
    app->codex().set_timeouts({1s, 20s});
    connect_fails({{"mode", "silent"}}, "Codex did not respond to initialize. Try Connect again.");

    ::setenv("PATH", (tmp / "nowhere").c_str(), 1);
    EXPECT_EQ(outcome(call("codex_connect")), error(codex::codex_not_found_text));
    EXPECT_EQ(outcome(call("codex_models")), error(codex::connect_first_text));
}

TEST_F(FakeCodex, AWorkingFolderThatCannotBeMadeGivesTheSystemTextAlone) {
    fs::create_directories(working_folder().parent_path());
    test::write_file(working_folder(), "a file where the folder belongs");
    EXPECT_EQ(outcome(call("codex_connect")), error(support::system_error_text(ENOTDIR)));
    EXPECT_TRUE(starts().empty()) << "Codex was not started";
}

TEST_F(FakeCodex, ModelsAreReadPageByPageWithTheConfiguredDefaults) {
    EXPECT_EQ(outcome(call("codex_models")), error(codex::connect_first_text));
    ASSERT_TRUE(call("codex_connect"));
    Answer models = call("codex_models");
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(*models, Json::parse(R"({"defaultEffort": "medium", "defaultModel": "gpt-fake",
        "models": [{"displayName": "M1", "hidden": false, "model": "m1"},
                   {"displayName": "M2", "hidden": false, "model": "m2"}]})"));
    // Replies whose id is "3", 3.0 or -3 answer no request.
    settings({{"junkIds", true}});
    EXPECT_EQ(call("codex_models"), models);
    auto pages = sent("model/list");
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0]["params"],
              Json::parse(R"({"cursor": null, "includeHidden": false, "limit": 100})"));
    EXPECT_EQ(pages[1]["params"]["cursor"], "page-2");
}

TEST_F(FakeCodex, ModelListFaultsFailTheWholeCall) {
    ASSERT_TRUE(call("codex_connect"));
    const Json first = {{"data", {{{"model", "m1"}}}}, {"nextCursor", "c1"}};
    struct Case {
        Json settings;
        std::string message;
        std::size_t pages;
    };
    const Case cases[] = {
        {{{"modelPages", {first, {{"data", Json::array()}, {"nextCursor", "c1"}}}}},
         codex::repeated_model_page_text,
         2},
        {{{"modelPages", {first, {{"nextCursor", nullptr}}}}}, codex::invalid_model_list_text, 2},
        {{{"modelPages", {{{"data", Json::object()}}}}}, codex::invalid_model_list_text, 1},
        {{{"errors", {{"config/read", {{"message", "No config."}}}}}}, "No config.", 0},
        {{{"errors", {{"model/list", {{"message", "No models."}}}}}}, "No models.", 1},
    };
    for (const Case& c : cases) {
        settings(c.settings);
        const std::size_t before = sent("model/list").size();
        EXPECT_EQ(outcome(call("codex_models")), error(c.message)) << c.settings;
        EXPECT_EQ(sent("model/list").size() - before, c.pages) << c.settings;
    }
}

TEST_F(FakeCodex, DefaultEffortPrefersTheSnakeCaseKeyEvenWhenNull) {
    ASSERT_TRUE(call("codex_connect"));
    const std::pair<const char*, Json> cases[] = {
        {R"({"model_reasoning_effort": null, "modelReasoningEffort": "high"})", nullptr},
        {R"({"modelReasoningEffort": "high"})", "high"},
        {R"({"model_reasoning_effort": "low"})", "low"},
        {R"({})", nullptr},
    };
    for (const auto& [config, effort] : cases) {
        settings({{"config", Json::parse(config)}});
        Answer models = call("codex_models");
        ASSERT_TRUE(models) << models.error();
        EXPECT_EQ((*models)["defaultEffort"], effort) << config;
        EXPECT_EQ((*models)["defaultModel"], nullptr) << config;
    }
}

TEST_F(FakeCodex, LoginOpensOnlyAnAcceptedSignInAddressAsSent) {
    EXPECT_EQ(outcome(call("codex_login")), error(codex::connect_first_text));
    ASSERT_TRUE(call("codex_connect"));
    const std::string accepted = "https://auth.openai.com:443/oauth/authorize?client_id=x&state=y";
    settings({{"login", {{"authUrl", accepted}}}});
    EXPECT_EQ(outcome(call("codex_login")), ok(nullptr));
    EXPECT_EQ(host.opened_urls(), std::vector<std::string>{accepted});
    EXPECT_EQ(sent("account/login/start").back()["params"], (Json{{"type", "chatgpt"}}));

    const std::pair<Json, std::string> refused[] = {
        {{{"authUrl", "http://auth.openai.com/oauth"}}, codex::unexpected_sign_in_text},
        {{{"authUrl", "https://evil.example/oauth"}}, codex::unexpected_sign_in_text},
        {{{"authUrl", "https://sub.chatgpt.com/oauth"}}, codex::unexpected_sign_in_text},
        {{{"authUrl", "https://evil.example\\@auth.openai.com/"}}, codex::unexpected_sign_in_text},
        {{{"authUrl", "not an address"}}, codex::invalid_sign_in_url_text},
        {{{"authUrl", "auth.openai.com/oauth"}}, codex::invalid_sign_in_url_text},
        {{{"type", "chatgpt"}}, codex::no_sign_in_url_text},
    };
    for (const auto& [login, message] : refused) {
        settings({{"login", login}});
        EXPECT_EQ(outcome(call("codex_login")), error(message)) << login;
    }
    settings({{"errors", {{"account/login/start", {{"message", "Login is disabled."}}}}}});
    EXPECT_EQ(outcome(call("codex_login")), error("Login is disabled."));
    EXPECT_EQ(host.opened_urls().size(), 1u) << "nothing else was opened";
}

TEST_F(FakeCodex, AskRunsOneTurnOnANewThreadAndReportsProgress) {
    ASSERT_TRUE(call("codex_connect"));
    Answer asked = ask("r1", "Please tighten this.");
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(*asked, Json::parse(R"({"response": {"edits": [{"blockId": "b1", "text": "New"}],
        "note": "extra", "reply": "Done."}, "threadId": "thread-1"})"));

    auto threads = sent("thread/start");
    ASSERT_EQ(threads.size(), 1u);
    const Json& params = threads[0]["params"];
    EXPECT_EQ(params["cwd"], working_folder().string());
    EXPECT_EQ(params["sandbox"], "read-only");
    EXPECT_EQ(params["approvalPolicy"], "never");
    EXPECT_EQ(params["ephemeral"], true);
    EXPECT_FALSE(params.contains("threadId"));
    EXPECT_EQ(params["developerInstructions"].get<std::string>().size(), 927u);
    EXPECT_EQ(params["config"], support::canonical(codex::thread_config(Json::parse(R"({
        "mcp_servers": {"notes": {}, "team.docs": {}}, "plugins": {"helper@market": {}}})"))));

    auto turns = sent("turn/start");
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0]["params"]["threadId"], "thread-1");
    EXPECT_EQ(turns[0]["params"]["input"],
              Json::parse(R"([{"text": "Please tighten this.", "type": "text"}])"));
    EXPECT_FALSE(turns[0]["params"].contains("model"));
    EXPECT_FALSE(turns[0]["params"].contains("effort"));
    EXPECT_EQ(turns[0]["params"]["outputSchema"], Json::parse(R"({
        "additionalProperties": false,
        "properties": {
            "edits": {"items": {"additionalProperties": false,
                                "properties": {"blockId": {"type": "string"}, "text": {"type": "string"}},
                                "required": ["blockId", "text"], "type": "object"},
                      "type": "array"},
            "reply": {"type": "string"}},
        "required": ["reply", "edits"], "type": "object"})"));

    // The registered turn's first delta sends an event (a second one only when the
    // deltas come farther apart than the interval); another thread's sends none.
    const Json event = {{"target", "main"},
                        {"payload", {{"requestId", "r1"}, {"stage", "writing"}}}};
    const auto events = progress_events();
    ASSERT_FALSE(events.empty());
    EXPECT_LE(events.size(), 2u);
    for (const Json& e : events) EXPECT_EQ(e, event);
    EXPECT_FALSE(app->codex().is_busy());
}

// A server that sends a flood of deltas costs the page about one event per frame
// (at most one per interval while they arrive), and the answer is still whole.
TEST_F(FakeCodex, AFloodOfDeltasSendsFewProgressEventsAndTheWholeAnswer) {
    constexpr int deltas = 50'000;
    // The flood takes seconds under the sanitizers on a busy machine; this test is not about the wait.
    app->codex().set_timeouts({10s, 120s});
    ASSERT_TRUE(call("codex_connect"));
    const auto started = std::chrono::steady_clock::now();
    Answer asked = ask("r1", "flood " + std::to_string(deltas));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(*asked, Json::parse(R"({"response": {"edits": [{"blockId": "b1", "text": "New"}],
        "note": "extra", "reply": "Done."}, "threadId": "thread-1"})"));
    const auto events = progress_events();
    ASSERT_FALSE(events.empty());
    EXPECT_LE(events.size(), static_cast<std::size_t>(elapsed / codex::progress_interval) + 1)
        << "over " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
        << " ms";
    const Json event = {{"target", "main"},
                        {"payload", {{"requestId", "r1"}, {"stage", "writing"}}}};
    for (const Json& e : events) EXPECT_EQ(e, event);
}

TEST_F(FakeCodex, ThreadsAreReusedResumedAndTurnsCarryTheModelChoice) {
    ASSERT_TRUE(call("codex_connect"));
    struct Case {
        Json args;
        std::string thread_request;  // the method sent for the thread, or ""
        Json thread_params;          // members expected in it
        Json turn_params;            // members expected in turn/start; "absent" marks one absent
        std::string thread;          // the answer's threadId
    };
    const Case cases[] = {
        {{{"threadId", nullptr}, {"model", nullptr}, {"effort", nullptr}, {"persistent", nullptr}},
         "thread/start",
         {{"ephemeral", true}},
         {{"model", "absent"}, {"effort", "absent"}},
         "thread-1"},
        {{{"threadId", "thread-1"}, {"model", "gpt-x"}},
         "",
         {},
         {{"model", "gpt-x"}, {"effort", nullptr}},
         "thread-1"},
        {{{"threadId", ""}, {"persistent", true}, {"effort", "high"}},
         "thread/start",
         {{"ephemeral", false}},
         {{"model", "absent"}, {"effort", "absent"}},
         "thread-2"},
        {{{"threadId", "saved-9"}, {"model", ""}, {"effort", "low"}},
         "thread/resume",
         {{"threadId", "saved-9"}, {"excludeTurns", true}, {"ephemeral", "absent"}},
         {{"model", ""}, {"effort", "low"}},
         "saved-9"},
        {{{"threadId", "saved-9"}}, "", {}, {}, "saved-9"},
        {{{"persistent", false}}, "thread/start", {{"ephemeral", true}}, {}, "thread-3"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::size_t threads_before = sent().size();
        Answer asked = ask("r" + std::to_string(++n), "Hello.", c.args);
        ASSERT_TRUE(asked) << c.args << ": " << asked.error();
        EXPECT_EQ((*asked)["threadId"], c.thread) << c.args;
        auto messages = sent();
        std::vector<Json> thread_requests;
        for (std::size_t i = threads_before; i < messages.size(); ++i) {
            std::string method = messages[i].value("method", "");
            if (method == "thread/start" || method == "thread/resume")
                thread_requests.push_back(messages[i]);
        }
        if (c.thread_request.empty()) {
            EXPECT_TRUE(thread_requests.empty()) << c.args;
        } else {
            ASSERT_EQ(thread_requests.size(), 1u) << c.args;
            EXPECT_EQ(thread_requests[0]["method"], c.thread_request);
            for (const auto& [key, value] : c.thread_params.items()) {
                const Json& params = thread_requests[0]["params"];
                if (value == "absent")
                    EXPECT_FALSE(params.contains(key)) << c.args << " " << key;
                else
                    EXPECT_EQ(params[key], value) << c.args << " " << key;
            }
        }
        const Json turn = sent("turn/start").back()["params"];
        for (const auto& [key, value] : c.turn_params.items()) {
            if (value == "absent")
                EXPECT_FALSE(turn.contains(key)) << c.args << " " << key;
            else
                EXPECT_EQ(turn[key], value) << c.args << " " << key;
        }
    }
    EXPECT_EQ(outcome(ask("r9", "Hello.", {{"threadId", "gone-1"}})),
              error(std::string(codex::resume_failed_text) + "no rollout found for gone-1"));
}

TEST_F(FakeCodex, EachWayATurnEndsGivesItsAnswer) {
    ASSERT_TRUE(call("codex_connect"));
    const std::pair<std::string, std::string> failures[] = {
        {"failed", "The model is overloaded."},
        {"failed-silent", codex::turn_unfinished_text},
        {"no-message", codex::turn_unfinished_text},
        {"commentary-only", codex::turn_unfinished_text},
        {"not-json", codex::unreadable_response_text},
        {"invalid", codex::invalid_response_text},
    };
    int n = 0;
    for (const auto& [text, message] : failures) {
        EXPECT_EQ(outcome(ask("f" + std::to_string(++n), text)), error(message)) << text;
        EXPECT_FALSE(app->codex().is_busy()) << text;
    }
    // Junk lines, a CR before LF, replies for no request: skipped, and the turn completes.
    Answer junk = ask("j", "junk");
    ASSERT_TRUE(junk) << junk.error();
    EXPECT_EQ((*junk)["response"]["reply"], "Done.");

    settings({{"threadReply", {{"thread", Json::object()}}}});
    EXPECT_EQ(outcome(ask("t", "Hello.")), error(codex::no_conversation_text));
}

TEST_F(FakeCodex, RequestsFromTheServerAreRefused) {
    ASSERT_TRUE(call("codex_connect"));
    Answer asked = ask("s", "server-request");
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ((*asked)["response"]["reply"], "Refused.");
    EXPECT_EQ(sent_raw().back(),
              R"({"error":{"code":-32601,"message":"Quenfall only supports writing responses; )"
              R"(tool execution is disabled."},"id":"abc"})"
              "\n");
}

TEST_F(FakeCodex, OversizedTextsAreRefusedWithTheSizeMessage) {
    ASSERT_TRUE(call("codex_connect"));
    EXPECT_EQ(outcome(ask("big", std::string(2'000'001, 'a'))),
              error(codex::context_too_large_text));
    EXPECT_TRUE(sent("thread/start").empty()) << "nothing is sent for a text over the limit";
    // Codex itself accepts fewer characters; its refusal reads the same to the user.
    EXPECT_EQ(outcome(ask("big", std::string(2'000'000, 'a'))),
              error(codex::context_too_large_text));
    ASSERT_EQ(sent("turn/start").size(), 1u);
    EXPECT_EQ(sent("turn/start")[0]["params"]["input"][0]["text"].get<std::string>().size(),
              2'000'000u);
    EXPECT_FALSE(app->codex().is_busy());
    EXPECT_TRUE(ask("small", "Hello."));
}

TEST_F(FakeCodex, ArgumentsAreReadBeforeAnythingIsSent) {
    ASSERT_TRUE(call("codex_connect"));
    const std::size_t before = sent().size();
    EXPECT_EQ(outcome(call("codex_ask", {{"requestId", "a"}})),
              error("invalid args `text` for command `codex_ask`: command codex_ask missing "
                    "required key text"));
    EXPECT_EQ(outcome(call("codex_ask", {{"requestId", "a"}, {"text", "x"}, {"model", 5}})),
              error("invalid args `model` for command `codex_ask`: invalid type: integer `5`, "
                    "expected a string"));
    EXPECT_EQ(outcome(call("codex_stop", Json::object())),
              error("invalid args `requestId` for command `codex_stop`: command codex_stop "
                    "missing required key requestId"));
    EXPECT_EQ(sent().size(), before);
}

TEST_F(FakeCodex, StopsEndTheirRequestWheneverTheyArrive) {
    EXPECT_EQ(outcome(call("codex_stop", {{"requestId", "x"}})), error(codex::connect_first_text));
    ASSERT_TRUE(call("codex_connect"));

    // Before the request: it ends before sending anything, and only once.
    EXPECT_EQ(outcome(call("codex_stop", {{"requestId", "early"}})), ok(nullptr));
    EXPECT_EQ(outcome(ask("early", "Hello.")), error(codex::request_stopped_text));
    EXPECT_TRUE(sent("thread/start").empty());
    EXPECT_TRUE(ask("early", "Hello."));

    // While the turn runs: the turn is interrupted; a second request is refused meanwhile.
    Call running = start("codex_ask", {{"requestId", "late"}, {"text", "silent"}});
    ASSERT_TRUE(test::eventually([&] { return app->codex().is_busy(); }));
    EXPECT_EQ(outcome(ask("other", "Hello.")), error(codex::already_running_text));
    EXPECT_EQ(call("codex_stop", {{"requestId", "late"}}), Answer(Json(nullptr)));
    EXPECT_EQ(outcome(wait(running)), error(codex::request_stopped_text));
    // One interrupt, or more if the turn was slow to end: each names that turn.
    auto interrupts = sent("turn/interrupt");
    ASSERT_FALSE(interrupts.empty());
    for (const Json& interrupt : interrupts)
        EXPECT_EQ(interrupt["params"],
                  Json::parse(R"({"threadId": "thread-2", "turnId": "turn-2"})"));
    EXPECT_FALSE(app->codex().is_busy());

    // The stop and the request racing: whichever comes first, the request is stopped.
    Call raced = start("codex_ask", {{"requestId", "race"}, {"text", "silent"}});
    EXPECT_EQ(outcome(call("codex_stop", {{"requestId", "race"}})), ok(nullptr));
    EXPECT_EQ(outcome(wait(raced)), error(codex::request_stopped_text));
}

TEST_F(FakeCodex, AStoppedTurnThatRunsOnIsInterruptedAgain) {
    // The app server answers the first two interrupts and runs the turn on.
    app->codex().set_timeouts({10s, 20s, 200ms});
    settings({{"dropInterrupts", 2}});
    ASSERT_TRUE(call("codex_connect"));
    Call running = start("codex_ask", {{"requestId", "deaf"}, {"text", "silent"}});
    ASSERT_TRUE(test::eventually([&] { return !sent("turn/start").empty(); }));
    EXPECT_EQ(outcome(call("codex_stop", {{"requestId", "deaf"}})), ok(nullptr));
    EXPECT_EQ(outcome(wait(running)), error(codex::request_stopped_text));
    auto interrupts = sent("turn/interrupt");
    ASSERT_GE(interrupts.size(), 3u);
    for (const Json& interrupt : interrupts)
        EXPECT_EQ(interrupt["params"]["turnId"], "turn-1") << interrupt;
    EXPECT_FALSE(app->codex().is_busy());

    // A turn that was not stopped is never interrupted while it runs.
    settings(Json::object());
    const size_t before = sent("turn/interrupt").size();
    EXPECT_TRUE(ask("plain", "Hello."));
    EXPECT_EQ(sent("turn/interrupt").size(), before);
}

TEST_F(FakeCodex, RecordedStopsAreForgottenPastTheirLimit) {
    ASSERT_TRUE(call("codex_connect"));
    for (int i = 0; i <= 256; ++i)
        ASSERT_TRUE(call("codex_stop", {{"requestId", "s" + std::to_string(i)}}));
    ASSERT_TRUE(call("codex_stop", {{"requestId", "newest"}}));
    EXPECT_TRUE(ask("s0", "Hello.")) << "the 257 earlier stops were dropped";
    EXPECT_EQ(outcome(ask("newest", "Hello.")), error(codex::request_stopped_text));
}

TEST_F(FakeCodex, SilenceEndsInATimeOutAndAnInterrupt) {
    // Long enough for a loaded machine to start Codex and answer a turn; only the
    // silent ones run out.
    app->codex().set_timeouts({10s, 5s});
    ASSERT_TRUE(call("codex_connect"));
    EXPECT_EQ(outcome(ask("q", "silent")), error(codex::timed_out_text));
    ASSERT_EQ(sent("turn/interrupt").size(), 1u);
    EXPECT_FALSE(app->codex().is_busy());
    EXPECT_TRUE(ask("q2", "Hello.")) << "the next request is not refused as busy";

    settings({{"ignore", {"model/list"}}});
    EXPECT_EQ(outcome(call("codex_models")),
              error("Codex did not respond to model/list. Try Connect again."));
}

TEST_F(FakeCodex, ACrashMidTurnEndsTheRequestAndTheNextConnectStartsAgain) {
    ASSERT_TRUE(call("codex_connect"));
    EXPECT_EQ(outcome(ask("c", "crash")), error(codex::disconnected_text));
    EXPECT_FALSE(app->codex().is_busy());
    EXPECT_EQ(outcome(ask("c2", "Hello.")),
              error("Codex is no longer running. Connect again to continue."));
    ASSERT_TRUE(call("codex_connect"));
    EXPECT_EQ(starts().size(), 2u);
    EXPECT_TRUE(ask("c3", "Hello."));
}

TEST_F(FakeCodex, DisconnectEndsTheWholeProcessGroupAndTheWaitingRequest) {
    app->codex().disconnect();  // nothing to end yet
    settings({{"mode", "grandchild"}});
    ASSERT_TRUE(call("codex_connect"));
    const pid_t server = last_pid();
    pid_t helper = 0;
    for (const Json& line : log())
        if (line.contains("helper")) helper = line["helper"].get<pid_t>();
    ASSERT_GT(helper, 0);

    // The helper holds the output pipe too: only ending the group lets the reader see the end.
    Call waiting = start("codex_ask", {{"requestId", "w"}, {"text", "silent"}});
    ASSERT_TRUE(test::eventually([&] { return sent("turn/start").size() == 1; }));
    EXPECT_TRUE(app->codex().is_busy());
    app->codex().disconnect();
    EXPECT_EQ(outcome(wait(waiting)), error(codex::disconnected_text));
    EXPECT_FALSE(app->codex().is_busy());
    EXPECT_TRUE(test::eventually(
        [&] { return !test::process_alive(server) && !test::process_alive(helper); }));
    app->codex().disconnect();
    EXPECT_EQ(outcome(call("codex_models")), error(codex::connect_first_text));

    // Destroying the application ends the process group as well.
    ASSERT_TRUE(call("codex_connect"));
    const pid_t second = last_pid();
    for (const Json& line : log())
        if (line.contains("helper")) helper = line["helper"].get<pid_t>();
    app.reset();
    EXPECT_FALSE(test::process_alive(second));
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(helper); }));
}


// An app server that stays alive but stops reading: a large request's write ends at the
// request's wait, the server is ended, every command waiting on it answers, and a
// Connect that was waiting starts a new one.
TEST_F(FakeCodex, AServerThatStopsReadingIsEndedAndNoCommandWaitsOnIt) {
    app->codex().set_timeouts({5s, 20s});
    ASSERT_TRUE(call("codex_connect"));
    const pid_t stalled = last_pid();
    settings({{"deafAfter", "thread/start"}});
    // Far more than a pipe holds, so the write waits for a reader that never comes.
    Call asking =
        start("codex_ask", {{"requestId", "big"}, {"text", std::string(1'500'000, 'x')}});
    // The ask's write has filled the pipe the server no longer reads: it holds the input.
    ASSERT_TRUE(test::eventually([&] {
        const std::string input = "/proc/" + std::to_string(stalled) + "/fd/0";
        const int fd = ::open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int queued = 0;
        const bool full = ::ioctl(fd, FIONREAD, &queued) == 0 && queued >= 60'000;
        ::close(fd);
        return full;
    }));
    Call models = start("codex_models");
    Call stopping = start("codex_stop", {{"requestId", "big"}});
    Call connecting = start("codex_connect");

    const auto limit = std::chrono::steady_clock::now() + 20s;
    host.pump_until([&] {
        for (const Call* c : {&asking, &models, &stopping, &connecting})
            if (c->wait_for(0s) != std::future_status::ready)
                return std::chrono::steady_clock::now() > limit;
        return true;
    });
    for (const Call* c : {&asking, &models, &stopping, &connecting}) {
        if (c->wait_for(0s) == std::future_status::ready) continue;
        ADD_FAILURE() << "a command still waits on the stalled server";
        ::kill(stalled, SIGKILL);  // frees the blocked write, so the test can end
        return;
    }
    EXPECT_EQ(outcome(asking.get()), error(codex::stalled_text));
    EXPECT_EQ(outcome(models.get()), error(codex::stalled_text));
    EXPECT_EQ(outcome(stopping.get()), ok(nullptr));
    ASSERT_TRUE(connecting.get()) << connecting.get().error();
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(stalled); }));
    EXPECT_EQ(starts().size(), 2u);
    EXPECT_FALSE(app->codex().is_busy());

    settings(Json::object());
    EXPECT_TRUE(ask("after", "Hello."));
}

}  // namespace
}  // namespace quenfall
