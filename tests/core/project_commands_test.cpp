/*
 * Checks creating, choosing, opening and refreshing a writing project, both from outside and from
 * inside the program. The Session tests feed a driver process lines of commands and compare its
 * JSON answers by position; a dialog line must stand before the command that opens that dialog, as
 * it supplies the reply. The OpenProject tests call the same operations in this process, where
 * they can inspect the locked state, swap in another scan and poison a lock. Both kinds follow the
 * remembered root in project.json, which must change only when an open succeeds.
 */
#include "app/project_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app.hpp"
#include "app/dialogs.hpp"
#include "app/open_project.hpp"
#include "app/project_names.hpp"
#include "app/project_state.hpp"
#include "support/system_error.hpp"
#include "test_support.hpp"
#include "testing/recording_host.hpp"
#include "unprivileged.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::command;
using test::dialog;
using test::read_file;
using test::TempDir;
using test::write_file;

// Asks the driver for what it has recorded so far. Its reply is not among the answers, so tests
// leave it out when they count or index them.
const std::string recorded = R"({"recorded": true})";

// A driver session with its application data in `data`.
struct Session {
    // Lives as long as the Session, so a second driver run given the same folder sees what the
    // first one remembered.
    TempDir data;
    std::vector<Json> output;
    std::vector<Json> run(const std::vector<std::string>& lines) {
        // The whole output is kept, because recorded_line() looks for its line there after the
        // answers have been taken out. Another run replaces it.
        output = test::run_driver(lines, {"XDG_DATA_HOME=" + data.path().string()});
        return test::answers_of(output);
    }
    Json recorded_line() const { return test::recorded_of(output); }
    fs::path project_json() const { return data / "local.marbelune.editor/project.json"; }
};

// Names are checked before the folder dialog, so a bad name costs the user no choice of folder.
// The length limit counts bytes, not characters.
TEST(ProjectNames, FollowTheRulesBeforeAnyDialogOpens) {
    TempDir parent;
    const std::string e_acute = "\u00e9";
    std::string bytes_120;
    // The accented letter takes two bytes in UTF-8, so 60 of them give exactly 120 bytes, the
    // longest name allowed.
    for (int i = 0; i < 60; ++i) bytes_120 += e_acute;
    // Covers device names in any letter case and with an extension, a final dot, white space at
    // either end, blank names, separators and other reserved punctuation, and control characters
    // including DEL and the range from U+0080 to U+009F.
    const std::vector<std::string> refused = {
        bytes_120 + "a",  // 121 bytes in 61 characters
        "con",           "Con.notes", "lpt9",     "AUX.",     "Draft.",   " lead",
        "trail ",        "tab\t",     "",         "   ",      "a:b",      "what?",
        "a/b",           "a\\b",      "a<b",      "a>b",      "a|b",      "a*b",
        "say \"hi\"",    "a\u0085b",  "a\u009fb", "a\u007fb", "a\u001fb",
    };
    // Near misses for the rules above: the full 120 bytes, a leading dot, and names that resemble
    // devices but are not, since only the digits 1 to 9 after COM or LPT make one.
    const std::vector<std::string> accepted = {bytes_120, "COM0",       "CONSOLE", "COM10",
                                               ".draft",  "LPT0.notes", "My Novel"};
    std::vector<std::string> lines;
    for (const auto& name : refused) lines.push_back(command("create_project", {{"name", name}}));
    // Placed after the refused names and before the first dialog line, so the recorded dialogs
    // cover the refused names alone and must be empty.
    lines.push_back(recorded);
    for (const auto& name : accepted) {
        lines.push_back(dialog(parent.path().string()));
        lines.push_back(command("create_project", {{"name", name}}));
    }
    Session session;
    auto answers = session.run(lines);
    ASSERT_EQ(answers.size(), refused.size() + accepted.size());
    for (std::size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(answers[i], Json({{"error", invalid_project_name_text}})) << refused[i];
    EXPECT_EQ(session.recorded_line()["dialogs"], Json::array());
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        // The accepted names' answers follow all the refused ones; the dialog lines between them
        // give no answers of their own.
        const Json& a = answers[refused.size() + i];
        ASSERT_TRUE(a.contains("ok")) << accepted[i] << ": " << a;
        EXPECT_EQ(a["ok"]["root"], (parent / accepted[i]).string());
        EXPECT_TRUE(fs::is_directory(parent / accepted[i] / "Story")) << accepted[i];
    }
    EXPECT_FALSE(fs::exists(parent / "con"));
}

TEST(CreateProject, CreatesTheFolderOpensItAndIsFoundAgainAfterARestart) {
    TempDir parent;
    Session session;
    auto answers = session.run({
        dialog(parent.path().string()),
        command("create_project", {{"name", "Winter Tale"}}),
        command("project_overview"),
        recorded,
    });
    const std::string root = (parent / "Winter Tale").string();
    const Json overview = {{"root", root},
                           {"chapters", Json::array()},
                           {"references", Json::array()},
                           {"categories", Json::array()},
                           {"folders", Json::array()},
                           {"warnings", Json::array()}};
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], Json({{"ok", overview}}));
    EXPECT_EQ(answers[1], Json({{"ok", overview}}));
    EXPECT_EQ(session.recorded_line()["dialogs"],
              Json{"folder: Choose where to create your writing project"});
    // Creating and opening leave only Story in the new folder; the record of the open project goes
    // to the application data instead.
    EXPECT_EQ(test::list_names(parent / "Winter Tale"), std::vector<std::string>{"Story"});
    // The file is one bare JSON string holding the root, with no object around it and no newline
    // at the end.
    EXPECT_EQ(read_file(session.project_json()), "\"" + root + "\"");

    // A new process reopens it.
    auto again = test::run_driver({command("project_overview")},
                                  {"XDG_DATA_HOME=" + session.data.path().string()});
    EXPECT_EQ(test::answers_of(again), std::vector<Json>{Json({{"ok", overview}})});
}

// JSON can carry a NUL as an escape, but system calls end a path at the first NUL. Without a
// check, "novel" followed by NUL and "/elsewhere" would open "novel".
TEST(StartUp, APathHoldingANulCharacterOpensNoProject) {
    TempDir folders;
    fs::create_directories(folders / "novel");
    Session session;
    // The text before the NUL names an existing folder, which must not be opened.
    write_file(session.project_json(),
               "\"" + (folders / "novel").string() + "\\u0000/elsewhere\"");
    auto answers = session.run({command("project_overview")});
    EXPECT_EQ(answers, std::vector<Json>{Json({{"ok", nullptr}})});
}

// Two different failures: the target folder already exists, which adds advice to the system's
// text, and the chosen parent is missing, which gives the system's text alone.
TEST(CreateProject, AnExistingFolderFailsAndChangesNothing) {
    TempDir parent;
    fs::create_directories(parent / "Taken");
    Session session;
    auto answers = session.run({
        dialog(parent.path().string()),
        command("create_project", {{"name", "Taken"}}),
        dialog((parent / "missing").string()),
        command("create_project", {{"name", "Novel"}}),
        command("project_overview"),
    });
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0]["error"],
              "Could not create project folder. Choose another name if it already exists. " +
                  support::system_error_text(EEXIST));
    EXPECT_EQ(answers[1]["error"], support::system_error_text(ENOENT));
    // Null in place of an overview means that no project is open, so neither failure left one half
    // opened.
    EXPECT_EQ(answers[2], Json({{"ok", nullptr}}));
    EXPECT_TRUE(test::list_names(parent / "Taken").empty());
    EXPECT_FALSE(fs::exists(session.project_json()));
}

// A dialog line without a value plays the part of Cancel. One project is opened first, so that
// there is something a cancelled command could wrongly replace.
TEST(ProjectDialogs, CancellingAnswersNullAndChangesNothing) {
    TempDir parent;
    fs::create_directories(parent / "First");
    Session session;
    auto answers = session.run({
        dialog((parent / "First").string()),
        command("choose_project"),
        dialog(std::nullopt),
        command("create_project", {{"name", "Second"}}),
        dialog(std::nullopt),
        command("choose_project"),
        command("project_overview"),
        recorded,
    });
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[1], Json({{"ok", nullptr}}));
    EXPECT_EQ(answers[2], Json({{"ok", nullptr}}));
    EXPECT_EQ(answers[3]["ok"]["root"], (parent / "First").string());
    EXPECT_FALSE(fs::exists(parent / "Second"));
    EXPECT_EQ(read_file(session.project_json()), "\"" + (parent / "First").string() + "\"");
    // choose_project's dialog has the platform's own caption.
    EXPECT_EQ(session.recorded_line()["dialogs"],
              (Json{"folder", "folder: Choose where to create your writing project", "folder"}));
}

TEST(ChooseProject, OpensAnyFolderInCanonicalFormAndRemembersItAsOneJsonString) {
    TempDir dir;
    // Quotation marks and backslashes must be escaped in project.json.
    const std::string odd = "q\\\"x";
    // The upper-case extension must still count as a reference, and the listed name drops it:
    // Notes.MD appears as Notes.
    write_file(dir / odd / "Research/Notes.MD", "");
    fs::create_symlink(dir / odd, dir / "alias");
    Session session;
    // The same folder is reached in two ways: through a symbolic link, and through a file URI
    // where %5C is the backslash, %22 the quotation mark, and the final ".." steps back out of
    // Research. Both must end at the same root.
    auto answers = session.run({
        dialog((dir / "alias").string()),
        command("choose_project"),
        dialog("file://" + dir.path().string() + "/q%5C%22x/Research/.."),
        command("choose_project"),
    });
    const std::string root = (dir / odd).string();
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
    EXPECT_EQ(answers[0]["ok"]["root"], root);
    EXPECT_EQ(answers[0]["ok"]["references"],
              (Json{{{"name", "Notes"}, {"path", "Research/Notes.MD"}, {"category", "Research"}}}));
    EXPECT_EQ(answers[1]["ok"]["root"], root);

    // Read without the C++ escapes, the name q\"x is stored as q\\\"x: the backslash is doubled
    // and the quotation mark gains one of its own.
    std::string expected = "\"" + dir.path().string() + "/q\\\\\\\"x\"";
    EXPECT_EQ(read_file(session.project_json()), expected);
}

// A place with no local path is refused with a sentence saying what to choose, not
// taken for a Cancel, and nothing is created or opened.
TEST(ProjectDialogs, AChoiceThatIsNoLocalPathIsRefused) {
    TempDir parent;
    fs::create_directories(parent / "First");
    Session session;
    std::vector<std::string> lines = {dialog((parent / "First").string()),
                                      command("choose_project")};
    // A file URI that names a server is refused like the other schemes, although one without a
    // host is accepted as a local path.
    const std::vector<std::string> choices = {"sftp://host/folder", "file://server/share",
                                              "smb://server/share/" + parent.path().string(), ""};
    for (const std::string& choice : choices) {
        lines.push_back(dialog(choice));
        lines.push_back(command("choose_project"));
        lines.push_back(dialog(choice));
        lines.push_back(command("create_project", {{"name", "Second"}}));
    }
    lines.push_back(command("project_overview"));
    auto answers = session.run(lines);
    ASSERT_EQ(answers.size(), 2 + 2 * choices.size());
    // The first answer opens First and the last is the overview. With four choices there are ten
    // answers, and those at 1 to 8 must all be refusals.
    for (std::size_t i = 1; i + 1 < answers.size(); ++i)
        EXPECT_EQ(answers[i], Json({{"error", not_local_choice_text}})) << "answer " << i;
    EXPECT_EQ(answers.back()["ok"]["root"], (parent / "First").string());
    EXPECT_EQ(test::list_names(parent.path()), std::vector<std::string>{"First"});
}

class OpenProject : public ::testing::Test {
protected:
    // Hands the state over to the app together with its data folder. state() dereferences what the
    // app holds, so this has to run before any helper below.
    void SetUp() override { app.manage(std::make_unique<ProjectState>(), data / "app-data"); }
    ProjectState& state() { return *app.projects(); }
    // The first star unwraps the result of locking and the second reaches the value through the
    // guard. The value is copied out, and the temporary guard lets go of the lock when the
    // statement ends. These helpers need a lock that is not poisoned.
    std::optional<fs::path> open_root() { return **state().project_root.lock(); }
    std::set<std::string> paths() { return **state().reference_paths.lock(); }
    std::size_t pending() { return (*state().pending_changes.lock())->size(); }

    TempDir data;
    TempDir dir;
    // Declared before app, whose initializer uses it; members are built in this order and
    // destroyed in reverse.
    testing::RecordingHost host;
    App app{host};
};

TEST_F(OpenProject, ReplacesTheReferencePathsAndClearsPendingChanges) {
    write_file(dir / "one/Cat/a.md", "");
    write_file(dir / "two/Other/b.txt", "");
    write_file(dir / "two/Other/deeper/c.pdf", "");
    ASSERT_TRUE(open_project(app, state(), dir / "one"));
    EXPECT_EQ(paths(), std::set<std::string>{"Cat/a.md"});
    (*state().pending_changes.lock())->emplace("id", PendingChange{"rev", 1});

    // The pending change added above belongs to the first project, so opening the second must drop
    // it along with the old paths.
    auto opened = open_project(app, state(), dir / "two");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(open_root(), dir / "two");
    EXPECT_EQ(paths(), (std::set<std::string>{"Other/b.txt", "Other/deeper/c.pdf"}));
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(read_file(data / "app-data/project.json"), "\"" + (dir / "two").string() + "\"");
    EXPECT_TRUE(test::list_names(dir / "two") == std::vector<std::string>{"Other"})
        << "the writability probe leaves nothing behind";
}

TEST_F(OpenProject, AFailureLeavesTheOpenProjectAsItWas) {
    write_file(dir / "one/Cat/a.md", "");
    ASSERT_TRUE(open_project(app, state(), dir / "one"));
    (*state().pending_changes.lock())->emplace("id", PendingChange{"rev", 1});

    auto missing = open_project(app, state(), dir / "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), support::system_error_text(ENOENT));

    // The byte 0xff never occurs in valid UTF-8. The folder is created so that its name, not its
    // absence, causes the failure.
    fs::create_directories(dir / "bad\xff");
    auto invalid = open_project(app, state(), dir / "bad\xff");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "path contains invalid UTF-8 characters");

    EXPECT_EQ(open_root(), dir / "one");
    EXPECT_EQ(paths(), std::set<std::string>{"Cat/a.md"});
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(read_file(data / "app-data/project.json"), "\"" + (dir / "one").string() + "\"");
}

// Root may write to a folder whatever its mode, so the attempt has to run without privileges. The
// rest of the tree is opened up first so that the unprivileged code can still reach it, and the
// chmod comes last so that it stands.
TEST_F(OpenProject, AFolderWithoutWritePermissionIsRefused) {
    fs::create_directories(dir / "locked/Cat");
    test::open_up_for_everyone(dir.path());
    test::open_up_for_everyone(data.path());
    ::chmod((dir / "locked").c_str(), 0555);
    // The outcome comes back as text, with a note added if a project was set in spite of the
    // error. An empty result means that privileges could not be given up, and the test is skipped.
    auto result = test::run_unprivileged([&]() -> std::string {
        auto opened = open_project(app, state(), dir / "locked");
        if (opened) return "opened";
        return opened.error() + (open_root() ? " (a project opened)" : "");
    });
    if (!result) GTEST_SKIP() << "could not give up root to make a folder read-only";
    const std::string prefix =
        "This folder is not writable: " + support::system_error_text(EACCES) + " at path \"" +
        (dir / "locked").string() + "/.tmp";
    EXPECT_TRUE(result->starts_with(prefix)) << *result;
    EXPECT_EQ(result->size(), prefix.size() + 7) << *result;  // six letters and the quote
    EXPECT_FALSE(fs::exists(data / "app-data/project.json"));
}

TEST_F(OpenProject, TheOverviewIsNullWithoutAProjectAndRefreshesTheReferencePaths) {
    // The result has two layers: the outer one says whether the call succeeded, the inner one
    // whether a project is open. No project is not an error.
    auto none = project_overview(state());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    write_file(dir / "p/Cat/a.md", "");
    ASSERT_TRUE(open_project(app, state(), dir / "p"));
    // Added after opening, so only a fresh scan can find it; the overview must also store the new
    // paths in the state.
    write_file(dir / "p/Cat/b.md", "");
    auto refreshed = project_overview(state());
    ASSERT_TRUE(refreshed && *refreshed);
    EXPECT_EQ((*refreshed)->references.size(), 2u);
    EXPECT_EQ(paths(), (std::set<std::string>{"Cat/a.md", "Cat/b.md"}));
}

TEST_F(OpenProject, AProjectOpenedDuringTheScanMakesTheOverviewFail) {
    write_file(dir / "first/Cat/a.md", "");
    write_file(dir / "second/Other/b.md", "");
    ASSERT_TRUE(open_project(app, state(), dir / "first"));
    write_file(dir / "first/Cat/new.md", "");

    // The scan finishes, then another project opens before the result is taken.
    auto racing = [&](const fs::path& root) {
        auto overview = scan_project(root);
        EXPECT_TRUE(open_project(app, state(), dir / "second"));
        return overview;
    };
    auto result = project_overview(state(), racing);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The project changed while refreshing references. Refresh again.");
    EXPECT_EQ(open_root(), dir / "second");
    // Neither the outdated scan, which would have brought Cat/new.md, nor the failure may disturb
    // the second project's paths.
    EXPECT_EQ(paths(), std::set<std::string>{"Other/b.md"});
}

TEST_F(OpenProject, APoisonedLockFailsTheOverviewWithItsText) {
    write_file(dir / "p/Cat/a.md", "");
    ASSERT_TRUE(open_project(app, state(), dir / "p"));
    // The guard is destroyed while the exception unwinds, and that marks the lock as poisoned. The
    // exception itself is swallowed here, as only the state it leaves behind matters.
    try {
        auto guard = state().reference_paths.lock();
        throw std::runtime_error("a task failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
    auto result = project_overview(state());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
    // The poison outlasts the first report: opening the same project again needs that lock too,
    // and fails with the same text instead of throwing.
    auto reopened = open_project(app, state(), dir / "p");
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace quenfall
