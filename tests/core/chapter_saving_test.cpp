#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "chapter_fixtures.hpp"
#include "history/files.hpp"
#include "manuscript/backups.hpp"
#include "manuscript/chapter.hpp"
#include "manuscript/context.hpp"
#include "manuscript/reading.hpp"
#include "manuscript/saving.hpp"
#include "manuscript_rtf/writer.hpp"
#include "support/canonical_form.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::chapter;
using test::chapter_a;
using test::chapter_b;

class Saving : public ::testing::Test {
protected:
    std::expected<std::string, std::string> save(const Json& record,
                                                 std::optional<std::string> revision) {
        clock.advance(1);
        return manuscript::write_chapter(dir.path(), record, revision);
    }
    fs::path rtf_of(const std::string& id) const { return dir / ("Story/" + id + ".rtf"); }
    fs::path metadata_of(const std::string& id) const {
        return dir / (".quenfall/chapters/" + id + ".json");
    }
    std::vector<std::string> backups_of(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& name : test::list_names(dir / ".quenfall/backups"))
            if (name.starts_with(id + "-")) out.push_back(name);
        return out;
    }
    Json metadata(const std::string& id) {
        return support::parse_json(test::read_file(metadata_of(id))).value();
    }

    test::TempDir dir;
    test::ManualClockScope clock;
};

TEST_F(Saving, ANewChapterRoundTripsWithItsTagsAndRevision) {
    Json record = chapter(chapter_a, "Chapter 1", {"Hello", "World"});
    record["content"]["content"][0]["content"].push_back(test::writing_tag("tag-1", "check"));
    record["extra"] = "dropped";
    auto revision = save(record, std::nullopt);
    ASSERT_TRUE(revision) << revision.error();
    EXPECT_EQ(revision->size(), 64u);
    EXPECT_TRUE(fs::exists(dir / ".quenfall/manuscript-order.json"));
    EXPECT_FALSE(fs::exists(dir / ".quenfall/backups"));
    EXPECT_EQ(test::read_file(rtf_of(chapter_a)).find("tag-1"), std::string::npos);
    EXPECT_EQ(metadata(chapter_a)["tags"],
              Json::parse(R"([{"id":"tag-1","index":1,"path":[0],"remark":"check"}])"));

    auto loaded = manuscript::read_chapter(dir.path(), chapter_a);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->first, *revision);
    Json expected = support::canonical(record);
    expected.erase("extra");
    EXPECT_EQ(support::to_compact(loaded->second), support::to_compact(expected));
    // The history took the saved record as its first version.
    auto state = history::read_state(dir.path(), chapter_a);
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->revision, *revision);
}

// The page sends its records with keys in its own order, and a document may repeat
// a key. Whatever order they come in, the files hold the record in canonical form:
// the chapter file as the writer gives it for the tag-free document, the history
// state and the next save's backup as the record's canonical text.
TEST_F(Saving, FilesHoldTheRecordInCanonicalFormWhateverItsKeyOrder) {
    const std::string paragraph =
        R"({"type":"paragraph","attrs":{"textAlign":"left","textAlign":"center"},"content":[)"
        R"({"text":"Hello ","type":"text","marks":[{"type":"bold"}]},%TAG%)"
        R"({"type":"text","text":"world"}]})";
    const std::string tag = R"({"type":"writingTag","attrs":{"remark":"check","id":"tag-1"}},)";
    auto record_with = [&](bool tagged) {
        std::string text = R"({"version":1,"updated":"2024-05-01T10:00:00.000Z","title":"One",)"
                           R"("id":")" +
                           std::string(chapter_a) + R"(","content":{"type":"doc","content":[)" +
                           paragraph + "," + paragraph + "]}}";
        for (std::size_t at; (at = text.find("%TAG%")) != std::string::npos;)
            text.replace(at, 5, tagged ? tag : "");
        return support::parse_json(text).value();
    };
    const Json record = record_with(true);
    ASSERT_FALSE(support::is_canonical(record));
    auto r1 = save(record, std::nullopt);
    ASSERT_TRUE(r1) << r1.error();

    EXPECT_EQ(test::read_file(rtf_of(chapter_a)),
              manuscript_rtf::write_chapter_rtf(record_with(false)["content"]));
    const std::string state =
        test::read_file(dir / (".quenfall/history/" + std::string(chapter_a) + "/state.json"));
    EXPECT_NE(state.find(support::to_canonical_compact(record)), std::string::npos) << state;
    auto loaded = manuscript::read_chapter(dir.path(), chapter_a);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->first, *r1);

    // The next save backs up the version it replaces as reading it back gives it.
    auto r2 = save(chapter(chapter_a, "One", {"second"}), *r1);
    ASSERT_TRUE(r2) << r2.error();
    const auto backups = backups_of(chapter_a);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(test::read_file(dir / ".quenfall/backups" / backups[0]),
              support::to_canonical_compact(loaded->second));
    EXPECT_EQ(support::to_canonical_compact(loaded->second), support::to_canonical_compact(record));
}

TEST_F(Saving, RevisionsGuardAgainstChangesAndRemovalsOutsideTheProgram) {
    auto r1 = save(chapter(chapter_a, "One", {"first"}), std::nullopt);
    ASSERT_TRUE(r1);
    auto blind = save(chapter(chapter_a, "One", {"second"}), std::nullopt);
    ASSERT_FALSE(blind);
    EXPECT_EQ(blind.error(),
              "This chapter changed outside Quenfall. Both versions are preserved. Use the "
              "external-change choices to continue.");
    auto stale = save(chapter(chapter_a, "One", {"second"}), std::string(64, '0'));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), blind.error());
    EXPECT_TRUE(backups_of(chapter_a).empty());

    auto r2 = save(chapter(chapter_a, "One", {"second"}), *r1);
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_NE(*r2, *r1);
    ASSERT_EQ(backups_of(chapter_a).size(), 1u);
    // The backup holds the version replaced, as loaded, in compact sorted form.
    const std::string backup =
        test::read_file(dir / ".quenfall/backups" / backups_of(chapter_a)[0]);
    EXPECT_EQ(backup,
              support::to_compact(support::canonical(chapter(chapter_a, "One", {"first"}))));
    EXPECT_EQ(backups_of(chapter_a)[0], std::string(chapter_a) + "-1700000000004000000.json");

    fs::remove(rtf_of(chapter_a));
    auto removed = save(chapter(chapter_a, "One", {"third"}), *r2);
    ASSERT_FALSE(removed);
    EXPECT_EQ(
        removed.error(),
        "The chapter file was removed outside Quenfall. Export your edits before continuing.");
    EXPECT_TRUE(save(chapter(chapter_a, "One", {"third"}), std::nullopt));
}

// A save remembers the object of the version it wrote, so the next save need not
// read that RTF back: the backup and the history must get exactly what reading the
// files gives, for documents with tags, marks, attributes and non-ASCII text.
TEST_F(Saving, TheVersionReplacedIsWhatReadingItsFilesGives) {
    const Json documents[] = {
        Json::parse(R"({"type":"doc","content":[
          {"type":"heading","attrs":{"level":2,"textAlign":"center"},
           "content":[{"type":"text","text":"Caf\u00e9 \u2014 \ud83d\ude00"}]},
          {"type":"paragraph","attrs":{"lineHeight":"1.5","textIndent":"2em"},"content":[
            {"type":"text","marks":[{"type":"bold"},{"type":"italic"}],"text":"Bold "},
            {"type":"writingTag","attrs":{"remark":"check this","id":"tag-1"}},
            {"type":"text","marks":[{"type":"textStyle","attrs":{"color":"#ff0000"}}],"text":"red"}]},
          {"type":"bulletList","content":[{"type":"listItem","content":[
            {"type":"paragraph","content":[{"type":"text","text":"item {braces} \\ back"}]},
            {"type":"paragraph","content":[{"type":"writingTag","attrs":{"id":"tag-2","remark":""}}]}]}]},
          {"type":"paragraph"}]})"),
        test::document({test::paragraph("plain"), test::paragraph("")}),
        // Tags that do not come back as they were: an attribute more, one missing, a mark.
        Json::parse(R"({"type":"doc","content":[{"type":"paragraph","content":[
          {"type":"text","text":"a"},
          {"type":"writingTag","attrs":{"id":"t1","remark":"r","color":"red"}},
          {"type":"writingTag","attrs":{"id":"t2"}},
          {"type":"writingTag","marks":[{"type":"bold"}],"attrs":{"id":"t3","remark":""}}]}]})"),
        // Tags side by side, first and last in their containers, and between blocks.
        Json::parse(R"({"type":"doc","content":[
          {"type":"writingTag","attrs":{"id":"t0","remark":"top"}},
          {"type":"paragraph","content":[
            {"type":"writingTag","attrs":{"id":"t1","remark":"a"}},
            {"type":"writingTag","attrs":{"id":"t2","remark":"b"}},
            {"type":"text","text":"words"},
            {"type":"writingTag","attrs":{"id":"t3","remark":"c"}}]},
          {"type":"writingTag","attrs":{"id":"t4","remark":"between"}},
          {"type":"blockquote","content":[{"type":"paragraph","content":[
            {"type":"text","text":"quoted"},
            {"type":"writingTag","attrs":{"id":"t5","remark":"deep"}}]}]}]})"),
    };
    // As built here, as the page sends it (numbers read from text), and with a member
    // the chapter does not keep.
    std::vector<Json> records;
    for (const Json& content : documents) {
        Json record = chapter(chapter_a, "One", {"first"});
        record["content"] = content;
        records.push_back(record);
        records.push_back(support::parse_json(record.dump()).value());
        record["extra"] = "dropped";
        records.push_back(record);
    }
    for (const Json& record : records) {
        test::TempDir project;
        auto r1 = manuscript::write_chapter(project.path(), record, std::nullopt);
        ASSERT_TRUE(r1) << r1.error();
        auto read = manuscript::read_chapter(project.path(), chapter_a);
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(read->first, *r1);

        clock.advance(1);
        auto r2 =
            manuscript::write_chapter(project.path(), chapter(chapter_a, "One", {"next"}), *r1);
        ASSERT_TRUE(r2) << r2.error();
        const auto backups = test::list_names(project / ".quenfall/backups");
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(test::read_file(project / ".quenfall/backups" / backups[0]),
                  support::to_compact(support::canonical(read->second)))
            << support::to_compact(record);
    }
}

// The remembered version must never stand in for files changed since: an outside
// write of the same size with the old modification time is still found, refused and
// recorded as the version on disk.
TEST_F(Saving, AChapterRewrittenOutsideAfterASaveIsRefusedWithTheOutsideVersionRecorded) {
    // The other program's version is made first: this project is the one saved to last.
    test::TempDir elsewhere;
    ASSERT_TRUE(manuscript::write_chapter(elsewhere.path(), chapter(chapter_a, "One", {"gamma"}),
                                          std::nullopt));
    auto r1 = save(chapter(chapter_a, "One", {"alpha"}), std::nullopt);
    ASSERT_TRUE(r1) << r1.error();
    const std::string outside =
        test::read_file(elsewhere / ("Story/" + std::string(chapter_a) + ".rtf"));
    ASSERT_EQ(outside.size(), test::read_file(rtf_of(chapter_a)).size());
    const auto mtime = fs::last_write_time(rtf_of(chapter_a));
    test::write_file(rtf_of(chapter_a), outside);
    fs::last_write_time(rtf_of(chapter_a), mtime);

    auto refused = save(chapter(chapter_a, "One", {"beta"}), *r1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), manuscript::changed_outside_text);
    EXPECT_TRUE(backups_of(chapter_a).empty());
    auto on_disk = manuscript::read_chapter(dir.path(), chapter_a);
    ASSERT_TRUE(on_disk) << on_disk.error();
    auto state = history::read_state(dir.path(), chapter_a);
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->revision, on_disk->first);
    EXPECT_EQ((*state)->data, support::canonical(chapter(chapter_a, "One", {"gamma"})));

    // Saved over with the revision now on disk, the backup holds the outside text.
    auto r2 = save(chapter(chapter_a, "One", {"beta"}), on_disk->first);
    ASSERT_TRUE(r2) << r2.error();
    ASSERT_EQ(backups_of(chapter_a).size(), 1u);
    EXPECT_EQ(test::read_file(dir / ".quenfall/backups" / backups_of(chapter_a)[0]),
              support::to_compact(support::canonical(chapter(chapter_a, "One", {"gamma"}))));
}

// The version a save wrote is known by the bytes of both its files: a change to the
// metadata alone (the chapter file as written) is still a change outside.
TEST_F(Saving, AMetadataFileRewrittenOutsideAfterASaveIsRefused) {
    auto r1 = save(chapter(chapter_a, "One", {"alpha"}), std::nullopt);
    ASSERT_TRUE(r1) << r1.error();
    const fs::path metadata = dir / ".quenfall/chapters" / (std::string(chapter_a) + ".json");
    Json changed = Json::parse(test::read_file(metadata));
    changed["title"] = "Renamed outside";
    test::write_file(metadata, changed.dump(2));

    auto refused = save(chapter(chapter_a, "One", {"beta"}), *r1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), manuscript::changed_outside_text);
    auto on_disk = manuscript::read_chapter(dir.path(), chapter_a);
    ASSERT_TRUE(on_disk) << on_disk.error();
    EXPECT_EQ(on_disk->second["title"], "Renamed outside");
    auto r2 = save(chapter(chapter_a, "One", {"beta"}), on_disk->first);
    ASSERT_TRUE(r2) << r2.error();
}

TEST_F(Saving, AnOutsideWriteBetweenTheCheckAndTheRenameIsRefusedAndKeptInTheHistory) {
    auto r1 = save(chapter(chapter_a, "One", {"first"}), std::nullopt);
    ASSERT_TRUE(r1) << r1.error();
    const std::string theirs = manuscript_rtf::write_chapter_rtf(
        support::canonical(chapter(chapter_a, "One", {"outside words"})["content"]));
    // Another program replaces the file the way editors do: a new file renamed over it.
    set_commit_hook_for_tests([&] {
        test::write_file(dir / "Story/theirs.tmp", theirs);
        fs::rename(dir / "Story/theirs.tmp", rtf_of(chapter_a));
    });
    auto refused = save(chapter(chapter_a, "One", {"second"}), *r1);
    set_commit_hook_for_tests(nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "This chapter changed outside Quenfall. Both versions are preserved. Use the "
              "external-change choices to continue.");
    EXPECT_EQ(test::read_file(rtf_of(chapter_a)), theirs);
    auto snapshots = history::list_snapshots(dir.path(), chapter_a);
    ASSERT_TRUE(snapshots) << snapshots.error();
    bool kept = false;
    for (const auto& snapshot : *snapshots)
        kept =
            kept || support::to_compact(snapshot.data).find("outside words") != std::string::npos;
    EXPECT_TRUE(kept) << "the outside text is not in the history";
    EXPECT_TRUE(fs::is_empty(dir / ".quenfall/intents"));

    // Removed in the same window: refused as a removal, nothing written in its place.
    auto loaded = manuscript::read_chapter(dir.path(), chapter_a);
    ASSERT_TRUE(loaded) << loaded.error();
    set_commit_hook_for_tests([&] { fs::remove(rtf_of(chapter_a)); });
    auto removed = save(chapter(chapter_a, "One", {"third"}), loaded->first);
    set_commit_hook_for_tests(nullptr);
    ASSERT_FALSE(removed);
    EXPECT_EQ(
        removed.error(),
        "The chapter file was removed outside Quenfall. Export your edits before continuing.");
    EXPECT_FALSE(fs::exists(rtf_of(chapter_a)));
    for (const auto& name : test::list_names(dir / "Story"))
        EXPECT_FALSE(is_temporary_file_name(name)) << name;
}

TEST_F(Saving, RefusesBadRecordsBeforeWritingAnything) {
    const std::string title500(500, 't');
    struct Case {
        Json record;
        std::string message;
    } cases[] = {
        {chapter(chapter_a, title500 + "t", {}), "Chapter title is too long"},
        {chapter(chapter_a, "   ", {}), "Invalid chapter content"},
        {chapter("chapter-one", "One", {}), "Invalid chapter identifier"},
        {Json(nullptr), "invalid type: null, expected struct Chapter"},
        {Json::parse(R"({"version":1,"id":"x","title":"t","updated":"u"})"),
         "missing field `content`"},
    };
    for (const auto& c : cases) {
        auto saved = save(c.record, std::nullopt);
        ASSERT_FALSE(saved) << c.message;
        EXPECT_EQ(saved.error(), c.message);
    }
    EXPECT_TRUE(test::list_names(dir.path()).empty());
    EXPECT_TRUE(save(chapter(chapter_a, title500, {}), std::nullopt));
}

TEST_F(Saving, IdsNameFilesExactlyAsReceived) {
    const std::string braced = "{67E55044-10B1-426F-9247-BB680E5FE0C8}";
    auto revision = save(chapter(braced, "One", {"x"}), std::nullopt);
    ASSERT_TRUE(revision) << revision.error();
    EXPECT_TRUE(fs::exists(rtf_of(braced)));
    EXPECT_TRUE(fs::exists(metadata_of(braced)));
    auto loaded = manuscript::read_chapter(dir.path(), braced);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->second["id"], braced);
    EXPECT_FALSE(manuscript::read_chapter(dir.path(), chapter_a));
}

TEST_F(Saving, AReadOnlyChapterFileStopsTheSaveBeforeAnyFileChanges) {
    auto r1 = save(chapter(chapter_a, "One", {"first"}), std::nullopt);
    ASSERT_TRUE(r1);
    const std::string old_metadata = test::read_file(metadata_of(chapter_a));
    const std::string old_rtf = test::read_file(rtf_of(chapter_a));
    ::chmod(rtf_of(chapter_a).c_str(), 0444);
    set_save_retry_sleep_for_tests([](unsigned) {});
    auto refused = save(chapter(chapter_a, "Renamed", {"second"}), *r1);
    set_save_retry_sleep_for_tests(nullptr);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Could not replace '" + rtf_of(chapter_a).string()))
        << refused.error();
    EXPECT_TRUE(refused.error().ends_with("The destination file is read-only.")) << refused.error();
    EXPECT_EQ(test::read_file(metadata_of(chapter_a)), old_metadata);
    EXPECT_EQ(test::read_file(rtf_of(chapter_a)), old_rtf);
    EXPECT_EQ(manuscript::read_chapter(dir.path(), chapter_a)->first, *r1);
    EXPECT_EQ((*history::read_state(dir.path(), chapter_a))->revision, *r1);
    for (const char* folder : {"Story", ".quenfall/chapters"})
        for (const auto& name : test::list_names(dir / folder))
            EXPECT_FALSE(is_temporary_file_name(name)) << folder << "/" << name;
}

TEST_F(Saving, ADamagedMetadataFileStopsEverySave) {
    auto r1 = save(chapter(chapter_a, "One", {"first"}), std::nullopt);
    ASSERT_TRUE(r1);
    test::write_file(metadata_of(chapter_a), "{\"id\":");
    const std::string parser_message = support::parse_json("{\"id\":").error();
    for (const auto& revision : {std::optional<std::string>(*r1), std::optional<std::string>()}) {
        auto refused = save(chapter(chapter_a, "One", {"second"}), revision);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), parser_message);
    }
}

TEST_F(Saving, ASummarySurvivesTitleChangesButNotTextChanges) {
    auto r1 = save(chapter(chapter_a, "One", {"first"}), std::nullopt);
    ASSERT_TRUE(r1);
    auto context = manuscript::collect_context(dir.path(), {chapter_a});
    ASSERT_TRUE(context);
    const std::string fingerprint = (*context)[0]["fingerprint"];
    ASSERT_TRUE(manuscript::store_summary(dir.path(), chapter_a, fingerprint, "Short.", "m"));
    auto r2 = save(chapter(chapter_a, "One, retitled", {"first"}), *r1);
    ASSERT_TRUE(r2);
    EXPECT_EQ(metadata(chapter_a)["summary"]["text"], "Short.");
    auto r3 = save(chapter(chapter_a, "One, retitled", {"first, edited"}), *r2);
    ASSERT_TRUE(r3);
    EXPECT_FALSE(metadata(chapter_a).contains("summary"));
}

TEST_F(Saving, PruningKeepsThirtyPerChapterAndNeverFailsASave) {
    const std::string a = chapter_a, b = chapter_b;
    for (int i = 0; i < 35; ++i)
        test::write_file(dir / ".quenfall/backups" /
                             (b + "-10000000000000000" + std::to_string(10 + i) + ".json"),
                         "{}");
    auto r = save(chapter(a, "One", {"v0"}), std::nullopt);
    ASSERT_TRUE(r);
    // A folder named like A's oldest backup is no backup: neither counted nor removed.
    const fs::path folder = dir / ".quenfall/backups" / (a + "-1000000000000000000.json");
    test::write_file(folder / "x", "x");
    for (int i = 0; i < 30; ++i)
        test::write_file(dir / ".quenfall/backups" /
                             (a + "-10000000000000000" + std::to_string(10 + i) + ".json"),
                         "{}");
    auto saved = save(chapter(a, "One", {"v1"}), *r);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(fs::is_directory(folder));
    auto kept = backups_of(a);
    ASSERT_EQ(kept.size(), 31u);                          // 30 backups and the folder
    EXPECT_EQ(kept[1], a + "-1000000000000000011.json");  // the oldest backup went
    EXPECT_EQ(backups_of(b).size(), 35u);
    EXPECT_EQ(manuscript::read_chapter(dir.path(), a)->first, *saved);

    // The oldest backup cannot be deleted (immutable): the pruning stops there, the
    // save goes through, and the next save prunes past it once it can.
    const fs::path stuck = dir / ".quenfall/backups" / kept[1];
    if (!test::running_as_root() ||
        std::system(("chattr +i '" + stuck.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "needs root and a file system with the immutable attribute";
    auto held = save(chapter(a, "One", {"v2"}), *saved);
    std::system(("chattr -i '" + stuck.string() + "'").c_str());
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(backups_of(a).size(), 32u);  // nothing pruned past the one that failed
    auto pruned = save(chapter(a, "One", {"v3"}), *held);
    ASSERT_TRUE(pruned);
    kept = backups_of(a);
    ASSERT_EQ(kept.size(), 31u);
    EXPECT_EQ(kept[1], a + "-1000000000000000013.json");  // oldest two gone
    EXPECT_EQ(backups_of(b).size(), 35u);
}

// The backup folder's names are kept between saves; backups added or removed by
// anything else in between must count in the next save's pruning.
TEST_F(Saving, PruningCountsBackupsAddedOrRemovedOutsideBetweenSaves) {
    const std::string a = chapter_a;
    const fs::path folder = dir / ".quenfall/backups";
    auto outside = [&](int number) {
        return folder / (a + "-10000000000000000" + std::to_string(number) + ".json");
    };
    auto r = save(chapter(a, "One", {"v0"}), std::nullopt);
    ASSERT_TRUE(r);
    for (int i = 10; i < 40; ++i) test::write_file(outside(i), "{}");
    r = save(chapter(a, "One", {"v1"}), *r);
    ASSERT_TRUE(r);
    ASSERT_EQ(backups_of(a).size(), 30u);

    for (int i = 35; i < 40; ++i) fs::remove(outside(i));
    r = save(chapter(a, "One", {"v2"}), *r);
    ASSERT_TRUE(r);
    EXPECT_EQ(backups_of(a).size(), 26u) << "pruned as if the removed backups were there";

    // Named older than any backup above.
    auto older = [&](int number) { return folder / (a + "-0" + std::to_string(number) + ".json"); };
    for (int i = 0; i < 10; ++i) test::write_file(older(i), "{}");
    r = save(chapter(a, "One", {"v3"}), *r);
    ASSERT_TRUE(r);
    auto kept = backups_of(a);
    ASSERT_EQ(kept.size(), 30u) << "the added backups were not counted";
    EXPECT_EQ(kept.front(), older(7).filename());  // the oldest seven gone
}

// A chapter whose file has exactly `size` bytes. Each "a" of text adds one visible
// byte and one byte of private JSON, whose Base64 grows by 4 per 3 bytes; swapping
// an "a" for "{" adds one visible byte (an escaped brace) alone, which reaches every size.
Json chapter_of_rtf_size(std::size_t size) {
    auto with = [](std::size_t as, std::size_t braces) {
        return chapter(chapter_a, "Big", {std::string(braces, '{') + std::string(as, 'a')});
    };
    const Json one = with(1, 0);
    const std::size_t s1 = manuscript_rtf::write_chapter_rtf(one["content"]).size();
    const std::size_t l1 = support::to_compact(Json{{"checksum", std::string(64, '0')},
                                                    {"content", support::canonical(one["content"])},
                                                    {"version", 1}})
                               .size();
    auto ceil3 = [](std::size_t x) { return (x + 2) / 3; };
    auto size_of = [&](std::size_t as) {
        return s1 + (as - 1) + 4 * (ceil3(l1 + as - 1) - ceil3(l1));
    };
    std::size_t as = size * 3 / 7;
    while (size_of(as) > size) --as;
    while (size_of(as + 1) <= size) ++as;
    const std::size_t braces = size - size_of(as);
    return with(as - braces, braces);
}

TEST_F(Saving, ChapterFilesOfTenMillionBytesAreTheLimit) {
    const std::size_t limit = manuscript::chapter_size_limit;
    Json big = chapter_of_rtf_size(limit);
    ASSERT_EQ(manuscript_rtf::write_chapter_rtf(big["content"]).size(), limit);
    auto saved = save(big, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(fs::file_size(rtf_of(chapter_a)), limit);
    auto loaded = manuscript::read_chapter(dir.path(), chapter_a);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->first, *saved);

    // One byte more is refused, by the save and by the reader.
    Json bigger = big;
    std::string& text =
        bigger["content"]["content"][0]["content"][0]["text"].get_ref<std::string&>();
    text[text.find('a')] = '{';
    EXPECT_EQ(save(bigger, *saved).error(),
              "Chapter is too large; split it into smaller chapters.");
    test::write_file(rtf_of(chapter_a), test::read_file(rtf_of(chapter_a)) + " ");
    EXPECT_EQ(manuscript::read_chapter(dir.path(), chapter_a).error(),
              "Chapter is too large; split it into smaller chapters.");
}

// The history keeps records of up to ten million bytes in canonical compact form; a
// save checks that size on the record's canonical text.
TEST_F(Saving, TheHistorySizeLimitCountsTheRecordInCanonicalForm) {
    const std::size_t limit = manuscript::chapter_size_limit;
    // Over the limit as sent, under it once the repeated key counts by its last value.
    const std::string huge(limit, 'x');
    Json repeated = support::parse_json(R"({"version":1,"id":")" + std::string(chapter_a) +
                                        R"(","title":"One","updated":"u","content":)"
                                        R"({"type":"doc","x":")" +
                                        huge + R"(","x":1}})")
                        .value();
    auto saved = save(repeated, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();

    // One byte over in canonical form: a chapter the history knows already is
    // refused before any file changes.
    Json over = chapter(chapter_b, "One", {}, "");
    auto first = save(over, std::nullopt);
    ASSERT_TRUE(first) << first.error();
    const std::string before = test::read_file(rtf_of(chapter_b));
    const std::size_t base = support::to_canonical_compact(over).size();
    over["updated"] = std::string(limit - base + 1, 'u');
    auto refused = save(over, *first);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Chapter exceeds the history size limit");
    EXPECT_EQ(test::read_file(rtf_of(chapter_b)), before);
}

}  // namespace
}  // namespace quenfall
