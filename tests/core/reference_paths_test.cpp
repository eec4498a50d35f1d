/*
 * Pins down which names and paths the project accepts and which error text each refusal gives. Two
 * table tests check the text alone, through validate_name and validate_path. The fixture then
 * builds a real directory tree with symbolic links and checks resolve_path for existing entries
 * and new_entry_path for entries about to be created. Outcomes are compared as strings, with "ok"
 * standing for success.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "reference_test_support.hpp"
#include "references/names.hpp"
#include "references/paths.hpp"
#include "support/system_error.hpp"
#include "test_support.hpp"

namespace quenfall::references {
namespace {

namespace fs = std::filesystem;
using test::error_of;

const std::string name_message = invalid_name_text;

TEST(ReferenceNames, NamesFollowTheRules) {
    const std::string three_byte = "\xE6\x96\x87";  // one CJK character, three bytes
    // The limit is 200 bytes, not characters: 67 three-byte characters make 201 and fail. Dropping
    // one whole character with substr(3) leaves 198 valid bytes, and "ab" brings that to exactly
    // 200.
    std::string sixty_seven;
    for (int i = 0; i < 67; ++i) sixty_seven += three_byte;
    // Reserved device names match without regard to case on the part before the first dot, so
    // aux.tar.gz fails while CONSOLE.txt and .con pass. A trailing space or dot is refused, a
    // leading one allowed.
    const std::pair<std::string, bool> cases[] = {
        {std::string(200, 'a'), true},
        {std::string(201, 'a'), false},
        {sixty_seven, false},                  // 201 bytes in 67 characters
        {sixty_seven.substr(3) + "ab", true},  // 200 bytes
        {"", false},
        {"notes ", false},
        {"notes.", false},
        {" notes", true},
        {".notes", true},
        {"COM1.txt", false},
        {"COM10.txt", true},
        {"COM0", true},
        {"LPT9.md", false},
        {"con", false},
        {"Con.txt", false},
        {"aux.tar.gz", false},
        {"CONSOLE.txt", true},
        {".con", true},
        {"nul", false},
        {"a<b", false},
        {"a>b", false},
        {"a:b", false},
        {"a\"b", false},
        {"a/b", false},
        {"a\\b", false},
        {"a|b", false},
        {"a?b", false},
        {"a*b", false},
        {"tab\there", false},
        {"del\x7f", false},
        {"c1\xC2\x85", false},    // U+0085, a C1 control
        {"nbsp\xC2\xA0x", true},  // U+00A0 is an ordinary character
        {"bad\xFF", false},
        {"Notes \xE2\x80\x94 draft.md", true},
    };
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(error_of(validate_name(name)), valid ? "ok" : name_message) << name;
}

TEST(ReferenceNames, PathsAreCheckedPieceByPiece) {
    // An empty path or a backslash fails the path as a whole; empty or dot pieces give the name
    // message. The storage names match without regard to case but only as the first piece, so
    // STORY/x.rtf is refused and Research/Story/x.md is not.
    const std::pair<const char*, std::string> cases[] = {
        {"Research/Notes.md", "ok"},
        {"Research", "ok"},
        {"Stories/x.rtf", "ok"},
        {"", invalid_path_text},
        {"Research\\Notes.md", invalid_path_text},
        {"Research//Notes.md", name_message},
        {"/Research/Notes.md", name_message},
        {"Research/", name_message},
        {"Research/../x.md", name_message},
        {"./x.md", name_message},
        {".QUENFALL/chapters", storage_path_text},
        {".quenfall", storage_path_text},
        {"STORY/x.rtf", storage_path_text},
        {"story", storage_path_text},
        {"Research/Story/x.md", "ok"},
        // Names of existing entries need only be names Linux allows; the rules for
        // names the user types do not apply to them.
        {"Research/Act 1: Notes.md", "ok"},
        {"Drafts?/<b>|\"q\"*.txt", "ok"},
        {"CON/aux.md", "ok"},
        {"Research/notes. /trailing.", "ok"},
        {"Research/tab\there.md", "ok"},
        {"Research/bad\xFF.md", name_message},
        {"Story/CON", storage_path_text},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(error_of(validate_path(path)), expected) << path;
    // The length of 20 keeps the zero byte and the seven characters after it; built from the bare
    // literal, the string would end at Research/nul.
    EXPECT_EQ(error_of(validate_path(std::string("Research/nul\0byte.md", 20))), name_message);
}

class ResolvePaths : public ::testing::Test {
protected:
    test::TempDir project;
    test::TempDir outside;
    // Initialised from project, so it must stay declared after it.
    fs::path root = project.path();

    void SetUp() override {
        test::write_file(root / "Research/Notes.md", "notes");
        test::write_file(root / "Research/Deep/Plan.txt", "plan");
        test::write_file(outside / "Elsewhere/Secret.md", "secret");
        fs::create_directory_symlink(outside / "Elsewhere", root / "Linked");
        fs::create_directory_symlink(outside / "Elsewhere", root / "Research/Shortcut");
        // This link stays inside the project, so refusing it shows that being a link is enough,
        // wherever it leads.
        fs::create_symlink(root / "Research/Notes.md", root / "Research/Alias.md");
    }

    std::string resolve_error(std::string_view path) {
        auto resolved = resolve_path(root, path);
        return resolved ? std::string("ok") : resolved.error();
    }
};

TEST_F(ResolvePaths, ExistingItemsResolveToTheirCanonicalPath) {
    auto file = resolve_path(root, "Research/Deep/Plan.txt");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->canonical, root / "Research/Deep/Plan.txt");
    EXPECT_EQ(file->name, "Plan.txt");
    EXPECT_TRUE(file->is_regular_file());
    auto category = resolve_path(root, "Research");
    ASSERT_TRUE(category) << category.error();
    EXPECT_TRUE(category->is_directory());
}

TEST_F(ResolvePaths, LinksAndMissingPiecesAreRefused) {
    // SetUp creates no .quenfall folder, so that row gives the storage message rather than ENOENT
    // because the path's text is checked before the disk is consulted.
    const std::pair<const char*, std::string> cases[] = {
        {"Linked", linked_path_text},
        {"Linked/Secret.md", linked_path_text},
        {"Research/Shortcut/Secret.md", linked_path_text},
        {"Research/Alias.md", linked_path_text},
        {"Research/Missing.md", support::system_error_text(ENOENT)},
        {"Missing/Notes.md", support::system_error_text(ENOENT)},
        {"Research/Notes.md/x.md", support::system_error_text(ENOTDIR)},
        {"Research\\Notes.md", invalid_path_text},
        {".quenfall/reference-tags", storage_path_text},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(resolve_error(path), expected) << path;
}

TEST_F(ResolvePaths, NewEntriesGoIntoAnExistingGroupUnderAFreeName) {
    // An empty parent means the project root, and the resulting path then has no leading slash.
    auto category = new_entry_path(root, "", "Characters");
    ASSERT_TRUE(category) << category.error();
    EXPECT_EQ(category->path, "Characters");
    EXPECT_EQ(category->target, root / "Characters");

    auto file = new_entry_path(root, "Research/Deep", "notes.TXT");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->path, "Research/Deep/notes.TXT");
    EXPECT_EQ(file->target, root / "Research/Deep/notes.TXT");

    // A check that follows links would find nothing here and call the name free; the link itself
    // has to count as taken.
    fs::create_symlink(root / "nowhere", root / "Research/Dangling.md");
    // New names get the strict rules, so x?.md fails here although validate_path lets an existing
    // entry contain a question mark. A parent that is a file gives the missing-group text, while a
    // parent that does not exist gives ENOENT.
    const std::tuple<const char*, const char*, std::string> refused[] = {
        {"", "Story", storage_path_text},
        {"", ".Quenfall", storage_path_text},
        {"", "Research", name_taken_text},
        {"Research", "Notes.md", name_taken_text},
        {"Research", "Dangling.md", name_taken_text},
        {"Research/Notes.md", "x.md", missing_group_text},
        {"Research/Gone", "x.md", support::system_error_text(ENOENT)},
        {"Linked", "x.md", linked_path_text},
        {"Research", "x?.md", name_message},
        {"Research//Deep", "x.md", name_message},
    };
    for (const auto& [parent, name, expected] : refused) {
        auto entry = new_entry_path(root, parent, name);
        EXPECT_EQ(entry ? std::string("ok") : entry.error(), expected) << parent << " + " << name;
    }
}

}  // namespace
}  // namespace quenfall::references
