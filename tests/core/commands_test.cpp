#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "test_support.hpp"
#include "testing/recording_host.hpp"

namespace quenfall {
namespace {

using support::Json;

struct Pair {
    bool enabled;
    std::uint32_t minutes;
};

std::expected<Pair, std::string> read_pair(const Json& value) {
    Pair p{};
    auto err = support::read_record(value, "struct Settings",
                                    {{"enabled", support::store(p.enabled, support::read_bool)},
                                     {"minutes", support::store(p.minutes, support::read_u32)}});
    if (err) return std::unexpected(*err);
    return p;
}

std::atomic<int> body_runs{0};

// Rows written in the same form as the application's, one per argument kind.
const CommandRow test_rows[] = {
    {"echo_text", Runs::sync,
     [](const Args& a) -> Answer {
         ++body_runs;
         return Json(a.text("id"));
     }},
    {"echo_optional", Runs::sync,
     [](const Args& a) -> Answer {
         auto v = a.optional_text("revision");
         return v ? Json(*v) : Json("none");
     }},
    {"echo_flags", Runs::sync,
     [](const Args& a) -> Answer {
         bool folder = a.boolean("folder");
         auto persistent = a.optional_boolean("persistent");
         return Json{folder, persistent ? Json(*persistent) : Json("none")};
     }},
    {"echo_any", Runs::sync, [](const Args& a) -> Answer { return a.any("data"); }},
    {"echo_texts", Runs::sync,
     [](const Args& a) -> Answer {
         Json out = Json::array();
         for (auto& t : a.texts("ids")) out.push_back(t);
         return out;
     }},
    {"echo_settings", Runs::sync,
     [](const Args& a) -> Answer {
         auto p = a.record<Pair>("settings", read_pair);
         return Json{{"enabled", p.enabled}, {"minutes", p.minutes}};
     }},
    {"two_args", Runs::sync,
     [](const Args& a) -> Answer {
         auto root = a.text("root");
         auto ids = a.texts("ids");
         ++body_runs;
         return Json(root);
     }},
    {"async_echo", Runs::async, [](const Args& a) -> Answer { return Json(a.text("id")); }},
    {"async_throws", Runs::async,
     [](const Args&) -> Answer { throw std::runtime_error("disk on fire"); }},
    {"sync_throws", Runs::sync, [](const Args&) -> Answer { throw 42; }},
    {"failing_body", Runs::sync,
     [](const Args&) -> Answer { return std::unexpected(std::string("Body said no.")); }},
};

class Dispatch : public ::testing::Test {
protected:
    testing::RecordingHost host;
    App app{host};

    // Dispatches through the test rows and waits for the one answer.
    std::pair<int, Answer> call(const std::string& name, const std::string& payload) {
        auto parsed = support::parse_free_form(payload);
        EXPECT_TRUE(parsed) << payload;
        auto count = std::make_shared<std::atomic<int>>(0);
        auto result = std::make_shared<Answer>(Json());
        CommandCall c;
        c.name = name;
        c.payload = *parsed;
        c.window = "main";
        c.responder = Responder([count, result](Answer a) {
            *result = std::move(a);
            ++*count;
        });
        bool handled = handle_command_in(test_rows, app, std::move(c));
        EXPECT_TRUE(handled) << name;
        host.pump_until([&] { return count->load() > 0; });
        app.workers().wait_idle();
        return {count->load(), *result};
    }
};

TEST_F(Dispatch, ReadsEachArgumentKind) {
    const std::tuple<const char*, const char*, Json> cases[] = {
        {"echo_text", R"({"id": "abc", "extra": 1})", "abc"},
        {"echo_optional", R"({"revision": "r1"})", "r1"},
        {"echo_optional", R"({"revision": null})", "none"},
        {"echo_optional", R"({})", "none"},
        {"echo_flags", R"({"folder": true})", Json{true, "none"}},
        {"echo_flags", R"({"folder": false, "persistent": null})", Json{false, "none"}},
        {"echo_flags", R"({"folder": false, "persistent": true})", Json{false, true}},
        {"echo_any", R"({"data": null})", nullptr},
        {"echo_any", R"({"data": {"b": 1, "a": [1.5]}})", Json::parse(R"({"a":[1.5],"b":1})")},
        {"echo_texts", R"({"ids": []})", Json::array()},
        {"echo_texts", R"({"ids": ["a", "b"]})", Json{"a", "b"}},
        {"echo_settings", R"({"settings": {"minutes": 5, "enabled": true}})",
         Json{{"enabled", true}, {"minutes", 5}}},
    };
    for (const auto& [name, payload, expected] : cases) {
        auto [count, answer] = call(name, payload);
        EXPECT_EQ(count, 1);
        ASSERT_TRUE(answer) << name << " " << payload << ": " << answer.error();
        EXPECT_EQ(support::to_compact(*answer), support::to_compact(expected)) << payload;
    }
}

TEST_F(Dispatch, RejectsBadArgumentsWithTheInvalidArgsText) {
    const std::tuple<const char*, const char*, std::string> cases[] = {
        {"echo_text", "{}",
         "invalid args `id` for command `echo_text`: command echo_text missing required key id"},
        {"echo_text", R"({"id": null})",
         "invalid args `id` for command `echo_text`: invalid type: null, expected a string"},
        {"echo_text", R"({"id": 5})",
         "invalid args `id` for command `echo_text`: invalid type: integer `5`, expected a string"},
        {"echo_optional", R"({"revision": false})",
         "invalid args `revision` for command `echo_optional`: invalid type: boolean `false`, "
         "expected a string"},
        {"echo_flags", R"({"folder": "true"})",
         "invalid args `folder` for command `echo_flags`: invalid type: string \"true\", expected "
         "a boolean"},
        {"echo_flags", R"({"folder": true, "persistent": 1})",
         "invalid args `persistent` for command `echo_flags`: invalid type: integer `1`, expected "
         "a boolean"},
        {"echo_any", "{}",
         "invalid args `data` for command `echo_any`: command echo_any missing required key data"},
        {"echo_texts", R"({"ids": "a"})",
         "invalid args `ids` for command `echo_texts`: invalid type: string \"a\", expected a "
         "sequence"},
        {"echo_texts", R"({"ids": ["a", 2]})",
         "invalid args `ids` for command `echo_texts`: invalid type: integer `2`, expected a "
         "string"},
        {"echo_settings", R"({"settings": {"enabled": true}})",
         "invalid args `settings` for command `echo_settings`: missing field `minutes`"},
        {"echo_settings", R"({"settings": {"enabled": true, "minutes": 1.5}})",
         "invalid args `settings` for command `echo_settings`: invalid type: floating point "
         "`1.5`, expected u32"},
    };
    for (const auto& [name, payload, message] : cases) {
        auto [count, answer] = call(name, payload);
        EXPECT_EQ(count, 1);
        ASSERT_FALSE(answer) << payload;
        EXPECT_EQ(answer.error(), message);
    }
}

TEST_F(Dispatch, StopsAtTheFirstBadArgumentBeforeTheBody) {
    body_runs = 0;
    auto [count, answer] = call("two_args", R"({"ids": 3})");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "invalid args `root` for command `two_args`: command two_args missing required key "
              "root");
    EXPECT_EQ(body_runs, 0);
}

TEST_F(Dispatch, RejectsABytesPayload) {
    CommandCall c;
    c.name = "echo_text";
    c.bytes_payload = true;
    std::optional<Answer> got;
    c.responder = Responder([&](Answer a) { got = a; });
    ASSERT_TRUE(handle_command_in(test_rows, app, std::move(c)));
    ASSERT_TRUE(got && !*got);
    EXPECT_EQ(got->error(),
              "invalid args `id` for command `echo_text`: command echo_text expected a value for "
              "key id but the IPC call used a bytes payload");
}

TEST_F(Dispatch, AnswersExactlyOnceWhateverTheBodyDoes) {
    auto [c1, a1] = call("async_echo", R"({"id": "x"})");
    EXPECT_EQ(c1, 1);
    EXPECT_EQ(*a1, "x");
    auto [c2, a2] = call("async_throws", "{}");
    EXPECT_EQ(c2, 1);
    ASSERT_FALSE(a2);
    EXPECT_EQ(a2.error(), "Quenfall failed while running async_throws: disk on fire");
    auto [c3, a3] = call("sync_throws", "{}");
    EXPECT_EQ(c3, 1);
    ASSERT_FALSE(a3);
    auto [c4, a4] = call("failing_body", "{}");
    EXPECT_EQ(c4, 1);
    EXPECT_EQ(a4.error(), "Body said no.");
    auto [c5, a5] = call("async_echo", R"({})");
    EXPECT_EQ(c5, 1);
    EXPECT_FALSE(a5);
}

// Bodies of project files run on one other thread, one at a time, in call order,
// and the caller's thread goes on at once.
TEST(FileCommands, RunOffTheCallingThreadOneAtATimeInCallOrder) {
    testing::RecordingHost host;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> on_caller{false};
    std::atomic<bool> gate{false};
    const auto caller = std::this_thread::get_id();
    const CommandRow rows[] = {
        {"file_body", Runs::files, [&](const Args& a) -> Answer {
             if (++inside > 1) overlapped = true;
             if (std::this_thread::get_id() == caller) on_caller = true;
             // The first body waits until every call has been handed over (a body run
             // on the caller's thread gives up after two seconds instead of hanging).
             for (int waited = 0; !gate && waited < 2000; ++waited)
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             std::this_thread::sleep_for(std::chrono::microseconds(200));
             int n = std::stoi(a.text("n"));
             {
                 std::lock_guard<std::mutex> l(mutex);
                 order.push_back(n);
             }
             --inside;
             if (n == 3) return std::unexpected(std::string("Third refused."));
             return Json(n);
         }},
    };
    std::vector<std::optional<Answer>> answers(12);
    std::atomic<int> answered{0};
    {
        App app(host);
        for (int n = 0; n < 12; ++n) {
            CommandCall c;
            c.name = "file_body";
            c.payload = Json{{"n", std::to_string(n)}};
            c.responder = Responder([&, n](Answer a) {
                answers[n] = std::move(a);
                ++answered;
            });
            ASSERT_TRUE(handle_command_in(rows, app, std::move(c)));
        }
        // Had any body run on this thread, it would still be waiting for the gate.
        EXPECT_EQ(answered.load(), 0);
        gate = true;
        app.file_worker().wait_idle();
    }
    EXPECT_FALSE(on_caller.load());
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    ASSERT_EQ(answered.load(), 12);
    for (int n = 0; n < 12; ++n) {
        ASSERT_TRUE(answers[n]) << n;
        if (n == 3) EXPECT_EQ(answers[n]->error(), "Third refused.");
        else EXPECT_EQ(**answers[n], n);
    }
}

// Closing the application still runs the file bodies already handed over.
TEST(FileCommands, QueuedBodiesRunBeforeTheApplicationEnds) {
    testing::RecordingHost host;
    std::atomic<int> ran{0};
    std::atomic<int> answered{0};
    const CommandRow rows[] = {
        {"slow_write", Runs::files, [&](const Args&) -> Answer {
             std::this_thread::sleep_for(std::chrono::milliseconds(5));
             ++ran;
             return Json(nullptr);
         }},
    };
    {
        App app(host);
        for (int n = 0; n < 5; ++n) {
            CommandCall c;
            c.name = "slow_write";
            c.payload = Json::object();
            c.responder = Responder([&](Answer a) {
                if (a) ++answered;
            });
            handle_command_in(rows, app, std::move(c));
        }
    }
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(answered.load(), 5);
}

TEST(Responder, ADroppedResponderRejectsOnce) {
    int count = 0;
    std::optional<Answer> got;
    {
        Responder r([&](Answer a) {
            ++count;
            got = a;
        });
        Responder copy = r;
    }
    EXPECT_EQ(count, 1);
    EXPECT_EQ(got->error(), "The command ended without an answer.");
    Responder twice([&](Answer) { ++count; });
    twice.resolve(1);
    twice.reject("late");
    EXPECT_EQ(count, 2);
}

TEST(HandleCommand, UnknownNamesAreNotHandled) {
    testing::RecordingHost host;
    App app(host);
    for (const char* name :
         {"", "x", "load_chapte", "Load_chapter", "LOAD_CHAPTER", "load_chapters", "save_chapterx",
          "plugin:event|emit", "a_name_that_is_far_too_long_to_be"}) {
        std::optional<Answer> got;
        CommandCall c;
        c.name = name;
        c.payload = Json::object();
        c.responder = Responder([&](Answer a) { got = a; });
        dispatch_command(app, std::move(c));
        ASSERT_TRUE(got) << name;
        ASSERT_FALSE(*got);
        EXPECT_EQ(got->error(), "Command " + std::string(name) + " not found");
    }
}

}  // namespace
}  // namespace quenfall
