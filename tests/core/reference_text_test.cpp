#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "reference_tags/store.hpp"
#include "reference_tags/validate.hpp"
#include "reference_test_support.hpp"
#include "references/backups.hpp"
#include "references/text.hpp"
#include "references/text_codec.hpp"
#include "support/clock.hpp"
#include "test_support.hpp"

namespace quenfall::references {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using reference_tags::Anchor;
using test::error_of;

constexpr const char* id_a = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
const std::string emoji = "\xF0\x9F\x98\x80";

Anchor plain(std::uint64_t offset, std::string id = id_a) {
    return Anchor{Anchor::Plain{std::move(id), "remark", offset}};
}

class TextReferences : public ::testing::Test {
protected:
    test::TempDir project;
    fs::path root = project.path();
    support::ManualClock clock{1'700'000'000'000};

    void SetUp() override { support::set_clock(&clock); }
    void TearDown() override { support::set_clock(nullptr); }

    void put(std::string_view path, std::string_view bytes) {
        test::write_file(root / path, bytes);
    }
    std::string bytes_of(std::string_view path) { return test::read_file(root / path); }

    ReferenceText load(std::string_view path) {
        auto loaded = load_text(root, path);
        EXPECT_TRUE(loaded) << path << ": " << loaded.error();
        return loaded ? *loaded : ReferenceText{};
    }
    // Loads, saves `text` with the loaded revision and answers the save's result.
    std::expected<ReferenceRevision, std::string> edit(
        std::string_view path, std::string_view text,
        std::optional<std::vector<Anchor>> tags = std::nullopt) {
        clock.advance_millis(1);
        return save_text(root, path, text, load(path).revision, std::move(tags));
    }
    std::vector<std::string> backups() {
        std::error_code ec;
        if (!fs::exists(root / backups_folder, ec)) return {};
        return test::list_names(root / backups_folder);
    }
};

TEST_F(TextReferences, EditedTextKeepsTheFilesEncoding) {
    const std::tuple<const char*, std::string, std::string> cases[] = {
        {"R/le.txt", "\xFF\xFEo\0l\0d\0"s, "\xFF\xFEn\0e\0w\0\x3D\xD8\x00\xDE"s},
        {"R/be.txt", "\xFE\xFF\0o\0l\0d"s, "\xFE\xFF\0n\0e\0w\xD8\x3D\xDE\x00"s},
        {"R/bom.md", "\xEF\xBB\xBFold"s, "\xEF\xBB\xBFnew"s + emoji},
        {"R/plain.md", "old"s, "new"s + emoji},
        {"R/empty.txt", ""s, "new"s + emoji},
    };
    for (const auto& [path, before, after] : cases) {
        put(path, before);
        auto saved = edit(path, "new" + emoji);
        ASSERT_TRUE(saved) << path << ": " << saved.error();
        EXPECT_EQ(bytes_of(path), after) << path;
        EXPECT_EQ(saved->file_revision, sha256_hex(after));
        EXPECT_EQ(saved->revision, saved->file_revision);  // no record
        EXPECT_EQ(load(path).text, "new" + emoji);
    }
}

TEST_F(TextReferences, LineEndingsFollowTheFileOnDisk) {
    put("R/crlf.txt", "a\nb\r\nc\n");
    ASSERT_TRUE(edit("R/crlf.txt", "a\nb\nc\nd"));
    EXPECT_EQ(bytes_of("R/crlf.txt"), "a\r\nb\r\nc\r\nd");
    put("R/lf.txt", "a\nb\n");
    ASSERT_TRUE(edit("R/lf.txt", "a\r\nb\r\nc"));
    EXPECT_EQ(bytes_of("R/lf.txt"), "a\nb\nc");

    // Unchanged text of a mixed file is written with CRLF throughout, with a backup.
    put("R/mixed.txt", "a\nb\r\n");
    const std::size_t backups_before = backups().size();
    ASSERT_TRUE(edit("R/mixed.txt", load("R/mixed.txt").text));
    EXPECT_EQ(bytes_of("R/mixed.txt"), "a\r\nb\r\n");
    EXPECT_EQ(backups().size(), backups_before + 1);
}

TEST_F(TextReferences, AnUnchangedSaveWritesNothing) {
    put("R/notes.md", "line\nnext\n");
    auto loaded = load("R/notes.md");
    auto saved = save_text(root, "R/notes.md", loaded.text, loaded.revision, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->revision, loaded.revision);
    EXPECT_EQ(saved->file_revision, loaded.file_revision);
    EXPECT_TRUE(backups().empty());
    EXPECT_FALSE(fs::exists(root / reference_tags::tags_folder));
}

TEST_F(TextReferences, RtfReferencesAreReadByteForCharacterAndMustStayAsciiRtf) {
    put("R/doc.rtf", "\xEF\xBB\xBF{\\rtf1 caf\xE9}");
    auto loaded = load("R/doc.rtf");
    EXPECT_EQ(loaded.text, "\xC3\xAF\xC2\xBB\xC2\xBF{\\rtf1 caf\xC3\xA9}");
    EXPECT_EQ(loaded.file_revision, sha256_hex(bytes_of("R/doc.rtf")));

    const std::pair<std::string, bool> texts[] = {
        {"{\\rtf1}", true}, {"{\\rtf}", false}, {"{\\rtf1 caf\xC3\xA9}", false},
        {"{\\rtf", false},  {"plain", false},
    };
    for (const auto& [text, valid] : texts) {
        auto saved = edit("R/doc.rtf", text);
        EXPECT_EQ(saved ? "ok" : saved.error(), valid ? "ok" : invalid_rtf_text) << text;
    }
    // The mark stays; RTF line endings are always LF.
    EXPECT_EQ(bytes_of("R/doc.rtf"), "\xEF\xBB\xBF{\\rtf1}");
    put("R/crlf.rtf", "{\\rtf1\r\n}");
    ASSERT_TRUE(edit("R/crlf.rtf", "{\\rtf1\r\n\\par}"));
    EXPECT_EQ(bytes_of("R/crlf.rtf"), "{\\rtf1\n\\par}");
}

TEST_F(TextReferences, AStaleRevisionIsRefusedAndNothingIsWritten) {
    put("R/notes.md", "first");
    const std::string loaded_revision = load("R/notes.md").revision;
    ASSERT_TRUE(save_text(root, "R/notes.md", "second", loaded_revision, std::nullopt));
    auto stale = save_text(root, "R/notes.md", "third", loaded_revision, std::nullopt);
    EXPECT_EQ(stale ? "ok" : stale.error(), changed_outside_text);
    EXPECT_EQ(bytes_of("R/notes.md"), "second");
    EXPECT_EQ(backups().size(), 1u);

    // A change to the tags alone makes the old revision stale too.
    const std::string before_tags = load("R/notes.md").revision;
    ASSERT_TRUE(save_text(root, "R/notes.md", "second", before_tags, std::vector{plain(1)}));
    auto after_tags = save_text(root, "R/notes.md", "second", before_tags, std::nullopt);
    EXPECT_EQ(after_tags ? "ok" : after_tags.error(), changed_outside_text);
}

TEST_F(TextReferences, AWriteByAnotherProgramAfterTheRevisionCheckIsRefused) {
    const fs::path record = reference_tags::record_path(root, "R/notes.md");
    // What another program does between the check of the revision and the rename.
    const std::string gone = "notes.md"s + moved_outside_text;
    const std::tuple<const char*, std::function<void()>, std::string> writes[] = {
        {"a new file renamed over the text",
         [&] {
             test::write_file(root / "R/theirs.tmp", "theirs");
             fs::rename(root / "R/theirs.tmp", root / "R/notes.md");
         },
         changed_outside_text},
        {"the text rewritten in place", [&] { test::write_file(root / "R/notes.md", "theirs"); },
         changed_outside_text},
        {"the text removed", [&] { fs::remove(root / "R/notes.md"); }, gone},
        {"the text renamed", [&] { fs::rename(root / "R/notes.md", root / "R/moved.md"); }, gone},
        {"the tag record rewritten", [&] { test::write_file(record, test::read_file(record) + " "); },
         changed_outside_text},
    };
    for (const auto& [name, write, refusal] : writes) {
        SCOPED_TRACE(name);
        put("R/notes.md", "mine");
        ASSERT_TRUE(edit("R/notes.md", "mine", std::vector{plain(1)}));
        const std::string record_before = test::read_file(record);
        const std::string revision = load("R/notes.md").revision;
        set_commit_hook_for_tests(write);
        auto saved = save_text(root, "R/notes.md", "edited", revision, std::vector{plain(2)});
        set_commit_hook_for_tests(nullptr);
        EXPECT_EQ(saved ? "ok" : saved.error(), refusal);
        // Nothing of this save reached the files; the other program's write stands.
        EXPECT_NE(fs::exists(root / "R/notes.md") ? bytes_of("R/notes.md") : "", "edited");
        fs::remove(root / "R/moved.md");
        if (std::string_view(name) != "the tag record rewritten")
            EXPECT_EQ(test::read_file(record), record_before);
        EXPECT_TRUE(!fs::exists(root / intents_folder) || fs::is_empty(root / intents_folder));
    }
}

// The file, or the group it is in, moved, renamed or removed by another program after
// the editor loaded it: the save says so in one sentence instead of the system's text.
TEST_F(TextReferences, ASaveOfAFileMovedOrRemovedOutsideSaysSo) {
    const std::pair<const char*, std::function<void()>> moves[] = {
        {"renamed", [&] { fs::rename(root / "Notes/plan.txt", root / "Notes/plan-moved.txt"); }},
        {"removed", [&] { fs::remove(root / "Notes/plan.txt"); }},
        {"group renamed", [&] { fs::rename(root / "Notes", root / "Ideas"); }},
        {"group replaced by a file",
         [&] {
             fs::remove_all(root / "Notes");
             put("Notes", "a file now");
         }},
    };
    for (const auto& [name, move] : moves) {
        SCOPED_TRACE(name);
        put("Notes/plan.txt", "plan");
        const std::string revision = load("Notes/plan.txt").revision;
        move();
        auto saved = save_text(root, "Notes/plan.txt", "edited", revision, std::nullopt);
        EXPECT_EQ(saved ? "ok" : saved.error(), "plan.txt"s + moved_outside_text);
        fs::remove_all(root / "Notes");
        fs::remove_all(root / "Ideas");
    }
}

TEST_F(TextReferences, TagsAreStoredWithTheRevisionOfTheSavedBytes) {
    put("R/notes.md", "text");
    auto tagged = edit("R/notes.md", "text", std::vector{plain(2)});
    ASSERT_TRUE(tagged) << tagged.error();
    EXPECT_TRUE(backups().empty());  // only the record changed
    auto loaded = load("R/notes.md");
    ASSERT_EQ(loaded.tags.size(), 1u);
    EXPECT_FALSE(loaded.tags_stale);
    EXPECT_EQ(loaded.revision, tagged->revision);
    EXPECT_NE(loaded.revision, loaded.file_revision);

    // Changed outside: the tags are stale until a save with tags null refreshes them.
    put("R/notes.md", "text changed elsewhere");
    loaded = load("R/notes.md");
    EXPECT_TRUE(loaded.tags_stale);
    ASSERT_TRUE(edit("R/notes.md", loaded.text));
    loaded = load("R/notes.md");
    EXPECT_FALSE(loaded.tags_stale);
    EXPECT_EQ(loaded.tags.size(), 1u);

    // An empty list keeps a record without tags.
    ASSERT_TRUE(edit("R/notes.md", loaded.text, std::vector<Anchor>{}));
    auto record = reference_tags::read_record(root, "R/notes.md");
    ASSERT_TRUE(record && *record);
    EXPECT_TRUE((*record)->tags.empty());

    // Tags that break the rules refuse the save before anything is written.
    const std::string bytes = bytes_of("R/notes.md");
    auto refused = edit("R/notes.md", "other", std::vector{plain(15'000'001)});
    EXPECT_EQ(refused ? "ok" : refused.error(), reference_tags::invalid_anchor_text);
    EXPECT_EQ(bytes_of("R/notes.md"), bytes);
}

TEST_F(TextReferences, TheNewestThirtyBackupsAreKept) {
    put("R/notes.md", "v0");
    std::vector<std::string> first_names;
    for (int i = 1; i <= 31; ++i) {
        ASSERT_TRUE(edit("R/notes.md", "v" + std::to_string(i)));
        if (i == 1) first_names = backups();
    }
    const auto kept = backups();
    EXPECT_EQ(kept.size(), kept_backups);
    ASSERT_EQ(first_names.size(), 1u);
    EXPECT_EQ(std::find(kept.begin(), kept.end(), first_names[0]), kept.end());
    EXPECT_EQ(test::read_file(root / backups_folder / kept.front()), "v1");
    EXPECT_EQ(test::read_file(root / backups_folder / kept.back()), "v30");
    EXPECT_EQ(kept.front(), sha256_hex("R/notes.md") + "-1700000000002000000.bak");
}

TEST_F(TextReferences, ABackupThatCannotBePrunedDoesNotFailTheSave) {
    put("R/notes.md", "v0");
    const std::string prefix = sha256_hex("R/notes.md") + "-";
    // A folder named like the oldest backup is no backup: neither counted nor removed.
    test::write_file(root / backups_folder / (prefix + "0.bak") / "keep", "x");
    // The oldest real backup cannot be removed (immutable).
    const fs::path stuck = root / backups_folder / (prefix + "1.bak");
    test::write_file(stuck, "stuck");
    if (!test::running_as_root() ||
        std::system(("chattr +i '" + stuck.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "needs root and a file system with the immutable attribute";
    for (int i = 1; i <= 31; ++i) {
        auto edited = edit("R/notes.md", "v" + std::to_string(i));
        if (!edited) std::system(("chattr -i '" + stuck.string() + "'").c_str());
        ASSERT_TRUE(edited) << i;
    }
    std::system(("chattr -i '" + stuck.string() + "'").c_str());
    EXPECT_EQ(bytes_of("R/notes.md"), "v31");
    // The stuck backup stays and the oldest others go in its stead; the folder stays.
    const auto kept = backups();
    ASSERT_EQ(kept.size(), kept_backups + 1);
    EXPECT_EQ(kept[0], prefix + "0.bak");
    EXPECT_EQ(kept[1], prefix + "1.bak");
    EXPECT_EQ(test::read_file(root / backups_folder / kept[2]), "v2");
}

TEST_F(TextReferences, AFailedTextWriteRollsTheRecordBack) {
    put("R/tagged.md", "old");
    ASSERT_TRUE(edit("R/tagged.md", "old", std::vector{plain(1)}));
    const std::string record_before =
        test::read_file(reference_tags::record_path(root, "R/tagged.md"));
    put("R/untagged.md", "old");
    for (const char* path : {"R/tagged.md", "R/untagged.md"}) {
        const std::string revision = load(path).revision;
        // No write bits: the replacement is refused even for root.
        fs::permissions(root / path,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        auto saved = save_text(root, path, "new", revision, std::vector{plain(2)});
        ASSERT_FALSE(saved) << path;
        EXPECT_NE(saved.error().find("The destination file is read-only."), std::string::npos)
            << saved.error();
        // The message names the reference, not the descriptor the save went through.
        EXPECT_NE(saved.error().find("'" + path_text(root / path) + "'"), std::string::npos)
            << saved.error();
        EXPECT_EQ(saved.error().find("/proc/"), std::string::npos) << saved.error();
        EXPECT_EQ(bytes_of(path), "old");
    }
    EXPECT_EQ(test::read_file(reference_tags::record_path(root, "R/tagged.md")), record_before);
    EXPECT_FALSE(fs::exists(reference_tags::record_path(root, "R/untagged.md")));
    EXPECT_EQ(backups().size(), 2u);  // the backups stay
}

TEST_F(TextReferences, AFailedRecordWriteLeavesTheTextAlone) {
    put("R/notes.md", "old");
    const std::string revision = load("R/notes.md").revision;
    // The tag folder's place is taken by a file, so the record cannot be written.
    put(reference_tags::tags_folder, "not a folder");
    auto saved = save_text(root, "R/notes.md", "new", revision, std::vector{plain(1)});
    ASSERT_FALSE(saved);
    EXPECT_EQ(bytes_of("R/notes.md"), "old");
    EXPECT_EQ(backups().size(), 1u);
}

TEST_F(TextReferences, AClockBeforeTheEpochStopsTheSaveBeforeAnyWrite) {
    put("R/notes.md", "old");
    const std::string revision = load("R/notes.md").revision;
    clock.set_system_millis(0);
    auto saved = save_text(root, "R/notes.md", "new", revision, std::nullopt);
    EXPECT_EQ(saved ? "ok" : saved.error(), "second time provided was later than self");
    EXPECT_EQ(bytes_of("R/notes.md"), "old");
}

TEST_F(TextReferences, OnlySmallTextReferencesLoad) {
    put("R/big.txt", std::string(text_limit, 'a'));
    EXPECT_EQ(load("R/big.txt").text.size(), text_limit);
    put("R/big.txt", std::string(text_limit + 1, 'a'));
    put("R/two.txt", "\xFF\xFE");
    put("R/three.txt", "\xFF\xFE\x41");
    put("R/zeros.txt", "a\0b"s);
    put("R/image.png", "png");
    put("top.txt", "top");
    fs::create_directories(root / "R/folder.txt");
    EXPECT_EQ(load("R/two.txt").text, "");
    const std::pair<const char*, std::string> refused[] = {
        {"R/big.txt", text_too_large_text},
        {"R/three.txt", invalid_utf16_text},
        {"R/zeros.txt", binary_text},
        {"R/image.png", not_text_reference_text},
        {"top.txt", not_text_reference_text},
        {"R/folder.txt", text_too_large_text},
        {"R/missing.txt", "No such file or directory (os error 2)"},
    };
    for (const auto& [path, expected] : refused) {
        auto loaded = load_text(root, path);
        EXPECT_EQ(loaded ? "ok" : loaded.error(), expected) << path;
    }
}

TEST_F(TextReferences, SavesRefuseBinaryOrOversizedText) {
    put("R/notes.md", "old");
    put("R/wide.txt", "\xFF\xFE");
    EXPECT_EQ(error_of(edit("R/notes.md", "a\0b"s)), save_text_refused_text);
    EXPECT_EQ(error_of(edit("R/notes.md", std::string(text_limit + 1, 'a'))),
              save_text_refused_text);
    // Fits as UTF-8, but not once written as UTF-16.
    EXPECT_EQ(error_of(edit("R/wide.txt", std::string(text_limit / 2, 'a'))),
              encoded_too_large_text);
    EXPECT_EQ(bytes_of("R/notes.md"), "old");
}

}  // namespace
}  // namespace quenfall::references
