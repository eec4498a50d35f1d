/*
 * Tests how settings, chapter states and snapshots are stored under .quenfall in a temporary
 * project. The tests write through the history functions or put raw text in the files themselves,
 * then read back and compare exact bytes or exact error messages, so the JSON member order and the
 * wording are part of what is fixed here. A manual clock stands still until it is advanced, which
 * makes creation times predictable.
 */
#include <gtest/gtest.h>

#include "chapter_fixtures.hpp"
#include "history/files.hpp"
#include "history/records.hpp"
#include "history/state_summary.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::chapter_a;

class HistoryFiles : public ::testing::Test {
protected:
    fs::path history_of(const std::string& id) const { return dir / (".quenfall/history/" + id); }
    test::TempDir dir;
    test::ManualClockScope clock;
};

TEST_F(HistoryFiles, SettingsDefaultRangeAndReaderMessages) {
    // Without a settings file the defaults are answered, and reading must not create the .quenfall
    // folder.
    auto defaults = history::read_settings(dir.path());
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(defaults->enabled);
    EXPECT_EQ(defaults->minutes, 5u);
    EXPECT_FALSE(fs::exists(dir / ".quenfall"));

    const fs::path file = dir / ".quenfall/history-settings.json";
    // 0 and 61 lie just outside the accepted range, while -1 and 2.5 already fail as the wrong
    // type, before the range matters.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"enabled":true,"minutes":0})", "Snapshot interval must be between 1 and 60 minutes"},
        {R"({"enabled":true,"minutes":61})", "Snapshot interval must be between 1 and 60 minutes"},
        {R"({"enabled":true,"minutes":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"enabled":true,"minutes":2.5})", "invalid type: floating point `2.5`, expected u32"},
        {R"({"minutes":5})", "missing field `enabled`"},
        {R"({"enabled":true,"enabled":false,"minutes":5})", "duplicate field `enabled`"},
        {R"("on")", "invalid type: string \"on\", expected struct Settings"},
        {R"({"enabled":true,"minutes":5} x)", nullptr},  // the parser's own message
    };
    for (const auto& [text, message] : cases) {
        test::write_file(file, text);
        auto read = history::read_settings(dir.path());
        ASSERT_FALSE(read) << text;
        if (message) {
            EXPECT_EQ(read.error(), message) << text;
        }
    }

    // Writing keeps the same range as reading; 60 is its upper end and is still accepted below.
    EXPECT_EQ(history::write_settings(dir.path(), {true, 0}).error(),
              "Snapshot interval must be between 1 and 60 minutes");
    ASSERT_TRUE(history::write_settings(dir.path(), {false, 60}));
    EXPECT_EQ(test::read_file(file), R"({"enabled":false,"minutes":60})");
    auto stored = history::read_settings(dir.path());
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->enabled);
    EXPECT_EQ(stored->minutes, 60u);
}

TEST_F(HistoryFiles, StateIsNoneUntilWrittenAndReadStrictly) {
    // There are two layers: the outer result says whether reading worked, the inner one whether a
    // state exists.
    auto none = history::read_state(dir.path(), chapter_a);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(fs::is_directory(history_of(chapter_a)));  // left behind, empty
    EXPECT_TRUE(test::list_names(history_of(chapter_a)).empty());

    history::DiskState state{"rev", test::chapter(chapter_a, "One", {"x"}), 12, "sig", true};
    ASSERT_TRUE(history::write_state(dir.path(), chapter_a, state));
    const std::string text = test::read_file(history_of(chapter_a) / "state.json");
    // The state's own members keep a fixed order with revision first, while those of the chapter
    // inside are sorted, which puts content at its front.
    EXPECT_TRUE(text.starts_with(R"({"revision":"rev","data":{"content":)")) << text;
    EXPECT_TRUE(
        text.ends_with(R"(,"snapshot_at":12,"snapshot_signature":"sig","pending_external":true})"))
        << text;
    auto read = history::read_state(dir.path(), chapter_a);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(support::to_compact(history::to_json_value(**read)), text);

    // An unknown member is tolerated, but a known one of the wrong type is refused: 12 as a string
    // is no u64.
    Json extra = Json::parse(text);
    extra["note"] = 1;
    test::write_file(history_of(chapter_a) / "state.json", extra.dump());
    EXPECT_TRUE(history::read_state(dir.path(), chapter_a));
    extra["snapshot_at"] = "12";
    test::write_file(history_of(chapter_a) / "state.json", extra.dump());
    auto refused = history::read_state(dir.path(), chapter_a);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid type: string \"12\", expected u64");

    // The identifier becomes a folder name, so one that climbs out of the history folder is
    // refused.
    EXPECT_EQ(history::read_state(dir.path(), "../x").error(), "Invalid chapter identifier");
}

// The summary of the state written last is remembered by its bytes: it must answer
// only for those bytes, also after another chapter's state was written.
TEST_F(HistoryFiles, AStateSummaryIsWhatTheBytesOnDiskSay) {
    const std::string chapter_b = test::chapter_b;
    auto write = [&](const std::string& id, const char* revision) {
        history::DiskState state{revision, test::chapter(id, "One", {revision}), 12, "sig", false};
        ASSERT_TRUE(history::write_state(dir.path(), id, state));
    };
    // Folds the three outcomes, a failure, no state and a revision, into one string to compare.
    auto revision_of = [&](const std::string& id) -> std::string {
        auto summary = history::read_state_summary(dir.path(), id);
        if (!summary) return "error: " + summary.error();
        return *summary ? (*summary)->revision : "none";
    };
    const fs::path state_a = history_of(chapter_a) / "state.json";

    // These bytes are a complete valid state, kept to be put back later without going through
    // write_state, so what was remembered from rev-1 is out of date by then.
    write(chapter_a, "rev-outside");
    const std::string outside = test::read_file(state_a);
    write(chapter_a, "rev-1");
    EXPECT_EQ(revision_of(chapter_a), "rev-1");
    // Rewritten by another program: the bytes now say otherwise.
    test::write_file(state_a, outside);
    EXPECT_EQ(revision_of(chapter_a), "rev-outside");

    // B is written last, so a memory of the last write alone cannot answer for A.
    write(chapter_a, "rev-2");
    write(chapter_b, "rev-b");
    EXPECT_EQ(revision_of(chapter_a), "rev-2");
    EXPECT_EQ(revision_of(chapter_b), "rev-b");
    // Valid JSON without the required members must give an error, not the remembered rev-2.
    test::write_file(state_a, "{}");
    EXPECT_TRUE(revision_of(chapter_a).starts_with("error: ")) << revision_of(chapter_a);
}

TEST_F(HistoryFiles, SnapshotsKeepTheDataSortedAndCutTheLabel) {
    // The members stand out of order at both levels, so the stored text shows whether they were
    // sorted.
    Json data =
        support::parse_json(std::string(R"({"title":"One","version":1,"id":")") + chapter_a +
                            R"(","updated":"u","content":{"type":"doc","b":[],"a":1}})")
            .value();
    // The label has 2 + 198 = 200 characters and is cut to 160, which leaves the two spaces and
    // 158 of the letters; leading blanks are kept and count towards the limit.
    auto snapshot = history::add_snapshot(dir.path(), data, "named", "  " + std::string(198, 'x'));
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->label, "  " + std::string(158, 'x'));
    EXPECT_EQ(snapshot->created, 1'700'000'000'000u);
    EXPECT_EQ(snapshot->key.size(), 36u);
    const std::string text = test::read_file(history_of(chapter_a) / (snapshot->key + ".json"));
    EXPECT_EQ(text, R"({"key":")" + snapshot->key +
                        R"(","created":1700000000000,"source":"named","label":")" +
                        snapshot->label +
                        R"(","data":{"content":{"a":1,"b":[],"type":"doc"},"id":")" + chapter_a +
                        R"(","title":"One","updated":"u","version":1}})");

    std::string wide;
    // Each of these letters takes two bytes in UTF-8, so 160 of them make 320 bytes. The label
    // stays whole, which shows that the limit counts characters and not bytes.
    for (int i = 0; i < 160; ++i) wide += "\u00e9";
    auto whole = history::add_snapshot(dir.path(), data, "named", wide);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->label, wide);
    EXPECT_EQ(whole->label.size(), 320u);
}

TEST_F(HistoryFiles, SnapshotDataMustNameAValidChapter) {
    // The member is there but is not a string, which counts as missing.
    Json numbered = test::chapter(chapter_a, "One", {});
    numbered["id"] = 5;
    EXPECT_EQ(history::add_snapshot(dir.path(), numbered, "named", "x").error(),
              "Missing chapter identifier");
    Json blank = test::chapter(chapter_a, " ", {});
    EXPECT_EQ(history::add_snapshot(dir.path(), blank, "named", "x").error(),
              "Invalid chapter content");
    // Both refusals come before anything is created on disk.
    EXPECT_FALSE(fs::exists(dir / ".quenfall"));

    // Another text form of the same UUID is another folder, named exactly so.
    const std::string braced = "{67E55044-10B1-426F-9247-BB680E5FE0C8}";
    ASSERT_TRUE(history::add_snapshot(dir.path(), test::chapter(braced, "One", {}), "named", "x"));
    EXPECT_EQ(test::list_names(dir / ".quenfall/history"), std::vector<std::string>{braced});
}

TEST_F(HistoryFiles, ListingIsNewestFirstAndFailsOnAnyBadSnapshot) {
    const Json data = test::chapter(chapter_a, "One", {});
    std::vector<std::string> keys;
    for (int i = 0; i < 3; ++i) {
        auto s = history::add_snapshot(dir.path(), data, "writing", "s" + std::to_string(i));
        ASSERT_TRUE(s);
        keys.push_back(s->key);
        if (i == 0) clock.advance(1000);  // s1 and s2 share a time
    }
    test::write_file(history_of(chapter_a) / "notes.txt", "ignored");
    // state.json shares the folder and the extension of the snapshots, yet must not be listed as
    // one.
    history::DiskState state{"r", data, 0, "s", false};
    ASSERT_TRUE(history::write_state(dir.path(), chapter_a, state));

    auto listed = history::list_snapshots(dir.path(), chapter_a);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 3u);
    // Equal times: the greater key first.
    EXPECT_EQ((*listed)[0].key, std::max(keys[1], keys[2]));
    EXPECT_EQ((*listed)[1].key, std::min(keys[1], keys[2]));
    EXPECT_EQ((*listed)[2].key, keys[0]);

    // This becomes a well-formed snapshot whose data names chapter B; one such file fails the
    // whole listing, although three good snapshots lie beside it.
    Json other = test::chapter(test::chapter_b, "Two", {});
    test::write_file(history_of(chapter_a) / "stray.json",
                     support::to_compact(
                         history::to_json_value(history::Snapshot{"k", 1, "writing", "x", other})));
    EXPECT_EQ(history::list_snapshots(dir.path(), chapter_a).error(), "Invalid chapter content");
    test::write_file(history_of(chapter_a) / "stray.json", R"({"key":"k"})");
    EXPECT_EQ(history::list_snapshots(dir.path(), chapter_a).error(), "missing field `created`");
}

}  // namespace
}  // namespace quenfall
