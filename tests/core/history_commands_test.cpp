// The history list, restore, checkpoints and settings through the command driver;
// the order of a restore's traces with a clock that ticks on every reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/project_state.hpp"
#include "chapter_fixtures.hpp"
#include "history/commands.hpp"
#include "history/files.hpp"
#include "history_scenario.hpp"
#include "manuscript/saving.hpp"
#include "support/clock.hpp"
#include "support/uuid.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::chapter;
using test::chapter_a;
using test::chapter_b;
using test::error;
using test::ok;

// The base of all times in these tests, in milliseconds; snapshots report `created` in the same
// unit, so `t0 + 1000` is one second later.
constexpr std::uint64_t t0 = 1'700'000'000'000;

// The helpers only build command lines; nothing happens until the lines are handed to `run`. It
// answers one value for each command and none for `set_clock`, so the indexes into its answers
// skip the clock lines.
class HistoryCommands : public ::testing::Test, public test::HistoryScenario {
protected:
    static std::string list(const std::string& id) { return command("list_history", {{"id", id}}); }
    // `current` is the chapter as the editor holds it, saved or not, and `revision` is that of the
    // saved file it is based on. The two are checked separately, so a test can spoil one and leave
    // the other right.
    static std::string restore(const std::string& key, const Json& current,
                               const std::string& revision, const std::string& id = chapter_a) {
        return command("restore_history",
                       {{"id", id}, {"key", key}, {"current", current}, {"revision", revision}});
    }
    static std::string checkpoint(const Json& data, const std::string& label) {
        return command("create_checkpoint", {{"data", data}, {"label", label}});
    }
    // Every file under the project with its bytes.
    std::map<std::string, std::string> files() const {
        // Keyed by path relative to the project, with folders left out. Two equal maps mean that
        // no file was added, removed or changed by a single byte.
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(project()))
            if (e.is_regular_file())
                out[fs::relative(e.path(), project()).string()] = test::read_file(e.path());
        return out;
    }
};

// The clock is set back from 3000 to 2000 between the checkpoints, so the order of writing differs
// from the order of time and the list has to sort by `created`. Ten lines go in, three of them
// clock settings, which leaves seven answers.
TEST_F(HistoryCommands, ListingIsNewestFirstAndCheckpointsTrimTheirLabels) {
    const Json v1 = chapter(chapter_a, "One", {"text"});
    auto answers = run({
        list(chapter_a),
        set_clock(t0 + 1000),
        save(v1),
        set_clock(t0 + 3000),
        checkpoint(v1, "  Before the storm \n"),
        set_clock(t0 + 2000),
        checkpoint(v1, " \t "),
        checkpoint(v1, std::string(300, 'x')),
        list(chapter_a),
        list("not-a-chapter"),
    });
    ASSERT_EQ(answers.size(), 7u);
    // A chapter never saved has an empty history, not an error.
    EXPECT_EQ(answers[0], ok(Json::array()));
    EXPECT_EQ(answers[2]["ok"]["label"], "Before the storm");
    EXPECT_EQ(answers[2]["ok"]["source"], "named");
    EXPECT_EQ(answers[2]["ok"]["created"], t0 + 3000);
    EXPECT_EQ(answers[2]["ok"]["data"], support::canonical(v1));
    // A label of blanks alone is empty once trimmed and gets the default name.
    EXPECT_EQ(answers[3]["ok"]["label"], "Named checkpoint");
    // 300 characters go in and 160 are kept: a long label is cut, not refused.
    EXPECT_EQ(answers[4]["ok"]["label"], std::string(160, 'x'));

    const Json& listed = answers[5]["ok"];
    // Three checkpoints and the snapshot that the first save made by itself.
    ASSERT_EQ(listed.size(), 4u);
    std::vector<std::uint64_t> created;
    for (const Json& s : listed) created.push_back(s["created"]);
    EXPECT_EQ(created, (std::vector<std::uint64_t>{t0 + 3000, t0 + 2000, t0 + 2000, t0 + 1000}));
    EXPECT_GT(listed[1]["key"], listed[2]["key"]);  // equal times: the greater key first
    EXPECT_EQ(listed[0], answers[2]["ok"]);
    EXPECT_EQ(listed[3]["source"], "initial");
    EXPECT_EQ(answers[6], error("Invalid chapter identifier"));

    // Snapshots go out exactly as their files hold them.
    const std::string file =
        test::read_file(history(chapter_a) / (listed[0]["key"].get<std::string>() + ".json"));
    // Compared as text, not as parsed values, so the order of the keys has to match as well.
    EXPECT_EQ(support::to_compact(listed[0]), file);
}

TEST_F(HistoryCommands, ARestoreIsCheckedWholeBeforeAnythingIsWritten) {
    const Json v1 = chapter(chapter_a, "One", {"first"});
    const Json v2 = chapter(chapter_a, "One", {"second"});
    auto saved = run({save(v1)});
    const std::string r1 = saved.at(0).at("ok");
    const std::string r2 = run({save(v2, r1)}).at(0).at("ok");
    auto listed = run({list(chapter_a)}).at(0).at("ok");
    // The second save adds no snapshot of its own, so the one key listed is that of `v1`.
    ASSERT_EQ(listed.size(), 1u);
    const std::string key = listed[0]["key"];
    Json blank = v2;
    blank["title"] = "  ";
    // Well formed but belonging to no snapshot, so it passes the check of the key and fails only
    // when its file is read.
    const std::string unknown = "0e4a5b6c-7d8e-4f90-a1b2-c3d4e5f60718";

    // Each case spoils one thing: a revision that is out of date, a blank title, the data of
    // another chapter, an unknown key, a malformed key, and an invalid chapter identifier. In the
    // last the data carry the same wrong identifier, so that a mismatch between the two cannot be
    // what is reported.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {restore(key, v2, r1),
         "The chapter changed outside Quenfall. Resolve that change before restoring."},
        {restore(key, blank, r2), "Invalid chapter content"},
        {restore(key, chapter(chapter_b, "Other", {}), r2), "Invalid chapter content"},
        {restore(unknown, v2, r2), "No such file or directory (os error 2)"},
        {restore(key + "0", v2, r2), support::parse_uuid(key + "0").error()},
        {restore(key, chapter("not-a-chapter", "One", {}), r2, "not-a-chapter"),
         "Invalid chapter identifier"},
    };
    const auto before = files();
    // Every case runs by itself and is followed by a comparison of all files, so a write before
    // the refusal shows up under the case that made it.
    for (const auto& [line, message] : cases) {
        EXPECT_EQ(run({line}), (std::vector<Json>{error(message)})) << line;
        EXPECT_EQ(files(), before) << line;
    }

    // Removed outside: the chapter read fails before the restore writes.
    fs::remove(rtf(chapter_a));
    // Taken anew, since removing the chapter is itself a difference from `before`.
    const auto removed = files();
    // The second answer shows the order of the checks: the content is judged before the chapter is
    // read, so blank data are reported even though the file is missing.
    EXPECT_EQ(run({restore(key, v2, r2), restore(key, blank, r2)}),
              (std::vector<Json>{error("No such file or directory (os error 2)"),
                                 error("Invalid chapter content")}));
    EXPECT_EQ(files(), removed);
}

TEST_F(HistoryCommands, ARestoreSavesTheSnapshotAndListsItsTraces) {
    const Json v1 = chapter(chapter_a, "One", {"first"});
    const Json v2 = chapter(chapter_a, "One", {"second"});
    const Json unsaved = chapter(chapter_a, "One", {"second, and unsaved words"});
    const std::string r1 = run({set_clock(t0), save(v1)}).at(0).at("ok");
    auto answers = run({
        set_clock(t0 + 1000),
        save(v2, r1),
        set_clock(t0 + 2000),
        list(chapter_a),
    });
    const std::string r2 = answers.at(0).at("ok");
    // The list holds only the snapshot of `v1` here, as the save one second later made none.
    const std::string key = answers.at(1).at("ok").at(0).at("key");

    auto restored = run({
        set_clock(t0 + 3000),
        restore(key, unsaved, r2),
        set_clock(t0 + 4000),
        command("load_chapter", {{"id", chapter_a}}),
        list(chapter_a),
    });
    ASSERT_EQ(restored.size(), 3u);
    ASSERT_TRUE(restored[0].contains("ok")) << restored[0];
    const Json& loaded = restored[1]["ok"];
    EXPECT_EQ(restored[0]["ok"]["data"], support::canonical(v1));
    EXPECT_EQ(restored[0]["ok"]["revision"], loaded["revision"]);
    EXPECT_EQ(loaded["data"]["content"], support::canonical(v1["content"]));
    EXPECT_EQ(restored[0]["ok"].begin().key(), "data");

    std::vector<std::string> sources;
    for (const Json& s : restored[2]["ok"]) sources.push_back(s["source"]);
    // The restore writes `before-restore` and `restored` at the same clock time, and equal times
    // are listed by key. Sorting by name keeps the test free of that order.
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (std::vector<std::string>{"before-restore", "initial", "restored"}));
    for (const Json& s : restored[2]["ok"]) {
        if (s["source"] == "before-restore") {
            EXPECT_EQ(s["label"], "Before restore");
            // Holds the unsaved words given as `current`, not the `v2` in the file; without this
            // snapshot a restore would lose them.
            EXPECT_EQ(s["data"], support::canonical(unsaved));
        } else if (s["source"] == "restored") {
            EXPECT_EQ(s["label"], "Restored version");
            EXPECT_EQ(s["data"], support::canonical(v1));
        }
    }
    auto state = history::read_state(project(), chapter_a);
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->revision, loaded["revision"].get<std::string>());
    // The time of the restore itself, although the clock stood at `t0 + 4000` when the chapter was
    // loaded and listed afterwards.
    EXPECT_EQ((*state)->snapshot_at, t0 + 3000);
}

TEST_F(HistoryCommands, ARestoreThatTheSaveRefusesKeepsTheBeforeRestoreSnapshot) {
    const Json v1 = chapter(chapter_a, "One", {"first"});
    const Json unsaved = chapter(chapter_a, "One", {"first, and unsaved words"});
    // A checkpoint takes a title that no chapter save accepts.
    const Json long_title = chapter(chapter_a, std::string(501, 't'), {"checkpointed"});
    // Each step has a time of its own, one second apart, so the order of the list below is settled
    // without looking at keys.
    auto answers = run({set_clock(t0), save(v1), set_clock(t0 + 1000),
                        checkpoint(long_title, "Long"), set_clock(t0 + 2000)});
    const std::string r1 = answers.at(0).at("ok");
    const std::string key = answers.at(1).at("ok").at("key");
    const std::string chapter_file = test::read_file(project() / "Story" / (chapter_a + std::string(".rtf")));

    auto restored = run({restore(key, unsaved, r1), list(chapter_a),
                         command("load_chapter", {{"id", chapter_a}})});
    // The snapshot is found and read, and only the save inside the restore turns it down, by which
    // time the unsaved words have already been recorded.
    EXPECT_EQ(restored.at(0), error("Chapter title is too long"));
    std::vector<std::pair<std::string, Json>> kept;
    for (const Json& s : restored.at(1).at("ok")) kept.emplace_back(s["source"], s["data"]);
    // There is no `restored` entry: that one is written only once the save has gone through.
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, Json>>{
                        {"before-restore", support::canonical(unsaved)},
                        {"named", support::canonical(long_title)},
                        {"initial", support::canonical(v1)},
                    }));
    // The chapter is as it was, and the next save with its revision is accepted.
    EXPECT_EQ(restored.at(2).at("ok").at("revision"), r1);
    EXPECT_EQ(test::read_file(project() / "Story" / (chapter_a + std::string(".rtf"))), chapter_file);
    // The refused restore left `r1` valid, so the author's own text can still be saved over it.
    EXPECT_TRUE(run({save(unsaved, r1)}).at(0).contains("ok"));
}

// Moves on by one millisecond at every reading of the system time, so that the
// snapshots of one command carry the order in which they were written.
class TickingClock final : public support::Clock {
public:
    // The first reading gives `t0` and the second `t0 + 1`, both turned from milliseconds into
    // nanoseconds. No two readings are equal, so listing by time never has to fall back on the
    // keys.
    std::uint64_t system_nanos() override { return (t0 + ticks_++) * 1'000'000; }
    std::uint64_t monotonic_millis() override { return 1; }

private:
    std::uint64_t ticks_ = 0;
};

// Calls the functions in this process instead of through the driver, because the clock has to tick
// within a single command.
TEST(HistoryRestore, LeavesBeforeRestoreThenTheSaveThenRestoredVersion) {
    test::TempDir dir;
    TickingClock clock;
    support::set_clock(&clock);
    ProjectState state;
    **state.project_root.lock() = dir.path();
    const Json v1 = chapter(chapter_a, "One", {"first"});
    const Json v2 = chapter(chapter_a, "Two", {"second"});

    auto r1 = manuscript::write_chapter(dir.path(), v1, std::nullopt);
    ASSERT_TRUE(r1) << r1.error();
    auto r2 = manuscript::write_chapter(dir.path(), v2, *r1);
    ASSERT_TRUE(r2) << r2.error();
    // The save inside the restore meets no state, so its own record is visible.
    fs::remove(dir / (".quenfall/history/" + std::string(chapter_a) + "/state.json"));
    // Just the snapshot of `v1`, the version the restore below brings back over `v2`.
    auto initial = history::list_history(state, chapter_a);
    ASSERT_TRUE(initial && initial->size() == 1u);

    auto restored = history::restore_history(state, chapter_a, initial->front().key, v2, *r2);
    ASSERT_TRUE(restored) << restored.error();
    auto listed = history::list_history(state, chapter_a);
    // Put back before the checks that may end the test early, as `clock` lives only as long as
    // this function.
    support::set_clock(nullptr);
    ASSERT_TRUE(listed);
    std::vector<std::pair<std::string, std::string>> newest_first;
    for (const auto& s : *listed) newest_first.emplace_back(s.source, s.data["title"]);
    // Read from the bottom up, this is the order of writing. The titles tell the versions apart:
    // `One` is `v1`, the version restored, and `Two` is `v2`, the one it replaced.
    EXPECT_EQ(newest_first, (std::vector<std::pair<std::string, std::string>>{
                                {"restored", "One"},
                                // the save's records of the file it replaced, met first
                                {"initial", "Two"},
                                {"backup", "One"},
                                {"before-restore", "Two"},
                                {"initial", "One"},
                            }));
}

TEST_F(HistoryCommands, SettingsAreReadWithDefaultsAndWrittenInRange) {
    const fs::path file = project() / ".quenfall/history-settings.json";
    auto set = [](const Json& settings) {
        return command("set_history_settings", {{"settings", settings}});
    };
    const std::string range = "Snapshot interval must be between 1 and 60 minutes";
    // 0 and 61 lie just outside the range and get its message. -1 and \"yes\" do not fit the
    // argument types, so they are refused earlier, while the arguments are parsed, with a message
    // that names the command.
    auto answers = run({
        command("history_settings"),
        set({{"enabled", true}, {"minutes", 0}}),
        set({{"enabled", true}, {"minutes", 61}}),
        set({{"enabled", true}, {"minutes", -1}}),
        set({{"enabled", "yes"}, {"minutes", 5}}),
    });
    EXPECT_EQ(answers, (std::vector<Json>{
                           ok({{"enabled", true}, {"minutes", 5}}),
                           error(range),
                           error(range),
                           error("invalid args `settings` for command `set_history_settings`: "
                                 "invalid value: integer `-1`, expected u32"),
                           error("invalid args `settings` for command `set_history_settings`: "
                                 "invalid type: string \"yes\", expected a boolean"),
                       }));
    // Neither reading the defaults nor a refused change creates the folder.
    EXPECT_FALSE(fs::exists(project() / ".quenfall"));

    // Both ends of the range, 1 and 60, are accepted. The first call names `minutes` before
    // `enabled` and is still answered in the fixed order.
    auto stored = run({
        set({{"minutes", 1}, {"enabled", true}}),
        set({{"enabled", true}, {"minutes", 60}}),
        set({{"enabled", false}, {"minutes", 5}}),
        command("history_settings"),
    });
    EXPECT_EQ(stored, (std::vector<Json>{
                          ok({{"enabled", true}, {"minutes", 1}}),
                          ok({{"enabled", true}, {"minutes", 60}}),
                          ok({{"enabled", false}, {"minutes", 5}}),
                          ok({{"enabled", false}, {"minutes", 5}}),
                      }));
    // Each change replaces the whole file, so only the last settings remain.
    EXPECT_EQ(test::read_file(file), R"({"enabled":false,"minutes":5})");
}

}  // namespace
}  // namespace quenfall
