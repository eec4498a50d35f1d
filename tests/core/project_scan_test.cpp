/*
 * Builds small project trees on disk, scans them and compares the outcome, mostly as JSON, with
 * what the interface should receive. The scan treats top-level folders as categories, walks each
 * for references and subfolders, and adds chapters and warnings. The operating system lists a
 * folder's entries in no fixed order, so tests either sort what depends on it or derive the
 * expected order from the folder list. Tests of unreadable folders do the scan without root's
 * rights, because root can read a folder whatever its mode.
 */
#include "app/project_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "app/project_state.hpp"
#include "chapter_fixtures.hpp"
#include "manuscript/saving.hpp"
#include "support/system_error.hpp"
#include "test_support.hpp"
#include "unprivileged.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::TempDir;
using test::write_file;

// ASSERT macros cannot be used in a function that returns a value, so a failed scan is recorded as
// a test failure and an empty Json goes back to the caller.
Json scanned(const fs::path& root) {
    auto overview = scan_project(root);
    EXPECT_TRUE(overview) << overview.error();
    return overview ? to_json_value(*overview) : Json();
}

// The expected form of one reference: the file name without its last extension, the path from the
// project root, and the top-level folder it belongs to.
Json entry(const std::string& name, const std::string& path, const std::string& category) {
    return Json{{"name", name}, {"path", path}, {"category", category}};
}

// The number counts levels below the category folder: nested(0) is "Deep" and nested(2) is
// "Deep/d1/d2".
std::string nested(int levels) {
    std::string path = "Deep";
    for (int i = 1; i <= levels; ++i) path += "/d" + std::to_string(i);
    return path;
}

// The program's folder names are matched in any letter case but otherwise exactly, so "Story "
// with a trailing space is an ordinary category, as is a dot folder other than .quenfall. Needs a
// file system that tells case apart to hold both spellings.
TEST(ScanProject, OnlyTheProgramsOwnFoldersAreNoCategories) {
    TempDir dir;
    const fs::path root = dir.path();
    write_file(root / "Story/chapter.md", "");
    write_file(root / "STORY/chapter.md", "");
    write_file(root / ".quenfall/notes.md", "");
    write_file(root / ".QUENFALL/notes.md", "");
    write_file(root / "Story /kept.md", "");
    write_file(root / ".hidden/kept.md", "");
    // A file directly in the root has no category, so it is not a reference and gives no warning.
    write_file(root / "loose.md", "");

    Json overview = scanned(root);
    EXPECT_EQ(overview["root"], root.string());
    // A .md file in Story is no chapter, and it is passed over without a warning.
    EXPECT_EQ(overview["chapters"], Json::array());
    EXPECT_EQ(overview["categories"], (Json{".hidden", "Story "}));
    EXPECT_EQ(overview["references"], (Json{entry("kept", ".hidden/kept.md", ".hidden"),
                                            entry("kept", "Story /kept.md", "Story ")}));
    EXPECT_EQ(overview["warnings"], Json::array());
    // The keys in their fixed order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : overview.items()) keys.push_back(key);
    // This order is not alphabetical, so the check also relies on Json keeping its keys as they
    // were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"root", "chapters", "references", "categories",
                                              "folders", "warnings"}));
}

// Only the text after the last dot counts, so "archive.md.zip" is a zip. A name that only starts
// with a dot, such as ".md", has no extension, and "trailing." has an empty one. Lower-casing
// serves the comparison alone: listed names and paths keep their spelling.
TEST(ScanProject, FilesQualifyByTheirLowerCasedLastExtension) {
    TempDir dir;
    const fs::path root = dir.path();
    const std::string files[] = {
        "Notes.MD",      "a.b.md",     ".md",         "md",          "archive.md.zip",
        "Deck.\u212AEY",  // KELVIN SIGN lower-cases to k: "key"
        "x.\u0130CO",     // U+0130 lower-cases to two characters: not "ico"
        "trailing.",     "Photo.JPEG", "bad\xff.txt", "bad.t\xffxt",
    };
    for (const auto& name : files) write_file(root / "Research" / name, "");
    // The extension of this pipe qualifies, so only the fact that it is no regular file keeps it
    // out.
    mkfifo((root / "Research/pipe.md").c_str(), 0644);

    Json references = scanned(root)["references"];
    // Names within a category sort by bytes, which puts the capitals of "Deck", "Notes" and
    // "Photo" before the small "a.b".
    Json expected = Json{entry("Deck", "Research/Deck.\u212AEY", "Research"),
                         entry("Notes", "Research/Notes.MD", "Research"),
                         entry("Photo", "Research/Photo.JPEG", "Research"),
                         entry("a.b", "Research/a.b.md", "Research")};
    // "bad\xff.txt" qualifies but is left out: its name is not UTF-8 (tested below).
    EXPECT_EQ(references, expected);
}

// Level 12 is the last folder whose contents are read. Level 13 is met while reading it and so is
// listed, but thirteen.md and level 14 inside it stay unseen, without an error.
TEST(ScanProject, ReadsTwelveFoldersDeepAndListsTheThirteenth) {
    TempDir dir;
    const fs::path root = dir.path();
    write_file(root / nested(12) / "twelve.md", "");
    write_file(root / nested(13) / "thirteen.md", "");
    fs::create_directories(root / nested(14));

    Json overview = scanned(root);
    EXPECT_EQ(overview["references"], Json::array({entry("twelve", nested(12) + "/twelve.md", "Deep")}));
    // The tree is a single chain, so the walk order is certain: 14 entries, from "Deep" itself
    // down to d13.
    Json expected_folders = Json::array();
    for (int levels = 0; levels <= 13; ++levels) expected_folders.push_back(nested(levels));
    EXPECT_EQ(overview["folders"], expected_folders);
}

// Covers links to a file, to a folder inside the project, to one outside, at the top level where a
// category would be, and to nothing. Even the dangling one gives no warning, and real.md appears
// once although alias.md points to it.
TEST(ScanProject, LinksAreNeverFollowedListedOrCounted) {
    TempDir dir;
    const fs::path root = dir / "project";
    write_file(dir / "outside/far.md", "");
    write_file(root / "Cat/real.md", "");
    fs::create_directories(root / "Cat/sub");
    fs::create_symlink(root / "Cat/real.md", root / "Cat/alias.md");
    fs::create_symlink(root / "Cat/sub", root / "Cat/sub-link");
    fs::create_symlink(dir / "outside", root / "Cat/sub/away");
    fs::create_symlink(dir / "outside", root / "Linked");
    fs::create_symlink(root / "Cat/missing.md", root / "Cat/dangling.md");

    Json overview = scanned(root);
    EXPECT_EQ(overview["categories"], Json{"Cat"});
    EXPECT_EQ(overview["folders"], (Json{"Cat", "Cat/sub"}));
    EXPECT_EQ(overview["references"], Json::array({entry("real", "Cat/real.md", "Cat")}));
    EXPECT_EQ(overview["warnings"], Json::array());
}

// Two different orders are in play. Categories ignore case first, so "Zebra" comes last, and
// "Alpha" precedes "alpha" only because the tie is settled by bytes. References compare category
// bytes straight away, so "Zebra" (Z is 0x5A) comes before "apple" (a is 0x61).
TEST(ScanProject, SortsCategoriesCaselessThenByBytesAndReferencesByCategoryBytes) {
    TempDir dir;
    const fs::path root = dir.path();
    for (const char* category : {"beta", "Alpha", "alpha"}) fs::create_directories(root / category);
    write_file(root / "apple/a.md", "");
    write_file(root / "Zebra/z.md", "");
    write_file(root / "Zebra/one/same.txt", "");
    write_file(root / "Zebra/two/same.md", "");

    Json overview = scanned(root);
    EXPECT_EQ(overview["categories"], (Json{"Alpha", "alpha", "apple", "beta", "Zebra"}));
    Json references = overview["references"];
    ASSERT_EQ(references.size(), 4u);
    // Equal names in one category keep the order in which the walk met them.
    std::vector<std::string> folders = overview["folders"];
    auto at = [&](const std::string& f) { return std::find(folders.begin(), folders.end(), f); };
    // Which of the two folders is met first depends on the file system, so the expected order is
    // read from the folder list. This holds only while the sort of references is stable.
    bool one_first = at("Zebra/one") < at("Zebra/two");
    EXPECT_EQ(references[0]["path"], one_first ? "Zebra/one/same.txt" : "Zebra/two/same.md");
    EXPECT_EQ(references[1]["path"], one_first ? "Zebra/two/same.md" : "Zebra/one/same.txt");
    EXPECT_EQ(references[2], entry("z", "Zebra/z.md", "Zebra"));
    EXPECT_EQ(references[3], entry("a", "apple/a.md", "apple"));
}

// Whether "Cat/a" or "Cat/b" comes first is not fixed, so the test pins only the parent at the
// front and the child straight after its own parent.
TEST(ScanProject, FoldersComeInDepthFirstWalkOrder) {
    TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "Cat/a/inner");
    fs::create_directories(root / "Cat/b");
    std::vector<std::string> folders = scanned(root)["folders"];
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0], "Cat");
    auto inner = std::find(folders.begin(), folders.end(), "Cat/a/inner");
    auto a = std::find(folders.begin(), folders.end(), "Cat/a");
    ASSERT_NE(inner, folders.end());
    EXPECT_EQ(inner, a + 1);  // a folder's contents follow it at once
}

TEST(ScanProject, AnUnreadableFolderGivesOneWarningAndItsSiblingsAreRead) {
    TempDir dir;
    const fs::path root = dir / "project";
    write_file(root / "Cat/closed/hidden.md", "");
    write_file(root / "Cat/open/seen.md", "");
    write_file(root / "Other/also.md", "");
    // The mode is taken away from "closed" after this call, so that opening up the tree cannot
    // undo it.
    test::open_up_for_everyone(dir.path());
    ::chmod((root / "Cat/closed").c_str(), 0);

    // The callback hands its result back as text, so the overview travels as compact JSON and is
    // parsed again below.
    auto result = test::run_unprivileged([&] {
        auto overview = scan_project(root);
        return overview ? support::to_compact(to_json_value(*overview)) : overview.error();
    });
    if (!result) GTEST_SKIP() << "could not give up root to make a folder unreadable";
    Json overview = Json::parse(*result);
    // A warning is the folder's full path, a colon and the system's error text.
    EXPECT_EQ(overview["warnings"],
              Json{(root / "Cat/closed").string() + ": " + support::system_error_text(EACCES)});
    EXPECT_EQ(overview["references"], (Json{entry("seen", "Cat/open/seen.md", "Cat"),
                                            entry("also", "Other/also.md", "Other")}));
    std::vector<std::string> folders = overview["folders"];
    // The closed folder itself is still listed, because its parent could be read; only its
    // contents are missing.
    EXPECT_NE(std::find(folders.begin(), folders.end(), "Cat/closed"), folders.end());
}

TEST(ScanProject, NamesHoldingABackslashAreLeftOutWithOneWarningEach) {
    TempDir dir;
    const fs::path root = dir.path();
    // Project paths take no backslash, so none of these could be opened.
    write_file(root / "odd\\name/file.md", "");
    // The folder gets the warning and is not entered, so n.md inside it adds none of its own.
    write_file(root / "Fine/sub\\dir/n.md", "");
    write_file(root / "Fine/a\\b.md", "");
    write_file(root / "Fine/c\\d.exe", "");  // no reference: nothing to leave out
    // A colon and spaces are allowed in project paths, so this file must stay listed.
    write_file(root / "Fine/Act 1: Notes.md", "");
    Json overview = scanned(root);
    EXPECT_EQ(overview["categories"], Json{"Fine"});
    EXPECT_EQ(overview["folders"], Json{"Fine"});
    EXPECT_EQ(overview["references"],
              Json::array({entry("Act 1: Notes", "Fine/Act 1: Notes.md", "Fine")}));
    const std::string tail = std::string(": ") + backslash_left_out_text;
    std::vector<std::string> warnings = overview["warnings"];
    // Sorted because the walk meets these entries in no fixed order.
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{(root / "Fine/a\\b.md").string() + tail,
                                                  (root / "Fine/sub\\dir").string() + tail,
                                                  (root / "odd\\name").string() + tail}));
}

// The rule covers files, subfolders and categories alike. A folder left out is not entered, so
// inner.md and x.md give no warnings of their own.
TEST(ScanProject, NamesThatAreNotUtf8AreLeftOutWithOneWarningEach) {
    TempDir dir;
    const fs::path root = dir.path();
    // Latin-1 bytes: such a name would be listed with U+FFFD and fail when opened.
    write_file(root / "Fine/caf\xe9.md", "");
    write_file(root / "Fine/ok\xff/inner.md", "");
    write_file(root / "R\xe9sum\xe9/x.md", "");
    write_file(root / "Fine/caf\xe9.exe", "");  // no reference: nothing to leave out
    // The same word in valid UTF-8 is listed unchanged, which shows that bytes above 0x7F are not
    // the problem.
    write_file(root / "Fine/caf\xc3\xa9.md", "");
    Json overview = scanned(root);
    EXPECT_EQ(overview["categories"], Json{"Fine"});
    EXPECT_EQ(overview["folders"], Json{"Fine"});
    EXPECT_EQ(overview["references"],
              Json::array({entry("caf\xc3\xa9", "Fine/caf\xc3\xa9.md", "Fine")}));
    const std::string tail = std::string(": ") + not_utf8_left_out_text;
    std::vector<std::string> warnings = overview["warnings"];
    std::sort(warnings.begin(), warnings.end());
    std::vector<std::string> expected;
    for (const char* name : {"Fine/caf\xe9.md", "Fine/ok\xff", "R\xe9sum\xe9"})
        expected.push_back(path_text(root / name) + tail);
    // Sorted after path_text has made the names into text, since the warnings above were sorted in
    // that form too.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(warnings, expected);
}

TEST(ScanProject, ChaptersComeInManuscriptOrderAndTheirWarningsFollowTheWalks) {
    TempDir dir;
    const fs::path root = dir / "project";
    write_file(root / "Cat/file.md", "");
    write_file(root / "Cat/closed/x.md", "");
    test::open_up_for_everyone(dir.path());
    ::chmod((root / "Cat/closed").c_str(), 0);
    ASSERT_TRUE(manuscript::write_chapter(
        root, test::chapter(test::chapter_a, "Chapter 2", {"Two."}), std::nullopt));
    // Saved second, so it stays second although a prologue would be read first: the title plays no
    // part in the order.
    ASSERT_TRUE(manuscript::write_chapter(
        root, test::chapter(test::chapter_b, "Prologue", {"Zero."}), std::nullopt));
    // Not a readable chapter, so it must end as a warning while the two real chapters are still
    // listed.
    write_file(root / "Story/notes.rtf", "{\\rtf1 notes}");
    // Only these two folders are opened up, as they hold files written since the first call.
    // Opening the whole tree again could make "closed" readable and lose the first warning.
    test::open_up_for_everyone(root / "Story");
    test::open_up_for_everyone(root / ".quenfall");

    auto result = test::run_unprivileged([&] {
        auto overview = scan_project(root);
        return overview ? support::to_compact(to_json_value(*overview)) : overview.error();
    });
    if (!result) GTEST_SKIP() << "could not give up root to make a folder unreadable";
    Json overview = Json::parse(*result);
    Json ids = Json::array();
    for (const auto& chapter : overview["chapters"]) ids.push_back(chapter["id"]);
    // The order file names chapter_a first, as it was saved first.
    EXPECT_EQ(ids, (Json{test::chapter_a, test::chapter_b}));
    EXPECT_EQ(overview["chapters"][0], (Json{{"id", test::chapter_a},
                                             {"title", "Chapter 2"},
                                             {"updated", "2024-05-01T10:00:00.000Z"}}));
    // The order matters here: warnings from walking the categories come first, then those from
    // reading chapters.
    ASSERT_EQ(overview["warnings"].size(), 2u);
    EXPECT_EQ(overview["warnings"][0],
              (root / "Cat/closed").string() + ": " + support::system_error_text(EACCES));
    EXPECT_TRUE(overview["warnings"][1].get<std::string>().starts_with(
        "Could not read chapter notes.rtf: "));
    EXPECT_EQ(overview["categories"], Json{"Cat"});
}

// An unreadable folder further down costs only a warning, but without the root there is nothing to
// show, so the whole scan fails. The message is the bare system text, without the path that
// warnings carry.
TEST(ScanProject, ARootThatCannotBeListedFailsWithTheSystemText) {
    TempDir dir;
    auto missing = scan_project(dir / "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), support::system_error_text(ENOENT));
    write_file(dir / "file", "");
    auto file = scan_project(dir / "file");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), support::system_error_text(ENOTDIR));
}

TEST(WalkReferenceFolder, AppendsBelowTheGivenDepthWithProjectRelativePaths) {
    TempDir dir;
    const fs::path root = dir.path();
    write_file(root / "Cat/a/b/file.md", "");
    write_file(root / "Cat/a/b/c/too-deep.md", "");
    std::vector<ReferenceEntry> references;
    // Starts with an entry so the check below can tell appending from overwriting.
    std::vector<std::string> folders{"kept"}, warnings;
    // Starting one level above the limit, "Cat/a" and "Cat/a/b" are read, while "Cat/a/b/c" is
    // past it and only listed, so too-deep.md is not found. The starting folder is not added to
    // the list; that is left to the caller.
    walk_reference_folder(root, root / "Cat/a", "Cat", max_read_depth - 1, references, folders,
                          warnings);
    ASSERT_EQ(references.size(), 1u);
    EXPECT_EQ(references[0].path, "Cat/a/b/file.md");
    EXPECT_EQ(folders, (std::vector<std::string>{"kept", "Cat/a/b", "Cat/a/b/c"}));

    folders.clear();
    // A start already past the limit returns without reading, so no folder is added.
    walk_reference_folder(root, root / "Cat", "Cat", max_read_depth + 1, references, folders,
                          warnings);
    EXPECT_TRUE(folders.empty());
    walk_reference_folder(root, root / "Cat/none", "Cat", 0, references, folders, warnings);
    // Comparing the whole list also shows that the two calls before this one added no warnings,
    // not even for stopping at the depth limit.
    EXPECT_EQ(warnings, std::vector<std::string>{(root / "Cat/none").string() + ": " +
                                                 support::system_error_text(ENOENT)});
}

}  // namespace
}  // namespace quenfall
