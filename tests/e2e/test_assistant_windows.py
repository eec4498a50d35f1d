"""The chat bar across real windows, with the fake app server answering: the conversation
an editor window shows survives a long reply in main that needs the room of every
other conversation, and goes on there with its earlier turns; a context choice made
in one window shows in the other and survives a change made there; and the chat bar of
a chapter dragged into a new editor window names it from the start, never "Open a
document to begin" while the chapter is handed over;
and a short reply that storage, full of other text, refuses to keep is said to be
unsaved and never leaves the conversation stored pending. Each state of the bar is
photographed in a light and a dark theme."""
import json
import os
import time
import unittest

from harness import Program, chapter_record, make_project, temporary_folder
from test_assistant_edits import fake_server_env

CHAT_PREFIX = "quenfall-chat:"
CONTEXT_PREFIX = "quenfall-chat-context:"
BUDGET = 600_000
SETTINGS = {"account": {"type": "chatgpt"}, "replace": [["dark", "bright"]]}
SAVE_FAILED = ("This chat could not be saved on this computer. Keep the app open and copy any messages "
               "you want to keep.")
PENDING_NOTE = "The app closed before this response finished. Send another message to continue."
MESSAGES = "return [...document.querySelectorAll('.chat-bar .chat-message > p')].map((p) => p.textContent);"
TARGET = "return document.getElementById('chat-target')?.textContent ?? null;"
BUTTON = "return document.getElementById('chat-references')?.textContent ?? null;"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


class AssistantWindows(unittest.TestCase):
    """One program start: main shows Tides, an editor window shows Harbour."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        context = temporary_folder("quenfall-e2e-chat-windows-")
        cls.home = context.__enter__()
        cls.addClassCleanup(context.__exit__, None, None, None)
        cls.env = fake_server_env(cls.home, SETTINGS)
        cls.tides = chapter_record("Tides", ["It was dark.", "The dark sea."])
        cls.harbour = chapter_record("Harbour", ["Boats."])
        cls.quay = chapter_record("Quay", ["Ropes."])
        root = os.path.join(cls.home, "Novel")
        make_project(cls.home, root, [cls.tides, cls.harbour, cls.quay])
        os.makedirs(os.path.join(root, "Notes"))
        with open(os.path.join(root, "Notes", "harbour.txt"), "w", encoding="utf-8") as f:
            f.write("The harbour has two piers.\n")
        cls.app = Program(home=cls.home, env=cls.env)
        cls.addClassCleanup(cls.app.__exit__, None, None, None)
        cls.app.start()
        cls.app.wait_for_chapter("Tides")
        cls.root = cls.app.execute("main", "return document.getElementById('project-label').title")

    def shoot(self, label, name):
        """Photographs the window in the light theme (sage) and the dark one (midnight)."""
        app = self.app
        app.execute(label, "document.getElementById('chat-prompt')?.blur();")
        for theme in ("sage", "midnight"):
            app.execute(label, "document.documentElement.dataset.theme = arguments[0];", theme)
            app.screenshot(label, f"{name}-{theme}")
        app.execute(label, "document.documentElement.dataset.theme = 'sage';")

    def only_main(self):
        """Closes every editor window and shows Tides in main."""
        app = self.app
        for label in app.refresh_labels():
            if label != "main":
                app.close_window(label)
        # A closed window's chapters come back to main meanwhile: Tides is chosen until it stays.
        app.wait_for("main", """
            if (document.getElementById('chapter-title')?.value === 'Tides') return true;
            document.querySelector(`.chapter-item[data-id="${arguments[0]}"]`)?.click();
            return false;
        """, self.tides["id"], interval=0.5)
        app.wait_for_chapter("Tides")

    def configure(self, **settings):
        with open(self.env["FAKE_CODEX_SETTINGS"], "w", encoding="utf-8") as f:
            json.dump(dict(SETTINGS, **settings), f)

    def key(self, chapter):
        return f"{CHAT_PREFIX}{self.root}:chapter:{chapter['id']}"

    def stored(self, chapter):
        text = self.app.local_storage(prefix=self.key(chapter)).get(self.key(chapter))
        return json.loads(text) if text else None

    def editor_window(self, chapter):
        """The editor window showing `chapter`, dragged out of main on first use."""
        app = self.app
        for label in app.refresh_labels():
            if label.startswith("editor-") and app.execute(label, TARGET) == chapter["title"]:
                return label
        self.only_main()
        return app.detach_chapter("Tides", chapter)

    def send(self, label, text):
        app = self.app
        app.click(label, "#chat-prompt")
        app.press(label, "ctrl+a")
        app.type_text(label, text)
        app.press_enter(label)
        app.wait_for(label, "return document.getElementById('chat-stop').hidden"
                            " && document.getElementById('chat-status').textContent === ''", timeout=60)

    def test_a_conversation_shown_in_one_window_survives_a_long_reply_in_another(self):
        app = self.app
        self.configure()
        turns = []
        for label in ("one", "two", "three"):
            turns += [{"author": "You", "text": f"{label} ask"}, {"author": "ChatGPT", "text": f"{label} reply"}]
        app.execute("main", "localStorage.setItem(arguments[0], arguments[1]);", self.key(self.harbour),
                    compact({"version": 1, "threadId": "thread-harbour", "messages": turns, "draft": "",
                             "pending": False, "usedAt": 1}))
        editor = self.editor_window(self.harbour)
        texts = [m["text"] for m in turns]
        app.wait_for(editor, MESSAGES.replace("return ", "return JSON.stringify(").rstrip(";")
                     + ") === arguments[0]", json.dumps(texts, separators=(",", ":")), timeout=20)
        # Conversations of other chapters, used since in other windows, fill most of the budget.
        app.execute("main", """
            const now = Date.now();
            for (let i = 0; i < 4; i++) {
              localStorage.setItem(arguments[0] + ':chapter:filler-' + i, JSON.stringify({version: 1,
                threadId: 't', messages: [{author: 'You', text: 'ask'}, {author: 'ChatGPT', text: 'x'.repeat(120000)}],
                draft: '', pending: false, usedAt: now + 60000 + i}));
            }
        """, CHAT_PREFIX + self.root)
        # Main's reply needs the room of every other conversation.
        self.configure(reply="Long " + "w" * (BUDGET - 20_000))
        self.send("main", "Rewrite it all")
        self.assertEqual(app.execute("main", MESSAGES)[-2:][0], "Rewrite it all")
        self.assertEqual([m["text"] for m in self.stored(self.harbour)["messages"]], texts)
        self.assertEqual(app.execute(editor, MESSAGES), texts)
        self.assertEqual(self.stored(self.tides)["pending"], False)
        # A key typed in the editor window keeps the turns; a message sent there adds to them.
        self.configure(reply="Brighter.")
        app.click(editor, "#chat-prompt")
        app.type_text(editor, "a")
        app.wait_for("main", "const v = JSON.parse(localStorage.getItem(arguments[0]));"
                             " return v && v.draft === 'a';", self.key(self.harbour), timeout=10)
        self.assertEqual(self.stored(self.harbour)["threadId"], "thread-harbour")
        self.assertEqual([m["text"] for m in self.stored(self.harbour)["messages"]], texts)
        self.send(editor, "And now?")
        self.assertEqual(app.execute(editor, MESSAGES), texts + ["And now?", "Brighter."])
        self.assertEqual([m["text"] for m in self.stored(self.harbour)["messages"]], texts + ["And now?", "Brighter."])
        self.shoot(editor, "assistant-windows-shown-conversation-kept")

    def test_b_context_choices_of_two_windows_both_stay(self):
        app = self.app
        editor = self.editor_window(self.harbour)
        key = CONTEXT_PREFIX + self.root
        app.execute("main", "localStorage.removeItem(arguments[0]);", key)
        # Tides is first: nothing earlier. Harbour has Tides before it.
        app.click("main", "#chat-prompt")
        app.wait_for("main", BUTTON.replace("return ", "return (").rstrip(";") + ") === 'Context (0)'", timeout=10)
        app.click("main", "#chat-references")
        app.wait_for("main", "return document.getElementById('chat-references-dialog').open")
        app.execute("main", """
            const box = [...document.querySelectorAll('#chat-reference-options input')]
              .find((b) => b.dataset.chatReferencePath === 'Notes/harbour.txt');
            box.click();
        """)
        app.click("main", "#chat-references-done")
        self.assertEqual(app.execute("main", BUTTON), "Context (1)")
        self.assertEqual(json.loads(app.local_storage(prefix=key)[key])["references"], ["Notes/harbour.txt"])
        # The editor window shows main's choice without being touched.
        app.wait_for(editor, BUTTON.replace("return ", "return (").rstrip(";") + ") === 'Context (2)'", timeout=5)
        self.shoot(editor, "assistant-windows-context-from-main")
        # A change of mode there keeps main's reference.
        app.click(editor, "#chat-references")
        app.wait_for(editor, "return document.getElementById('chat-references-dialog').open")
        self.assertTrue(app.execute(editor, """
            return [...document.querySelectorAll('#chat-reference-options input')]
              .find((b) => b.dataset.chatReferencePath === 'Notes/harbour.txt').checked;
        """))
        app.execute(editor, """
            const mode = document.getElementById('chat-chapter-mode');
            mode.value = 'current';
            mode.dispatchEvent(new Event('change'));
        """)
        app.click(editor, "#chat-references-done")
        self.assertEqual(json.loads(app.local_storage(prefix=key)[key]),
                         {"mode": "current", "fullTextLimit": 3, "chapters": [], "references": ["Notes/harbour.txt"]})
        self.assertEqual(app.execute(editor, BUTTON), "Context (1)")
        self.assertEqual(app.execute("main", BUTTON), "Context (1)")

    def test_0_the_bar_of_a_dragged_chapter_names_it_from_the_start(self):
        app = self.app
        self.only_main()
        # Quay is opened in main and dragged into a window of its own; the new window is
        # sampled from its start: when its bar exists, when it shows the chapter, and when
        # the bar names it.
        app.click("main", f'.chapter-item[data-id="{self.quay["id"]}"]')
        app.wait_for_chapter("Quay")
        before = set(app.refresh_labels())
        app.drag_tab_out("main", "chapter:" + self.quay["id"])
        deadline = time.monotonic() + 60
        label = None
        while label is None and time.monotonic() < deadline:
            try:
                label = next((l for l in app.refresh_labels() if l not in before and l.startswith("editor-")), None)
            except Exception:
                pass
            time.sleep(0.05)
        self.assertIsNotNone(label, f"labels before {before}, now {app.refresh_labels()}, tabs {app.tab_keys()}")
        seen = {}
        probe = """
            return {t: Math.round(performance.now()), bar: document.getElementById('chat-target') !== null,
                    title: document.getElementById('chapter-title')?.value ?? null,
                    target: document.getElementById('chat-target')?.textContent ?? null};
        """
        while time.monotonic() < deadline and "target" not in seen:
            try:
                got = app.execute(label, probe)
            except Exception:
                time.sleep(0.05)
                continue
            if got["bar"]:
                seen.setdefault("bar", got["t"])
            if got["target"] == "Open a document to begin":
                seen.setdefault("no document", got["t"])
            if got["title"] == "Quay":
                seen.setdefault("chapter", got["t"])
            if got["target"] == "Quay":
                seen["target"] = got["t"]
            time.sleep(0.05)
        print(f"\nnew editor window, ms after its page started: {seen}")
        self.assertIn("target", seen)
        # The window opens empty and is handed the chapter: its bar never says meanwhile
        # that no document is open.
        self.assertNotIn("no document", seen)
        # The bar names the chapter at most one follow period (500 ms) and a sample after
        # both the bar and the chapter are there: it waits for nothing else.
        self.assertLessEqual(seen["target"] - max(seen.get("chapter", 0), seen.get("bar", 0)), 700)
        self.shoot(label, "assistant-windows-dragged-chapter-bar")

    def test_d_a_reply_storage_has_no_room_for_is_said_unsaved_and_not_left_pending(self):
        app = self.app
        release = os.path.join(self.home, "release-turn")
        self.configure(holds={"turn/start": release})
        self.only_main()
        app.execute("main", "localStorage.removeItem(arguments[0]);", self.key(self.tides))
        app.click("main", "#chat-prompt")
        app.type_text("main", "Brighten it")
        app.press_enter("main")
        app.wait_for("main", "return document.getElementById('chat-status').textContent === 'Waiting for ChatGPT…'",
                     timeout=30)
        self.assertEqual(self.stored(self.tides)["pending"], True)
        # Other text takes every byte of storage left while the reply is awaited.
        left = app.execute("main", """
            let low = 0, high = 6000000;
            while (low < high) {
              const size = Math.ceil((low + high) / 2);
              try { localStorage.setItem('e2e-filler', 'f'.repeat(size)); low = size; }
              catch { high = size - 1; }
            }
            localStorage.setItem('e2e-filler', 'f'.repeat(low));
            try { localStorage.setItem('e2e-probe', 'x'); localStorage.removeItem('e2e-probe'); return 1; }
            catch { return 0; }
        """)
        self.assertEqual(left, 0)
        try:
            with open(release, "w", encoding="utf-8"):
                pass
            app.wait_for("main", "return document.getElementById('chat-stop').hidden", timeout=30)
            self.assertEqual(app.execute("main", MESSAGES), ["Brighten it", "Done."])
            self.assertEqual(app.notice(), {"text": SAVE_FAILED, "error": True})
            stored = self.stored(self.tides)
            self.assertEqual(stored["pending"], False)
            self.assertEqual([m["text"] for m in stored["messages"]], ["Brighten it"])
            self.shoot("main", "assistant-windows-reply-not-saved")
        finally:
            app.execute("main", "localStorage.removeItem('e2e-filler');")
            self.configure()
        # The next start says nothing of a response the app closed before.
        app.reload()
        app.wait_for_startup()
        self.only_main()
        app.wait_for("main", "return document.getElementById('chat-target')?.textContent === 'Tides'", timeout=20)
        self.assertNotIn(PENDING_NOTE, app.execute("main", MESSAGES))
        self.assertEqual(app.execute("main", MESSAGES), ["Brighten it"])


if __name__ == "__main__":
    unittest.main()
