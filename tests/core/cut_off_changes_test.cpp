// A change of several files cut off before one of its steps (the driver killed right
// there), then, with the project still open in another program, that program's save
// against what it sees, or a rewrite in another editor; then a program opening the
// project. The newer files must come through whole, and the cut change's own version
// must be in the history or beside the reference's backups.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "chapter_fixtures.hpp"
#include "manuscript/context.hpp"
#include "manuscript/saving.hpp"
#include "references/backups.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::chapter;
using test::chapter_a;
constexpr auto call = test::DriverProject::call;
constexpr auto plain_tag = test::plain_reference_tag;

constexpr const char* old_reference = "Notes/plan.md";
constexpr const char* new_reference = "Notes/idea.md";
const std::string chapter_file = std::string("Story/") + chapter_a + ".rtf";
const std::string history_folder = std::string(".quenfall/history/") + chapter_a;

enum class Then { other_save, outside_rewrite };

// One kind of change: the command that is cut off, how many steps its change has
// (renames first, then replacements, then removals) and how many of them are renames.
struct Kind {
    std::string name;
    int steps;
    int renames;
    std::function<Json(const Json& setup)> cut_call;
};

// What the setup left for the cut changes to start from.
struct StartState {
    Json chapter_revision;
    Json initial_key;
    Json reference_revision;
};

class CutOffChanges : public ::testing::Test {
protected:
    test::DriverProject base;
    StartState setup;

    void SetUp() override {
        auto first = base.run({
            call("save_chapter", {{"data", chapter(chapter_a, "First", {"The first draft."})},
                                  {"revision", nullptr}}),
            call("create_reference",
                 {{"root", base.root_text}, {"parent", ""}, {"name", "Notes"}, {"folder", true}}),
            call("create_reference", {{"root", base.root_text},
                                      {"parent", "Notes"},
                                      {"name", "plan.md"},
                                      {"folder", false}}),
            call("save_reference_text", {{"root", base.root_text},
                                         {"path", old_reference},
                                         {"text", "The plan.\n"},
                                         {"revision", sha256_hex("")},
                                         {"tags", Json::array({plain_tag(1, 1)})}}),
        });
        for (const Json& a : first) ASSERT_TRUE(a.contains("ok")) << a;
        auto second = base.run(
            {call("save_chapter", {{"data", chapter(chapter_a, "Second", {"The second draft."})},
                                   {"revision", first[0]["ok"]}}),
             call("list_history", {{"id", chapter_a}})});
        for (const Json& a : second) ASSERT_TRUE(a.contains("ok")) << a;
        setup.chapter_revision = second[0]["ok"];
        for (const Json& s : second[1]["ok"])
            if (s["source"] == "initial") setup.initial_key = s["key"];
        ASSERT_FALSE(setup.initial_key.is_null());
        setup.reference_revision = first[3]["ok"]["revision"];
    }
};

// The snapshots in chapter A's history with `source`, as their files hold them.
std::vector<Json> snapshots_from(const fs::path& root, const std::string& source) {
    std::vector<Json> found;
    for (const auto& e : fs::directory_iterator(root / history_folder)) {
        const std::string name = e.path().filename().string();
        if (name == "state.json" || !name.ends_with(".json")) continue;
        auto parsed = support::parse_json(test::read_file(e.path()));
        if (parsed && (*parsed)["source"] == source) found.push_back(*parsed);
    }
    return found;
}

// The files beside the backups of the reference `path` that end with `ending`.
std::vector<std::string> kept_beside_backups(const fs::path& root, const std::string& path,
                                             const std::string& ending) {
    std::vector<std::string> found;
    const fs::path folder = root / references::backups_folder;
    if (!fs::exists(folder)) return found;
    for (const std::string& name : test::list_names(folder))
        if (name.starts_with(sha256_hex(path)) && name.ends_with(ending))
            found.push_back(test::read_file(folder / name));
    return found;
}

TEST_F(CutOffChanges, TheNextOpeningKeepsNewerFilesWholeAndTheCutChangesVersionBeside) {
    const Json cut_tags = Json::array({plain_tag(7, 2)});
    const std::vector<Kind> kinds = {
        {"chapter save", 3, 0,
         [](const Json& s) {
             return call("save_chapter",
                         {{"data", chapter(chapter_a, "Cut off", {"The cut-off draft."})},
                          {"revision", s["chapter"]}});
         }},
        {"restore", 4, 0,
         [](const Json& s) {
             return call("restore_history",
                         {{"id", chapter_a},
                          {"key", s["initial"]},
                          {"current", chapter(chapter_a, "Second", {"The second draft."})},
                          {"revision", s["chapter"]}});
         }},
        {"text reference with tags", 2, 0,
         [&](const Json& s) {
             return call("save_reference_text", {{"path", old_reference},
                                                 {"text", "The cut-off plan.\n"},
                                                 {"revision", s["reference"]},
                                                 {"tags", cut_tags}});
         }},
        {"reference rename", 3, 1,
         [](const Json&) {
             return call("rename_reference", {{"path", old_reference}, {"name", "idea.md"}});
         }},
    };
    const Json started{{"chapter", setup.chapter_revision},
                       {"initial", setup.initial_key},
                       {"reference", setup.reference_revision}};

    struct Row {
        const Kind* kind;
        int step;  // the step the change is cut off before
        Then then;
    };
    std::vector<Row> rows;
    for (const Kind& kind : kinds)
        // Before each of its renames: a reference rename's last step removes a file.
        for (int step = 1; step <= kind.steps - (kind.name == "reference rename" ? 1 : 0); ++step)
            for (Then then : {Then::other_save, Then::outside_rewrite})
                rows.push_back({&kind, step, then});

    auto run_row = [&](const Row& row) -> std::string {
        const std::string where = row.kind->name + ", cut before step " +
                                  std::to_string(row.step) +
                                  (row.then == Then::other_save ? ", another program's save"
                                                                : ", an outside rewrite");
        test::DriverProject cut(base.root);
        const fs::path root = cut.root;
        auto with_root = [&](Json c) {
            if (c["command"].get<std::string>().find("reference") != std::string::npos)
                c["args"]["root"] = cut.root_text;
            return c;
        };
        // The other program has the project open before the cut.
        test::TempDir other_data;
        test::name_project(other_data.path(), cut.root_text);
        test::LiveDriver other(other_data.path());
        if (!other.call("list_history", {{"id", chapter_a}}).contains("ok"))
            return where + ": the other program did not open the project";

        const auto run = test::run_driver_under(
            {}, {support::to_compact(with_root(row.kind->cut_call(started)))},
            {"XDG_DATA_HOME=" + cut.data.path().string(),
             "QUENFALL_CUT_CHANGE=" + std::to_string(row.kind->steps) + ":" +
                 std::to_string(row.step)});
        if (!test::answers_of(run.output).empty()) return where + ": the change was not cut off";
        const std::string state = history_folder + "/state.json";
        const std::string state_at_cut = test::read_file(root / state);

        const bool is_chapter = row.kind->name == "chapter save" || row.kind->name == "restore";
        const bool renamed = row.kind->name == "reference rename" && row.step > 1;
        const std::string reference = renamed ? new_reference : old_reference;
        const std::string outside = "Rewritten in another editor, at some length.\n";
        const std::string outside_rtf = "{\\rtf1\\ansi Rewritten in a word processor.\\par}";
        Json accepted;
        if (row.then == Then::other_save) {
            if (is_chapter) {
                const Json loaded = other.call("load_chapter", {{"id", chapter_a}});
                if (!loaded.contains("ok")) return where + ": the other load answered " + loaded.dump();
                const Json saved = other.call(
                    "save_chapter",
                    {{"data", chapter(chapter_a, "Other", {"B typed these words after the crash."})},
                     {"revision", loaded["ok"]["revision"]}});
                if (!saved.contains("ok")) return where + ": the other save answered " + saved.dump();
                accepted = saved["ok"];
            } else {
                const Json loaded = other.call("load_reference_text",
                                               {{"root", cut.root_text}, {"path", reference}});
                if (!loaded.contains("ok")) return where + ": the other load answered " + loaded.dump();
                const Json saved =
                    other.call("save_reference_text", {{"root", cut.root_text},
                                                       {"path", reference},
                                                       {"text", "The other program's plan.\n"},
                                                       {"revision", loaded["ok"]["revision"]},
                                                       {"tags", Json::array({plain_tag(9, 4)})}});
                if (!saved.contains("ok")) return where + ": the other save answered " + saved.dump();
                accepted = saved["ok"]["revision"];
            }
        } else {
            test::write_file(root / (is_chapter ? chapter_file : reference),
                             is_chapter ? outside_rtf : outside);
        }

        // A program that opens the project now; it reads the history first.
        test::TempDir next_data;
        test::name_project(next_data.path(), cut.root_text);
        const std::vector<std::string> next_env{"XDG_DATA_HOME=" + next_data.path().string()};
        test::run_driver({test::command("list_history", {{"id", chapter_a}})}, next_env);
        // A change that gives way leaves the history state, its last step, as it found it.
        if (is_chapter && row.then == Then::outside_rewrite &&
            test::read_file(root / state) != state_at_cut)
            return where + ": the history state was replaced";
        const auto next = test::answers_of(test::run_driver(
            {test::command(is_chapter ? "load_chapter" : "load_reference_text",
                           is_chapter ? Json{{"id", chapter_a}}
                                      : Json{{"root", cut.root_text}, {"path", reference}}),
             test::command("poll_history")},
            next_env));
        if (next.size() != 2 || !next[0].contains("ok"))
            return where + ": the next load answered " + (next.empty() ? "nothing" : next[0].dump());
        const Json& shown = next[0]["ok"];
        if (row.then == Then::other_save) {
            if (is_chapter && (shown["revision"] != accepted || shown["data"]["title"] != "Other"))
                return where + ": the next load shows " + shown["data"].dump();
            // The history's state is the other program's, which saved last.
            if (is_chapter && next[1] != test::ok(Json::array()))
                return where + ": the history reports " + next[1].dump();
            if (!is_chapter && (shown["revision"] != accepted ||
                                shown["text"] != "The other program's plan.\n" ||
                                shown["tags"] != Json::array({plain_tag(9, 4)})))
                return where + ": the next load shows " + shown.dump();
        } else {
            const std::string file = is_chapter ? chapter_file : reference;
            if (test::read_file(root / file) != (is_chapter ? outside_rtf : outside))
                return where + ": the rewritten file holds " + test::read_file(root / file);
        }

        // The cut change's own version.
        if (row.kind->name == "chapter save") {
            auto kept = snapshots_from(root, "unfinished-save");
            if (kept.size() != 1 || kept[0]["data"]["title"] != "Cut off")
                return where + ": the history keeps " + Json(kept).dump();
        } else if (row.kind->name == "restore") {
            auto kept = snapshots_from(root, "restored");
            if (kept.size() != 1 || kept[0]["data"]["title"] != "First")
                return where + ": the history keeps " + Json(kept).dump();
        } else if (row.kind->name == "text reference with tags") {
            auto texts = kept_beside_backups(root, old_reference, ".bak");
            if (std::count(texts.begin(), texts.end(), "The cut-off plan.\n") != 1)
                return where + ": no backup holds the cut-off text";
            auto tags = kept_beside_backups(root, old_reference, ".json");
            if (tags.size() != 1 || (*support::parse_json(tags[0]))["tags"] != cut_tags)
                return where + ": beside the backups are the tags " + Json(tags).dump();
        } else {
            auto tags = kept_beside_backups(root, new_reference, ".json");
            if (tags.size() != 1 ||
                (*support::parse_json(tags[0]))["tags"] != Json::array({plain_tag(1, 1)}) ||
                (*support::parse_json(tags[0]))["path"] != new_reference)
                return where + ": beside the backups are the tags " + Json(tags).dump();
        }
        const fs::path intents = root / intents_folder;
        if (fs::exists(intents) && !fs::is_empty(intents)) return where + ": a record stayed";
        if (auto left = test::temporary_files(root); !left.empty())
            return where + ": left " + left.front().string();
        return "";
    };
    const std::vector<std::string> failures = test::failures_of(rows, run_row);
    EXPECT_EQ(rows.size(), 22u);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << rows.size()
                                  << " rows failed:\n"
                                  << [&] {
                                         std::string all;
                                         for (const std::string& f : failures) all += f + "\n";
                                         return all;
                                     }();
}

// The local time of a snapshot, to the minute, as the warning names it.
std::string local_minute(const Json& snapshot) {
    const std::time_t seconds =
        static_cast<std::time_t>(snapshot["created"].get<std::uint64_t>() / 1000);
    std::tm local{};
    char text[32] = "";
    ::localtime_r(&seconds, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// A change cut off, then another program's save, then a program that opens the project:
// the change gives way, and the first overview says so once, naming the chapter or the
// reference and where its version is; the next overview does not say it again.
TEST_F(CutOffChanges, AChangeThatGivesWayIsToldOnceWithWhereItsVersionIs) {
    struct Row {
        std::string name;
        int steps;
        Json cut_call;
        std::function<Json(test::LiveDriver& other, const std::string& root)> other_save;
        std::function<std::string(const fs::path& root)> warning;
    };
    const std::vector<Row> rows = {
        {"chapter save", 3,
         call("save_chapter", {{"data", chapter(chapter_a, "Cut off", {"The cut-off draft."})},
                               {"revision", setup.chapter_revision}}),
         [](test::LiveDriver& other, const std::string&) {
             const Json loaded = other.call("load_chapter", {{"id", chapter_a}});
             return other.call("save_chapter",
                               {{"data", chapter(chapter_a, "Other", {"B's words."})},
                                {"revision", loaded["ok"]["revision"]}});
         },
         [](const fs::path& root) {
             auto kept = snapshots_from(root, "unfinished-save");
             if (kept.size() != 1) return std::string("no unfinished save in the history");
             return "The chapter \"Cut off\" was changed elsewhere after a save of it was cut off, "
                    "so that save's words are kept in its history as \"Unfinished save\" of " +
                    local_minute(kept[0]) + ".";
         }},
        {"text reference with tags", 2,
         call("save_reference_text", {{"path", old_reference},
                                      {"text", "The cut-off plan.\n"},
                                      {"revision", setup.reference_revision},
                                      {"tags", Json::array({plain_tag(7, 2)})}}),
         [](test::LiveDriver& other, const std::string& root) {
             const Json loaded =
                 other.call("load_reference_text", {{"root", root}, {"path", old_reference}});
             return other.call("save_reference_text", {{"root", root},
                                                       {"path", old_reference},
                                                       {"text", "The other plan.\n"},
                                                       {"revision", loaded["ok"]["revision"]},
                                                       {"tags", Json::array()}});
         },
         [](const fs::path& root) {
             const fs::path folder = root / references::backups_folder;
             for (const std::string& name : test::list_names(folder))
                 if (name.ends_with(".bak") &&
                     test::read_file(folder / name) == "The cut-off plan.\n")
                     return "The reference \"" + std::string(old_reference) +
                            "\" was changed elsewhere after a save of it was cut off, so that "
                            "save's words are kept in \"" +
                            std::string(references::backups_folder) + "/" + name + "\".";
             return std::string("no backup holds the cut-off text");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::DriverProject cut(base.root);
        Json cut_call = row.cut_call;
        if (row.name != "chapter save") cut_call["args"]["root"] = cut.root_text;
        test::TempDir other_data;
        test::name_project(other_data.path(), cut.root_text);
        test::LiveDriver other(other_data.path());
        ASSERT_TRUE(other.call("list_history", {{"id", chapter_a}}).contains("ok"));
        const auto run =
            test::run_driver_under({}, {support::to_compact(cut_call)},
                                   {"XDG_DATA_HOME=" + cut.data.path().string(),
                                    "QUENFALL_CUT_CHANGE=" + std::to_string(row.steps) + ":2"});
        ASSERT_TRUE(test::answers_of(run.output).empty()) << "the change was not cut off";
        const Json saved = row.other_save(other, cut.root_text);
        ASSERT_TRUE(saved.contains("ok")) << saved;

        // A program that opens the project now.
        test::TempDir next_data;
        test::name_project(next_data.path(), cut.root_text);
        const auto next = test::answers_of(
            test::run_driver({test::command("project_overview"), test::command("project_overview")},
                             {"XDG_DATA_HOME=" + next_data.path().string()}));
        ASSERT_EQ(next.size(), 2u);
        ASSERT_TRUE(next[0].contains("ok") && next[1].contains("ok")) << next[0] << next[1];
        EXPECT_EQ(next[0]["ok"]["warnings"], Json::array({row.warning(cut.root)}));
        EXPECT_EQ(next[1]["ok"]["warnings"], Json::array()) << "told again";
    }
}

// A summary stored while a save of the chapter is cut between its text and its
// metadata must not leave the new text under the old title: whether the save was
// cut off in another program that ended, in this program by a failing disk, or is
// under way in another program, the text and its title stay together, and a summary
// answered as stored is in the metadata.
TEST_F(CutOffChanges, ASummaryDuringACutSaveLeavesTheTextAndItsTitleTogether) {
    const Json cut_save =
        call("save_chapter", {{"data", chapter(chapter_a, "Cut off", {"The cut-off draft."})},
                              {"revision", setup.chapter_revision}});
    const std::string new_text = sha256_hex("The cut-off draft.\n\n");
    auto summary = [](const std::string& root, const std::string& fingerprint) {
        return Json{{"root", root},
                    {"id", chapter_a},
                    {"fingerprint", fingerprint},
                    {"text", "A summary."},
                    {"model", "m"}};
    };
    // What a program that opens the project then finds: the title, the text, and the
    // stored summary's text (null: none).
    auto found = [](const test::DriverProject& project) {
        test::TempDir data;
        test::name_project(data.path(), project.root_text);
        const auto answers = test::answers_of(test::run_driver(
            {test::command("load_chapter", {{"id", chapter_a}}),
             test::command("chapter_context",
                           {{"root", project.root_text}, {"ids", Json::array({chapter_a})}})},
            {"XDG_DATA_HOME=" + data.path().string()}));
        if (answers.size() != 2 || !answers[0].contains("ok") || !answers[1].contains("ok"))
            return Json(answers);
        const Json& entry = answers[1]["ok"][0];
        return Json{
            {"title", answers[0]["ok"]["data"]["title"]},
            {"text", entry["text"]},
            {"summary", entry["summary"].is_null() ? Json(nullptr) : entry["summary"]["text"]}};
    };
    const Json together{
        {"title", "Cut off"}, {"text", "The cut-off draft.\n\n"}, {"summary", "A summary."}};

    {
        SCOPED_TRACE("cut off in another program, which ended");
        test::DriverProject cut(base.root);
        test::TempDir other_data;
        test::name_project(other_data.path(), cut.root_text);
        test::LiveDriver other(other_data.path());
        ASSERT_TRUE(other.call("list_history", {{"id", chapter_a}}).contains("ok"));
        const auto run = test::run_driver_under(
            {}, {support::to_compact(cut_save)},
            {"XDG_DATA_HOME=" + cut.data.path().string(), "QUENFALL_CUT_CHANGE=3:2"});
        ASSERT_TRUE(test::answers_of(run.output).empty()) << "the save was not cut off";
        // The assistant reads the chapter as it is now, and summarises that text.
        const Json context = other.call(
            "chapter_context", {{"root", cut.root_text}, {"ids", Json::array({chapter_a})}});
        ASSERT_TRUE(context.contains("ok")) << context;
        EXPECT_EQ(context["ok"][0]["fingerprint"], new_text);
        const Json stored = other.call("save_chapter_summary", summary(cut.root_text, new_text));
        EXPECT_TRUE(stored.contains("ok")) << stored;
        EXPECT_EQ(found(cut), together);
    }
    {
        SCOPED_TRACE("cut off in this program by a failing rename");
        test::DriverProject cut(base.root);
        const fs::path chapters = cut.root / ".quenfall/chapters";
        const fs::path held = cut.root / "held-aside";
        // Before the metadata's rename, its staged file is taken away: the rename fails,
        // the text is new, the metadata old, and the change's record stays.
        set_step_hook_for_tests([&](std::size_t step, std::size_t steps) {
            if (steps != 3 || step != 2) return;
            for (const std::string& name : test::list_names(chapters))
                if (is_temporary_file_name(name)) fs::rename(chapters / name, held / name);
        });
        fs::create_directories(held);
        auto saved = manuscript::write_chapter(
            cut.root, chapter(chapter_a, "Cut off", {"The cut-off draft."}),
            setup.chapter_revision.get<std::string>());
        set_step_hook_for_tests(nullptr);
        ASSERT_FALSE(saved);
        for (const std::string& name : test::list_names(held))
            fs::rename(held / name, chapters / name);
        auto stored = manuscript::store_summary(cut.root, chapter_a, new_text, "A summary.", "m");
        EXPECT_TRUE(stored) << stored.error();
        EXPECT_EQ(found(cut), together);
    }
    {
        SCOPED_TRACE("under way in another program, paused under the save lock");
        test::DriverProject cut(base.root);
        test::TempDir paused_data, other_data;
        test::name_project(paused_data.path(), cut.root_text);
        test::name_project(other_data.path(), cut.root_text);
        test::LiveDriver other(other_data.path());
        ASSERT_TRUE(other.call("list_history", {{"id", chapter_a}}).contains("ok"));
        test::LiveDriver paused(paused_data.path(), {"QUENFALL_SAVE_LOCK_PAUSE_MS=1500"});
        paused.send("save_chapter", cut_save["args"]);
        // Its record is named: it has passed its check and holds the lock.
        const fs::path intents = cut.root / intents_folder;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto named = [&] {
            std::error_code ec;
            for (fs::directory_iterator it(intents, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().extension() == ".json") return true;
            return false;
        };
        while (!named() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(named());
        // A summary of the text as it was before that save: it waits for the save's
        // renames and is refused, as the text changed under it.
        const Json stored = other.call("save_chapter_summary",
                                       summary(cut.root_text, sha256_hex("The second draft.\n\n")));
        EXPECT_EQ(stored, test::error(manuscript::summary_stale_text));
        paused.kill();
        EXPECT_EQ(
            found(cut),
            (Json{{"title", "Cut off"}, {"text", "The cut-off draft.\n\n"}, {"summary", nullptr}}));
    }
}

}  // namespace
}  // namespace quenfall
