/*
 * Sends commands and window events through the application and checks what comes back: the answer,
 * the windows left open, the host operations and the emitted events. In the fixture, the recording
 * host reports a destroyed window back into the application, so a command that destroys a window
 * also sets off the application's own event handling once the host is pumped. The `call` helper
 * does both halves, dispatching first and pumping afterwards. The update check runs against a fake
 * service as well as through a command, and the last test repeats the window flow through the
 * driver with JSON lines.
 */
#include "app/window_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "test_support.hpp"
#include "testing/recording_host.hpp"

namespace quenfall {
namespace {

using support::Json;

// The tests add windows beside `main`, which the host already has when a test starts; that is why
// `main` turns up in expected label lists without being opened.
class WindowCommands : public ::testing::Test {
protected:
    // The hook uses `app`, so it is installed in the constructor body, when both members exist.
    WindowCommands() {
        host.on_destroyed = [this](const std::string& label) {
            handle_window_event(app, {label, WindowEventKind::destroyed});
        };
    }

    // A failed assertion here leaves only this helper: the remaining labels are not opened, but
    // the calling test goes on.
    void open(std::initializer_list<const char*> labels) {
        for (const char* label : labels) ASSERT_TRUE(host.create_window({.label = label}));
    }

    // Calls an application command from `window` and runs the event loop until
    // every destruction it asked for has been reported.
    Answer call(const std::string& name, const std::string& window = "main") {
        // Stays empty until the responder runs, which tells a command that never answered from one
        // that answered with an error.
        std::optional<Answer> got;
        CommandCall c;
        c.name = name;
        c.payload = Json::object();
        c.window = window;
        // The callback writes to a local by reference, so the answer has to arrive before this
        // function returns.
        c.responder = Responder([&](Answer a) { got = std::move(a); });
        dispatch_command(app, std::move(c));
        EXPECT_TRUE(got.has_value()) << name << " is synchronous";
        host.pump();
        // A missing answer becomes an error, so a caller's `ASSERT_TRUE(answer)` fails instead of
        // an empty optional being read.
        return got ? *got : Answer(std::unexpected(std::string("no answer")));
    }

    // Sorting frees the expectations from the host's own order. The comparison is by character
    // code, so capitals come first: "EDITOR-2", "Editor-1", "chat".
    std::vector<std::string> labels() {
        auto all = host.window_labels();
        std::sort(all.begin(), all.end());
        return all;
    }

    // The host must be declared before `app`, because members are built in declaration order and
    // `app` is constructed from it.
    testing::RecordingHost host;
    App app{host};
};

TEST_F(WindowCommands, CloseDocumentWindowsDestroysExactlyTheEditorLabels) {
    // The labels sit around the edge of the `editor-` prefix: a bare "editor-" matches with
    // nothing after it, "editor" and "edito" are too short, and the capitalised ones show that
    // case counts.
    open({"editor-", "editor", "edito", "Editor-1", "EDITOR-2", "editor-0b4c", "references",
          "chat"});
    Answer answer = call("close_document_windows");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(labels(), (std::vector<std::string>{"EDITOR-2", "Editor-1", "chat", "edito", "editor",
                                                  "main", "references"}));
    // Each destruction reports exactly the destroyed window's label to main.
    std::vector<std::string> closed;
    for (const auto& e : host.events()) {
        EXPECT_EQ(e.target, "main");
        EXPECT_EQ(e.event, "document-window-closed");
        ASSERT_TRUE(e.payload.is_string());
        closed.push_back(e.payload.get<std::string>());
    }
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<std::string>{"editor-", "editor-0b4c"}));
}

TEST_F(WindowCommands, DocumentWindowsAnswersExactlyTheOpenEditorLabels) {
    open({"editor-", "Editor-1", "editor-0b4c", "references", "chat", "editor-gone"});
    // Shows that the answer follows the windows open now, not those opened at some time.
    ASSERT_TRUE(host.destroy_window("editor-gone"));
    host.pump();
    Answer answer = call("document_windows");
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer->is_array());
    std::vector<std::string> listed = answer->get<std::vector<std::string>>();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"editor-", "editor-0b4c"}));
}

TEST_F(WindowCommands, SideWindowsAnswersWhichOfReferencesAndChatAreOpen) {
    struct Case {
        std::initializer_list<const char*> open;
        std::vector<std::string> listed;
    };
    // The result is compared unsorted, so its order matters: in the last case chat is opened
    // first, yet references is listed first. "References" and "chat-2" show that only exact labels
    // count.
    const Case cases[] = {
        {{}, {}},
        {{"references"}, {"references"}},
        {{"chat", "editor-1"}, {"chat"}},
        {{"chat", "references", "References", "chat-2"}, {"references", "chat"}},
    };
    for (const Case& c : cases) {
        // The cases share one host, so all windows but `main` are cleared before the next case;
        // "chat", for example, is opened in both of the last two.
        for (const std::string& label : host.window_labels())
            if (label != "main") ASSERT_TRUE(host.destroy_window(label));
        host.pump();
        open(c.open);
        Answer answer = call("side_windows");
        ASSERT_TRUE(answer) << answer.error();
        ASSERT_TRUE(answer->is_array());
        EXPECT_EQ(answer->get<std::vector<std::string>>(), c.listed);
    }
}

TEST_F(WindowCommands, CloseDocumentWindowsStopsAtTheFirstShellFailure) {
    open({"editor-a", "editor-b", "editor-c"});
    // The failure is tied to one label, so editor-a still closes. It is not brought back when
    // editor-b fails, and editor-c is left alone.
    host.fail_next("editor-b", "the window manager said no");
    Answer answer = call("close_document_windows");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "the window manager said no");
    EXPECT_EQ(labels(), (std::vector<std::string>{"editor-b", "editor-c", "main"}));
}

TEST_F(WindowCommands, AnswerNullWhenThereIsNothingToDo) {
    // Without `main`, even focus_editor has no window to act on, and a missing window counts as
    // success rather than as an error.
    ASSERT_TRUE(host.destroy_window("main"));
    host.pump();
    for (const char* name : {"focus_editor", "close_document_windows", "close_reference_window",
                             "close_chat_window"}) {
        Answer answer = call(name);
        ASSERT_TRUE(answer) << name << ": " << answer.error();
        EXPECT_EQ(*answer, Json(nullptr)) << name;
    }
    // The test's own destruction is the only operation allowed, so the commands must not even try
    // to act on a window that is absent.
    for (const auto& op : host.operations()) EXPECT_EQ(op, "destroy main");
}

TEST_F(WindowCommands, FocusEditorShowsThenFocusesMainAndReportsTheShellsText) {
    ASSERT_TRUE(call("focus_editor"));
    EXPECT_EQ(host.operations(), (std::vector<std::string>{"show main", "focus main"}));

    // The armed failure hits the next operation on `main`, which is the show, since that comes
    // first.
    host.fail_next("main", "cannot show");
    Answer answer = call("focus_editor");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "cannot show");
    // The focus is not tried after a failed show.
    EXPECT_EQ(host.operations().back(), "show main");
}

TEST_F(WindowCommands, CloseReferenceAndChatWindowsDestroyOnlyTheirWindow) {
    open({"references", "chat", "editor-1"});
    ASSERT_TRUE(call("close_reference_window"));
    ASSERT_TRUE(call("close_chat_window"));
    EXPECT_EQ(labels(), (std::vector<std::string>{"editor-1", "main"}));
    // Each call pumps before the next starts, so the events can be checked by position. Their
    // payload is null because the event name already identifies the window.
    auto events = host.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "references-closed");
    EXPECT_EQ(events[0].payload, Json(nullptr));
    EXPECT_EQ(events[1].event, "chat-closed");
    EXPECT_EQ(events[1].payload, Json(nullptr));

    // A closed label can be opened again, which gives the failing close a window to act on.
    open({"chat"});
    host.fail_next("chat", "busy window");
    Answer answer = call("close_chat_window");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "busy window");
}

TEST_F(WindowCommands, DocumentCursorPositionAsksForTheCallingWindow) {
    // A fraction and a negative value show that coordinates pass through without being rounded or
    // clamped.
    host.cursor = {1920.5, -4.0};
    Answer answer = call("document_cursor_position", "editor-7");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(support::to_compact(*answer), R"({"x":1920.5,"y":-4.0})");
    EXPECT_EQ(host.operations().back(), "cursor editor-7");

    // This call uses the default window, so the failure is armed for `main`.
    host.fail_next("main", "no pointer");
    answer = call("document_cursor_position");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "no pointer");
}

// Has no base class, so prepare_update has to accept it for its `is_busy` and `disconnect` members
// alone. The counter shows whether a call got as far as disconnecting.
struct FakeService {
    bool busy = false;
    int disconnects = 0;
    bool is_busy() { return busy; }
    void disconnect() { ++disconnects; }
};

TEST(PrepareUpdate, RefusesOutsideMainAndWhileBusyInThatOrder) {
    // The busy chat row fixes the order of the checks: both refusals would apply, and the window
    // text wins. "Main" shows that the label is compared with case.
    const struct {
        const char* window;
        bool busy;
        const char* refusal;  // nullptr: answers null and disconnects
    } cases[] = {
        {"editor-0b4c", false, update_window_text}, {"references", false, update_window_text},
        {"chat", true, update_window_text},         {"Main", false, update_window_text},
        {"main", true, update_busy_text},           {"main", false, nullptr},
    };
    for (const auto& c : cases) {
        // A new service for each row starts the count at zero, so a refusal must leave it at 0 and
        // a success must make it exactly 1.
        FakeService service{c.busy};
        auto result = prepare_update(service, c.window);
        if (c.refusal) {
            ASSERT_FALSE(result) << c.window;
            EXPECT_EQ(result.error(), c.refusal) << c.window;
            EXPECT_EQ(service.disconnects, 0) << c.window;
        } else {
            EXPECT_TRUE(result) << c.window;
            EXPECT_EQ(service.disconnects, 1);
        }
    }
}

TEST_F(WindowCommands, PrepareUpdateRowReadsTheCallingWindow) {
    // The calling window travels in the command itself, not in its payload, which `call` leaves as
    // an empty object.
    Answer refused = call("prepare_update", "editor-1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Install updates from the main editor window.");
    Answer allowed = call("prepare_update", "main");
    ASSERT_TRUE(allowed) << allowed.error();
    EXPECT_EQ(*allowed, Json(nullptr));
}

TEST_F(WindowCommands, DestroyingMainClosesChatAndEditorsButNotReferences) {
    open({"references", "chat", "editor-1", "editor-2"});
    ASSERT_TRUE(host.destroy_window("main"));
    host.pump();
    EXPECT_EQ(labels(), (std::vector<std::string>{"references"}));
    // The editor windows close through their pages' close flow, which saves what they
    // hold; the chat window holds nothing to save.
    std::vector<std::string> closing;
    // Keeps the editor and chat operations only. They show the difference in treatment: chat is
    // destroyed outright, while each editor gets a close request.
    for (const std::string& op : host.operations())
        if (op.find("editor-") != std::string::npos || op.find("chat") != std::string::npos)
            closing.push_back(op);
    std::sort(closing.begin(), closing.end());
    EXPECT_EQ(closing, (std::vector<std::string>{"create chat", "create editor-1", "create editor-2",
                                                 "destroy chat", "request close editor-1",
                                                 "request close editor-2"}));
    // The closed windows still report to a main that is gone; the recording host
    // keeps what the shell would drop.
    std::vector<std::string> names;
    // Dumping the payload keeps its JSON type visible: a label appears in quotes, null without
    // them.
    for (const auto& e : host.events()) names.push_back(e.event + " " + e.payload.dump());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"chat-closed null", "document-window-closed \"editor-1\"",
                                        "document-window-closed \"editor-2\""}));
}

TEST_F(WindowCommands, DestroyingMainGoesOnWhenClosingTheChatFails) {
    open({"chat", "editor-1"});
    // The failed close leaves chat open but must not keep editor-1 from being closed after `main`
    // is gone.
    host.fail_next("chat", "stuck");
    ASSERT_TRUE(host.destroy_window("main"));
    host.pump();
    EXPECT_EQ(labels(), (std::vector<std::string>{"chat"}));
}

TEST_F(WindowCommands, OnlyDestructionOfAKnownWindowEmits) {
    // The events go straight to the handler and no window is destroyed, so what is tested is its
    // choice by kind and label. "settings" is an unknown label, and "Chat" differs from the known
    // one in case only.
    for (auto kind : {WindowEventKind::close_requested, WindowEventKind::focus_changed,
                      WindowEventKind::resized, WindowEventKind::moved})
        handle_window_event(app, {"chat", kind});
    handle_window_event(app, {"settings", WindowEventKind::destroyed});
    handle_window_event(app, {"Chat", WindowEventKind::destroyed});
    EXPECT_TRUE(host.events().empty());
    EXPECT_TRUE(host.has_window("main"));
}

TEST(WindowEventsDriver, DestroyWindowLinesBehaveLikeTheUserClosingWindows) {
    // Gives the driver a data directory of its own for this run.
    test::TempDir data;
    const std::string editor1 = "editor-5f0b5c2e-8f0e-4d47-a8a4-5a4f3f0f6d10";
    const std::string editor2 = "editor-aa5c2c43-49cc-4b2b-9f7b-2f7b5d6b0f0e";
    auto out = test::run_driver(
        {
            R"({"create_window": ")" + editor1 + R"("})",
            R"({"create_window": ")" + editor2 + R"("})",
            R"({"create_window": "references"})",
            R"({"create_window": "chat"})",
            R"({"destroy_window": ")" + editor1 + R"("})",
            R"({"command": "focus_editor", "id": 1})",
            R"({"destroy_window": "main"})",
            R"({"command": "focus_editor", "id": 2})",
            R"({"command": "close_reference_window", "id": 3})",
            R"({"command": "close_chat_window", "id": 4})",
        },
        {"XDG_DATA_HOME=" + data.path().string()});
    std::vector<Json> events;
    // The output mixes events with answers, so the events are picked out first, in the order they
    // were written.
    for (const auto& line : out)
        if (line.contains("event")) events.push_back(line);
    // The user's close of one editor, then main's destruction taking the chat and
    // the other editor with it, then the references window closed by command.
    EXPECT_EQ(events,
              (std::vector<Json>{
                  {{"event", "document-window-closed"}, {"target", "main"}, {"payload", editor1}},
                  {{"event", "chat-closed"}, {"target", "main"}, {"payload", nullptr}},
                  {{"event", "document-window-closed"}, {"target", "main"}, {"payload", editor2}},
                  {{"event", "references-closed"}, {"target", "main"}, {"payload", nullptr}},
              }));
    // Only the four command lines carry an id and get an answer. Three of them come after `main`
    // is gone, and by then chat is closed too, so command 4 succeeds without a second chat-closed
    // event.
    auto answers = test::answers_of(out);
    ASSERT_EQ(answers.size(), 4u);
    for (const auto& a : answers) EXPECT_EQ(a["ok"], Json(nullptr)) << a.dump();
}

}  // namespace
}  // namespace quenfall
