"""Stored conversations in the real program, with the fake app server answering: a
damaged stored message is refused with its notice while the rest of the page is wired."""
import json
import os
import unittest

from harness import Program, chapter_record, make_project, temporary_folder
from test_assistant_edits import fake_server_env

CHAT_PREFIX = "quenfall-chat:"
DAMAGED = ("The saved chat for this document could not be restored. Other documents and chats "
           "are unaffected.")
MESSAGES = "return [...document.querySelectorAll('.chat-bar .chat-message > p')].map((p) => p.textContent);"
SETTINGS = {"account": {"type": "chatgpt"}, "replace": [["dark", "bright"]]}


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
        app.type_text("main", "Brighten it\n")
        app.wait_for("main", MESSAGES.replace("return ", "return (").rstrip(";") + ").length === 2", timeout=30)
        self.assertEqual(app.execute("main", MESSAGES), ["Brighten it", "Done."])
        self.assertEqual([m["text"] for m in self.stored(self.tides)["messages"]], ["Brighten it", "Done."])

if __name__ == "__main__":
    unittest.main()
