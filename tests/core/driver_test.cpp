/*
 * Sends five lines through one driver run and checks that each gets its own answer in order, so a
 * bad line neither ends the session nor goes unanswered.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quenfall {
namespace {

using support::Json;

TEST(Driver, RunsAScriptedSessionAndGoesOnAfterBadLines) {
    test::TempDir data;
    auto out = test::run_driver(
        {
            R"({"window": "main", "command": "no_such_command", "args": {}})",
            "this is not json",
            R"([1, 2])",
            R"({"command": 5})",
            R"({"command": "Load_chapter", "args": {"id": "x"}, "id": 7})",
        },
        {"XDG_DATA_HOME=" + data.path().string()});
    auto answers = test::answers_of(out);
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0], Json::parse(R"({"error": "Command no_such_command not found"})"));
    // Only the prefix is compared here, which leaves the text after it free to vary.
    EXPECT_TRUE(answers[1]["error"].get<std::string>().starts_with("Invalid driver line: "));
    EXPECT_EQ(answers[2]["error"], "Invalid driver line: expected a JSON object.");
    EXPECT_EQ(answers[3]["error"], "Invalid driver line: \"command\" must be a string.");
    // The request carried id 7, so its answer repeats it; the first request had none and its
    // answer has none.
    EXPECT_EQ(answers[4], Json::parse(R"({"error": "Command Load_chapter not found", "id": 7})"));
}

}  // namespace
}  // namespace quenfall
