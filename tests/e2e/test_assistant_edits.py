"""Proposed edits in the real program, with the fake app server answering the pages'
requests: an applied proposal keeps the marks, writes the "Before ChatGPT edit"
checkpoint, saves the file and is one undo step; an edit of 300,000 characters is kept
and applied; plain and RTF references are saved with the edits; an apply refused because the draft,
the title, the file, the document runner or the stored proposal changed leaves the
document, the chapter file's bytes and the history as they were."""
import glob
import json
import os
import unittest

from harness import (ROOT, Program, chapter_record, load_chapter_file, make_project,
                     run_commands, temporary_folder, wait_until)
from test_references import open_reference

FAKE_CODEX = os.path.join(ROOT, "tests", "fixtures", "fake-codex")
APPLIED = "ChatGPT changes applied. The previous draft is preserved."
PROPOSALS = "return document.querySelectorAll('[data-chat-proposal^=\"apply:\"]').length;"
APPLY_LAST = """
const buttons = [...document.querySelectorAll('[data-chat-proposal^="apply:"]')];
buttons.at(-1).click();
"""
NOTICE = "return document.querySelector('#notice .notice-message')?.textContent ?? '';"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


EDITOR_JSON = """
return document.querySelector('#editor .ProseMirror').editor.getJSON();
"""


def fake_server_env(home, settings):
    """The environment that makes the program start the fake app server."""
    path = os.path.join(home, "fake-codex.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(settings, f)
    return {"PATH": FAKE_CODEX + ":" + os.environ["PATH"], "FAKE_CODEX_SETTINGS": path,
            "FAKE_CODEX_LOG": os.path.join(home, "fake-codex.log")}


class AssistantEdits(unittest.TestCase):
    def setUp(self):
        self.home_context = temporary_folder("quenfall-e2e-edits-")
        self.home = self.home_context.__enter__()
        self.addCleanup(self.home_context.__exit__, None, None, None)
        self.root = os.path.join(self.home, "Novel")
        first = {"type": "paragraph", "content": [
            {"type": "text", "text": "The "},
            {"type": "text", "text": "house", "marks": [{"type": "bold"}]},
            {"type": "text", "text": " stood by the harbour."}]}
        self.chapter = chapter_record("Harbour", [first, "Gulls cried over the house."])
        self.other = chapter_record("Quay", ["Boats."])
        make_project(self.home, self.root, [self.chapter, self.other])
        notes = os.path.join(self.root, "Notes")
        os.makedirs(notes)
        self.plain = os.path.join(notes, "harbour.txt")
        with open(self.plain, "wb") as f:
            f.write(b"The house by the quay.\nA second line.\n")
        self.letter = os.path.join(notes, "letter.rtf")
        with open(self.letter, "wb") as f:
            f.write(b"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\\f0\\fs24 The {\\b house} by the sea.\\par}")
        self.env = fake_server_env(self.home, {"account": {"type": "chatgpt"},
                                               "replace": [["house", "houses"]]})
        self.rtf = os.path.join(self.root, "Story", self.chapter["id"] + ".rtf")
        self.history = os.path.join(self.root, ".quenfall", "history", self.chapter["id"])

    def disk(self):
        """The chapter file's bytes and the names of its history snapshots."""
        with open(self.rtf, "rb") as f:
            data = f.read()
        names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(self.history, "*.json"))
                       if not p.endswith("state.json"))
        return data, names

    def ask(self, app, text):
        """Sends `text` from the bar and waits for its proposal."""
        count = app.execute("main", PROPOSALS)
        app.click("main", "#chat-prompt")
        app.type_text("main", text)
        app.press_enter("main")
        app.wait_for("main", PROPOSALS.replace("return ", "return (").rstrip(";") + ") > arguments[0]",
                     count, timeout=60)

    def refused(self, app, message):
        """Clicks the newest Apply and checks that it is refused with `message` while
        the document, the file and the history stay as they are."""
        before_doc = app.execute("main", EDITOR_JSON)
        before_disk = self.disk()
        app.execute("main", "document.querySelector('#notice-close')?.click();")
        app.execute("main", APPLY_LAST)
        app.wait_for("main", NOTICE.replace("return ", "return (") .rstrip(";") + ").endsWith(arguments[0])",
                     message, timeout=20)
        self.assertEqual(app.execute("main", NOTICE), "Error: " + message)
        self.assertEqual(app.execute("main", EDITOR_JSON), before_doc)
        self.assertEqual(self.disk(), before_disk)

    def test_applied_proposal_keeps_marks_checkpoint_file_and_one_undo_step(self):
        with Program(home=self.home, env=self.env) as app:
            app.wait_for_chapter("Harbour")
            app.focus_editor_end()
            app.type_text("main", " Calm.")
            app.wait_for_chapter("Harbour", timeout=20)
            self.ask(app, "Make it plural.")
            app.execute("main", APPLY_LAST)
            # Type the moment the editor is given back, so that typing and edits would
            # share an undo group unless the group is closed around the edits.
            # The editor stays editable while the operation holds its input; the title
            # field, disabled meanwhile, tells when the operation is over.
            app.wait_for("main", "return document.querySelector('#editor strong')?.textContent === 'houses'"
                                 " && document.querySelector('#editor [contenteditable=\"true\"]')"
                                 " && !document.getElementById('chapter-title').disabled",
                         interval=0.01, timeout=30)
            app.focus_editor_end()
            app.type_text("main", "!")
            # The state already read "Saved" before the key: wait for the key's text, then
            # for it to be saved.
            app.wait_for("main", "return document.querySelector('#editor [contenteditable]').textContent.endsWith('!')",
                         timeout=30)
            app.wait_for_text("main", "#save-state", "Saved")
            self.assertEqual(app.editor_text(), "The houses stood by the harbour.\nGulls cried over the houses. Calm.!")
            shown = app.execute("main", EDITOR_JSON)
            self.assertEqual(shown["content"][0]["content"][1],
                             {"type": "text", "text": "houses", "marks": [{"type": "bold"}]})
            self.assertEqual(load_chapter_file(self.home, self.chapter["id"])["ok"]["data"]["content"], shown)
            checkpoints = [json.load(open(p, encoding="utf-8"))
                           for p in glob.glob(os.path.join(self.history, "*.json"))
                           if not p.endswith("state.json")]
            before = [c for c in checkpoints if c.get("label") == "Before ChatGPT edit"]
            self.assertEqual(len(before), 1)
            self.assertIn("stood by the harbour.", json.dumps(before[0]))
            self.assertNotIn("houses", json.dumps(before[0]))
            # One Ctrl+Z takes the typing, the next exactly the edits; earlier typing stays.
            app.press("main", "ctrl+z")
            self.assertEqual(app.editor_text(), "The houses stood by the harbour.\nGulls cried over the houses. Calm.")
            app.press("main", "ctrl+z")
            self.assertEqual(app.editor_text(), "The house stood by the harbour.\nGulls cried over the house. Calm.")
            self.assertEqual(app.execute("main", "return document.querySelector('#editor strong').textContent"),
                             "house")

            # A reply whose edit holds 300,000 characters is kept, stored and applied.
            long_text = "Waves " * 50000
            with open(self.env["FAKE_CODEX_SETTINGS"], "w", encoding="utf-8") as f:
                json.dump({"account": {"type": "chatgpt"}, "edits": [{"blockId": "b0", "text": long_text}]}, f)
            app.click("main", f'.chapter-item[data-id="{self.other["id"]}"]')
            app.wait_for_chapter("Quay", timeout=30)
            self.ask(app, "Make it long.")
            app.execute("main", "document.querySelector('#notice-close')?.click();")
            app.execute("main", APPLY_LAST)
            app.wait_for("main", NOTICE.replace("return ", "return (").rstrip(";") + ") === arguments[0]",
                         APPLIED, timeout=60)
            # The editor saves the applied chapter on its own schedule; read the file until it does.
            def first_text():
                content = load_chapter_file(self.home, self.other["id"])["ok"]["data"]["content"]["content"]
                return content[0]["content"][0]["text"]
            saved = wait_until(lambda: (lambda text: text if text == long_text else None)(first_text()), timeout=60)
            self.assertEqual(saved, long_text, "the chapter file still reads " + first_text()[:40])
            self.assertEqual(app.execute("main", """
                const key = Object.keys(localStorage).find((k) => k.startsWith('quenfall-chat:') && k.endsWith(arguments[0]));
                const reply = JSON.parse(localStorage.getItem(key)).messages.at(-1);
                return [reply.edits[0].replacement.length, reply.resolved];
            """, "chapter:" + self.other["id"]), [300000, "Applied"])
            with open(self.env["FAKE_CODEX_SETTINGS"], "w", encoding="utf-8") as f:
                json.dump({"account": {"type": "chatgpt"}, "replace": [["house", "houses"]]}, f)

            # A plain and an RTF reference: the applied edits reach the files on disk through
            # the reference editor's own save.
            for rel, path, rich in (("Notes/harbour.txt", self.plain, False), ("Notes/letter.rtf", self.letter, True)):
                open_reference(app, rel)
                self.ask(app, "Make it plural.")
                app.execute("main", "document.querySelector('#notice-close')?.click();")
                app.execute("main", APPLY_LAST)
                app.wait_for("main", NOTICE.replace("return ", "return (").rstrip(";") + ") === arguments[0]",
                             APPLIED, timeout=30)
                wait_until(lambda: b"houses" in read_bytes(path) or None, timeout=30)
                data = read_bytes(path)
                if rich:
                    # The bold word keeps its mark in the file and in the editor.
                    self.assertRegex(data, rb"\\b[ \\]")
                    shown = app.execute("main", "return document.querySelector('#reference-rich-editor .tiptap strong')"
                                                "?.textContent")
                    self.assertEqual(shown, "houses")
                else:
                    self.assertEqual(data, b"The houses by the quay.\nA second line.\n")

    def test_refusals_leave_document_file_and_history_alone(self):
        with Program(home=self.home, env=self.env) as app:
            app.wait_for_chapter("Harbour")
            # Typing after the reply.
            self.ask(app, "Make it plural.")
            app.focus_editor_end()
            app.type_text("main", " Later.")
            app.wait_for_chapter("Harbour", timeout=20)
            self.refused(app, "This draft changed after the request. Send a new request using your current text.")
            # A changed title.
            self.ask(app, "Make it plural.")
            app.click("main", "#chapter-title")
            app.press("main", "end")
            app.type_text("main", " Two")
            app.wait_for_chapter("Harbour Two", timeout=20)
            self.refused(app, "Open the original document before applying these changes.")
            # The file saved by another program after the reply.
            self.ask(app, "Make it plural.")
            outside = load_chapter_file(self.home, self.chapter["id"])["ok"]
            data = dict(outside["data"], title="Harbour Two")
            data["content"]["content"].append({"type": "paragraph", "content": [{"type": "text", "text": "Outside."}]})
            answers = run_commands(os.path.join(self.home, "data"), [
                {"command": "project_overview"},
                {"command": "save_chapter", "args": {"data": data, "revision": outside["revision"]}}])
            self.assertIn("ok", answers[1])
            self.refused(app, "This chapter changed outside Quenfall. Resolve the change before requesting new edits.")

    def test_busy_runner_and_tampered_stored_proposal_are_refused(self):
        with Program(home=self.home, env=self.env) as app:
            app.wait_for_chapter("Harbour")
            self.ask(app, "Make it plural.")
            # Opening the other chapter takes the runner; Apply is clicked the moment the
            # operation disables the title field, while the document is still this one.
            before = self.disk()
            app.execute("main", """
                const title = document.getElementById('chapter-title');
                const apply = [...document.querySelectorAll('[data-chat-proposal^="apply:"]')].at(-1);
                new MutationObserver((records, observer) => {
                  if (!title.disabled) return;
                  observer.disconnect();
                  apply.click();
                }).observe(title, {attributes: true});
                document.querySelector(`.chapter-item[data-id="${arguments[0]}"]`).click();
            """, self.other["id"])
            app.wait_for("main", NOTICE.replace("return ", "return (").rstrip(";") + ").endsWith(arguments[0])",
                         "Finish the current document operation before using ChatGPT.", timeout=20)
            app.wait_for_chapter("Quay", timeout=20)
            self.assertEqual(self.disk(), before)
            app.click("main", f'.chapter-item[data-id="{self.chapter["id"]}"]')
            app.wait_for_chapter("Harbour", timeout=20)
            # A stored proposal whose edit no longer matches its block, read back after a reload.
            key = app.execute("main", "return Object.keys(localStorage).find((k) => "
                                      "k.startsWith('quenfall-chat:') && k.endsWith(arguments[0]))",
                              "chapter:" + self.chapter["id"])
            stored = json.loads(app.execute("main", "return localStorage.getItem(arguments[0])", key))
            proposal = [m for m in stored["messages"] if m.get("edits")][-1]
            proposal["edits"][0]["from"] += 1
            app.seed_local_storage({key: json.dumps(stored, separators=(",", ":"))}, reload=True)
            app.wait_for_chapter("Harbour", timeout=30)
            app.wait_for("main", PROPOSALS.replace("return ", "return (").rstrip(";") + ") > 0", timeout=20)
            self.refused(app, "The response contains an invalid edit. Your document has not changed.")


if __name__ == "__main__":
    unittest.main()
