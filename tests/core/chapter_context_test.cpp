#include <gtest/gtest.h>

#include "app/chapter_commands.hpp"
#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "chapter_fixtures.hpp"
#include "manuscript/context.hpp"
#include "manuscript/reading.hpp"
#include "manuscript/saving.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::chapter_a;
using test::chapter_b;

class Context : public ::testing::Test {
protected:
    void SetUp() override {
        Json a = test::chapter(chapter_a, "One", {"Alpha", "Beta"});
        a["content"]["content"][0]["content"].push_back(test::writing_tag("t", "r"));
        revision_a = manuscript::write_chapter(dir.path(), a, std::nullopt).value();
        ASSERT_TRUE(manuscript::write_chapter(
            dir.path(), test::chapter(chapter_b, "Two", {"Gamma"}), std::nullopt));
        fingerprint_a = sha256_hex("Alpha\n\nBeta\n\n");
    }
    std::string metadata_a() {
        return test::read_file(dir / (std::string(".quenfall/chapters/") + chapter_a + ".json"));
    }
    test::TempDir dir;
    test::ManualClockScope clock;
    std::string revision_a, fingerprint_a;
};

TEST_F(Context, EntriesFollowTheRequestAndCarryOnlyValidSummaries) {
    auto entries = manuscript::collect_context(dir.path(), {chapter_b, chapter_a, chapter_b});
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ(support::to_compact((*entries)[1]),
              R"({"fingerprint":")" + fingerprint_a + R"(","id":")" + chapter_a +
                  R"(","summary":null,"text":"Alpha\n\nBeta\n\n","title":"One"})");
    EXPECT_EQ((*entries)[0]["id"], chapter_b);
    EXPECT_EQ((*entries)[2], (*entries)[0]);
    EXPECT_TRUE(manuscript::collect_context(dir.path(), {})->empty());

    ASSERT_TRUE(manuscript::store_summary(dir.path(), chapter_a, fingerprint_a, "  About A.  ",
                                          std::nullopt));
    auto with_summary = manuscript::collect_context(dir.path(), {chapter_a});
    ASSERT_TRUE(with_summary);
    EXPECT_EQ(support::to_compact((*with_summary)[0]["summary"]),
              R"({"created":1700000000000,"fingerprint":")" + fingerprint_a +
                  R"(","model":null,"text":"  About A.  ","version":1})");
    // Storing a summary does not change the revision.
    EXPECT_EQ(manuscript::read_chapter(dir.path(), chapter_a)->first, revision_a);

    // Once the text changes the summary is no longer handed out.
    test::write_file(dir / (std::string(".quenfall/chapters/") + chapter_a + ".json"), [&] {
        Json m = Json::parse(metadata_a());
        m["summary"]["fingerprint"] = sha256_hex("older text");
        return m.dump(2);
    }());
    EXPECT_TRUE(
        manuscript::collect_context(dir.path(), {chapter_a}).value()[0]["summary"].is_null());
}

TEST_F(Context, OneUnreadableChapterFailsTheWholeRequest) {
    fs::remove(dir / (std::string("Story/") + chapter_b + ".rtf"));
    auto entries = manuscript::collect_context(dir.path(), {chapter_a, chapter_b});
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(manuscript::collect_context(dir.path(), {"nope"}).error(),
              "Invalid chapter identifier");
}

TEST_F(Context, SummariesMustBeShortNonBlankAndForTheCurrentText) {
    std::string longest;
    for (int i = 0; i < 6000; ++i) longest += "a\u00e9";
    ASSERT_EQ(longest.size(), 18000u);
    ASSERT_TRUE(manuscript::store_summary(dir.path(), chapter_a, fingerprint_a, longest, "gpt"));
    EXPECT_EQ(Json::parse(metadata_a())["summary"]["text"], longest);
    EXPECT_EQ(Json::parse(metadata_a())["summary"]["model"], "gpt");

    const std::string before = metadata_a();
    for (const std::string& text : {longest + "b", std::string(" \n\t\n ")}) {
        EXPECT_EQ(
            manuscript::store_summary(dir.path(), chapter_a, fingerprint_a, text, "gpt").error(),
            "The chapter summary is empty or too long.");
    }
    EXPECT_EQ(manuscript::store_summary(dir.path(), chapter_a, sha256_hex("Alpha"), "Old.", "gpt")
                  .error(),
              "The chapter changed while its summary was being prepared. Send again to refresh the "
              "context.");
    EXPECT_EQ(metadata_a(), before);
}

TEST_F(Context, TheCommandsRefuseAnotherProjectsRootBeforeReadingAnything) {
    ProjectState state;
    EXPECT_EQ(chapter_context(state, dir.path().string(), {chapter_a}).error(),
              "Create or open a project first.");
    **state.project_root.lock() = dir.path();
    const std::string other = dir.path().string() + "/";
    EXPECT_EQ(chapter_context(state, other, {"not even an id"}).error(),
              "The project changed. Select the reference again.");
    EXPECT_EQ(
        save_chapter_summary(state, other, chapter_a, fingerprint_a, "S", std::nullopt).error(),
        "The project changed. Select the reference again.");
    auto entries = chapter_context(state, path_text(dir.path()), {chapter_a});
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ((*entries)[0]["title"], "One");
    EXPECT_TRUE(save_chapter_summary(state, path_text(dir.path()), chapter_a, fingerprint_a, "S",
                                     std::nullopt));
}

}  // namespace
}  // namespace quenfall
