#include "reference_tags/tag_list.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "chapter_fixtures.hpp"
#include "manuscript/reading.hpp"
#include "manuscript/saving.hpp"
#include "support/file_identity.hpp"
#include "reference_tags/store.hpp"
#include "test_support.hpp"

namespace quenfall::reference_tags {
namespace {

namespace fs = std::filesystem;
using support::Json;

constexpr const char* tag_1 = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr const char* tag_2 = "6f1c0b8e-3d2a-4c5b-9e7f-8a9b0c1d2e3f";
constexpr const char* tag_3 = "c0ffee00-1234-4abc-8def-0123456789ab";

Json node(const char* type, std::vector<Json> children) {
    Json out = {{"type", type}};
    out["content"] = Json::array();
    for (auto& child : children) out["content"].push_back(std::move(child));
    return out;
}

Json tag_without(const char* id, Json remark) {
    Json tag = {{"type", "writingTag"}, {"attrs", Json::object()}};
    if (id) tag["attrs"]["id"] = id;
    if (!remark.is_null()) tag["attrs"]["remark"] = std::move(remark);
    return tag;
}

std::string listed(const std::vector<TagEntry>& entries) {
    std::string out;
    for (const auto& e : entries) out += support::to_compact(to_json_value(e)) + "\n";
    return out;
}

TEST(ChapterTags, OnlyTagsWithAUuidAreCountedInDocumentOrder) {
    Json doc = test::document({
        node("paragraph", {test::writing_tag(tag_1, "first"), tag_without(nullptr, "no id"),
                           tag_without("castle", "not a uuid")}),
        node("blockquote", {node("paragraph", {tag_without(tag_2, Json(nullptr))})}),
        node("bulletList",
             {node("listItem", {node("paragraph", {tag_without(tag_3, Json(7)),
                                                   test::writing_tag(tag_1, "again")})})}),
        Json{{"type", "paragraph"}, {"content", {{"type", "writingTag"}}}},
        Json{{"type", "writingTag"}, {"attrs", {{"id", tag_2}}}, {"content", "not children"}},
    });
    const std::string expected =
        std::string(R"({"id":")") + tag_1 +
        R"(","remark":"first","chapterId":"c","chapterTitle":"T","ordinal":1})" + "\n" +
        R"({"id":")" + tag_2 + R"(","remark":"","chapterId":"c","chapterTitle":"T","ordinal":2})" +
        "\n" + R"({"id":")" + tag_3 +
        R"(","remark":"","chapterId":"c","chapterTitle":"T","ordinal":3})" + "\n" + R"({"id":")" +
        tag_1 + R"(","remark":"again","chapterId":"c","chapterTitle":"T","ordinal":4})" + "\n" +
        R"({"id":")" + tag_2 + R"(","remark":"","chapterId":"c","chapterTitle":"T","ordinal":5})" +
        "\n";
    EXPECT_EQ(listed(chapter_tags(doc, "c", "T")), expected);
    EXPECT_EQ(listed(chapter_tags(Json("text"), "c", "T")), "");
}

class TagList : public ::testing::Test, public test::DriverProject {
protected:
    Json save_chapter(const char* id, const char* title, std::vector<Json> blocks) {
        Json chapter = test::chapter(id, title, {});
        chapter["content"] = test::document(std::move(blocks));
        return call("save_chapter", {{"data", chapter}, {"revision", nullptr}});
    }
    Json tag_reference(const char* path, std::string text, std::vector<const char*> ids) {
        test::write_file(root / path, text);
        Json tags = Json::array();
        std::uint64_t offset = 0;
        for (const char* id : ids)
            tags.push_back({{"kind", "plain"}, {"id", id}, {"remark", path}, {"offset", offset++}});
        return call("save_reference_text", {{"root", root_text},
                                            {"path", path},
                                            {"text", text},
                                            {"revision", sha256_hex(text)},
                                            {"tags", tags}});
    }
};

TEST_F(TagList, ChapterTagsComeFirstThenReferencesThatStillLoad) {
    auto answers = run({
        tag_reference("R/B/x.txt", "x", {tag_3}),
        tag_reference("R/A.txt", "a", {tag_2, tag_1}),
        tag_reference("R/gone.txt", "gone", {tag_2}),
        tag_reference("R/a.txt", "a", {tag_1}),
        save_chapter(test::chapter_b, "Second",
                     {node("paragraph", {test::writing_tag(tag_1, "b1")})}),
        save_chapter(test::chapter_a, "First",
                     {node("paragraph", {test::writing_tag(tag_2, "a1")}),
                      node("blockquote", {node("paragraph", {test::writing_tag(tag_3, "a2")})})}),
    });
    for (const Json& answer : answers) ASSERT_TRUE(answer.contains("ok")) << answer;
    // Removed outside the program: its record stays and adds nothing.
    fs::remove(root / "R/gone.txt");
    // Changed outside the program: its tags are stale but still listed.
    test::write_file(root / "R/B/x.txt", "changed");

    answers = run({call("list_tags", Json::object())});
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
    auto chapter_entry = [](const char* id, const char* remark, const char* chapter,
                            const char* title, int ordinal) {
        return Json{{"id", id},
                    {"remark", remark},
                    {"chapterId", chapter},
                    {"chapterTitle", title},
                    {"ordinal", ordinal}};
    };
    auto reference_entry = [](const char* id, const char* path, int ordinal) {
        return Json{{"id", id},
                    {"remark", path},
                    {"referencePath", path},
                    {"referenceTitle", path},
                    {"ordinal", ordinal}};
    };
    const Json expected = Json::array({
        chapter_entry(tag_1, "b1", test::chapter_b, "Second", 1),
        chapter_entry(tag_2, "a1", test::chapter_a, "First", 1),
        chapter_entry(tag_3, "a2", test::chapter_a, "First", 2),
        reference_entry(tag_2, "R/A.txt", 1),
        reference_entry(tag_1, "R/A.txt", 2),
        reference_entry(tag_3, "R/B/x.txt", 1),
        reference_entry(tag_1, "R/a.txt", 1),
    });
    EXPECT_EQ(support::to_compact(answers[0]["ok"]), support::to_compact(expected));
}

TEST_F(TagList, AChapterThatCannotBeReadFailsTheListWithItsMessage) {
    auto answers = run({
        save_chapter(test::chapter_a, "First", {node("paragraph", {test::writing_tag(tag_1, "a")})}),
        save_chapter(test::chapter_b, "Second", {node("paragraph", {})}),
    });
    for (const Json& answer : answers) ASSERT_TRUE(answer.contains("ok")) << answer;
    // A stray file whose name is no chapter id is no chapter, and fails nothing.
    test::write_file(root / "Story/notes.rtf", "not a chapter");
    answers = run({call("list_tags", Json::object())});
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
    EXPECT_EQ(answers[0]["ok"].size(), 1u);

    const fs::path damaged = root / "Story" / (std::string(test::chapter_b) + ".rtf");
    test::write_file(damaged, "{\\rtf1 cut off");
    const auto read = manuscript::read_chapter(root, test::chapter_b);
    ASSERT_FALSE(read);
    answers = run({call("list_tags", Json::object()), call("load_chapter", {{"id", test::chapter_b}})});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], Json({{"error", read.error()}}));
    EXPECT_EQ(answers[0], answers[1]) << "the message loading that chapter gives";
}

TEST_F(TagList, DamagedTagFilesAndMissingProjectsFailTheList) {
    auto list = [&] {
        auto answers = run({call("list_tags", Json::object())});
        return answers.size() == 1 ? answers[0] : Json();
    };
    EXPECT_EQ(list(), Json({{"ok", Json::array()}}));
    test::write_file(record_path(root, "R/a.txt"),
                     R"({"version":2,"path":"R/a.txt","revision":"r","tags":[]})");
    EXPECT_EQ(list(), Json({{"error", invalid_record_text}}));
    close_project();
    EXPECT_EQ(list(), Json({{"error", no_project_text}}));
}


// Each chapter's tags are kept between lists; every way its files can change must
// still show in the next list.
TEST(TagListKept, ChangedRemovedAndOutsideWrittenChaptersAreListedAfresh) {
    test::TempDir dir;
    const fs::path root = dir.path();
    std::map<std::string, std::string> revisions;
    auto save = [&](const char* id, const char* title, const char* remark) {
        Json chapter = test::chapter(id, title, {});
        chapter["content"] =
            test::document({node("paragraph", {test::writing_tag(tag_1, remark)})});
        auto known = revisions.find(id);
        auto saved = manuscript::write_chapter(
            root, chapter,
            known == revisions.end() ? std::nullopt : std::optional<std::string>(known->second));
        ASSERT_TRUE(saved) << saved.error();
        revisions[id] = *saved;
    };
    auto list = [&] {
        auto entries = project_tags(root);
        EXPECT_TRUE(entries) << entries.error();
        std::string out;
        if (entries)
            for (const auto& e : *entries) out += *e.chapter_title + ":" + e.remark + " ";
        return out;
    };
    // Past the margin after which unchanged files are trusted without a read.
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };

    save(test::chapter_a, "A", "amber");
    save(test::chapter_b, "B", "birch");
    settle();
    EXPECT_EQ(list(), "A:amber B:birch ");
    const std::uint64_t hits = support::identity_cache_hits();
    EXPECT_EQ(list(), "A:amber B:birch ");
    ASSERT_GT(support::identity_cache_hits(), hits) << "the unchanged chapters were read again";

    // Saved again by the program.
    save(test::chapter_a, "A", "cedar");
    EXPECT_EQ(list(), "A:cedar B:birch ");

    // Written outside the program, keeping the file's size.
    settle();
    EXPECT_EQ(list(), "A:cedar B:birch ");
    const fs::path metadata = root / ".quenfall/chapters" / (std::string(test::chapter_b) + ".json");
    const std::string bytes = test::read_file(metadata);
    std::string changed = bytes;
    const auto at = changed.find("birch");
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, 5, "delta");
    test::write_file(metadata, changed);
    EXPECT_EQ(list(), "A:cedar B:delta ");

    // Removed, then put back as it was.
    settle();
    const fs::path rtf = root / "Story" / (std::string(test::chapter_b) + ".rtf");
    const std::string chapter_bytes = test::read_file(rtf);
    fs::remove(rtf);
    fs::remove(metadata);
    EXPECT_EQ(list(), "A:cedar ");
    test::write_file(rtf, chapter_bytes);
    test::write_file(metadata, changed);
    EXPECT_EQ(list(), "A:cedar B:delta ");
}

}  // namespace
}  // namespace quenfall::reference_tags
