// Saves cut off by SIGKILL just before each of their renames and flushes, through
// the command driver run under strace. A fresh driver must then find every
// chapter, reference and history as before the operation or as after it, whole,
// report no outside change, accept the next save and leave no temporary file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "chapter_fixtures.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::chapter;
using test::chapter_a;
using test::chapter_b;
using test::chapter_c;
using test::has_strace;
using test::temporary_files;
constexpr auto call = test::DriverProject::call;
constexpr auto plain_tag = test::plain_reference_tag;

constexpr const char* reference = "Notes/plan.md";

// Puts the writing tag at the end of the first paragraph, so the chapter needs at least that one.
// The day comes from the title's length and stays within 1 to 9, a single digit: "One" gives 3 % 9
// + 1 = 4, thus 2024-05-04, and "One, again" gives 10 % 9 + 1 = 2.
Json tagged_chapter(const std::string& id, const std::string& title, const std::string& text,
                    const std::string& tag) {
    Json c = chapter(id, title, {text},
                     "2024-05-0" + std::to_string(title.size() % 9 + 1) + "T10:00:00.000Z");
    c["content"]["content"][0]["content"].push_back(test::writing_tag(tag, "remark " + tag));
    return c;
}

// What a fresh driver finds in the project: the chapters, the reference and the
// history of chapter A.
struct Seen {
    Json a, b, c;          // load_chapter answers' data, or the error
    Json reference_text;   // text and tags
    Json history_sources;  // sorted (source, label) of chapter A's snapshots
    // Compares every member, and != follows from it, so a field added here becomes part of each
    // old-or-new check at once.
    bool operator==(const Seen&) const = default;
};

std::string describe(const Seen& s) {
    return support::to_compact(Json{{"a", s.a},
                                    {"b", s.b},
                                    {"c", s.c},
                                    {"reference", s.reference_text},
                                    {"history", s.history_sources}});
}

// A copy of the template project with its own application-data folder; reference
// commands are given its root.
class Trial : public test::DriverProject {
public:
    // Empty `from`: an empty project.
    explicit Trial(const fs::path& from) : test::DriverProject(from) {}
    // Only commands with "reference" in their name get a root: load_reference_text does,
    // save_chapter and poll_history don't. The list is a copy, so the operation's own calls can be
    // sent to another trial later.
    std::vector<Json> with_root(std::vector<Json> calls) const {
        for (Json& c : calls)
            if (c["command"].get<std::string>().find("reference") != std::string::npos)
                c["args"]["root"] = root_text;
        return calls;
    }
    // The answers of a run (under `wrapper`, if any), whether or not the driver failed.
    std::vector<Json> run(const std::vector<Json>& calls,
                          const std::vector<std::string>& wrapper = {}) const {
        return test::answers_of(run_under(wrapper, with_root(calls)).output);
    }

    void age_temporary_files() const { test::age_temporary_files(root); }

    // Fills `answers` with the six raw answers, overwriting what was there. Callers index them, so
    // the order is fixed: chapters A, B and C at 0 to 2, the reference at 3, the history at 4, the
    // poll at 5.
    Seen see(std::vector<Json>& answers) const {
        answers = run({call("load_chapter", {{"id", chapter_a}}),
                       call("load_chapter", {{"id", chapter_b}}),
                       call("load_chapter", {{"id", chapter_c}}),
                       call("load_reference_text", {{"path", reference}}),
                       call("list_history", {{"id", chapter_a}}), call("poll_history", {})});
        Seen s;
        // The template has no chapter C, so an error is kept whole and compared like data: until
        // C's first save, the old state is that error.
        auto data_of = [](const Json& answer) {
            return answer.contains("ok") ? answer["ok"]["data"] : answer;
        };
        s.a = data_of(answers.at(0));
        s.b = data_of(answers.at(1));
        s.c = data_of(answers.at(2));
        // The stale flag is compared too, so text and tags that match a version one by one still
        // fail if the driver calls the tags stale here and not in that version.
        if (answers.at(3).contains("ok"))
            s.reference_text = Json{{"text", answers[3]["ok"]["text"]},
                                    {"tags", answers[3]["ok"]["tags"]},
                                    {"stale", answers[3]["ok"]["tagsStale"]}};
        else
            s.reference_text = answers[3];
        // Only source and label are compared, since the states come from separate runs in separate
        // copies. If the history can't be listed, the list stays empty.
        std::vector<std::string> sources;
        if (answers.at(4).contains("ok"))
            for (const Json& snapshot : answers[4]["ok"])
                sources.push_back(snapshot["source"].get<std::string>() + ":" +
                                  snapshot["label"].get<std::string>());
        // run_point adds an entry to such a list and sorts again, so equality relies on this order
        // and not on the driver's.
        std::sort(sources.begin(), sources.end());
        s.history_sources = sources;
        return s;
    }
};

struct Operation {
    std::string name;
    std::vector<Json> calls;
};

// Counts the operation's renames and flushes in a run that is not cut off.
std::map<std::string, int> count_calls(const fs::path& from, const Operation& op) {
    Trial trial(from);
    test::TempDir io;
    const fs::path log = io / "strace.txt";
    auto answers = trial.run(
        op.calls, {"strace", "-f", "-qq", "-e", "trace=rename,fsync", "-o", log.string()});
    for (const Json& a : answers) EXPECT_TRUE(a.contains("ok")) << op.name << ": " << a;
    return test::count_system_calls(test::read_file(log), {"rename", "fsync"});
}

class InterruptedSaves : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_strace()) GTEST_SKIP() << "strace is not installed (scripts/install-deps --test)";
    }
};

TEST_F(InterruptedSaves, EveryCutLeavesTheOldOrTheNewVersionWholeAndNothingBehind) {
    // The template: chapters A (saved twice, so it has a backup and a history) and B,
    // and a text reference with one tag.
    const Json a1 = tagged_chapter(chapter_a, "One", "The first words.", "t1");
    const Json a2 = tagged_chapter(chapter_a, "One, again", "The second words.", "t2");
    Trial base(fs::path{});
    auto setup = base.run({
        call("save_chapter", {{"data", a1}, {"revision", nullptr}}),
        call("create_reference", {{"parent", ""}, {"name", "Notes"}, {"folder", true}}),
        call("create_reference", {{"parent", "Notes"}, {"name", "plan.md"}, {"folder", false}}),
        call("save_reference_text", {{"path", reference},
                                     {"text", "old text"},
                                     {"revision", sha256_hex("")},
                                     {"tags", Json::array({plain_tag(1, 1)})}}),
        call("save_chapter",
             {{"data", tagged_chapter(chapter_b, "Two", "Other.", "t9")}, {"revision", nullptr}}),
    });
    for (const Json& a : setup) ASSERT_TRUE(a.contains("ok")) << a;
    // A second run, because this save needs the revision that the first one answered for chapter
    // A.
    auto second = base.run({call("save_chapter", {{"data", a2}, {"revision", setup[0]["ok"]}}),
                            call("list_history", {{"id", chapter_a}}),
                            call("load_reference_text", {{"path", reference}})});
    for (const Json& a : second) ASSERT_TRUE(a.contains("ok")) << a;
    const Json revision_a = second[0]["ok"];
    const Json initial_key = second[1]["ok"].at(0)["key"];
    const Json reference_revision = second[2]["ok"]["revision"];

    // All of them start from the template's state. The first save uses chapter C, which the
    // template lacks, and so sends no revision; the restore's `current` text was never saved; the
    // checkpoint is given a2, the content already saved, so its before and after should differ in
    // the history.
    const std::vector<Operation> operations = {
        {"chapter save",
         {call("save_chapter",
               {{"data", tagged_chapter(chapter_a, "Three", "The third words.", "t3")},
                {"revision", revision_a}})}},
        {"first save of a chapter",
         {call("save_chapter", {{"data", tagged_chapter(chapter_c, "New", "Fresh.", "t4")},
                                {"revision", nullptr}})}},
        {"restore",
         {call("restore_history",
               {{"id", chapter_a},
                {"key", initial_key},
                {"current", tagged_chapter(chapter_a, "One, edited", "Unsaved words.", "t5")},
                {"revision", revision_a}})}},
        {"reference save",
         {call("save_reference_text", {{"path", reference},
                                       {"text", "new text, longer"},
                                       {"revision", reference_revision},
                                       {"tags", Json::array({plain_tag(2, 4)})}})}},
        {"checkpoint", {call("create_checkpoint", {{"data", a2}, {"label", "Kept"}})}},
    };

    struct Point {
        const Operation* op;
        std::string call;
        int k;
    };
    std::vector<Point> points;
    std::map<std::string, std::pair<Seen, Seen>> versions;  // before, after
    for (const Operation& op : operations) {
        auto counts = count_calls(base.root, op);
        ASSERT_GT(counts["rename"], 0) << op.name;
        for (const auto& [name, n] : counts)
            for (int k = 1; k <= n; ++k) points.push_back({&op, name, k});
        std::vector<Json> ignored;
        Trial before(base.root);
        Trial after(base.root);
        // The answers aren't looked at: count_calls has already expected this operation to
        // succeed, and the comparison below fails if nothing changed.
        after.run(op.calls);
        versions[op.name] = {before.see(ignored), after.see(ignored)};
        ASSERT_NE(versions[op.name].first, versions[op.name].second) << op.name;
    }

    // Each point in its own copy; a few at a time.
    auto run_point = [&](const Point& p) -> std::string {
        Trial trial(base.root);
        const std::string inject = "inject=" + p.call + ":signal=KILL:when=" + std::to_string(p.k);
        auto cut = trial.run_under({"strace", "-f", "-qq", "-o", "/dev/null", "-e", inject},
                                   trial.with_root(p.op->calls));
        const std::string where = p.op->name + ", before " + p.call + " " + std::to_string(p.k);
        // Points exist only for renames and flushes, and each of these must come before the
        // answer: an answer here means the driver spoke before that step, or that the cut never
        // came.
        if (!test::answers_of(cut.output).empty()) return where + ": the operation finished";
        trial.age_temporary_files();

        std::vector<Json> answers;
        const Seen seen = trial.see(answers);
        // at() only looks up and never inserts, so points running side by side can share the map.
        const auto& [before, after] = versions.at(p.op->name);
        // A restore keeps the editor's chapter on its own first: cut off after that, the
        // project is as before with that one snapshot more.
        Seen kept_first = before;
        // The snapshot is written as source, colon, label, the form see() builds, and the list is
        // sorted again to match it. For the other operations kept_first stays equal to `before`
        // and allows nothing more.
        if (p.op->name == "restore") {
            std::vector<std::string> sources = before.history_sources;
            sources.push_back("before-restore:Before restore");
            std::sort(sources.begin(), sources.end());
            kept_first.history_sources = sources;
        }
        // The states are compared whole, so a mix of old and new members isn't accepted even if
        // each of them is intact.
        if (seen != before && seen != after && seen != kept_first)
            return where + ": found " + describe(seen) + "\nbefore " + describe(before) +
                   "\nafter " + describe(after);
        // Polled in the same run as the loads, after them. An empty list means that the driver
        // doesn't take its own interrupted writes for changes made outside.
        if (answers.at(5) != test::ok(Json::array()))
            return where + ": the poll answered " + support::to_compact(answers[5]);

        // The next saves with the revisions just loaded are accepted.
        auto next = trial.run(
            {call("save_chapter", {{"data", tagged_chapter(chapter_a, "Next", "Next words.", "t6")},
                                   {"revision", answers.at(0)["ok"]["revision"]}}),
             call("save_reference_text", {{"path", reference},
                                          {"text", "next"},
                                          {"revision", answers.at(3)["ok"]["revision"]},
                                          {"tags", nullptr}})});
        // These saves come after the comparisons because they change the project, and before the
        // search for leftovers, which thus covers their files too.
        for (const Json& a : next)
            if (!a.contains("ok")) return where + ": the next save answered " + a.dump();
        auto left = temporary_files(trial.root);
        if (!left.empty()) return where + ": left " + left.front().string();
        if (fs::exists(trial.project / ".quenfall/intents") &&
            !fs::is_empty(trial.project / ".quenfall/intents"))
            return where + ": an intent record stayed";
        return "";
    };
    const std::vector<std::string> failures = test::failures_of(points, run_point);
    EXPECT_GE(points.size(), 40u);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << points.size()
                                  << " points failed; the first: " << failures.front();
}


// A disk error right after the first rename of a save's change, in the running
// program: the save fails, and the next save, made against the revision the page
// still holds, finishes that change and then goes through.
TEST_F(InterruptedSaves, ASaveAfterAChangeCutOffByADiskErrorGoesThrough) {
    using Calls = std::vector<Json>;
    // The title is repeated in the text, so the title alone tells which save a loaded chapter
    // comes from.
    auto chapter_save = [](const std::string& title, const Json& revision) {
        return call("save_chapter",
                    {{"data", chapter(chapter_a, title, {title + " words."})}, {"revision", revision}});
    };
    auto reference_save = [](const std::string& text, int tag, const Json& revision) {
        return call("save_reference_text", {{"path", reference},
                                            {"text", text},
                                            {"revision", revision},
                                            {"tags", Json::array({plain_tag(tag, 1)})}});
    };
    // What differs between chapters and references is held in functions, so one loop below runs
    // the cases: `save` builds a call from a text and a revision, `held` and `loaded` pick values
    // from answers.
    struct Case {
        std::string name;
        Calls setup;
        // The revision the page holds after the setup's answers.
        std::function<Json(const Calls&)> held;
        std::function<Json(const std::string&, const Json&)> save;
        std::string first_target;  // names the target of the change's first rename
        Json load;
        std::function<Json(const Json&)> loaded;  // a load's text and revision
    };
    auto chapter_loaded = [](const Json& a) {
        return Json{{"text", a["ok"]["data"]["title"]}, {"revision", a["ok"]["revision"]}};
    };
    const std::vector<Case> cases = {
        {"change of a saved chapter",
         {chapter_save("One", nullptr)},
         [](const Calls& a) { return a.back()["ok"]; },
         chapter_save,
         std::string("Story/") + chapter_a + ".rtf",
         call("load_chapter", {{"id", chapter_a}}),
         chapter_loaded},
        {"first save of a chapter",
         {},
         [](const Calls&) { return Json(nullptr); },
         chapter_save,
         std::string("Story/") + chapter_a + ".rtf",
         call("load_chapter", {{"id", chapter_a}}),
         chapter_loaded},
        {"reference text with its tags",
         {call("create_reference", {{"parent", ""}, {"name", "Notes"}, {"folder", true}}),
          call("create_reference", {{"parent", "Notes"}, {"name", "plan.md"}, {"folder", false}}),
          reference_save("One", 1, sha256_hex(""))},
         [](const Calls& a) { return a.back()["ok"]["revision"]; },
         [&](const std::string& text, const Json& revision) {
             // The tag number is the text's length, 3 for "Two" and 5 for "Three", against 1 in
             // the setup, so each save changes the tags as well as the text.
             return reference_save(text, static_cast<int>(text.size()), revision);
         },
         ".quenfall/reference-tags/",
         call("load_reference_text", {{"path", reference}}),
         [](const Json& a) {
             return Json{{"text", a["ok"]["text"]}, {"revision", a["ok"]["revision"]}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trial base(fs::path{});
        // A first save has no setup calls, so this list may be empty; that case's `held` gives
        // null without looking at it, as back() needs an element.
        const Calls setup = base.run(c.setup);
        for (const Json& a : setup) ASSERT_TRUE(a.contains("ok")) << a;
        const Json held = c.held(setup);
        const Json cut_save = c.save("Two", held);

        // Where the change's first rename comes among the run's renames.
        Trial counted(base.root);
        test::TempDir io;
        const fs::path log = io / "strace.txt";
        // Run in a copy of its own, so the trial below starts from the same state and should make
        // its renames in the same order.
        counted.run({cut_save}, {"strace", "-f", "-qq", "-e", "trace=rename", "-o", log.string()});
        int first = 0;
        int renames = 0;
        std::istringstream lines(test::read_file(log));
        for (std::string line; std::getline(lines, line);) {
            // Passes over lines such as "<... rename resumed>", so a call that strace splits over
            // two lines is counted once.
            if (line.find("rename(") == std::string::npos) continue;
            ++renames;
            if (first == 0 && line.find(c.first_target) != std::string::npos) first = renames;
        }
        ASSERT_GT(first, 0);
        // The error goes to rename first + 1; if this save had no rename there, the error would
        // hit the next save instead.
        ASSERT_GT(renames, first) << "the change has a second rename";

        Trial trial(base.root);
        // With first = 2 the third rename returns EIO without being carried out, and the driver
        // runs on. The rule matches that one call only, so the renames of the next save work.
        const std::string inject = "inject=rename:error=EIO:when=" + std::to_string(first + 1);
        // One run for all three calls, since a second run would start a fresh driver and lose
        // whatever the failed save left in memory.
        auto answers = trial.run({cut_save, c.save("Three", held), c.load},
                                 {"strace", "-f", "-qq", "-o", "/dev/null", "-e", inject});
        ASSERT_EQ(answers.size(), 3u);
        ASSERT_TRUE(answers[0].contains("error")) << answers[0];
        EXPECT_TRUE(answers[0]["error"].get<std::string>().ends_with(
            "The rest of this save is completed the next time Quenfall saves in or opens this "
            "project."))
            << answers[0];
        // Recorded and passed over, where an ASSERT would end the test, so the remaining cases
        // still run.
        if (!answers[1].contains("ok")) {
            ADD_FAILURE() << "the next save answered " << answers[1];
            continue;
        }
        ASSERT_TRUE(answers[2].contains("ok")) << answers[2];
        // A chapter save answers the bare revision, a reference save an object that holds it.
        const Json saved = answers[1]["ok"].is_object() ? answers[1]["ok"]["revision"]
                                                        : answers[1]["ok"];
        // A load that still gave "Two", or "Three" under another revision than the save answered,
        // fails here.
        EXPECT_EQ(c.loaded(answers[2]), (Json{{"text", "Three"}, {"revision", saved}}));
    }
}
}  // namespace
}  // namespace quenfall
