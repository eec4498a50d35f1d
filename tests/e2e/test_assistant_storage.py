"""Stored conversations in the real program, with the fake app server answering: a
damaged stored message is refused with its notice while the rest of the page is wired;
a reply whose save trims the conversation is drawn, mirrored and can be applied, and the
conversation says in one line that older messages went; text typed while a request
prepares survives it, in the bar and in the chat window; text typed while no document
is open goes with the chapter opened next, in the bar and in the chat window; the chat
window's context dialog keeps the focus on a toggled box; a conversation in a tab not shown
that the budget removes is not counted and is stored whole again when its tab is clicked;
and the recovery draft of the largest chapter, in two-byte text, is written while
conversations fill their budget, with room for a second one, whole conversations removed
with one notice."""
import json
import os
import unittest

from harness import Program, chapter_record, draft_key, make_project, temporary_folder
from test_assistant_edits import fake_server_env

CHAT_PREFIX = "quenfall-chat:"
DAMAGED = ("The saved chat for this document could not be restored. Other documents and chats "
           "are unaffected.")
MESSAGES = "return [...document.querySelectorAll('.chat-bar .chat-message > p')].map((p) => p.textContent);"
BUDGET = 600_000
TRIMMED = "Older messages were removed to keep room on this computer for your drafts."
REMOVED_FOUR = "4 older ChatGPT conversations were removed to keep room on this computer for your drafts."
STORAGE_FULL = "Recovery storage is full. Save or export this chapter now."
SETTINGS = {"account": {"type": "chatgpt"}, "replace": [["dark", "bright"]]}

# Whether the last message drawn is the reply "Done." with its Apply button.
LAST_REPLY_WITH_APPLY = """
const last = [...document.querySelectorAll('.chat-bar .chat-message')].at(-1);
return last?.querySelector('p').textContent === 'Done.'
  && last.querySelector('[data-chat-proposal^="apply:"]') !== null;
"""
# The trimmed note: its text, whether it heads the conversation, whether it is one line.
ONE_LINE_NOTE = """
const note = document.querySelector('.chat-bar .chat-conversation > .chat-trimmed');
if (!note) return null;
const lineHeight = 2 * parseFloat(getComputedStyle(note).fontSize);
return [note.textContent, note === note.parentElement.firstElementChild,
        note.getBoundingClientRect().height > 0 && note.getBoundingClientRect().height < lineHeight];
"""
# The bytes the stored conversations take, keys included: two a character in a text
# that holds one above U+00FF, as WebKit counts them.
CONVERSATIONS_SIZE = """
const bytes = (text) => /[^\\u0000-\\u00ff]/.test(text) ? 2 * text.length : text.length;
let total = 0;
for (let i = 0; i < localStorage.length; i++) {
  const key = localStorage.key(i);
  if (key.startsWith('quenfall-chat:')) total += bytes(key) + bytes(localStorage.getItem(key));
}
return total;
"""
NO_DOCUMENT_TARGET = "Open a document to begin"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def conversation(messages, draft=""):
    return {"version": 1, "threadId": "thread-old", "messages": messages, "draft": draft, "pending": False}


class AssistantConversations(unittest.TestCase):
    """One program start; each test starts from a reloaded page with no conversations."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        context = temporary_folder("quenfall-e2e-conversations-")
        cls.home = context.__enter__()
        cls.addClassCleanup(context.__exit__, None, None, None)
        cls.env = fake_server_env(cls.home, SETTINGS)
        cls.tides = chapter_record("Tides", ["It was dark.", "The dark sea."])
        cls.harbour = chapter_record("Harbour", ["Boats."])
        make_project(cls.home, os.path.join(cls.home, "Novel"), [cls.tides, cls.harbour])
        cls.app = Program(home=cls.home, env=cls.env)
        cls.addClassCleanup(cls.app.__exit__, None, None, None)
        cls.app.start()
        cls.app.wait_for_chapter("Tides")
        cls.root = cls.app.execute("main", "return document.getElementById('project-label').title")

    def configure(self, **settings):
        with open(self.env["FAKE_CODEX_SETTINGS"], "w", encoding="utf-8") as f:
            json.dump(dict(SETTINGS, **settings), f)

    def setUp(self):
        self.configure()
        app = self.app
        for label in app.refresh_labels():
            if label != "main":
                app.close_window(label)
        app.execute("main", """
            for (const key of Object.keys(localStorage)) if (key.startsWith('quenfall-chat')) localStorage.removeItem(key);
        """)
        app.reload()
        app.wait_for_chapter("Tides")
        self.wait_for_bar("main")

    def key(self, chapter):
        return f"{CHAT_PREFIX}{self.root}:chapter:{chapter['id']}"

    def stored(self, chapter):
        text = self.app.local_storage(prefix=self.key(chapter)).get(self.key(chapter))
        return json.loads(text) if text else None

    def wait_for_bar(self, label):
        # The bar is mounted once the start-up document is painted.
        self.app.wait_for(label, "return document.getElementById('chat-prompt') !== null", timeout=20)

    def pop_out(self):
        app = self.app
        app.click("main", "#chat-popout")
        app.wait_for_label("chat")
        app.wait_for("chat", "return document.querySelector('.chat-bar #chat-target')?.textContent === 'Tides'",
                     timeout=20)

    def test_a_damaged_stored_message_is_refused_and_the_page_is_wired(self):
        app = self.app
        damaged = compact(conversation([{"author": "You", "text": "go"},
                                        {"author": "ChatGPT", "text": "Here.", "edits": [None]}]))
        app.seed_local_storage({self.key(self.tides): damaged}, reload=True)
        app.wait_for_chapter("Tides")
        self.wait_for_bar("main")
        app.wait_for("main", "return document.querySelector('#settings-dialog .update-settings #update-version')"
                             " !== null", timeout=10)
        self.assertEqual(app.notice(), {"text": DAMAGED, "error": True})
        self.assertEqual(app.execute("main", MESSAGES), [])
        # The damaged value stays until the conversation is written over it.
        self.assertEqual(app.local_storage(prefix=self.key(self.tides))[self.key(self.tides)], damaged)
        app.click("main", "#chat-prompt")
        app.type_text("main", "Brighten it")
        app.press_enter("main")
        app.wait_for("main", MESSAGES.replace("return ", "return (").rstrip(";") + ").length === 2", timeout=30)
        self.assertEqual(app.execute("main", MESSAGES), ["Brighten it", "Done."])
        self.assertEqual([m["text"] for m in self.stored(self.tides)["messages"]], ["Brighten it", "Done."])

    def test_a_conversation_in_a_tab_not_shown_is_not_counted_among_those_removed_and_comes_back_whole(self):
        app = self.app
        turns = [{"author": author, "text": f"{n} {author}" + (" r" * 5_000 if author == "ChatGPT" else "")}
                 for n in ("one", "two", "three") for author in ("You", "ChatGPT")]
        seeded = {self.key(self.tides): compact(dict(conversation(turns), usedAt=1))}
        for i in range(4):
            old = [{"author": "You", "text": f"old {i}"}, {"author": "ChatGPT", "text": "o" * 100_000}]
            seeded[f"{CHAT_PREFIX}{self.root}:chapter:old-{i}"] = compact(dict(conversation(old), usedAt=10 + i))
        app.seed_local_storage(seeded, reload=True)
        app.wait_for_chapter("Tides")
        self.wait_for_bar("main")
        app.wait_for("main", MESSAGES.replace("return ", "return (").rstrip(";") + ").length === 6", timeout=20)
        # Showing it counts as using it: that write is done before another conversation comes.
        app.wait_for("main", "return JSON.parse(localStorage.getItem(arguments[0])).usedAt > 1", self.key(self.tides))
        # Harbour's conversation, stored by another window, needs the room of every other one.
        long = [{"author": "You", "text": "Rewrite it all"}, {"author": "ChatGPT", "text": "w" * (BUDGET - 20_000)}]
        app.execute("main", "localStorage.setItem(arguments[0], arguments[1]);", self.key(self.harbour),
                    compact(dict(conversation(long), usedAt=2_000_000_000_000)))
        app.click("main", f'#chapter-list .chapter-item[data-id="{self.harbour["id"]}"]')
        # The notice lies over the tabs: the close button is pressed from the page.
        self.addCleanup(app.execute, "main", "document.querySelector(arguments[0]).click()",
                        f'.document-tab[data-document-key="chapter:{self.harbour["id"]}"] .document-tab-close')
        app.wait_for_chapter("Harbour")
        app.wait_for("main", "return localStorage.getItem(arguments[0]) === null", self.key(self.tides), timeout=20)
        self.assertEqual(app.local_storage(prefix=f"{CHAT_PREFIX}{self.root}:chapter:old-"), {})
        self.assertEqual(app.notice(), {"text": REMOVED_FOUR, "error": True})
        app.screenshot("main", "assistant-removed-four")

        # Tides' tab is clicked: its conversation is shown and stored whole, and nothing more is said.
        app.execute("main", "document.querySelector(arguments[0]).click()",
                    f'.document-tab[data-document-key="chapter:{self.tides["id"]}"]')
        app.wait_for_chapter("Tides")
        app.wait_for("main", "return localStorage.getItem(arguments[0]) !== null", self.key(self.tides), timeout=20)
        self.assertEqual([m["text"] for m in self.stored(self.tides)["messages"]], [m["text"] for m in turns])
        self.assertEqual(len(app.execute("main", MESSAGES)), 6)
        self.assertEqual(app.notice(), {"text": REMOVED_FOUR, "error": True})
        self.assertLessEqual(app.execute("main", CONVERSATIONS_SIZE), BUDGET)

    def test_a_reply_whose_save_trims_the_conversation_is_drawn_mirrored_and_applicable(self):
        app = self.app
        # A conversation that began after older messages went: its oldest message is a
        # large reply, and it fills the budget but for room for the next request's own
        # message. The reply's save must drop the oldest message, which keeps the count.
        key = self.key(self.tides)
        messages = [{"author": "ChatGPT", "text": "first reply "}]
        for n in range(1, 3):
            messages += [{"author": "You", "text": f"ask {n}"}, {"author": "ChatGPT", "text": f"reply {n} "}]
        base = len(key) + len(compact(conversation(messages)))
        room = 250
        messages[0]["text"] += "x" * (BUDGET - room - base - 2 * 180_000)
        messages[2]["text"] += "y" * 180_000
        messages[4]["text"] += "z" * 180_000
        value = compact(conversation(messages))
        self.assertEqual(len(key) + len(value), BUDGET - room)
        app.seed_local_storage({key: value}, reload=True)
        app.wait_for_chapter("Tides")
        self.wait_for_bar("main")
        self.pop_out()
        app.click("chat", "#chat-prompt")
        app.type_text("chat", "Brighten it")
        app.press_enter("chat")
        for label in ("main", "chat"):
            app.wait_for(label, LAST_REPLY_WITH_APPLY, timeout=30)
        stored = self.stored(self.tides)
        self.assertEqual(stored["messages"][0], {"author": "Quenfall", "text": TRIMMED})
        self.assertEqual([m["text"][:7] for m in stored["messages"][1:]],
                         ["ask 1", "reply 1", "ask 2", "reply 2", "Brighte", "Done."])
        self.assertLessEqual(app.execute("main", CONVERSATIONS_SIZE), BUDGET)
        # The note is one line at the head of the conversation, in both windows.
        self.assertEqual(app.execute("chat", ONE_LINE_NOTE), [TRIMMED, True, True])
        self.assertEqual(app.execute("main", "return document.querySelector('.chat-bar .chat-conversation"
                                             " > .chat-trimmed')?.textContent"), TRIMMED)
        app.execute("chat", "document.getElementById('chat-conversation').scrollTop = 0;")
        app.screenshot("chat", "assistant-conversation-trimmed")
        # The reply's proposal applies from the chat window.
        app.execute("chat", "[...document.querySelectorAll('[data-chat-proposal^=\"apply:\"]')].at(-1).click();")
        app.wait_for("main", "return document.querySelector('#editor').textContent.includes('It was bright.')",
                     timeout=30)

    def type_during_preparing(self, label):
        """Sends a request from `label` whose connection is held until the prompt was
        replaced while the request prepares, and waits for the reply."""
        app = self.app
        release = os.path.join(self.home, f"release-{label}")
        self.configure(holds={"account/read": release})
        app.click(label, "#chat-prompt")
        app.type_text(label, "Brighten it")
        app.press_enter(label)
        app.wait_for("main", "return document.getElementById('chat-status').textContent === 'Preparing…'",
                     timeout=10)
        app.press(label, "ctrl+a")
        app.type_text(label, "Next question")
        app.wait_for("main", "return document.getElementById('chat-prompt').value === 'Next question'", timeout=10)
        self.assertEqual(app.execute("main", "return document.getElementById('chat-status').textContent"),
                         "Preparing…")
        with open(release, "w", encoding="utf-8"):
            pass
        app.wait_for(label, MESSAGES.replace("return ", "return (").rstrip(";") + ").at(-1) === 'Done.'",
                     timeout=30)

    def test_text_typed_while_preparing_survives_the_request(self):
        app = self.app
        self.type_during_preparing("main")
        self.assertEqual(app.execute("main", MESSAGES), ["Brighten it", "Done."])
        self.assertEqual(app.execute("main", "return document.getElementById('chat-prompt').value"),
                         "Next question")
        app.wait_for("main", "return JSON.parse(localStorage.getItem(arguments[0])).draft === 'Next question'",
                     self.key(self.tides), timeout=5)

    def test_text_typed_in_the_chat_window_while_preparing_survives_the_request(self):
        app = self.app
        self.pop_out()
        self.type_during_preparing("chat")
        app.wait_for("main", "return document.getElementById('chat-prompt').value === 'Next question'", timeout=10)
        app.wait_for("chat", "return document.getElementById('chat-prompt').value === 'Next question'", timeout=10)
        app.wait_for("main", "return JSON.parse(localStorage.getItem(arguments[0])).draft === 'Next question'",
                     self.key(self.tides), timeout=5)
        self.assertEqual(app.execute("chat", MESSAGES), ["Brighten it", "Done."])

    def type_with_no_document_open(self, label):
        """Closes every tab of main, types into the prompt of `label` while no document is
        open, opens Harbour in main, and checks that the words went with it."""
        app = self.app
        # The next test starts from Tides again.
        def reopen():
            app.click("main", f'.chapter-item[data-id="{self.tides["id"]}"]')
            app.wait_for_chapter("Tides")
        self.addCleanup(reopen)
        words = "Ask about the harbour lights again"
        tabs = "return document.querySelectorAll('.document-tab').length"
        while (count := app.execute("main", tabs)) > 0:
            app.click("main", ".document-tab .document-tab-close")
            app.wait_for("main", tabs.replace("return ", "return (") + ") < arguments[0]", count, timeout=10)
        app.wait_for(label, "return document.getElementById('chat-target').textContent === arguments[0]",
                     NO_DOCUMENT_TARGET, timeout=10)
        self.assertFalse(app.execute(label, "return document.getElementById('chat-prompt').disabled"))
        app.click(label, "#chat-prompt")
        app.type_text(label, words)
        app.wait_for("main", "return document.getElementById('chat-prompt').value === arguments[0]", words, timeout=10)
        app.click("main", f'.chapter-item[data-id="{self.harbour["id"]}"]')
        app.wait_for_chapter("Harbour")
        app.wait_for(label, "return document.getElementById('chat-target').textContent === 'Harbour'"
                            " && document.getElementById('chat-prompt').value === arguments[0]", words, timeout=10)
        app.wait_for("main", "const v = localStorage.getItem(arguments[0]);"
                             "return v !== null && JSON.parse(v).draft === arguments[1]",
                     self.key(self.harbour), words, timeout=5)
        self.assertIsNone(app.notice())

    def test_text_typed_with_no_document_open_goes_with_the_chapter_opened_next(self):
        self.type_with_no_document_open("main")

    def test_text_typed_in_the_chat_window_with_no_document_open_goes_with_the_chapter_opened_next(self):
        self.pop_out()
        self.type_with_no_document_open("chat")

    def test_the_chat_windows_context_dialog_keeps_the_focus_on_a_toggled_box(self):
        app = self.app
        app.click("main", f'.chapter-item[data-id="{self.harbour["id"]}"]')
        app.wait_for_chapter("Harbour")
        app.click("main", "#chat-popout")
        app.wait_for_label("chat")
        app.wait_for("chat", "return document.querySelector('.chat-bar #chat-target')?.textContent === 'Harbour'",
                     timeout=20)
        app.click("chat", "#chat-references")
        box = f"#chat-context-chapter-{self.tides['id']}"
        app.wait_for("chat", "return document.getElementById('chat-references-dialog').open"
                             " && document.querySelector(arguments[0]) !== null", box, timeout=10)
        for _ in range(2):
            checked = app.execute("chat", "return document.querySelector(arguments[0]).checked", box)
            app.click("chat", box)
            # The main window's answer redraws the mirrored rows; the focus stays on the box.
            app.wait_for("main", "return document.querySelector(arguments[0]).checked === arguments[1]",
                         box, not checked, timeout=10)
            app.wait_for("chat", "const b = document.activeElement;"
                                 "return b?.dataset?.chatChapterId === arguments[0] && b.checked === arguments[1]"
                                 " && b.isConnected && document.querySelector(arguments[2]) === b;",
                         self.tides["id"], not checked, box, timeout=10)
        app.screenshot("chat", "assistant-chat-window-context-focus")
        app.click("chat", "#chat-references-done")


class ConversationsBesideDrafts(unittest.TestCase):
    def test_the_largest_chapters_draft_fits_twice_while_conversations_fill_their_budget(self):
        with temporary_folder("quenfall-e2e-budget-") as home:
            # About the largest chapter planned for, 100,000 words: its draft is some 1.1
            # million characters, and its typographic quotes make each of them two bytes.
            long = chapter_record("Long", [f"\u201cLine {n}\u201d " + "w" * 495 for n in range(1600)])
            make_project(home, os.path.join(home, "Novel"), [long])
            with Program(home=home) as app:
                app.wait_for_chapter("Long", timeout=120)
                root = app.execute("main", "return document.getElementById('project-label').title")
                # Conversations as stored before they shared one budget in bytes: five
                # documents of nine turns, a short request and a long two-byte reply each.
                app.execute("main", """
                    for (let doc = 0; doc < 5; doc++) {
                      const messages = [];
                      for (let turn = 0; turn < 9; turn++) {
                        messages.push({author: 'You', text: `ask ${turn}`});
                        messages.push({author: 'ChatGPT', text: `reply ${turn} \u201c` + 'r'.repeat(43_970)});
                      }
                      localStorage.setItem(`quenfall-chat:${arguments[0]}:chapter:other-${doc}`,
                        JSON.stringify({version: 1, threadId: 't', messages, draft: '', pending: false}));
                    }
                """, root)
                self.assertGreater(app.execute("main", CONVERSATIONS_SIZE), 3_900_000)
                app.reload()
                app.wait_for_chapter("Long", timeout=120)
                app.wait_for("main", "return document.getElementById('chat-prompt') !== null", timeout=30)
                size = app.execute("main", CONVERSATIONS_SIZE)
                self.assertLessEqual(size, BUDGET)
                self.assertGreater(size, BUDGET - 100_000)
                # Whole conversations went, and the writer was told how many.
                self.assertEqual(app.notice(), {"text": REMOVED_FOUR, "error": True})
                # Each draft written is noted once storage took it.
                app.execute("main", """
                    const wanted = arguments[0];
                    window.__written = [];
                    const setItem = Storage.prototype.setItem;
                    Storage.prototype.setItem = function (key, value) {
                      setItem.call(this, key, value);
                      if (key === wanted) window.__written.push([value.length, /[^\\u0000-\\u00ff]/.test(value)]);
                    };
                """, draft_key(root, long["id"]))
                app.focus_editor_end()
                app.type_text("main", " Marker")
                app.wait_for("main", "return window.__written.length > 0", timeout=30)
                length, wide = max(app.execute("main", "return window.__written"))
                self.assertGreater(length, 1_080_000)
                self.assertTrue(wide)
                self.assertNotEqual((app.notice() or {}).get("text"), STORAGE_FULL)
                app.wait_for_text("main", "#save-state", "Saved", timeout=60)
                self.assertLessEqual(app.execute("main", CONVERSATIONS_SIZE), BUDGET)
                # Storage, as WebKit counts it, still takes two drafts that large.
                self.assertTrue(app.execute("main", """
                    const draft = '\u201c' + 'w'.repeat(arguments[0]);
                    try {
                      localStorage.setItem('e2e-draft-1', draft);
                      localStorage.setItem('e2e-draft-2', draft);
                      return true;
                    } catch { return false; }
                    finally { localStorage.removeItem('e2e-draft-1'); localStorage.removeItem('e2e-draft-2'); }
                """, length))
                # The one conversation left, alone larger than the budget, kept its latest
                # turns and says older messages went.
                stored = app.local_storage(prefix=CHAT_PREFIX)
                self.assertEqual(len(stored), 1)
                messages = json.loads(next(iter(stored.values())))["messages"]
                self.assertEqual(messages[0], {"author": "Quenfall", "text": TRIMMED})
                self.assertEqual(messages[-1]["text"][:8], "reply 8 ")


if __name__ == "__main__":
    unittest.main()
