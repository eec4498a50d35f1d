// The assistant's commands through quenfall-driver, with the fake app server
// first on PATH and the waits shortened through QUENFALL_CODEX_TIMEOUTS_MS.
#include <gtest/gtest.h>

#include <map>

#include "codex/channel.hpp"
#include "codex/requests.hpp"
#include "codex/service.hpp"
#include "codex/sign_in.hpp"
#include "codex_test_support.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

using support::Json;

TEST(CodexDriver, ConnectsAsksStopsAndSignsInThroughTheCommandDriver) {
    test::TempDir tmp;
    test::write_json_file(tmp / "settings.json",
                          {{"login", {{"authUrl", "https://auth.openai.com.evil.example/login"}}}});
    auto line = [](int id, const std::string& command, Json args, bool nowait = false) {
        Json out = {{"id", id}, {"command", command}, {"args", std::move(args)}};
        if (nowait) out["nowait"] = true;
        return support::to_compact(out);
    };
    auto output = test::run_driver(
        {
            line(1, "codex_models", Json::object()),
            line(2, "codex_connect", Json::object()),
            line(3, "codex_models", Json::object()),
            line(4, "codex_ask", {{"requestId", "r4"}, {"text", "Tighten this."}}),
            line(5, "codex_ask", {{"requestId", "r5"}, {"text", "silent"}}, true),
            line(6, "codex_stop", {{"requestId", "r5"}}),
            R"({"wait": true})",
            line(7, "codex_ask", {{"requestId", "r7"}, {"text", "silent"}}),
            line(8, "codex_login", Json::object()),
        },
        {"PATH=" + test::fake_codex_folder().string() + ":/usr/bin:/bin",
         "XDG_DATA_HOME=" + (tmp / "xdg").string(),
         "FAKE_CODEX_LOG=" + (tmp / "log.jsonl").string(),
         "FAKE_CODEX_SETTINGS=" + (tmp / "settings.json").string(),
         "QUENFALL_CODEX_TIMEOUTS_MS=10000,700"});

    std::map<int, Json> answers;
    for (const Json& a : test::answers_of(output)) answers[a["id"].get<int>()] = a;
    ASSERT_EQ(answers.size(), 8u);
    EXPECT_EQ(answers[1]["error"], codex::connect_first_text);
    EXPECT_EQ(answers[2]["ok"]["signedIn"], false);
    EXPECT_EQ(answers[3]["ok"]["models"].size(), 2u);
    EXPECT_EQ(answers[4]["ok"]["response"]["reply"], "Done.");
    EXPECT_EQ(answers[5]["error"], codex::request_stopped_text);
    EXPECT_EQ(answers[6]["ok"], nullptr);
    EXPECT_EQ(answers[7]["error"], codex::timed_out_text);
    EXPECT_EQ(answers[8]["error"], codex::unexpected_sign_in_text);

    std::vector<Json> progress;
    for (const Json& o : output)
        if (o.value("event", "") == "codex-progress") progress.push_back(o);
    // The two deltas of request 4 send one event, or two when they come farther apart
    // than the progress interval.
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.size(), 2u);
    for (const Json& p : progress)
        EXPECT_EQ(p, Json::parse(R"({"event": "codex-progress", "target": "main",
            "payload": {"requestId": "r4", "stage": "writing"}})"));

    // The driver ended, and its application took the app server with it.
    pid_t server = 0;
    for (const Json& l : test::read_json_lines(tmp / "log.jsonl"))
        if (l.contains("start")) server = l["pid"].get<pid_t>();
    ASSERT_GT(server, 0);
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(server); }));
}

}  // namespace
}  // namespace quenfall
