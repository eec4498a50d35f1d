/*
 * Checks how a path's extension is extracted and lower-cased, and that the reference and text
 * predicates agree with the two extension tables, where the text extensions form a subset of the
 * reference ones.
 */
#include <gtest/gtest.h>

#include <set>

#include "references/kinds.hpp"

namespace quenfall::references {
namespace {

TEST(ReferenceKinds, ExtensionsAreLowerCasedAndTakenFromTheLastComponent) {
    // Lower-casing follows Unicode rather than ASCII: U+0130 becomes i plus U+0307, two bytes
    // growing to three, while an extension of invalid UTF-8 counts as none.
    const std::pair<const char*, const char*> cases[] = {
        {"Research/Notes.MD", "md"},
        {"A/B.MarkDown", "markdown"},
        {"A/.md", ""},
        {"A/B", ""},
        {"A/B.md.bak", "bak"},
        {"A/..", ""},
        {"a.b/c", ""},
        {"Photo.JPEG", "jpeg"},
        {"x.\xC4\xB0", "i\xCC\x87"},
        {"x.\xff", ""},
        {"trailing.", ""},
    };
    for (const auto& [path, ext] : cases) EXPECT_EQ(path_extension(path), ext) << path;
}

TEST(ReferenceKinds, TablesDecideReferencesAndTextReferences) {
    // A set drops repeats, so 57 counts distinct entries; adding a new extension means raising it.
    EXPECT_EQ(
        std::set<std::string_view>(REFERENCE_EXTENSIONS.begin(), REFERENCE_EXTENSIONS.end()).size(),
        57u);
    for (auto text : TEXT_EXTENSIONS)
        EXPECT_NE(std::find(REFERENCE_EXTENSIONS.begin(), REFERENCE_EXTENSIONS.end(), text),
                  REFERENCE_EXTENSIONS.end())
            << text;
    EXPECT_TRUE(is_reference_extension("Research/Notes.MD"));
    EXPECT_TRUE(is_reference_extension("Art/cover.HEIF"));
    EXPECT_FALSE(is_reference_extension("Research/.md"));
    EXPECT_FALSE(is_reference_extension("Research/archive.zip"));
    EXPECT_TRUE(is_text_extension("A/B.MarkDown"));
    EXPECT_FALSE(is_text_extension("A/B.pdf"));
    EXPECT_FALSE(is_text_extension("A/B.md.bak"));
}

}  // namespace
}  // namespace quenfall::references
