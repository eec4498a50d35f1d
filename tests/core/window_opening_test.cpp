/*
 * Checks how editor, references and chat windows are opened, and when opening is refused. Most
 * tests pass JSON lines to the driver through `drive`, then compare the answers and the host's
 * record of created windows and operations. The last test calls the opening functions directly on
 * a worker thread while the test thread pumps the host. Opening an editor label twice is an error,
 * whereas a second request for references or chat shows and focuses the existing window.
 */
#include "app/window_opening.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/app.hpp"
#include "support/uuid.hpp"
#include "test_support.hpp"
#include "testing/recording_host.hpp"

namespace quenfall {
namespace {

using support::Json;

using test::command;

// `recorded` is filled from the reply to the `{"recorded": true}` line, which the tests send last
// so that it covers everything before it.
struct Run {
    std::vector<Json> answers;
    Json recorded;
};

// Each call has a fresh data directory, which lasts until the driver's output has been collected.
Run drive(const std::vector<std::string>& lines) {
    test::TempDir data;
    auto output = test::run_driver(lines, {"XDG_DATA_HOME=" + data.path().string()});
    return Run{test::answers_of(output), test::recorded_of(output)};
}

// Builds the full record expected for one created window. Records are compared whole, so a
// difference in any field fails the test; `owner` is a window label, or null for a window without
// one.
Json window(const std::string& label, const std::string& url, const std::string& title, int w,
            int h, int min_w, int min_h, const Json& owner) {
    return Json{{"label", label}, {"url", url},        {"title", title},     {"width", w},
                {"height", h},    {"minWidth", min_w}, {"minHeight", min_h}, {"owner", owner}};
}

const Json ok_null = Json{{"ok", nullptr}};
using test::error;

TEST(OpenDocumentWindow, OpensAnOwnedEditorWindowOnceForEachLabel) {
    const std::string label = "editor-" + support::new_uuid_v4();
    // A UUID in capitals and braces is accepted too, and the window keeps the label exactly as it
    // was given.
    const std::string upper =
        "editor-{" + std::string("0123ABCD-0000-4000-8000-00000000000F") + "}";
    auto run = drive({
        command("open_document_window", {{"label", label}}),
        command("open_document_window", {{"label", label}}),
        command("open_document_window", {{"label", upper}}),
        R"({"recorded": true})",
    });
    EXPECT_EQ(run.answers,
              (std::vector<Json>{
                  ok_null, error("a window with label `" + label + "` already exists"), ok_null}));
    // Three requests leave two records, since the repeated label creates nothing. For the braced
    // label only the address is encoded, `{` becoming `%7B` and `}` becoming `%7D`.
    EXPECT_EQ(run.recorded["created"],
              (Json{window(label, "index.html?editorWindow=" + label, "Quenfall \u2014 Editor",
                           1100, 850, 720, 500, "main"),
                    // Characters outside the plain set are percent-encoded in the address.
                    window(upper,
                           "index.html?editorWindow=editor-%7B0123ABCD-0000-4000-8000-"
                           "00000000000F%7D",
                           "Quenfall \u2014 Editor", 1100, 850, 720, 500, "main")}));
    EXPECT_EQ(run.recorded["windows"], (Json{"main", label, upper}));
}

TEST(OpenDocumentWindow, RefusesLabelsThatAreNoEditorLabel) {
    const std::string valid = "editor-" + support::new_uuid_v4();
    // `substr(7)` drops the seven characters of "editor-", leaving a valid UUID behind a prefix
    // that is wrong only in case. The final request uses a valid label after `main` is destroyed,
    // so the missing main window is the only ground for refusing it.
    auto run = drive({
        command("open_document_window", {{"label", "main"}}),
        command("open_document_window", {{"label", "editor"}}),
        command("open_document_window", {{"label", "EDITOR-" + valid.substr(7)}}),
        command("open_document_window", {{"label", "editor-"}}),
        command("open_document_window", {{"label", "editor-1234&x=y"}}),
        command("open_document_window", {}),
        R"({"destroy_window": "main"})",
        command("open_document_window", {{"label", valid}}),
        R"({"recorded": true})",
    });
    // The refusal depends on which part is wrong. Without the exact prefix the general text is
    // given; with it, the UUID parser's own error for the remainder is passed on, as for
    // "1234&x=y".
    EXPECT_EQ(
        run.answers,
        (std::vector<Json>{error("Invalid editor window"), error("Invalid editor window"),
                           error("Invalid editor window"), error(support::parse_uuid("").error()),
                           error(support::parse_uuid("1234&x=y").error()),
                           error("invalid args `label` for command `open_document_window`: command "
                                 "open_document_window missing required key label"),
                           error("The main editor is closed")}));
    EXPECT_EQ(run.recorded["created"], Json::array());
}

TEST(OpenSingleWindows, BuildOnceThenShowAndFocus) {
    // Destroying `main` between the pairs shows that chat, unlike an editor window, can be opened
    // without it.
    auto run = drive({
        command("open_reference_window"),
        command("open_reference_window"),
        R"({"destroy_window": "main"})",
        command("open_chat_window"),
        command("open_chat_window"),
        R"({"recorded": true})",
    });
    EXPECT_EQ(run.answers, (std::vector<Json>{ok_null, ok_null, ok_null, ok_null}));
    EXPECT_EQ(run.recorded["created"],
              (Json{window("references", "index.html?references", "Quenfall \u2014 References",
                           1050, 850, 700, 500, nullptr),
                    window("chat", "index.html?chat", "Quenfall \u2014 ChatGPT", 720, 850, 500, 500,
                           nullptr)}));
    // The first request of each pair only creates the window; the second creates nothing and shows
    // it before focusing it.
    EXPECT_EQ(run.recorded["operations"],
              (Json{"create references", "show references", "focus references", "destroy main",
                    "create chat", "show chat", "focus chat"}));
}

// Runs `body` on a worker while this thread plays the main thread.
template <class F>
auto on_worker(testing::RecordingHost& host, F body) {
    // The async policy is required: a deferred task would not start by itself, and its status
    // would never become ready, so the loop below would not end.
    auto result = std::async(std::launch::async, std::move(body));
    // The zero wait polls without blocking, so this thread keeps pumping. Going straight to
    // `get()` would stop the pumping, and a body that waits for the main thread would never
    // finish.
    host.pump_until(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
}

TEST(OpenSingleWindows, AShellFailureIsTheAnswerAndAFailedShowSkipsTheFocus) {
    testing::RecordingHost host;
    App app(host);
    // Creates the window first, so that the next call takes the show path, where the failure is
    // armed.
    ASSERT_TRUE(on_worker(host, [&] { return open_reference_window(app); }));
    host.fail_next("references", "the window cannot be shown");
    auto shown = on_worker(host, [&] { return open_reference_window(app); });
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "the window cannot be shown");
    host.fail_next("chat", "the window cannot be created");
    auto chat = on_worker(host, [&] { return open_chat_window(app); });
    ASSERT_FALSE(chat);
    EXPECT_EQ(chat.error(), "the window cannot be created");
    // Failed attempts are recorded as well, so the missing "focus references" proves that the
    // focus was skipped.
    EXPECT_EQ(host.operations(),
              (std::vector<std::string>{"create references", "show references", "create chat"}));
    // The failed show leaves references open, while the failed creation leaves no chat window
    // behind.
    EXPECT_EQ(host.window_labels(), (std::vector<std::string>{"main", "references"}));
}

}  // namespace
}  // namespace quenfall
