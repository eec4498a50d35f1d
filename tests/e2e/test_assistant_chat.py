"""The chat bar and the chat window in the real program, with the real Codex program
pointed at a loopback model endpoint (fake_responses.py): a selection sent from the
bar comes back as a proposal and is applied; hostile replies stay text in both
windows; the popout mirrors typing and clicks; a turn cut off by a crash leaves a
note and earlier proposals still apply. No Codex process outlives the program."""

import glob
import json
import os
import subprocess
import time
import unittest

from harness import (ROOT, Program, chapter_record, find_windows, load_chapter_file, make_project,
                     temporary_folder)
from fake_responses import HOSTILE, FakeResponses, codex_home

CODEX = os.path.join(ROOT, "web", "node_modules", "@openai", "codex-linux-x64", "vendor",
                     "x86_64-unknown-linux-musl", "bin", "codex")
APPLIED = "ChatGPT changes applied. The previous draft is preserved."
PENDING = "The app closed before this response finished. Send another message to continue."

MESSAGES = "return [...document.querySelectorAll('.chat-bar .chat-message > p')].map((p) => p.textContent);"
COUNT = "return document.querySelectorAll('a, img, button').length;"


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def codex_processes(marker):
    """Process ids whose environment holds `marker` (this test's CODEX_HOME)."""
    found = []
    for environ in glob.glob("/proc/[0-9]*/environ"):
        try:
            with open(environ, "rb") as f:
                if marker.encode() in f.read():
                    found.append(int(environ.split("/")[2]))
        except OSError:
            pass
    return found


@unittest.skipUnless(os.path.exists(CODEX), "the pinned @openai/codex is not installed in web/")
class AssistantChat(unittest.TestCase):
    def setUp(self):
        self.home_context = temporary_folder("quenfall-e2e-chat-")
        self.home = self.home_context.__enter__()
        self.addCleanup(self.home_context.__exit__, None, None, None)
        self.model = FakeResponses(os.path.join(self.home, "model.log"), slow_seconds=60)
        self.model.__enter__()
        self.addCleanup(self.model.__exit__, None, None, None)
        codex_dir = os.path.join(self.home, "codex-home")
        self.env = codex_home(codex_dir, self.model.base_url)
        bin_dir = os.path.join(self.home, "bin")
        os.makedirs(bin_dir)
        os.symlink(CODEX, os.path.join(bin_dir, "codex"))
        self.env["PATH"] = bin_dir + ":" + os.environ["PATH"]
        # An API-key sign-in, kept in the temporary Codex home.
        subprocess.run([CODEX, "login", "--with-api-key"], input="sk-test-key\n", text=True,
                       env=dict(os.environ, HOME=self.home, **self.env), check=True,
                       capture_output=True, timeout=60)
        self.marker = "CODEX_HOME=" + codex_dir

    def send(self, app, label, text):
        # The bar is mounted once the start-up document is painted.
        app.wait_for(label, "return document.getElementById('chat-prompt') !== null")
        app.click(label, "#chat-prompt")
        app.type_text(label, text)
        app.press_enter(label)

    def test_main_road_hostile_output_popout_and_restart(self):
        bold = {"type": "paragraph", "content": [
            {"type": "text", "text": "It was dark", "marks": [{"type": "bold"}]},
            {"type": "text", "text": " and cold."}]}
        chapter = chapter_record("Tides", [bold, "The dark sea.", "Gulls in the dark."])
        make_project(self.home, os.path.join(self.home, "Novel"), [chapter])
        with Program(home=self.home, env=self.env) as app:
            app.wait_for_chapter("Tides")
            # Select the first paragraph and send it from the bar.
            app.click("main", "#editor [contenteditable]")
            app.press("main", "ctrl+home", "shift+end")
            # Keys sent right after start-up may be lost while dictionaries load; select again if so.
            if app.execute("main", "return getSelection().toString()") != "It was dark and cold.":
                app.execute("main", "getSelection().selectAllChildren(document.querySelector('#editor [contenteditable] p'))")
            app.wait_for("main", "return getSelection().toString() === 'It was dark and cold.'")
            time.sleep(0.3)
            self.send(app, "main", "Make it brighter")
            app.wait_for("main", "return document.querySelector('[data-chat-proposal^=\"apply:\"]')",
                         timeout=90)
            self.assertEqual(app.execute("main", MESSAGES), ["Make it brighter", "Here is a brighter line."])
            self.assertEqual(app.execute("main", "return document.getElementById('chat-scope').value"),
                             "selection")
            app.screenshot("main", "assistant-chat-bar-sage")

            app.click("main", '[data-chat-proposal^="apply:"]')
            app.wait_for_text("main", "#notice .notice-message", APPLIED, timeout=30)
            app.wait_for_text("main", "#save-state", "Saved", timeout=30)
            self.assertEqual(app.execute("main", "return document.querySelector('#editor strong').textContent"),
                             "It was bright")
            saved = load_chapter_file(self.home, chapter["id"])["ok"]["data"]["content"]["content"][0]
            self.assertEqual(saved["content"][0], {"type": "text", "text": "It was bright", "marks": [{"type": "bold"}]})
            self.assertEqual(saved["content"][1]["text"], " and cold.")
            snapshots = glob.glob(os.path.join(self.home, "Novel", ".quenfall", "history", chapter["id"], "*.json"))
            self.assertTrue(any("Before ChatGPT edit" in read_text(p) for p in snapshots))

            # Hostile output in the docked bar stays text.
            app.execute("main", "document.getElementById('chat-scope').value = 'document';"
                                "document.getElementById('chat-scope').dispatchEvent(new Event('change'));")
            title = app.execute("main", "return document.title")
            count = app.execute("main", COUNT)
            self.send(app, "main", "HOSTILE reply")
            app.wait_for("main", "return document.querySelectorAll('.chat-bar .chat-message').length === 4", timeout=90)
            self.assertEqual(app.execute("main", MESSAGES)[3], HOSTILE)
            # Only the new proposal's Apply and Discard buttons appeared.
            self.assertEqual(app.execute("main", COUNT), count + 2)
            self.assertEqual(app.execute("main", "return document.querySelectorAll('.chat-bar a, .chat-bar img').length"), 0)
            self.assertEqual(app.execute("main", "return document.title"), title)
            app.click("main", '[data-chat-proposal^="discard:"]')

            app.click("main", "#chat-references")
            app.wait_for("main", "return document.getElementById('chat-references-dialog').open")
            app.screenshot("main", "assistant-context-dialog-sage")
            app.click("main", "#chat-references-done")
            app.execute("main", "document.documentElement.dataset.theme = 'midnight'")
            app.screenshot("main", "assistant-chat-bar-midnight")
            app.click("main", "#chat-references")
            app.wait_for("main", "return document.getElementById('chat-references-dialog').open")
            app.screenshot("main", "assistant-context-dialog-midnight")
            app.click("main", "#chat-references-done")

            # The popout mirrors the bar; hostile text stays text there too.
            app.click("main", "#chat-popout")
            app.wait_for_label("chat")
            app.wait_for("chat", "return document.querySelector('.chat-bar #chat-target')?.textContent === 'Tides'",
                         timeout=20)
            self.assertTrue(app.execute("main", "return document.querySelector('.chat-bar').hidden"))
            self.assertEqual(app.execute("chat", MESSAGES)[3], HOSTILE)
            self.assertEqual(app.execute("chat", "return document.querySelectorAll('a, img').length"), 0)
            self.assertEqual(app.execute("chat", "return document.title"), "Quenfall")
            self.assertTrue(find_windows("Quenfall — ChatGPT"))
            self.assertEqual(app.execute("chat", "return document.documentElement.dataset.theme"), "midnight")
            app.screenshot("chat", "assistant-chat-window-midnight")
            app.execute("main", "document.documentElement.dataset.theme = 'sage'")
            app.wait_for("chat", "return document.documentElement.dataset.theme === 'sage'")
            app.screenshot("chat", "assistant-chat-window-sage")

            # 300 characters typed fast in the chat window reach the main prompt and draft.
            typed = ("Brighten the dark sea, please; keep the gulls. " * 7)[:300]
            app.click("chat", "#chat-prompt")
            app.type_text("chat", typed)
            app.wait_for("main", "return document.getElementById('chat-prompt').value === arguments[0]", typed,
                         timeout=20)
            self.assertEqual(app.execute("chat", "return document.getElementById('chat-prompt').value"), typed)
            key = app.execute("main", "return Object.keys(localStorage).find((k) => k.startsWith('quenfall-chat:'))")
            app.wait_for("main", "return JSON.parse(localStorage.getItem(arguments[0])).draft === arguments[1]",
                         key, typed)

            # Send and Apply from the chat window act in main.
            app.press_enter("chat")
            app.wait_for("chat", "return document.querySelector('[data-chat-proposal^=\"apply:\"]')", timeout=90)
            app.click("chat", '[data-chat-proposal^="apply:"]')
            app.wait_for("main", "return document.querySelector('#editor').textContent.includes('The bright sea.')",
                         timeout=30)
            app.wait_for("chat", "return document.querySelector('#chat-window-notice .notice-message')"
                                 "?.textContent === arguments[0]", APPLIED)

            # While a request runs the mirror changes four times a second; 100 characters
            # typed meanwhile into the chat window's prompt arrive whole, the caret at the
            # end, in the same field (never replaced).
            app.click("chat", "#chat-prompt")
            app.type_text("chat", "SLOW wait")
            app.press_enter("chat")
            app.wait_for("chat", "return document.getElementById('chat-status')?.textContent === 'Waiting for ChatGPT…'"
                                 " && document.getElementById('chat-prompt').value === ''", timeout=30)
            app.execute("chat", "document.getElementById('chat-prompt').kept = true;")
            elapsed = app.execute("chat", "return document.getElementById('chat-elapsed').textContent")
            typed = ("Keep the gulls and the calm water, please. " * 3)[:100]
            app.click("chat", "#chat-prompt")
            app.type_text("chat", typed)
            app.wait_for("main", "return document.getElementById('chat-prompt').value === arguments[0]", typed,
                         timeout=20)
            app.wait_for("chat", "return document.getElementById('chat-elapsed').textContent !== arguments[0]",
                         elapsed, timeout=10)
            self.assertEqual(app.execute("chat", """
                const p = document.getElementById('chat-prompt');
                return [p.value, p.selectionStart, p.selectionEnd, p.kept === true, document.activeElement === p,
                        !document.getElementById('chat-stop').hidden];
            """), [typed, 100, 100, True, True, True])
            app.screenshot("chat", "assistant-chat-window-typing-during-request")
            app.click("chat", "#chat-stop")
            app.wait_for("main", "return document.getElementById('chat-stop').hidden", timeout=30)
            # The core's refusal of the interrupted turn, or the page's own check, ends it.
            self.assertTrue(app.execute("main", MESSAGES)[-1].endswith("Request stopped."))
            app.execute("main", "const p = document.getElementById('chat-prompt'); p.value = '';"
                                "p.dispatchEvent(new Event('input', {bubbles: true}));")

            # Closing the chat window docks the chat again.
            app.close_window("chat")
            app.wait_for("main", "return !document.querySelector('.chat-bar').hidden")

            # A proposal left open, then a turn cut off by a crash.
            self.send(app, "main", "Once more")
            app.wait_for("main", "return document.querySelectorAll('[data-chat-proposal^=\"apply:\"]').length === 1",
                         timeout=90)
            self.assertTrue(codex_processes(self.marker))
            self.send(app, "main", "SLOW turn")
            app.wait_for("main", "return document.getElementById('chat-status').textContent === 'Waiting for ChatGPT…'",
                         timeout=30)
            time.sleep(1)
            app.kill_program()
        deadline = time.monotonic() + 15
        while codex_processes(self.marker) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(codex_processes(self.marker), [])

        with Program(home=self.home, env=self.env) as app:
            app.wait_for_chapter("Tides")
            app.wait_for("main", "return [...document.querySelectorAll('.chat-bar .chat-message > p')]"
                                 ".some((p) => p.textContent === arguments[0])", PENDING, timeout=20)
            self.assertEqual(app.execute("main", MESSAGES)[-1], PENDING)
            app.click("main", '[data-chat-proposal^="apply:"]')
            app.wait_for("main", "return document.querySelector('#editor').textContent.includes('Gulls in the bright.')",
                         timeout=30)
        self.assertEqual(codex_processes(self.marker), [])


if __name__ == "__main__":
    unittest.main()
