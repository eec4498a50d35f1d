// poll_history through the command driver, with the clock moved between polls.
// The pending changes live in the driver process, so each settling story runs in
// one process and changes the chapter file with the driver's write_file line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "chapter_fixtures.hpp"
#include "history/files.hpp"
#include "history/validation.hpp"
#include "history_scenario.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::chapter;
using test::chapter_a;
using test::chapter_b;
using test::chapter_c;
using test::error;
using test::ok;
using P = std::pair<std::string, std::string>;

constexpr std::uint64_t t0 = 1'700'000'000'000;
const std::string unavailable =
    "The chapter file is incomplete, invalid, or missing. Your draft is retained; waiting for a "
    "valid file.";

// run() hands the driver a list of lines, and only commands give an answer. set_clock, advance and
// write_file add nothing to the vector, so the indexes in the tests count commands alone.
class HistoryPoll : public ::testing::Test, public test::HistoryScenario {
protected:
    // Saves chapter A with one paragraph and answers the chapter file's bytes.
    std::string save_a(const std::string& text) {
        // The clock is set first because the time of the first snapshot is where the writing
        // interval starts to count.
        auto saved = run({set_clock(t0), save(chapter(chapter_a, "One", {text}))});
        EXPECT_TRUE(saved.at(0).contains("ok")) << saved[0];
        return test::read_file(rtf(chapter_a));
    }
    history::DiskState state_of(const std::string& id) {
        auto state = history::read_state(project(), id);
        EXPECT_TRUE(state && *state);
        return **state;
    }
    Json load(const std::string& id) {
        return run({command("load_chapter", {{"id", id}})}).at(0).at("ok");
    }
};

TEST_F(HistoryPoll, TheFirstPollGivesEveryReadableChapterItsFirstHistory) {
    auto saved = run({save(chapter(chapter_a, "One", {"a"})), save(chapter(chapter_b, "Two", {}))});
    ASSERT_EQ(saved.size(), 2u);
    // Chapters the history has never seen, one of them with an earlier backup.
    fs::remove_all(project() / ".quenfall/history");
    test::write_file(project() / ".quenfall/backups" / (std::string(chapter_b) + "-1.json"),
                     chapter(chapter_b, "Two before", {}).dump());

    auto answers = run({set_clock(t0), poll(), poll()});
    EXPECT_EQ(answers, (std::vector<Json>{ok(Json::array()), ok(Json::array())}));
    // Each pair is a snapshot's source and the title in its chapter data, not its label.
    EXPECT_EQ(snapshots(chapter_a), (std::vector<P>{{"initial", "One"}}));
    EXPECT_EQ(snapshots(chapter_b), (std::vector<P>{{"backup", "Two before"}, {"initial", "Two"}}));
    auto state = state_of(chapter_a);
    // Removing the history did not touch the chapter file, so its revision is still the one the
    // save answered.
    EXPECT_EQ(state.revision, saved[0]["ok"].get<std::string>());
    EXPECT_EQ(state.snapshot_at, t0);
    EXPECT_FALSE(state.pending_external);
}

TEST_F(HistoryPoll, AnOutsideEditIsRecordedOnceItHasSettledAndReportedOnce) {
    const std::string before = save_a("Hello there.");
    // The edit swaps one letter, so the file keeps its length and only its bytes tell the change.
    const std::string after = test::replaced(before, "{Hello there.}", "{Jello there.}");
    // The change is first seen at t0. The poll at 799 ms is one too early and the one at 800 ms
    // records it, so exactly the settle time is enough. The wait runs from the poll that first
    // sees the change, not from the moment of writing.
    auto answers = run({
        set_clock(t0), poll(),                      // nothing changed
        write_file(rtf(chapter_a), after), poll(),  // first seen: only remembered
        advance(799), poll(),                       // not settled yet
        advance(1), poll(),                         // settled: recorded and reported
        advance(2000), poll(),                      // reported once only
    });
    ASSERT_EQ(answers.size(), 5u);
    for (std::size_t i : {0u, 1u, 2u, 4u}) EXPECT_EQ(answers[i], ok(Json::array())) << i;

    // The load after the run supplies the expected data and revision, so the report must describe
    // the file just as load_chapter does.
    const Json loaded = load(chapter_a);
    EXPECT_EQ(loaded["data"]["content"]["content"][0]["content"][0]["text"], "Jello there.");
    Json expected = Json::array();
    expected.push_back({{"id", chapter_a},
                        {"status", "external"},
                        {"message", "External change recorded"},
                        {"data", loaded["data"]},
                        {"revision", loaded["revision"]}});
    EXPECT_EQ(answers[3], ok(expected));
    // The status's members keep their order on the wire.
    EXPECT_EQ(answers[3]["ok"][0].begin().key(), "id");

    EXPECT_EQ(
        snapshots(chapter_a),
        (std::vector<P>{{"before-external", "One"}, {"external", "One"}, {"initial", "One"}}));
    auto state = state_of(chapter_a);
    EXPECT_EQ(state.revision, loaded["revision"].get<std::string>());
    EXPECT_FALSE(state.pending_external);
    // Recording also restarts the writing interval: the time kept is that of the settling poll,
    // not of the first sighting.
    EXPECT_EQ(state.snapshot_at, t0 + 800);
}

TEST_F(HistoryPoll, OnlyARevisionThatStaysTheSameForTheSettleTimeIsRecorded) {
    const std::string original = save_a("Hello there.");
    const std::string edit1 = test::replaced(original, "{Hello there.}", "{Jello there.}");
    const std::string edit2 = test::replaced(original, "{Hello there.}", "{Cello there.}");
    // Polls fall at 0, 500, 1500, 2299, 3299, 4098 and 4099 ms after t0. The one at 500 finds the
    // original and drops the entry; edit1 is seen at 1500 and is only 799 ms old at 2299. At 3299
    // edit2 is new: a wait counted from 1500 would have reached 1799 ms and recorded it too soon.
    // It settles at 3299 + 800 = 4099.
    auto answers = run({
        set_clock(t0),
        // Changed and changed back before it settled: the pending entry goes.
        write_file(rtf(chapter_a), edit1),
        poll(),
        advance(500),
        write_file(rtf(chapter_a), original),
        poll(),
        advance(1000),
        // Seen anew, so it needs a full settle time from here.
        write_file(rtf(chapter_a), edit1),
        poll(),
        advance(799),
        poll(),
        // Rewritten before the next poll: the wait starts again.
        write_file(rtf(chapter_a), edit2),
        advance(1000),
        poll(),
        advance(799),
        poll(),
        advance(1),
        poll(),
    });
    ASSERT_EQ(answers.size(), 7u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(answers[i], ok(Json::array())) << i;
    ASSERT_EQ(answers[6]["ok"].size(), 1u) << answers[6];
    EXPECT_EQ(answers[6]["ok"][0]["status"], "external");
    EXPECT_EQ(answers[6]["ok"][0]["data"]["content"]["content"][0]["content"][0]["text"],
              "Cello there.");
    // Only the settled revision entered the history.
    EXPECT_EQ(
        snapshots(chapter_a),
        (std::vector<P>{{"before-external", "One"}, {"external", "One"}, {"initial", "One"}}));
}

TEST_F(HistoryPoll, AChangeMetByALoadIsReportedByTheNextPollWithoutNewSnapshots) {
    const std::string original = save_a("Hello there.");
    test::write_file(rtf(chapter_a), test::replaced(original, "{Hello there.}", "{Jello there.}"));
    // No advance is needed here: the load has taken the change up, so the first poll reports it
    // without a settle wait, and the second finds it already reported.
    auto answers = run({command("load_chapter", {{"id", chapter_a}}), poll(), poll()});
    ASSERT_EQ(answers.size(), 3u);
    ASSERT_EQ(answers[1]["ok"].size(), 1u) << answers[1];
    EXPECT_EQ(answers[1]["ok"][0]["status"], "external");
    EXPECT_EQ(answers[1]["ok"][0]["revision"], answers[0]["ok"]["revision"]);
    EXPECT_EQ(answers[2], ok(Json::array()));
    EXPECT_EQ(snapshots(chapter_a).size(), 3u);
}

TEST_F(HistoryPoll, WritingSnapshotsFollowTheIntervalAndTheSignature) {
    const Json v1 = chapter(chapter_a, "One", {"first"});
    const Json v2 = chapter(chapter_a, "One", {"second"});
    // Differs from v2 in its updated time alone, which the signature leaves out.
    Json v2_later = v2;
    v2_later["updated"] = "2024-06-01T10:00:00.000Z";
    const std::string r1 = run({set_clock(t0), save(v1)}).at(0).at("ok");
    // The saved text changes, which does not restart the interval.
    const std::string r2 = run({set_clock(t0 + 1000), save(v2, r1)}).at(0).at("ok");

    // The default interval is 5 minutes, 300,000 ms, counted from the first snapshot at t0 and not
    // from the save at t0 + 1000. At 299,999 nothing is due; at 300,000 the content differs from
    // the last snapshot and one is taken. Both conditions must hold, as the later polls show: time
    // alone brings nothing.
    auto answers = run({
        set_clock(t0 + 299'999),
        poll(),
        set_clock(t0 + 300'000),
        poll(),
        // Unchanged since that snapshot: none, however long it waits.
        advance(3'600'000),
        poll(),
        // A change of `updated` alone does not count.
        save(v2_later, r2),
        advance(600'000),
        poll(),
    });
    ASSERT_EQ(answers.size(), 5u);
    // Index 3 is the answer of the save, a revision, so it is left out.
    for (std::size_t i : {0u, 1u, 2u, 4u}) EXPECT_EQ(answers[i], ok(Json::array())) << i;
    EXPECT_EQ(snapshots(chapter_a), (std::vector<P>{{"initial", "One"}, {"writing", "One"}}));
    auto listed = history::list_snapshots(project(), chapter_a);
    ASSERT_TRUE(listed);
    const auto& writing = listed->front();
    EXPECT_EQ(writing.source, "writing");
    EXPECT_EQ(writing.label, "Writing snapshot");
    EXPECT_EQ(writing.created, t0 + 300'000);
    // Stored data has its members sorted, so the expected content is put in canonical form before
    // comparing.
    EXPECT_EQ(writing.data["content"], support::canonical(v2["content"]));
    EXPECT_EQ(state_of(chapter_a).snapshot_at, t0 + 300'000);
    EXPECT_EQ(state_of(chapter_a).snapshot_signature, history::chapter_signature(v2));

    // A clock set back before the last snapshot counts as no time passed.
    const std::string r3 = state_of(chapter_a).revision;
    // The last snapshot was at t0 + 300,000. With the clock at t0 a plain difference of unsigned
    // times would wrap to a huge number and look overdue, so it has to count as zero. The next
    // snapshot falls due at t0 + 600,000, and one millisecond earlier there is none.
    auto later = run({
        set_clock(t0 + 3'000'000),
        save(chapter(chapter_a, "One", {"third"}), r3),
        set_clock(t0),
        poll(),
        set_clock(t0 + 599'999),
        poll(),
        set_clock(t0 + 600'000),
        poll(),
    });
    ASSERT_EQ(later.size(), 4u);
    EXPECT_EQ(snapshots(chapter_a),
              (std::vector<P>{{"initial", "One"}, {"writing", "One"}, {"writing", "One"}}));
    EXPECT_EQ(state_of(chapter_a).snapshot_at, t0 + 600'000);
}

TEST_F(HistoryPoll, NoWritingSnapshotWhenSwitchedOffWhileChangesAreStillReported) {
    const std::string original = save_a("Hello there.");
    const std::string r1 = state_of(chapter_a).revision;
    // With a one-minute interval and changed text, a snapshot would be long due after an hour;
    // only the enabled flag holds it back.
    auto answers = run({
        set_clock(t0),
        command("set_history_settings", {{"settings", {{"enabled", false}, {"minutes", 1}}}}),
        save(chapter(chapter_a, "One", {"Edited."}), r1),
        advance(3'600'000),
        poll(),
    });
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2], ok(Json::array()));
    EXPECT_EQ(snapshots(chapter_a), (std::vector<P>{{"initial", "One"}}));

    const std::string edited = test::read_file(rtf(chapter_a));
    // Watching for outside changes does not depend on the flag: the edit is seen at the second
    // poll and recorded 800 ms later with its pair, as when snapshots are switched on.
    auto outside = run({
        set_clock(t0 + 7'200'000),
        poll(),
        write_file(rtf(chapter_a), test::replaced(edited, "{Edited.}", "{Outside.}")),
        poll(),
        advance(800),
        poll(),
    });
    ASSERT_EQ(outside.size(), 3u);
    ASSERT_EQ(outside[2]["ok"].size(), 1u) << outside[2];
    EXPECT_EQ(outside[2]["ok"][0]["status"], "external");
    EXPECT_EQ(
        snapshots(chapter_a),
        (std::vector<P>{{"before-external", "One"}, {"external", "One"}, {"initial", "One"}}));
}

TEST_F(HistoryPoll, ChaptersWithAHistoryButNoReadableFileAreReportedOnEveryPoll) {
    auto saved = run({
        save(chapter(chapter_a, "Deleted", {"a"})),
        save(chapter(chapter_b, "Damaged", {"b"})),
        save(chapter(chapter_c, "Fine", {"c"})),
    });
    ASSERT_EQ(saved.size(), 3u);
    // A loses its file and B keeps one that cannot be read, giving missing and invalid; C stays
    // readable and must appear in no status.
    fs::remove(rtf(chapter_a));
    test::write_file(rtf(chapter_b), "{\\rtf1 cut off");
    // A history entry that is a file counts; names that are not UUIDs do not.
    const std::string never_saved = "{d2f2a1a5-3c1e-4a63-8f5e-6a1b7f6c9e20}";
    test::write_file(project() / ".quenfall/history" / never_saved, "");
    fs::create_directories(project() / ".quenfall/history/notes");
    test::write_file(project() / ".quenfall/history/readme.txt", "");
    const auto files_before = test::list_names(history(chapter_a));

    // A checkpoint of a chapter never saved makes its history folder.
    const std::string unsaved = "5d0bd6a4-8a3c-4f0e-9b7e-2c1f3e4d5a6b";
    // The checkpoint's answer comes first and is erased after the count, so that the indexes below
    // are the two polls.
    auto answers = run({command("create_checkpoint", {{"data", chapter(unsaved, "Draft", {})},
                                                      {"label", "Before I forget"}}),
                        poll(), poll()});
    ASSERT_EQ(answers.size(), 3u);
    answers.erase(answers.begin());
    // Unlike an external change, this status is not reported once only: equal answers show that it
    // comes again while the file is unreadable.
    EXPECT_EQ(answers[0], answers[1]);
    ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
    std::vector<Json> statuses(answers[0]["ok"].begin(), answers[0]["ok"].end());
    // Both sides are sorted by id, so the test does not depend on the order in which the poll
    // meets the chapters.
    std::sort(statuses.begin(), statuses.end(),
              [](const Json& x, const Json& y) { return x["id"] < y["id"]; });
    auto status = [&](const std::string& id, const std::string& kind) {
        return Json{{"id", id},
                    {"status", kind},
                    {"message", unavailable},
                    {"data", nullptr},
                    {"revision", nullptr}};
    };
    std::vector<Json> expected = {status(chapter_b, "invalid"), status(chapter_a, "missing"),
                                  status(never_saved, "missing"), status(unsaved, "missing")};
    std::sort(expected.begin(), expected.end(),
              [](const Json& x, const Json& y) { return x["id"] < y["id"]; });
    EXPECT_EQ(statuses, expected);
    // Nothing of the history is removed or added.
    EXPECT_EQ(test::list_names(history(chapter_a)), files_before);

    // Without a history folder a chapter file is reported nowhere, damaged or not.
    fs::remove_all(project() / ".quenfall/history");
    EXPECT_EQ(run({poll()}), (std::vector<Json>{ok(Json::array())}));
}

TEST_F(HistoryPoll, AFailingSettingOrStateFailsEveryPollUntilRepaired) {
    save_a("Hello there.");
    const fs::path settings = project() / ".quenfall/history-settings.json";
    test::write_file(settings, R"({"enabled":true,"minutes":0})");
    const std::string range = "Snapshot interval must be between 1 and 60 minutes";
    // The bad file also fails the command that reads the settings, but set_history_settings can
    // replace it, and the next poll in the same process works again.
    auto answers = run({
        poll(),
        poll(),
        command("history_settings"),
        command("set_history_settings", {{"settings", {{"enabled", true}, {"minutes", 5}}}}),
        poll(),
    });
    EXPECT_EQ(answers,
              (std::vector<Json>{error(range), error(range), error(range),
                                 ok({{"enabled", true}, {"minutes", 5}}), ok(Json::array())}));

    const fs::path state = history(chapter_a) / "state.json";
    const std::string good = test::read_file(state);
    // One chapter's unreadable state fails the whole poll, in place of a status for that chapter.
    // Putting the old bytes back is enough to recover.
    test::write_file(state, R"({"revision":5})");
    const std::string reader = "invalid type: integer `5`, expected a string";
    EXPECT_EQ(run({poll(), poll()}), (std::vector<Json>{error(reader), error(reader)}));
    test::write_file(state, good);
    EXPECT_EQ(run({poll()}), (std::vector<Json>{ok(Json::array())}));
}

TEST_F(HistoryPoll, AStateThatCannotBeWrittenDoesNotAddThePairAgainAtEveryPoll) {
    const std::string original = save_a("Hello there.");
    test::write_file(rtf(chapter_a), test::replaced(original, "{Hello there.}", "{Jello there.}"));
    const fs::path state = history(chapter_a) / "state.json";
    // Only the state file is made read-only; the folder keeps its permissions, so new snapshot
    // files could still be added to it.
    ASSERT_EQ(::chmod(state.c_str(), 0444), 0);
    // The first poll only remembers the change and succeeds. From 800 ms on each poll tries to
    // record it and fails, so the change stays pending and is tried again.
    auto answers = run({set_clock(t0), poll(), advance(800), poll(), advance(2000), poll(),
                        advance(2000), poll()});
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], ok(Json::array()));
    const std::string refused = "Could not replace '" + state.string() + "'";
    for (std::size_t i = 1; i < 4; ++i) {
        ASSERT_TRUE(answers[i].contains("error")) << answers[i];
        EXPECT_TRUE(answers[i]["error"].get<std::string>().starts_with(refused)) << answers[i];
    }
    // The recording failed whole: its pair of snapshots is not left behind.
    EXPECT_EQ(snapshots(chapter_a), (std::vector<P>{{"initial", "One"}}));
}

TEST_F(HistoryPoll, EveryHistoryCommandNeedsAnOpenProject) {
    close_project();
    const Json current = chapter(chapter_a, "One", {});
    // The restore names a version that does not exist, yet its answer is the same as the others':
    // the lack of a project is reported ahead of other failures.
    auto answers = run({
        poll(),
        command("list_history", {{"id", chapter_a}}),
        command("restore_history",
                {{"id", chapter_a}, {"key", chapter_b}, {"current", current}, {"revision", "r"}}),
        command("create_checkpoint", {{"data", current}, {"label", "x"}}),
        command("history_settings"),
        command("set_history_settings", {{"settings", {{"enabled", true}, {"minutes", 5}}}}),
    });
    EXPECT_EQ(answers, std::vector<Json>(6, error("Create or open a project first.")));
}

}  // namespace
}  // namespace quenfall
