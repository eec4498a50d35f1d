#include <gtest/gtest.h>

#include "app/project_files.hpp"
#include "chapter_fixtures.hpp"
#include "manuscript/chapter.hpp"
#include "manuscript/metadata.hpp"
#include "manuscript/plain_text.hpp"
#include "manuscript/writing_tags.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

using support::Json;
using test::paragraph;
using test::writing_tag;

Json text(const std::string& t) {
    return {{"type", "text"}, {"text", t}};
}

Json para(std::vector<Json> children) {
    Json p = {{"type", "paragraph"}};
    p["content"] = Json::array();
    for (auto& c : children) p["content"].push_back(std::move(c));
    return p;
}

Json extract(Json& doc) {
    Json records = Json::array();
    std::vector<std::uint64_t> path;
    manuscript::extract_writing_tags(doc, path, records);
    return records;
}

void insert(Json& doc, const Json& records) {
    std::vector<std::uint64_t> path;
    manuscript::insert_writing_tags(doc, path, records);
}

TEST(WritingTags, AdjacentTagsShareTheirIndexAndComeBackInOrder) {
    Json doc = test::document(
        {para({text("A"), writing_tag("t1", "one"), writing_tag("t2", ""), text("B")})});
    const Json original = doc;
    Json records = extract(doc);
    EXPECT_EQ(records, Json::parse(R"([
        {"id":"t1","index":1,"path":[0],"remark":"one"},
        {"id":"t2","index":1,"path":[0],"remark":""}])"));
    EXPECT_EQ(doc, test::document({para({text("A"), text("B")})}));
    insert(doc, records);
    EXPECT_EQ(support::canonical(doc), support::canonical(original));
}

TEST(WritingTags, PathsCountTheTagFreeDocumentAtEveryDepth) {
    Json item = {{"type", "listItem"},
                 {"content", Json::array({para({text("milk"), writing_tag("deep", "d")})})}};
    Json list = {{"type", "bulletList"}, {"content", Json::array({item})}};
    Json doc = test::document({writing_tag("top", "t"), paragraph("first"), list});
    const Json original = doc;
    Json records = extract(doc);
    EXPECT_EQ(records, Json::parse(R"([
        {"id":"top","index":0,"path":[],"remark":"t"},
        {"id":"deep","index":1,"path":[1,0,0],"remark":"d"}])"));
    insert(doc, records);
    EXPECT_EQ(support::canonical(doc), support::canonical(original));
}

TEST(WritingTags, InsertionClampsSortsAndDropsWhatNoLongerFits) {
    Json doc = test::document({para({text("A"), text("B")})});
    Json records = Json::parse(R"([
        {"id":"late","index":7,"path":[0],"remark":"r"},
        {"id":"first","index":0,"path":[0],"remark":"r"},
        {"id":"gone","index":0,"path":[4,2],"remark":"r"},
        {"id":"odd","index":-3,"path":[0]},
        {"id":"bad-path","index":0,"path":["0"],"remark":"r"}])");
    insert(doc, records);
    auto tag = [](const char* id, Json remark) {
        return Json{{"attrs", {{"id", id}, {"remark", std::move(remark)}}}, {"type", "writingTag"}};
    };
    // Sorted by index (a negative one counts as 0, keeping list order among equals);
    // the k-th lands at k + min(index, children before insertion).
    EXPECT_EQ(doc, test::document({para({tag("first", "r"), tag("odd", nullptr), text("A"),
                                         text("B"), tag("late", "r")})}));
}

TEST(WritingTags, RestoredTagsKeepOnlyTheirIdAndRemark) {
    Json marked = writing_tag("t", "r");
    marked["marks"] = Json::array({{{"type", "bold"}}});
    marked["attrs"]["colour"] = "red";
    Json doc = test::document({para({text("A"), marked})});
    Json records = extract(doc);
    insert(doc, records);
    EXPECT_EQ(doc["content"][0]["content"][1],
              Json::parse(R"({"attrs":{"id":"t","remark":"r"},"type":"writingTag"})"));
}

TEST(PlainText, JoinsRunsBreaksAndBlocksAndSkipsTags) {
    Json code = {{"type", "codeBlock"}, {"content", Json::array({text("x = 1")})}};
    Json doc = test::document(
        {para({text("a"), writing_tag("t", "r"), {{"type", "hardBreak"}}, text("b")}),
         {{"type", "heading"}, {"content", Json::array({text("H")})}},
         code,
         paragraph("after"),
         {{"type", "horizontalRule"}}});
    auto [plain, fingerprint] = manuscript::text_fingerprint(doc);
    EXPECT_EQ(plain, "a\nb\n\nH\n\nx = 1after\n\n");
    EXPECT_EQ(fingerprint, sha256_hex(plain));
    Json without_tags = doc;
    extract(without_tags);
    EXPECT_EQ(manuscript::text_fingerprint(without_tags).second, fingerprint);
    EXPECT_EQ(manuscript::text_fingerprint(Json{{"type", "doc"}}),
              std::make_pair(std::string(), sha256_hex("")));
}

TEST(ChapterRevision, CoversRtfAndMetadataButNotTheSummary) {
    Json tags = Json::parse(R"([{"id":"t","index":0,"path":[0],"remark":"r"}])");
    Json meta = manuscript::build_metadata(test::chapter_a, "Title", "u", tags);
    const std::string rtf = "{\\rtf1 x}";
    auto base = manuscript::chapter_revision(rtf, meta);
    ASSERT_TRUE(base);
    EXPECT_EQ(*base, sha256_hex(rtf + support::to_compact(meta)));

    Json summarised = meta;
    summarised["summary"] = {{"text", "s"}, {"version", 1}};
    EXPECT_EQ(manuscript::chapter_revision(rtf, summarised), base);
    Json retitled = meta;
    retitled["title"] = "Title 2";
    EXPECT_NE(manuscript::chapter_revision(rtf, retitled), base);
    Json remarked = meta;
    remarked["tags"][0]["remark"] = "other";
    EXPECT_NE(manuscript::chapter_revision(rtf, remarked), base);
    EXPECT_NE(manuscript::chapter_revision(rtf + " ", meta), base);
    // The parsed file gives the same revision as the object that was written.
    auto reread = support::parse_free_form(manuscript::metadata_text(summarised));
    ASSERT_TRUE(reread);
    EXPECT_EQ(manuscript::chapter_revision(rtf, *reread), base);
}

TEST(ChapterMetadata, IsWrittenPrettyWithSortedKeysAndNoTrailingNewline) {
    Json meta = manuscript::build_metadata(test::chapter_a, "Caf\u00e9 \"1\"", "u", Json::array());
    EXPECT_EQ(manuscript::metadata_text(meta), std::string("{\n  \"id\": \"") + test::chapter_a +
                                                   "\",\n  \"tags\": [],\n  \"title\": \"Caf\u00e9 "
                                                   "\\\"1\\\"\",\n  \"updated\": \"u\",\n  "
                                                   "\"version\": 1\n}");
}

class MetadataFile : public ::testing::Test {
protected:
    std::filesystem::path file() const {
        return dir / (std::string(".quenfall/chapters/") + test::chapter_a + ".json");
    }
    std::expected<Json, std::string> read(const std::string& bytes) {
        test::write_file(file(), bytes);
        return manuscript::read_metadata(dir.path(), test::chapter_a);
    }
    test::TempDir dir;
};

TEST_F(MetadataFile, RefusesWrongVersionsAndIds) {
    const std::string id = test::chapter_a;
    const std::string upper = "67E55044-10B1-426F-9247-BB680E5FE0C8";
    const std::pair<std::string, std::string> refused[] = {
        {R"({"id":")" + id + R"(","version":1.0})", "Invalid chapter metadata"},
        {R"({"id":")" + id + R"(","version":"1"})", "Invalid chapter metadata"},
        {R"({"id":")" + id + R"("})", "Invalid chapter metadata"},
        {R"({"id":")" + upper + R"(","version":1})", "Invalid chapter metadata"},
        {R"([1])", "Invalid chapter metadata"},
    };
    for (const auto& [bytes, message] : refused) {
        auto meta = read(bytes);
        ASSERT_FALSE(meta) << bytes;
        EXPECT_EQ(meta.error(), message) << bytes;
    }
    auto broken = read("{not json");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error(), "Invalid chapter metadata");
    auto extra = read(R"({"version":1,"id":")" + id + R"(","colour":"red"})");
    ASSERT_TRUE(extra);
    EXPECT_EQ((*extra)["colour"], "red");
    std::filesystem::remove(file());
    auto missing = manuscript::read_metadata(dir.path(), id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(MetadataFile, AcceptsTenMillionBytesAndRefusesOneMore) {
    const std::string head = R"({"id":")" + std::string(test::chapter_a) + R"(","version":1})";
    const std::size_t limit = manuscript::chapter_size_limit;
    EXPECT_TRUE(read(head + std::string(limit - head.size(), ' ')));
    auto refused = read(head + std::string(limit - head.size() + 1, ' '));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Chapter metadata is too large");
}

TEST(ChapterMetadata, PathNeedsAUuidAndCreatesTheFolder) {
    test::TempDir dir;
    auto bad = manuscript::metadata_path(dir.path(), "notes");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Invalid chapter identifier");
    EXPECT_FALSE(std::filesystem::exists(dir / ".quenfall"));
    const std::string urn = "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8";
    auto path = manuscript::metadata_path(dir.path(), urn);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir / ".quenfall/chapters" / (urn + ".json"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / ".quenfall/chapters"));
}

}  // namespace
}  // namespace quenfall
