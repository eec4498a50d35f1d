#include <gtest/gtest.h>

#include "app/project_files.hpp"
#include "chapter_fixtures.hpp"
#include "history/validation.hpp"
#include "manuscript/chapter.hpp"

namespace quenfall {
namespace {

using support::Json;

Json parse(const std::string& text) {
    auto v = support::parse_json(text);  // keeps repeated keys
    EXPECT_TRUE(v) << text;
    return *v;
}

const std::string id = test::chapter_a;
const std::string content = R"({"type":"doc","content":[{"type":"paragraph"}]})";

std::string object_with(const std::string& version, const std::string& extra = "") {
    return R"({"version":)" + version + R"(,"id":")" + id +
           R"(","title":"One","updated":"2024-01-01T00:00:00.000Z","content":)" + content + extra +
           "}";
}

TEST(ChapterRecord, DecodesWithTheReadersMessages) {
    const std::string array_head = "[1,\"" + id + "\",\"One\",\"u\"";
    const std::pair<std::string, std::string> cases[] = {
        {object_with("1"), ""},
        {object_with("1", R"(,"revision":"abc")"), ""},
        {object_with("4294967295"), ""},
        {object_with("1.0"), "invalid type: floating point `1.0`, expected u32"},
        {object_with("-1"), "invalid value: integer `-1`, expected u32"},
        {object_with("4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {object_with("\"1\""), "invalid type: string \"1\", expected u32"},
        {object_with("1", R"(,"id":"again")"), "duplicate field `id`"},
        {R"({"version":1,"id":null,"title":"t","updated":"u","content":{}})",
         "invalid type: null, expected a string"},
        {R"({"version":1,"id":"x","title":5,"updated":"u","content":{}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"version":1,"id":"x","updated":"u","content":{}})", "missing field `title`"},
        {R"({"version":1,"id":"x","title":"t","updated":"u"})", "missing field `content`"},
        {R"("chapter")", "invalid type: string \"chapter\", expected struct Chapter"},
        {"null", "invalid type: null, expected struct Chapter"},
        {array_head + "," + content + "]", ""},
        {array_head + "]", "invalid length 4, expected struct Chapter with 5 elements"},
        {array_head + "," + content + ",7]", "invalid length 6, expected fewer elements in array"},
    };
    for (const auto& [text, message] : cases) {
        auto decoded = manuscript::decode_chapter(parse(text));
        if (message.empty()) {
            EXPECT_TRUE(decoded) << text << ": " << decoded.error();
        } else {
            ASSERT_FALSE(decoded) << text;
            EXPECT_EQ(decoded.error(), message) << text;
        }
    }
    auto from_array = manuscript::decode_chapter(parse(array_head + "," + content + "]"));
    ASSERT_TRUE(from_array);
    EXPECT_EQ(from_array->title, "One");
    EXPECT_EQ(from_array->content, parse(content));
}

TEST(ChapterRecord, ValidationJudgesVersionIdTitleDocumentAndSize) {
    auto with = [](const char* key, Json value) {
        Json c = test::chapter(id, "One", {"text"});
        c[key] = std::move(value);
        return c;
    };
    const std::string braced = "{67E55044-10B1-426F-9247-BB680E5FE0C8}";
    struct Case {
        Json data;
        std::string expected_id;
        std::string message;  // empty: valid
    } cases[] = {
        {test::chapter(id, "One", {"text"}), id, ""},
        {test::chapter(braced, "One", {}), braced, ""},
        {with("version", 2), id, "Invalid chapter content"},
        {with("title", " \t\u00a0\n"), id, "Invalid chapter content"},
        {with("content", nullptr), id, "Invalid chapter content"},
        {with("content", Json{{"type", "Doc"}}), id, "Invalid chapter content"},
        {with("content", Json{{"content", Json::array()}}), id, "Invalid chapter content"},
        {with("content", Json::array({"doc"})), id, "Invalid chapter content"},
        {test::chapter(id, "One", {}), "67E55044-10B1-426F-9247-BB680E5FE0C8",
         "Invalid chapter content"},
        {test::chapter("not-a-uuid", "One", {}), "not-a-uuid", "Invalid chapter identifier"},
        {with("version", 1.0), id, "invalid type: floating point `1.0`, expected u32"},
    };
    for (const auto& c : cases) {
        auto valid = history::validate_chapter(c.data, c.expected_id);
        if (c.message.empty()) {
            EXPECT_TRUE(valid) << c.data.dump() << ": " << valid.error();
        } else {
            ASSERT_FALSE(valid) << c.data.dump();
            EXPECT_EQ(valid.error(), c.message) << c.data.dump();
        }
    }
}

TEST(ChapterRecord, TheSizeLimitCountsTheWholeCompactRecord) {
    Json c = test::chapter(id, "One", {}, "");
    const std::size_t base = support::to_compact(support::canonical(c)).size();
    c["updated"] = std::string(manuscript::chapter_size_limit - base, 'u');
    EXPECT_TRUE(history::validate_chapter(c, id));
    c["extra"] = "";  // an unknown member counts too: `,"extra":""` adds 11 bytes
    c["updated"] = std::string(manuscript::chapter_size_limit - base - 11 + 1, 'u');
    auto refused = history::validate_chapter(c, id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Chapter exceeds the history size limit");

    // Escapes count as written: a control character takes six bytes, an invalid
    // byte the three of its replacement character.
    const std::size_t room = manuscript::chapter_size_limit - base;
    for (const auto& [byte, written] : {std::pair{'\x01', 6u}, std::pair{'\xff', 3u}}) {
        Json escaped = test::chapter(id, "One", {}, "");
        escaped["updated"] = std::string(room / written, byte);
        EXPECT_TRUE(history::validate_chapter(escaped, id)) << written;
        escaped["updated"] = std::string(room / written + 1, byte);
        EXPECT_FALSE(history::validate_chapter(escaped, id)) << written;
    }

    // A repeated key inside the document counts once, with its last value.
    const std::string huge(manuscript::chapter_size_limit, 'x');
    Json repeated = parse(R"({"version":1,"id":")" + id +
                          R"(","title":"One","updated":"u","content":{"type":"doc","x":")" + huge +
                          R"(","x":1}})");
    EXPECT_TRUE(history::validate_chapter(repeated, id));
}

TEST(ChapterSignature, HashesOnlyContentAndTitleInSortedCompactForm) {
    Json a = {{"version", 1},
              {"id", id},
              {"title", "A"},
              {"updated", "x"},
              {"content", {{"type", "doc"}}}};
    EXPECT_EQ(history::chapter_signature(a),
              sha256_hex(R"({"content":{"type":"doc"},"title":"A"})"));
    Json later = a;
    later["updated"] = "y";
    later["version"] = 7;
    EXPECT_EQ(history::chapter_signature(later), history::chapter_signature(a));
    Json retitled = a;
    retitled["title"] = "A ";
    EXPECT_NE(history::chapter_signature(retitled), history::chapter_signature(a));
    // Key order inside the document does not matter; a missing member counts as null.
    Json reordered = parse(R"({"title":"A","content":{"type":"doc","b":1,"a":2}})");
    EXPECT_EQ(history::chapter_signature(reordered),
              sha256_hex(R"({"content":{"a":2,"b":1,"type":"doc"},"title":"A"})"));
    EXPECT_EQ(history::chapter_signature(Json::object()),
              sha256_hex(R"({"content":null,"title":null})"));
}

}  // namespace
}  // namespace quenfall
