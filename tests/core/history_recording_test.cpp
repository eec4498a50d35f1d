/*
 * Exercises what a disk version, a saved version and a requested snapshot each add to a chapter's
 * history folder and change in its state.json. Each test records into its own temporary project
 * under a manual clock, then reads back (source, title) pairs, the state and a file count. The
 * calls build on one another, since the state left by one decides what the next writes. Refused
 * input and an unwritable state are checked to add no files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "chapter_fixtures.hpp"
#include "history/files.hpp"
#include "history/recording.hpp"
#include "history/validation.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::chapter;
using test::chapter_a;

// GoogleTest builds a new fixture for each test, so no history carries over and expected times can
// be fixed numbers, counted from 1'700'000'000'000 ms.
class Recording : public ::testing::Test {
protected:
    // (source, title of the data) of every snapshot, sorted.
    std::vector<std::pair<std::string, std::string>> snapshots() {
        auto listed = history::list_snapshots(dir.path(), chapter_a);
        EXPECT_TRUE(listed) << listed.error();
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& s : *listed) out.emplace_back(s.source, s.data["title"]);
        std::sort(out.begin(), out.end());
        return out;
    }
    history::DiskState state() {
        auto s = history::read_state(dir.path(), chapter_a);
        EXPECT_TRUE(s && *s);
        return **s;
    }
    void backup_bytes(const std::string& name, const std::string& bytes) {
        test::write_file(dir / ".quenfall/backups" / name, bytes);
    }
    void backup(const std::string& name, const Json& data) { backup_bytes(name, data.dump()); }
    // Counts state.json along with the snapshots: one initial version plus its state gives 2.
    std::size_t history_files() {
        return test::list_names(dir / ".quenfall/history" / chapter_a).size();
    }

    test::TempDir dir;
    test::ManualClockScope clock;
};

TEST_F(Recording, FirstSightWithoutBackupsWritesTheInitialVersion) {
    const Json v1 = chapter(chapter_a, "One", {"first"});
    auto recorded = history::record_disk_version(dir.path(), v1, "r1");
    ASSERT_TRUE(recorded) << recorded.error();
    // First sight of a chapter is not an outside change, so the result is false although a
    // snapshot was written.
    EXPECT_FALSE(*recorded);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(snapshots(), (std::vector<P>{{"initial", "One"}}));
    auto s = state();
    EXPECT_EQ(s.revision, "r1");
    EXPECT_EQ(s.data, support::canonical(v1));
    EXPECT_EQ(s.snapshot_at, 1'700'000'000'000u);
    EXPECT_EQ(s.snapshot_signature, history::chapter_signature(v1));
    EXPECT_FALSE(s.pending_external);
}

TEST_F(Recording, FirstSightImportsUsableBackupsSkippingARepeatOfTheOneBefore) {
    const std::string id = chapter_a;
    Json b2 = chapter(id, "B1", {"same"}, "a later time");  // equal to b1 but for `updated`
    backup(id + "-1000000000000000001.json", chapter(id, "B1", {"same"}));
    backup(id + "-1000000000000000002.json", b2);
    backup(id + "-1000000000000000003.json", chapter(id, "B3", {"other"}));
    backup(id + "-1000000000000000004", chapter(id, "No extension", {}));
    backup_bytes(id + "-1000000000000000005.json", "{broken");
    // The name carries this chapter's id but the data belongs to another; the data decides, so it
    // is skipped.
    backup(id + "-1000000000000000006.json", chapter(test::chapter_b, "Other chapter", {}));
    backup(id + "-1000000000000000007.json", chapter(id, " ", {}));
    // A repeated key counts by its last value, as in the snapshot that would be written.
    std::string twice = chapter(id, "Typed twice", {}).dump();
    // The 12 characters replaced are the whole "type":"doc", put back with a second `type` after
    // it; the last value, x, wins and makes the content unusable, so this backup is not imported.
    twice.replace(twice.find("\"type\":\"doc\""), 12, "\"type\":\"doc\",\"type\":\"x\"");
    backup_bytes(id + "-1000000000000000008.json", twice);
    backup(std::string(test::chapter_b) + "-1000000000000000001.json",
           chapter(test::chapter_b, "Not ours", {}));
    clock.advance(5);
    ASSERT_TRUE(history::record_disk_version(dir.path(), chapter(id, "Now", {"x"}), "r1"));
    using P = std::pair<std::string, std::string>;
    // Three of the nine files are imported: -2 repeats -1, -5 to -8 are unusable, and the last one
    // belongs to another chapter.
    EXPECT_EQ(
        snapshots(),
        (std::vector<P>{
            {"backup", "B1"}, {"backup", "B3"}, {"backup", "No extension"}, {"initial", "Now"}}));
    // Imported backups carry the time of the import, not the one in their names.
    auto listed = history::list_snapshots(dir.path(), id);
    for (const auto& s : *listed) {
        EXPECT_EQ(s.created, 1'700'000'000'005u);
        if (s.source == "backup") {
            EXPECT_EQ(s.label, "Earlier autosave backup");
        } else {
            EXPECT_EQ(s.label, "Initial version");
        }
    }
}

TEST_F(Recording, RepeatsAreRecognisedOnlyNextToEachOther) {
    const std::string id = chapter_a;
    backup(id + "-1.json", chapter(id, "Same", {"s"}));
    backup(id + "-2.json", chapter(id, "Between", {"b"}));
    // Equal to -1 but compared with -2, the backup just before it, so both copies are kept; a
    // check against all earlier ones would leave one.
    backup(id + "-3.json", chapter(id, "Same", {"s"}));
    ASSERT_TRUE(history::record_disk_version(dir.path(), chapter(id, "Now", {}), "r1"));
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(
        snapshots(),
        (std::vector<P>{
            {"backup", "Between"}, {"backup", "Same"}, {"backup", "Same"}, {"initial", "Now"}}));
}

TEST_F(Recording, ABackupsPathThatIsNotAFolderFailsTheRecording) {
    // A plain file in the folder's place makes the recording fail with ENOTDIR, 20 on Linux,
    // instead of passing for a project without backups.
    test::write_file(dir / ".quenfall/backups", "not a folder");
    auto recorded = history::record_disk_version(dir.path(), chapter(chapter_a, "One", {}), "r1");
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error(), "Not a directory (os error 20)");
    EXPECT_FALSE(fs::exists(dir / ".quenfall/history" / chapter_a / "state.json"));
}

TEST_F(Recording, AnOutsideChangeIsKeptAsABeforeAndAfterPairOnce) {
    const Json v1 = chapter(chapter_a, "One", {"first"});
    const Json v2 = chapter(chapter_a, "One changed", {"second"});
    ASSERT_TRUE(history::record_disk_version(dir.path(), v1, "r1"));
    // The same revision again writes nothing.
    clock.advance(60'000);
    auto same = history::record_disk_version(dir.path(), v1, "r1");
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
    EXPECT_EQ(history_files(), 2u);
    EXPECT_EQ(state().snapshot_at, 1'700'000'000'000u);

    auto changed = history::record_disk_version(dir.path(), v2, "r2");
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_TRUE(*changed);
    using P = std::pair<std::string, std::string>;
    // The data held in the state becomes the before half of the pair, even though the initial
    // snapshot already has the same chapter.
    EXPECT_EQ(snapshots(),
              (std::vector<P>{
                  {"before-external", "One"}, {"external", "One changed"}, {"initial", "One"}}));
    auto s = state();
    EXPECT_EQ(s.revision, "r2");
    EXPECT_EQ(s.data, support::canonical(v2));
    EXPECT_EQ(s.snapshot_at, 1'700'000'060'000u);
    EXPECT_EQ(s.snapshot_signature, history::chapter_signature(v2));
    EXPECT_TRUE(s.pending_external);

    // The state now holds r2, so a second look finds nothing new; the 4 files are three snapshots
    // and state.json.
    EXPECT_FALSE(*history::record_disk_version(dir.path(), v2, "r2"));
    EXPECT_EQ(history_files(), 4u);
}

TEST_F(Recording, DiskVersionsAreValidatedFirst) {
    Json unnamed = chapter(chapter_a, "One", {});
    unnamed.erase("id");
    EXPECT_EQ(history::record_disk_version(dir.path(), unnamed, "r").error(),
              "Missing chapter identifier");
    EXPECT_EQ(history::record_disk_version(dir.path(), chapter(chapter_a, "", {}), "r").error(),
              "Invalid chapter content");
    // Both refusals come before the first write, so not even the `.quenfall` folder is created.
    EXPECT_FALSE(fs::exists(dir / ".quenfall"));
}

TEST_F(Recording, SavedVersionsMoveTheStateWithoutRestartingTheInterval) {
    const Json v1 = chapter(chapter_a, "One", {"first"});
    ASSERT_TRUE(history::record_saved_version(dir.path(), v1, "r1"));
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(snapshots(), (std::vector<P>{{"initial", "One"}}));
    EXPECT_EQ(state().revision, "r1");

    // An outside change is pending until the program saves the chapter.
    ASSERT_TRUE(history::record_disk_version(dir.path(), chapter(chapter_a, "Two", {}), "r2"));
    const auto before = state();
    ASSERT_TRUE(before.pending_external);
    // Without this step a restarted interval would carry the same time as before, and the check on
    // snapshot_at would prove nothing.
    clock.advance(10'000);
    const Json v3 = chapter(chapter_a, "Three", {"third"});
    ASSERT_TRUE(history::record_saved_version(dir.path(), v3, "r3"));
    auto after = state();
    EXPECT_EQ(after.revision, "r3");
    EXPECT_EQ(after.data, support::canonical(v3));
    EXPECT_FALSE(after.pending_external);
    EXPECT_EQ(after.snapshot_at, before.snapshot_at);
    // The signature stays with the last snapshot, titled Two, while the data moves on to Three, so
    // the state still shows that the saved chapter differs from its last snapshot.
    EXPECT_EQ(after.snapshot_signature, before.snapshot_signature);
    EXPECT_EQ(history_files(), 4u);  // initial, the outside pair, state.json
}

TEST_F(Recording, SnapshotsRestartTheIntervalOnlyWhereAStateExists) {
    const Json v1 = chapter(chapter_a, "One", {"first"});
    // With no state to update, the snapshot still succeeds but does not create one.
    auto lone = history::record_snapshot(dir.path(), v1, "named", "Mine");
    ASSERT_TRUE(lone);
    EXPECT_FALSE(fs::exists(dir / ".quenfall/history" / chapter_a / "state.json"));

    ASSERT_TRUE(history::record_saved_version(dir.path(), v1, "r1"));
    clock.advance(300'000);
    const Json edited = chapter(chapter_a, "One", {"edited"});
    ASSERT_TRUE(history::record_snapshot(dir.path(), edited, "writing", "Writing snapshot"));
    auto s = state();
    EXPECT_EQ(s.snapshot_at, 1'700'000'300'000u);
    EXPECT_EQ(s.snapshot_signature, history::chapter_signature(edited));
    // Only the snapshot's time and signature move. Revision and data keep describing the last
    // recorded version, so the edited text is not mistaken for it.
    EXPECT_EQ(s.revision, "r1");
    EXPECT_EQ(s.data, support::canonical(v1));
}

// A state that cannot be written fails each recording, and the snapshots of the
// recording go with it: nothing is added at every retry, and a retry once the
// state can be written adds them once.
TEST_F(Recording, ARecordingWhoseStateCannotBeWrittenLeavesNoSnapshot) {
    const Json v1 = chapter(chapter_a, "One", {"first"});
    const Json v2 = chapter(chapter_a, "One changed", {"second"});
    ASSERT_TRUE(history::record_disk_version(dir.path(), v1, "r1"));
    const fs::path state_file = dir / ".quenfall/history" / chapter_a / "state.json";
    const std::string state_before = test::read_file(state_file);
    using P = std::pair<std::string, std::string>;

    // Only the state file becomes read-only; its folder stays writable, so snapshot files could
    // still be created and would show if left behind.
    ASSERT_EQ(::chmod(state_file.c_str(), 0444), 0);
    // Left in place, the attempts would add a writing snapshot and an outside pair per round, 9
    // files after three rounds.
    for (int i = 0; i < 3; ++i) {
        clock.advance(2000);
        auto refused = history::record_snapshot(dir.path(), v1, "writing", "Writing snapshot");
        ASSERT_FALSE(refused) << i;
        EXPECT_TRUE(refused.error().ends_with("The destination file is read-only."))
            << refused.error();
        EXPECT_FALSE(history::record_disk_version(dir.path(), v2, "r2")) << i;
    }
    EXPECT_EQ(snapshots(), (std::vector<P>{{"initial", "One"}}));
    EXPECT_EQ(history_files(), 2u);  // the initial snapshot and the state: no temporary file
    EXPECT_EQ(test::read_file(state_file), state_before);

    ASSERT_EQ(::chmod(state_file.c_str(), 0644), 0);
    // The state still names r1, so r2 counts as a new outside change and its pair is written now,
    // once.
    auto recorded = history::record_disk_version(dir.path(), v2, "r2");
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_TRUE(*recorded);
    auto snapshot = history::record_snapshot(dir.path(), v2, "writing", "Writing snapshot");
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshots(), (std::vector<P>{{"before-external", "One"},
                                           {"external", "One changed"},
                                           {"initial", "One"},
                                           {"writing", "One changed"}}));
    auto s = state();
    EXPECT_EQ(s.revision, "r2");
    // A snapshot leaves the pending mark standing; recording a saved version is what clears it.
    EXPECT_TRUE(s.pending_external);
    EXPECT_EQ(s.snapshot_at, snapshot->created);
}

}  // namespace
}  // namespace quenfall
