#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "reference_tags/store.hpp"
#include "reference_test_support.hpp"
#include "references/descriptors.hpp"
#include "references/entries.hpp"
#include "references/names.hpp"
#include "references/paths.hpp"
#include "references/preview.hpp"
#include "support/system_error.hpp"
#include "test_support.hpp"

namespace quenfall::references {
namespace {

namespace fs = std::filesystem;
using test::error_of;

class ReferenceEntries : public ::testing::Test {
protected:
    test::TempDir project;
    test::TempDir outside;
    fs::path root = project.path();

    void SetUp() override {
        test::write_file(root / "Research/a.md", "alpha");
        fs::create_directories(root / "Research/Old/Deeper");
    }
    void TearDown() override { set_entry_race_hook_for_tests(nullptr); }
};

TEST_F(ReferenceEntries, CreatesGroupsAnywhereAndTextFilesInsideGroups) {
    EXPECT_EQ(create_entry(root, "", "Characters", true).value(), "Characters");
    EXPECT_TRUE(fs::is_directory(root / "Characters"));
    EXPECT_EQ(create_entry(root, "Characters", "Notes.RTF", false).value(), "Characters/Notes.RTF");
    EXPECT_EQ(test::read_file(root / "Characters/Notes.RTF"), empty_rtf);
    EXPECT_EQ(empty_rtf.size(), 64u);
    EXPECT_EQ(create_entry(root, "Characters", "notes.md", false).value(), "Characters/notes.md");
    EXPECT_EQ(test::read_file(root / "Characters/notes.md"), "");

    const std::tuple<const char*, const char*, bool, std::string> refused[] = {
        {"", "notes.txt", false, create_file_text},
        {"Characters", "notes.pdf", false, create_file_text},
        {"Characters", "notes", false, create_file_text},
        {"Characters", "notes.md", false, name_taken_text},
        {"", "Characters", true, name_taken_text},
        {"", "Story", true, storage_path_text},
        {"Research/a.md", "x.md", false, missing_group_text},
        {"Characters", "CON.md", false, invalid_name_text},
    };
    for (const auto& [parent, name, folder, expected] : refused)
        EXPECT_EQ(error_of(create_entry(root, parent, name, folder)), expected)
            << parent << "/" << name;
}

TEST_F(ReferenceEntries, AFileThatAppearsMeanwhileIsNeitherOpenedNorTruncated) {
    set_entry_race_hook_for_tests([&] { test::write_file(root / "Research/new.md", "theirs"); });
    EXPECT_EQ(error_of(create_entry(root, "Research", "new.md", false)),
              support::system_error_text(EEXIST));
    EXPECT_EQ(test::read_file(root / "Research/new.md"), "theirs");
}

TEST_F(ReferenceEntries, RenamesKeepTheExtensionAndTheGroup) {
    EXPECT_EQ(rename_entry(root, "Research/a.md", "a.md").value(), "Research/a.md");
    const std::pair<const char*, std::string> refused[] = {
        {"a.txt", keep_extension_text},
        {"a", keep_supported_extension_text},
        {"a.zip", keep_supported_extension_text},
        {"a/b.md", invalid_name_text},
    };
    for (const auto& [name, expected] : refused)
        EXPECT_EQ(error_of(rename_entry(root, "Research/a.md", name)), expected) << name;
    test::write_file(root / "Research/b.md", "beta");
    EXPECT_EQ(error_of(rename_entry(root, "Research/a.md", "b.md")), name_taken_text);
    EXPECT_EQ(test::read_file(root / "Research/b.md"), "beta");

    EXPECT_EQ(rename_entry(root, "Research/a.md", "A.MD").value(), "Research/A.MD");
    EXPECT_EQ(test::read_file(root / "Research/A.MD"), "alpha");
    // Groups have no extension rules.
    EXPECT_EQ(rename_entry(root, "Research/Old", "New.md").value(), "Research/New.md");
    EXPECT_EQ(rename_entry(root, "Research", "Sources").value(), "Sources");
    EXPECT_TRUE(fs::is_directory(root / "Sources/New.md/Deeper"));

    test::write_file(root / "loose.md", "top");
    test::write_file(root / "Sources/archive.zip", "zip");
    EXPECT_EQ(error_of(rename_entry(root, "loose.md", "other.md")), select_entry_text);
    EXPECT_EQ(error_of(rename_entry(root, "Sources/archive.zip", "b.zip")), select_entry_text);
}

TEST_F(ReferenceEntries, ARenameNeverReplacesAnEntryThatAppearedMeanwhile) {
    // With a tag record, the rename is one change with the record's move: refused
    // whole, the record stays with the old path and nothing is left behind.
    ASSERT_TRUE(reference_tags::write_record(root, "Research/a.md", "ra", {}));
    set_entry_race_hook_for_tests([&] { test::write_file(root / "Research/b.md", "theirs"); });
    EXPECT_EQ(error_of(rename_entry(root, "Research/a.md", "b.md")),
              support::system_error_text(EEXIST));
    EXPECT_EQ(test::read_file(root / "Research/b.md"), "theirs");
    EXPECT_EQ(test::read_file(root / "Research/a.md"), "alpha");
    EXPECT_EQ((*reference_tags::read_record(root, "Research/a.md"))->revision, "ra");
    EXPECT_FALSE(fs::exists(reference_tags::record_path(root, "Research/b.md")));
    for (const auto& e : fs::recursive_directory_iterator(root))
        EXPECT_FALSE(is_temporary_file_name(e.path().filename().string())) << e.path();
    EXPECT_TRUE(fs::is_empty(root / ".quenfall/intents"));
}

TEST_F(ReferenceEntries, AGroupSwappedForALinkAfterTheCheckIsNotFollowed) {
    test::write_file(outside / "a.md", "outside");
    // Between the check and the rename, Research moves away and a link to a
    // folder outside the project takes its name.
    set_entry_race_hook_for_tests([&] {
        fs::rename(root / "Research", root / "Moved");
        fs::create_directory_symlink(outside.path(), root / "Research");
    });
    ASSERT_TRUE(rename_entry(root, "Research/a.md", "b.md"));
    EXPECT_EQ(test::read_file(outside / "a.md"), "outside");
    EXPECT_FALSE(fs::exists(outside / "b.md"));
    EXPECT_EQ(test::read_file(root / "Moved/b.md"), "alpha");
}

TEST_F(ReferenceEntries, FailingToMoveTheTagRecordsUndoesTheRename) {
    test::write_file(root / "Research/Old/x.txt", "x");
    test::write_file(root / "Research/Old/y.txt", "y");
    ASSERT_TRUE(reference_tags::write_record(root, "Research/Old/x.txt", "rx", {}));
    ASSERT_TRUE(reference_tags::write_record(root, "Research/Old/y.txt", "ry", {}));
    // A read-only tag file of another path stands where the second record goes.
    test::block_record(root, "Research/New/y.txt");
    auto renamed = rename_entry(root, "Research/Old", "New");
    ASSERT_FALSE(renamed);
    EXPECT_NE(renamed.error().find("The destination file is read-only."), std::string::npos)
        << renamed.error();
    EXPECT_TRUE(fs::exists(root / "Research/Old/x.txt"));
    EXPECT_FALSE(fs::exists(root / "Research/New"));
    EXPECT_EQ((*reference_tags::read_record(root, "Research/Old/x.txt"))->revision, "rx");
    EXPECT_EQ((*reference_tags::read_record(root, "Research/Old/y.txt"))->revision, "ry");
    EXPECT_FALSE(fs::exists(reference_tags::record_path(root, "Research/New/x.txt")));
}

// Another program saving the reference between the checks and the commit of a rename
// or a removal: the change is refused whole and the other program's save stands.
TEST_F(ReferenceEntries, ARenameOrRemovalMeetingAnotherProgramsSaveChangesNothing) {
    using reference_tags::Anchor;
    auto tags = [](std::uint64_t offset) {
        return std::vector{
            Anchor{Anchor::Plain{"1b4e28ba-2fa1-41d2-883f-0016d3cca427", "remark", offset}}};
    };
    const fs::path record = reference_tags::record_path(root, "Research/a.md");
    ASSERT_TRUE(reference_tags::write_record(root, "Research/a.md", sha256_hex("alpha"), tags(1)));
    set_entry_race_hook_for_tests([&] {
        ASSERT_TRUE(
            reference_tags::write_record(root, "Research/a.md", sha256_hex("alpha"), tags(3)));
    });
    EXPECT_EQ(error_of(rename_entry(root, "Research/a.md", "b.md")), tags_changed_text);
    set_entry_race_hook_for_tests(nullptr);
    EXPECT_EQ(test::read_file(root / "Research/a.md"), "alpha");
    EXPECT_FALSE(fs::exists(root / "Research/b.md"));
    EXPECT_EQ(reference_tags::to_json_value(reference_tags::read_record(root, "Research/a.md")
                                                .value()
                                                ->tags),
              reference_tags::to_json_value(tags(3)));
    EXPECT_FALSE(fs::exists(reference_tags::record_path(root, "Research/b.md")));

    const std::string token = delete_revision(root, "Research/a.md").value();
    set_commit_hook_for_tests([&] { test::write_file(root / "Research/a.md", "theirs"); });
    EXPECT_EQ(error_of(remove_entry(root, "Research/a.md", false, token)), file_changed_text);
    set_commit_hook_for_tests(nullptr);
    EXPECT_EQ(test::read_file(root / "Research/a.md"), "theirs");
    EXPECT_TRUE(fs::exists(record));
}

TEST_F(ReferenceEntries, RemovalNeedsAnEmptyGroupOrTheCurrentDeletionToken) {
    const std::string token = delete_revision(root, "Research/a.md").value();
    EXPECT_EQ(token, sha256_hex("alpha"));
    ASSERT_TRUE(reference_tags::write_record(root, "Research/a.md", token, {}));
    EXPECT_EQ(error_of(remove_entry(root, "Research/a.md", false, std::nullopt)),
              file_changed_text);
    test::write_file(root / "Research/a.md", "alphA");
    EXPECT_EQ(error_of(remove_entry(root, "Research/a.md", false, token)), file_changed_text);
    EXPECT_TRUE(fs::exists(root / "Research/a.md"));

    const std::string current = delete_revision(root, "Research/a.md").value();
    EXPECT_EQ(remove_entry(root, "Research/a.md", false, current).value(), "Research/a.md");
    EXPECT_FALSE(fs::exists(root / "Research/a.md"));
    EXPECT_FALSE(fs::exists(reference_tags::record_path(root, "Research/a.md")));

    test::write_file(root / "Research/Old/Deeper/.hidden", "");
    EXPECT_FALSE(group_is_empty(root, "Research/Old/Deeper").value());
    EXPECT_EQ(error_of(remove_entry(root, "Research/Old/Deeper", true, std::nullopt)),
              group_not_empty_text);
    fs::remove(root / "Research/Old/Deeper/.hidden");
    EXPECT_TRUE(group_is_empty(root, "Research/Old/Deeper").value());
    EXPECT_EQ(remove_entry(root, "Research/Old/Deeper", true, std::nullopt).value(),
              "Research/Old/Deeper");
    EXPECT_FALSE(fs::exists(root / "Research/Old/Deeper"));

    test::write_file(root / "Research/b.md", "b");
    const std::pair<const char*, std::string> not_files[] = {{"Research", select_file_text},
                                                             {"Research/Old", select_file_text}};
    for (const auto& [path, expected] : not_files)
        EXPECT_EQ(error_of(delete_revision(root, path)), expected) << path;
    EXPECT_EQ(error_of(group_is_empty(root, "Research/b.md")), select_group_text);
    EXPECT_EQ(error_of(remove_entry(root, "Research/b.md", true, std::nullopt)), select_group_text);
}

// A save cut off in a group leaves a temporary file there, which must not keep the
// emptied group from going once no running save can own it.
TEST_F(ReferenceEntries, AGroupHoldingOnlyALeftoverTemporaryFileCanBeRemovedAfterAMinute) {
    const fs::path leftover = root / "Research/Old/Deeper/.tmpAbC123";
    test::write_file(leftover, "half a save");
    EXPECT_FALSE(group_is_empty(root, "Research/Old/Deeper").value());
    EXPECT_EQ(error_of(remove_entry(root, "Research/Old/Deeper", true, std::nullopt)),
              group_not_empty_text);
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    // The group is offered for removal, since the removal clears the leftover; beside
    // anything else it still is not empty.
    EXPECT_TRUE(group_is_empty(root, "Research/Old/Deeper").value());
    test::write_file(root / "Research/Old/Deeper/note.md", "n");
    EXPECT_FALSE(group_is_empty(root, "Research/Old/Deeper").value());
    fs::remove(root / "Research/Old/Deeper/note.md");
    EXPECT_EQ(remove_entry(root, "Research/Old/Deeper", true, std::nullopt).value(),
              "Research/Old/Deeper");
    EXPECT_FALSE(fs::exists(root / "Research/Old/Deeper"));
}

class ReadReference : public ::testing::Test {
protected:
    test::TempDir project;
    fs::path root = project.path();
    ProjectState state;

    void SetUp() override { **state.project_root.lock() = root; }
    void list(std::initializer_list<std::string> paths) {
        **state.reference_paths.lock() = std::set<std::string>(paths);
    }
};

TEST_F(ReadReference, OnlyListedFilesUpToTheLimitAreRead) {
    test::write_file(root / "Research/a.md", "{\\r");
    test::write_file(root / "Research/max.pdf", std::string(preview_limit, 'x'));
    test::write_file(root / "Research/over.pdf", std::string(preview_limit + 1, 'x'));
    test::write_file(root / "Research/archive.zip", "zip");
    test::write_file(root / "Research/unlisted.md", "no");
    list({"Research/a.md", "Research/max.pdf", "Research/over.pdf", "Research/archive.zip",
          "Research/missing.md"});

    auto small = read_reference(state, "Research/a.md");
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(support::to_compact(support::byte_array(*small)), "[123,92,114]");
    EXPECT_EQ(read_reference(state, "Research/max.pdf").value().size(), preview_limit);
    const std::pair<const char*, std::string> refused[] = {
        {"Research/over.pdf", preview_too_large_text},
        {"Research/archive.zip", unsupported_file_text},
        {"Research/unlisted.md", not_listed_text},
        {"research/a.md", not_listed_text},
        {"Research/missing.md", support::system_error_text(ENOENT)},
    };
    for (const auto& [path, expected] : refused)
        EXPECT_EQ(error_of(read_reference(state, path)), expected) << path;

    **state.project_root.lock() = std::nullopt;
    EXPECT_EQ(error_of(read_reference(state, "Research/a.md")), no_project_text);
}

// The read fills a buffer of the size the file had when opened; what was written
// after that is still read, in order, and counts against the limit.
TEST(ReadAll, AFileThatGrewAfterItWasOpenedIsReadWholeOrRefused) {
    test::TempDir folder;
    const fs::path path = folder.path() / "growing.txt";
    auto pattern = [](std::size_t from, std::size_t count) {
        std::string bytes(count, '\0');
        for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((from + i) * 7 % 251);
        return bytes;
    };
    struct Case {
        std::size_t opened, added, limit;
        bool whole;
    };
    const Case cases[] = {
        {5000, 0, 5000, true},      // exactly the limit, unchanged
        {0, 10'000, 20'000, true},  // opened empty: everything comes after the buffer
        {5000, 3, 6000, true},
        {100, 5, 105, true},    // grows up to the limit
        {100, 6, 105, false},   // and one byte past it
        {0, 9000, 8192, false},
    };
    // Opened at the case's first size, then grown.
    auto opened_then_grown = [&](const Case& c) {
        test::write_file(path, pattern(0, c.opened));
        auto file = open_file(path);
        std::ofstream(path, std::ios::binary | std::ios::app) << pattern(c.opened, c.added);
        return file;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.opened << " + " << c.added << " <= " << c.limit);
        const std::string expected = pattern(0, c.opened + c.added);
        auto file = opened_then_grown(c);
        ASSERT_TRUE(file) << file.error();
        auto bytes = read_all_bytes(*file, c.limit, "too large");
        file = opened_then_grown(c);
        ASSERT_TRUE(file) << file.error();
        auto text = read_all(*file, c.limit, "too large");
        if (!c.whole) {
            EXPECT_EQ(error_of(bytes), "too large");
            EXPECT_EQ(error_of(text), "too large");
            continue;
        }
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), expected);
        EXPECT_EQ(text.value(), expected);
    }
}

}  // namespace
}  // namespace quenfall::references
