// The assistant against the real Codex app server of the pinned @openai/codex
// package (web/node_modules), offline: HOME and CODEX_HOME in a temporary folder
// and every proxy pointed at a closed port, so no turn reaches the network.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "app/app.hpp"
#include "app/project_state.hpp"
#include "codex/channel.hpp"
#include "codex/connection.hpp"
#include "codex_test_support.hpp"
#include "test_support.hpp"
#include "testing/recording_host.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Json;

// The folder whose node_modules holds the package: a PATH entry in npm's layout.
fs::path web_folder() {
    return fs::path(QUENFALL_FIXTURES).parent_path().parent_path() / "web";
}

class RealCodex : public ::testing::Test {
protected:
    test::TempDir tmp;

    void SetUp() override {
        ASSERT_TRUE(fs::exists(web_folder() / "node_modules/@openai/codex/package.json"))
            << "the pinned @openai/codex is missing: run scripts/install-deps";
        fs::create_directories(tmp / "codex-home");
        fs::create_directories(tmp / "home");
    }
    std::vector<std::string> environment() const {
        const std::string closed = "http://127.0.0.1:9";
        return {"PATH=" + web_folder().string() + ":/usr/bin:/bin",
                "HOME=" + (tmp / "home").string(),
                "CODEX_HOME=" + (tmp / "codex-home").string(),
                "XDG_DATA_HOME=" + (tmp / "xdg").string(),
                "HTTPS_PROXY=" + closed,
                "HTTP_PROXY=" + closed,
                "ALL_PROXY=" + closed,
                "NO_PROXY="};
    }
    fs::path working_folder() const {
        return tmp / "xdg" / bundle_identifier / "writing-assistant";
    }
};

TEST_F(RealCodex, ConnectsSignedOutAndListsTheBuiltInModels) {
    auto output = test::run_driver(
        {
            R"({"id": 1, "command": "codex_connect", "args": {}})",
            R"({"id": 2, "command": "codex_models", "args": {}})",
            R"({"id": 3, "command": "codex_connect", "args": {}})",
        },
        environment());
    auto answers = test::answers_of(output);
    ASSERT_EQ(answers.size(), 3u);
    ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
    EXPECT_EQ(answers[0]["ok"]["signedIn"], false);
    EXPECT_EQ(answers[0]["ok"]["accountType"], nullptr);
    EXPECT_EQ(answers[2]["ok"]["connectionId"], answers[0]["ok"]["connectionId"]);

    ASSERT_TRUE(answers[1].contains("ok")) << answers[1];
    const Json& models = answers[1]["ok"]["models"];
    ASSERT_TRUE(models.is_array());
    ASSERT_FALSE(models.empty());
    for (const Json& model : models) {
        EXPECT_TRUE(model["model"].is_string()) << model;
        EXPECT_TRUE(model["displayName"].is_string()) << model;
        EXPECT_EQ(model["hidden"], false) << model;
        EXPECT_TRUE(model["supportedReasoningEfforts"].is_array()) << model;
    }
    EXPECT_TRUE(answers[1]["ok"].contains("defaultModel"));
    EXPECT_TRUE(answers[1]["ok"].contains("defaultEffort"));

    EXPECT_TRUE(test::eventually([&] {
        return test::processes_working_in(working_folder()).empty();
    })) << "the app server outlived the driver";
}

TEST_F(RealCodex, AThreadStartsAndAStoppedTurnEndsWithoutANetwork) {
    for (const std::string& variable : environment()) {
        auto eq = variable.find('=');
        ::setenv(variable.substr(0, eq).c_str(), variable.substr(eq + 1).c_str(), 1);
    }
    testing::RecordingHost host;
    auto app = std::make_unique<App>(host);
    app->manage(std::make_unique<ProjectState>(), tmp / "xdg" / bundle_identifier);

    auto run = [&](const std::string& name, Json payload) {
        return test::start_command(*app, name, std::move(payload));
    };
    auto wait = [&](const std::shared_future<Answer>& answer) {
        return test::wait_for_answer(host, answer);
    };

    Answer connected = wait(run("codex_connect", Json::object()));
    ASSERT_TRUE(connected) << connected.error();
    auto asked = run("codex_ask", {{"requestId", "r1"}, {"text", "Say hello."}});
    ASSERT_TRUE(test::eventually([&] { return app->codex().is_busy(); }, 30s));
    Answer stopped = wait(run("codex_stop", {{"requestId", "r1"}}));
    EXPECT_TRUE(stopped) << stopped.error();
    Answer answer = wait(asked);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), codex::request_stopped_text);
    EXPECT_FALSE(app->codex().is_busy());

    {
        auto live = codex::connection(app->codex());
        ASSERT_TRUE(live);
        auto opened = (*live)->opened_threads.lock();
        ASSERT_TRUE(opened);
        EXPECT_EQ((*opened)->size(), 1u) << "the thread the turn ran on was started";
    }

    EXPECT_FALSE(test::processes_working_in(working_folder()).empty());
    app->codex().disconnect();
    EXPECT_TRUE(test::eventually([&] {
        return test::processes_working_in(working_folder()).empty();
    })) << "a process of the app server outlived the disconnect";
}

}  // namespace
}  // namespace quenfall
