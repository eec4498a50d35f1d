// Chapter files that a word processor wrote (LibreOffice Writer 7.4).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "manuscript_rtf/format.hpp"
#include "manuscript_rtf/reader.hpp"
#include "manuscript_rtf/writer.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"
#include "test_support.hpp"

namespace quenfall::manuscript_rtf {
namespace {

using support::Json;

std::string foreign(const char* name) {
    return test::read_file(std::filesystem::path(QUENFALL_FIXTURES) / "foreign" / name);
}

TEST(ForeignRtf, ReadsAWordProcessorsChapter) {
    std::string bytes = foreign("chapter.rtf");
    ASSERT_TRUE(support::is_valid_utf8(bytes));
    auto doc = read_chapter_rtf(bytes);
    ASSERT_TRUE(doc) << doc.error();
    auto expected = support::parse_json(R"({"content":[
      {"attrs":{"textAlign":"center"},"content":[
        {"marks":[{"type":"bold"}],"text":"The Storm","type":"text"}],"type":"paragraph"},
      {"attrs":{"textAlign":"justify"},"content":[
        {"text":"Rain fell on ","type":"text"},
        {"marks":[{"type":"bold"}],"text":"\u00c9mile","type":"text"},
        {"text":" and his ","type":"text"},
        {"marks":[{"type":"italic"}],"text":"caf\u00e9","type":"text"},
        {"text":" \u2014 ","type":"text"},
        {"marks":[{"type":"underline"}],"text":"twice","type":"text"},
        {"text":" ","type":"text"},
        {"marks":[{"type":"strike"}],"text":"thrice","type":"text"},
        {"text":" \ud83c\udf27 over. \u201cQuoted\u201d text\u2026 and \u2018single\u2019 quotes\u2122.",
         "type":"text"}],"type":"paragraph"},
      {"attrs":{"textAlign":"right"},"content":[
        {"text":"Right aligned line","type":"text"},{"type":"hardBreak"},
        {"text":"with a manual break.","type":"text"}],"type":"paragraph"},
      {"attrs":{"textAlign":"left"},"content":[
        {"text":"Plain paragraph with \u00dcn\u00efc\u00f6d\u00e9: \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac, \u0420\u0443\u0441\u0441\u043a\u0438\u0439, ","type":"text"},
        {"text":"\u65e5\u672c\u8a9e","type":"text"},
        {"text":".","type":"text"}],"type":"paragraph"}
    ],"type":"doc"})");
    ASSERT_TRUE(expected);
    EXPECT_EQ(support::to_compact(*doc), support::to_compact(*expected));
}

// Written with fonts in another character set: Cyrillic (1251) with a soft hyphen, and
// Japanese (932) whose \u escapes carry two fallback bytes each.
TEST(ForeignRtf, ReadsChaptersInOtherCodePagesAndWritesThemBack) {
    const std::pair<const char*, const char*> cases[] = {
        {"russian-cp1251.rtf", R"({"content":[
          {"attrs":{"textAlign":"center"},"content":[
            {"marks":[{"type":"bold"}],"text":"Глава первая","type":"text"}],"type":"paragraph"},
          {"attrs":{"textAlign":"justify"},"content":[
            {"text":"Съешь же ещё этих мягких французских бу\u00adлок, да выпей ","type":"text"},
            {"marks":[{"type":"italic"}],"text":"чаю","type":"text"},
            {"text":" — «Привет», Ёжик.","type":"text"}],"type":"paragraph"}
        ],"type":"doc"})"},
        {"japanese-cp932.rtf", R"({"content":[
          {"attrs":{"textAlign":"center"},"content":[{"text":"第一章","type":"text"}],"type":"paragraph"},
          {"attrs":{"textAlign":"justify"},"content":[
            {"text":"テストの文章、日本語。","type":"text"},
            {"text":"Latin café.","type":"text"}],"type":"paragraph"}
        ],"type":"doc"})"},
    };
    for (const auto& [name, expected_text] : cases) {
        auto expected = support::parse_json(expected_text);
        ASSERT_TRUE(expected) << name;
        auto doc = read_chapter_rtf(foreign(name));
        ASSERT_TRUE(doc) << name << ": " << doc.error();
        EXPECT_EQ(support::to_compact(*doc), support::to_compact(*expected)) << name;

        // Saved, then changed by another program: the visible RTF alone says the same.
        std::string file = write_chapter_rtf(*doc);
        auto visible = parse_visible_rtf(file.substr(0, file.find(private_group_marker)) + "}");
        ASSERT_TRUE(visible) << name;
        EXPECT_EQ(support::to_compact(*visible), support::to_compact(*expected)) << name;
    }
}

// A bulleted list: the bullet and tab LibreOffice writes as each item's label are no
// part of the item's text.
TEST(ForeignRtf, ReadsListItemsWithoutTheirLabels) {
    auto doc = read_chapter_rtf(foreign("list.rtf"));
    ASSERT_TRUE(doc) << doc.error();
    std::string text;
    for (const Json& paragraph : (*doc)["content"])
        for (const Json& node : paragraph["content"]) text += node["text"].get<std::string>() + "|";
    EXPECT_EQ(text, "First item|Second item|After.|");
}

TEST(ForeignRtf, RefusesContentItCannotKeep) {
    // Superscript and subscript ("x²", "H₂O") and page, section and column breaks would
    // be lost on a save; hidden text would be saved as visible.
    for (const char* name : {"table.rtf", "picture.rtf", "superscript.rtf", "page-break.rtf",
                             "hidden.rtf", "columns.rtf", "section.rtf", "rtl.rtf"}) {
        auto doc = read_chapter_rtf(foreign(name));
        ASSERT_FALSE(doc) << name;
        EXPECT_EQ(doc.error(),
                  "This RTF contains unsupported embedded or page content. Your draft is retained; "
                  "edit that content externally.")
            << name;
    }
}

}  // namespace
}  // namespace quenfall::manuscript_rtf
