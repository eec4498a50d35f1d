// The four chapter commands through the command driver, on a project named in
// project.json.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "chapter_fixtures.hpp"
#include "history/files.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::chapter_a;

// Compared as a whole sentence, so a change of wording in the program needs the same change here.
const std::string changed_outside =
    "This chapter changed outside Quenfall. Both versions are preserved. Use the external-change "
    "choices to continue.";

using test::error;
using test::ok;

// Each test gets its own temporary folder, which holds both the data folder and the project.
// Commands are built as JSON lines and handed to the driver in batches; a later batch works on the
// files an earlier one left, so a revision from one run can be used in the next.
class ChapterCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project());
        // The file holds just the project's path as a JSON string; dump() adds the quotes and
        // escapes.
        test::write_file(temp / "data/local.marbelune.editor/project.json",
                         Json(project().string()).dump());
    }
    fs::path project() const { return temp / "project"; }
    // Commands are answered but clock lines are not, so indexes into the result count commands
    // only.
    std::vector<Json> run(const std::vector<std::string>& lines) {
        return test::answers_of(
            test::run_driver(lines, {"XDG_DATA_HOME=" + (temp / "data").string()}));
    }
    static std::string command(const std::string& name, const Json& args) {
        return Json{{"command", name}, {"args", args}}.dump();
    }
    // A null revision is what a first save sends, when no stored version is known yet.
    static std::string save(const Json& data, const Json& revision = nullptr) {
        return command("save_chapter", {{"data", data}, {"revision", revision}});
    }
    static std::string load(const std::string& id) { return command("load_chapter", {{"id", id}}); }
    // Moves the driver's clock on by `ms` milliseconds, which gives saves in one batch different
    // times.
    static std::string advance(int ms) { return Json{{"clock", {{"advance", ms}}}}.dump(); }
    fs::path rtf() const { return project() / "Story" / (std::string(chapter_a) + ".rtf"); }
    fs::path metadata() const {
        return project() / ".quenfall/chapters" / (std::string(chapter_a) + ".json");
    }
    // The tests read front() as the oldest backup and back() as the newest. In name order that
    // holds, because the names share the chapter id and their timestamps have equal length.
    std::vector<std::string> backups() { return test::list_names(project() / ".quenfall/backups"); }

    test::TempDir temp;
};

TEST_F(ChapterCommands, SaveLoadAndKeepTheNewestThirtyBackups) {
    const Json v1 = test::chapter(chapter_a, "Chapter 1", {"It was a dark night.", "Rain."});
    // The clock is fixed because the backup names checked below are made from it.
    std::vector<std::string> lines = {R"({"clock":{"set":1700000000000}})", save(v1),
                                      load(chapter_a)};
    auto first = run(lines);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_TRUE(first[0].contains("ok")) << first[0];
    const std::string r1 = first[0]["ok"];
    EXPECT_EQ(first[1]["ok"]["revision"], r1);
    EXPECT_EQ(first[1]["ok"]["data"], support::canonical(v1));
    // A first save replaces nothing, so not even the backup folder is made.
    EXPECT_FALSE(fs::exists(project() / ".quenfall/backups"));

    // The same record saved with r1 gives r1 again and backs up the version replaced.
    auto second = run({R"({"clock":{"set":1700000001000}})", save(v1, r1)});
    // The clock has moved on by a second since the first save, so an equal revision shows that it
    // does not depend on the time of saving.
    EXPECT_EQ(second[0], ok(r1));
    // The name carries the time in nanoseconds: 1700000001000 ms becomes 1700000001000000000.
    EXPECT_EQ(backups(),
              std::vector<std::string>({std::string(chapter_a) + "-1700000001000000000.json"}));

    lines = {R"({"clock":{"set":1700000002000}})"};
    // One millisecond between saves gives each backup a name of its own, from ...2001 to ...2031.
    for (int i = 0; i < 31; ++i) {
        lines.push_back(advance(1));
        lines.push_back(save(v1, r1));
    }
    auto more = run(lines);
    ASSERT_EQ(more.size(), 31u);
    for (const auto& answer : more) EXPECT_EQ(answer, ok(r1));
    auto kept = backups();
    // With the backup from the second run, 32 were made. Keeping 30 drops the two oldest, those of
    // ...1000 and ...2001 ms, so the first one left is ...2002.
    ASSERT_EQ(kept.size(), 30u);
    EXPECT_EQ(kept.front(), std::string(chapter_a) + "-1700000002002000000.json");
    EXPECT_EQ(kept.back(), std::string(chapter_a) + "-1700000002031000000.json");
}

TEST_F(ChapterCommands, AVisibleChangeMadeOutsideIsLoadedAndBlocksTheOldRevision) {
    const Json v1 = test::chapter(chapter_a, "Chapter 1", {"Hello there."});
    auto saved = run({save(v1)});
    const std::string r1 = saved.at(0).at("ok");

    // Another program changes one visible character.
    std::string bytes = test::read_file(rtf());
    // The search includes the opening brace, so the text starts at `at + 1`. Overwriting 'H' with
    // 'J' keeps the file's length, so the change shows in the content alone.
    auto at = bytes.find("{Hello there.}");
    ASSERT_NE(at, std::string::npos) << bytes;
    bytes[at + 1] = 'J';
    test::write_file(rtf(), bytes);

    const Json v2 = test::chapter(chapter_a, "Chapter 1", {"Editor text."});
    // The order matters: the load takes in the outside change and answers a new revision, then the
    // save still offers r1 and must be refused.
    auto answers = run({load(chapter_a), save(v2, r1)});
    ASSERT_EQ(answers.size(), 2u);
    const Json& loaded = answers[0].at("ok");
    const std::string r2 = loaded.at("revision");
    EXPECT_NE(r2, r1);
    // The literal runs over two source lines; the break falls between JSON tokens, so parsing
    // ignores it.
    EXPECT_EQ(loaded["data"]["content"], Json::parse(R"({"content":[{"attrs":{"textAlign":"left"},
        "content":[{"text":"Jello there.","type":"text"}],"type":"paragraph"}],"type":"doc"})"));
    EXPECT_EQ(answers[1], error(changed_outside));

    // The history holds the version the program wrote and the one found on disk.
    auto snapshots = history::list_snapshots(project(), chapter_a);
    ASSERT_TRUE(snapshots) << snapshots.error();
    // Keyed by source, so a second snapshot from the same source would overwrite the first. The
    // size of 3 below therefore counts different sources, not snapshots.
    std::map<std::string, Json> by_source;
    for (const auto& s : *snapshots) by_source[s.source] = s.data;
    ASSERT_EQ(by_source.size(), 3u);
    EXPECT_EQ(by_source["initial"], support::canonical(v1));
    EXPECT_EQ(by_source["before-external"], support::canonical(v1));
    EXPECT_EQ(by_source["external"], loaded["data"]);
    // Read after the refused save, so it also shows that the refusal left the state at r2 with the
    // outside change still pending.
    auto state = history::read_state(project(), chapter_a);
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->revision, r2);
    EXPECT_TRUE((*state)->pending_external);

    // With the revision now on disk the save goes through.
    auto resolved = run({save(v2, r2)});
    EXPECT_TRUE(resolved.at(0).contains("ok")) << resolved[0];
}

TEST_F(ChapterCommands, ASummaryRoundTripsWithoutChangingTheRevision) {
    const Json v1 = test::chapter(chapter_a, "Chapter 1", {"One.", "Two."});
    // Resolves symbolic links, so that a temporary folder reached through one is spelled in a
    // single way.
    const std::string root = path_text(fs::canonical(project()));
    // The hash covers the chapter's plain text with a blank line after each paragraph, the last
    // included. The same string must come back as "text" from chapter_context below.
    const std::string fingerprint = sha256_hex("One.\n\nTwo.\n\n");
    auto answers = run({
        R"({"clock":{"set":1700000000000}})",
        save(v1),
        command("save_chapter_summary", {{"root", root},
                                         {"id", chapter_a},
                                         {"fingerprint", fingerprint},
                                         {"text", "Two lines."},
                                         {"model", "gpt-5"}}),
        command("chapter_context", {{"root", root}, {"ids", {chapter_a}}}),
        load(chapter_a),
        command("save_chapter_summary", {{"root", root + "x"},
                                         {"id", chapter_a},
                                         {"fingerprint", fingerprint},
                                         {"text", "Other."}}),
    });
    // Six lines give five answers, since the clock line has none.
    ASSERT_EQ(answers.size(), 5u);
    const std::string r1 = answers[0].at("ok");
    EXPECT_EQ(answers[1], ok(nullptr));
    // "created" is the fixed clock value. The fingerprint appears twice, once for the chapter's
    // text now and once as stored with the summary; equal values mean the summary still fits the
    // text.
    EXPECT_EQ(answers[2]["ok"], Json::parse(R"([{"fingerprint":")" + fingerprint + R"(","id":")" +
                                            chapter_a + R"(","summary":{"created":1700000000000,
        "fingerprint":")" + fingerprint + R"(","model":"gpt-5","text":"Two lines.","version":1},
        "text":"One.\n\nTwo.\n\n","title":"Chapter 1"}])"));
    // This load ran after the summary was stored, so r1 here shows that a summary is no part of
    // what the revision stands for.
    EXPECT_EQ(answers[3]["ok"]["revision"], r1);
    EXPECT_EQ(answers[4], error("The project changed. Select the reference again."));
    // An editor holding r1 saves on without conflict, and the summary stays.
    auto resaved = run({save(v1, r1)});
    EXPECT_EQ(resaved.at(0), ok(r1));
    EXPECT_EQ(Json::parse(test::read_file(metadata()))["summary"]["text"], "Two lines.");
}

TEST_F(ChapterCommands, AReadOnlyChapterFileFailsTheSaveAndKeepsTheMetadata) {
    const Json v1 = test::chapter(chapter_a, "Chapter 1", {"Kept."});
    const std::string r1 = run({save(v1)}).at(0).at("ok");
    const std::string metadata_before = test::read_file(metadata());
    // Takes write permission from the chapter file alone; the metadata file and the folders keep
    // theirs, so a save that wrote the metadata first would be caught below.
    ASSERT_EQ(::chmod(rtf().c_str(), 0444), 0);

    // Both title and text differ from what is stored, so a half-finished save would show in the
    // metadata or in the load that follows.
    auto answers = run({save(test::chapter(chapter_a, "Renamed", {"Lost?"}), r1), load(chapter_a)});
    ASSERT_EQ(answers.size(), 2u);
    // This local hides the `error` helper for the rest of the test, so the answer is compared as a
    // plain string.
    const std::string error = answers[0].at("error");
    EXPECT_EQ(error, "Could not replace '" + rtf().string() +
                         "' after 1 attempt(s): Permission denied (os error 13). The destination "
                         "file is read-only.");
    EXPECT_EQ(test::read_file(metadata()), metadata_before);
    EXPECT_EQ(answers[1]["ok"]["revision"], r1);
    EXPECT_EQ(answers[1]["ok"]["data"]["title"], "Chapter 1");
}

TEST_F(ChapterCommands, ArgumentsAndTheOpenProjectAreCheckedFirst) {
    // Each line goes wrong in its own way, and the answers are checked in the same order. The last
    // id is well formed but was not saved.
    auto answers = run({
        command("load_chapter", Json::object()),
        command("save_chapter", {{"data", nullptr}}),
        command("save_chapter", {{"revision", "r"}}),
        command("chapter_context", {{"root", "/x"}, {"ids", {1}}}),
        load("not-a-chapter"),
        load(chapter_a),
    });
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[0]["error"],
              "invalid args `id` for command `load_chapter`: command load_chapter missing required "
              "key id");
    // A `data` that is present but null fails on its type, while a `data` left out, as in the next
    // answer, is reported as a missing key.
    EXPECT_EQ(answers[1]["error"], "invalid type: null, expected struct Chapter");
    EXPECT_EQ(answers[2]["error"],
              "invalid args `data` for command `save_chapter`: command save_chapter missing "
              "required key data");
    // "/x" is not the open project either, yet the answer is about the number in `ids`: argument
    // types are checked before the root.
    EXPECT_EQ(answers[3]["error"],
              "invalid args `ids` for command `chapter_context`: invalid type: integer `1`, "
              "expected a string");
    // A malformed identifier gets its own message, whereas a valid one without a file gives the
    // system's error in the next answer.
    EXPECT_EQ(answers[4]["error"], "Invalid chapter identifier");
    EXPECT_EQ(answers[5]["error"], "No such file or directory (os error 2)");

    // Without this file no project is open, and both commands must say so even though their
    // arguments are valid.
    fs::remove(temp / "data/local.marbelune.editor/project.json");
    auto closed = run({load(chapter_a), save(test::chapter(chapter_a, "One", {}))});
    EXPECT_EQ(closed.at(0)["error"], "Create or open a project first.");
    EXPECT_EQ(closed.at(1)["error"], "Create or open a project first.");
}

TEST_F(ChapterCommands, ALoadFailsWhenTheHistoryCannotRecordIt) {
    const std::string r1 = run({save(test::chapter(chapter_a, "One", {"x"}))}).at(0).at("ok");
    // Only the history's state file is damaged. The chapter itself is intact and r1 is still its
    // revision, so the failures below come from the history alone.
    test::write_file(project() / ".quenfall/history" / chapter_a / "state.json", "{damaged");
    auto answers = run({load(chapter_a), save(test::chapter(chapter_a, "One", {"y"}), r1)});
    // The expected text comes from parsing the same damaged bytes here, so the test does not fix
    // the parser's wording.
    const std::string message = support::parse_json("{damaged").error();
    EXPECT_EQ(answers.at(0), error(message));
    EXPECT_EQ(answers.at(1), error(message));
}


// The pages send a save and then ask for the overview without waiting for the save's
// answer; the overview, which runs off the file thread, must still see the save.
TEST_F(ChapterCommands, AnOverviewCalledAfterSavesListsEveryChapterSavedBeforeIt) {
    std::vector<std::string> ids;
    std::vector<std::string> lines;
    for (int i = 0; i < 8; ++i) {
        // A single digit completes the identifier, so this pattern holds for at most ten chapters.
        ids.push_back("00000000-0000-4000-8000-00000000000" + std::to_string(i));
        const Json data = test::chapter(ids.back(), "Chapter " + std::to_string(i), {"Text."});
        // Built by hand because command() has no place for "id" and "nowait". Saves get text ids
        // and overviews get numbers, which tells their answers apart below.
        lines.push_back(Json{{"command", "save_chapter"},
                             {"args", {{"data", data}, {"revision", nullptr}}},
                             {"id", "save " + std::to_string(i)},
                             {"nowait", true}}
                            .dump());
        lines.push_back(Json{{"command", "project_overview"},
                             {"args", Json::object()},
                             {"id", i},
                             {"nowait", true}}
                            .dump());
    }
    auto answers = run(lines);
    ASSERT_EQ(answers.size(), 16u);
    std::vector<std::set<std::string>> listed(8);
    for (const Json& answer : answers) {
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        // A text id marks the answer to a save. Overviews are matched by number, not by position,
        // so the order in which answers arrive does not matter.
        if (!answer["id"].is_number()) continue;
        for (const Json& chapter : answer["ok"]["chapters"])
            listed.at(answer["id"].get<std::size_t>()).insert(chapter["id"].get<std::string>());
    }
    // Overview i must list chapters 0 to i: overview 2 needs 0, 1 and 2. Later chapters may be
    // listed too, as their saves can finish before the overview is made, so extra entries are not
    // an error.
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t saved = 0; saved <= i; ++saved)
            EXPECT_TRUE(listed[i].contains(ids[saved]))
                << "overview " << i << " leaves out chapter " << saved;
}

}  // namespace
}  // namespace quenfall
