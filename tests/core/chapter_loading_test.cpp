#include <gtest/gtest.h>

#include "chapter_fixtures.hpp"
#include "manuscript/metadata.hpp"
#include "manuscript/reading.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

using support::Json;
using test::chapter_a;

// Chapter files written by other programs, beside metadata written by hand.
class Loading : public ::testing::Test {
protected:
    std::expected<manuscript::ReadChapter, std::string> load(const std::string& rtf,
                                                             const std::string& title = "One",
                                                             Json tags = Json::array()) {
        test::write_file(dir / (std::string("Story/") + chapter_a + ".rtf"), rtf);
        test::write_file(dir / (std::string(".quenfall/chapters/") + chapter_a + ".json"),
                         manuscript::metadata_text(
                             manuscript::build_metadata(chapter_a, title, "u", std::move(tags))));
        return manuscript::read_chapter(dir.path(), chapter_a);
    }
    static std::string first_text(const manuscript::ReadChapter& read) {
        return read.second["content"]["content"][0]["content"][0]["text"];
    }
    test::TempDir dir;
};

TEST_F(Loading, ReadsLatin1WhenTheBytesAreNotUtf8) {
    auto latin1 = load("{\\rtf1 caf\xe9}");
    ASSERT_TRUE(latin1) << latin1.error();
    EXPECT_EQ(first_text(*latin1), "caf\u00e9");
    auto utf8 = load("{\\rtf1 caf\u00e9}");
    ASSERT_TRUE(utf8) << utf8.error();
    EXPECT_EQ(first_text(*utf8), "caf\u00e9");
    EXPECT_NE(latin1->first, utf8->first);  // the revision covers the bytes as they are
    EXPECT_EQ(load("\xef\xbb\xbf{\\rtf1 x}").error(), "Invalid RTF chapter");
}

TEST_F(Loading, PutsTagsBackAndBuildsTheChapterFromTheMetadata) {
    auto read = load("{\\rtf1 Hello\\par World}", "Title",
                     Json::parse(R"([{"id":"t","index":1,"path":[1],"remark":"r"},
                                     {"id":"lost","index":0,"path":[5],"remark":"r"}])"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(support::to_compact(read->second),
              std::string(R"({"content":{"content":[{"content":[{"text":"Hello","type":"text"}],)"
                          R"("type":"paragraph"},{"content":[{"text":"World","type":"text"},)"
                          R"({"attrs":{"id":"t","remark":"r"},"type":"writingTag"}],)"
                          R"("type":"paragraph"}],"type":"doc"},"id":")") +
                  chapter_a + R"(","title":"Title","updated":"u","version":1})");
}

TEST_F(Loading, RefusesWhatCannotBecomeAValidChapter) {
    EXPECT_EQ(load("{\\rtf1 x}", "  ").error(), "Invalid chapter content");
    EXPECT_EQ(load("{\\rtf1 {\\pict 00}}").error(),
              "This RTF contains unsupported embedded or page content. Your draft is retained; "
              "edit that content externally.");
    std::filesystem::remove(dir / (std::string(".quenfall/chapters/") + chapter_a + ".json"));
    EXPECT_EQ(manuscript::read_chapter(dir.path(), chapter_a).error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(manuscript::read_chapter(dir.path(), "../Story/x").error(),
              "Invalid chapter identifier");
}

}  // namespace
}  // namespace quenfall
