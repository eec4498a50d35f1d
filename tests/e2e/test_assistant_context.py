"""Story context in the real program, counted in what the fake app server receives: a
70,000-character chapter is summarised in three parts and one joining turn, an empty
chapter gets its fixed summary without a turn, a second send makes no summary turns,
a Word reference goes along as text, an RTF reference with a picture is refused, every
missing summary is made and saved before a request over the text budget is refused, a
toggled box in the context dialog keeps the focus, and nothing of one project reaches
the requests of another."""
import json
import os
import shutil
import unittest

from harness import ROOT, Program, chapter_record, make_project, paragraph, temporary_folder
from test_assistant_edits import fake_server_env

FOREIGN = os.path.join(ROOT, "tests", "fixtures", "foreign")
MESSAGES = "return [...document.querySelectorAll('.chat-bar .chat-message > p')].map((p) => p.textContent);"
NO_STORY_TEXT = "This chapter has no story text."
RTF_REFUSED = ("This RTF contains embedded content or page features that Quenfall cannot preserve. "
               "Use Open to edit it.")
OVER_BUDGET = ("The selected story context exceeds the text budget. Include fewer chapters or "
               "references, or select a smaller passage.")
MARKER = "Zanzibar-marker-7731"
FOCUSED_BOX = "const box = document.activeElement?.matches?.('#chat-references-dialog input') ? document.activeElement : null;"


def turns(log_path, since=0):
    """The pages' requests in the `turn/start` calls the fake server logged, from line `since`."""
    found = []
    with open(log_path, encoding="utf-8") as f:
        for line in f.readlines()[since:]:
            record = json.loads(line)
            if "in" not in record:
                continue
            message = json.loads(record["in"])
            if message.get("method") == "turn/start":
                found.append(json.loads(message["params"]["input"][0]["text"]))
    return found


def log_length(log_path):
    if not os.path.exists(log_path):
        return 0
    with open(log_path, encoding="utf-8") as f:
        return len(f.readlines())


class AssistantContext(unittest.TestCase):
    def setUp(self):
        self.home_context = temporary_folder("quenfall-e2e-context-")
        self.home = self.home_context.__enter__()
        self.addCleanup(self.home_context.__exit__, None, None, None)
        self.env = fake_server_env(self.home, {"account": {"type": "chatgpt"}, "edits": []})
        self.settings_path = self.env["FAKE_CODEX_SETTINGS"]
        self.log = self.env["FAKE_CODEX_LOG"]

    def configure(self, **settings):
        base = {"account": {"type": "chatgpt"}, "edits": []}
        with open(self.settings_path, "w", encoding="utf-8") as f:
            json.dump(dict(base, **settings), f)

    def send(self, app, text):
        count = len(app.execute("main", MESSAGES))
        # A failed request keeps its prompt; start each one from an empty field.
        app.execute("main", "const p = document.getElementById('chat-prompt'); p.value = '';"
                            "p.dispatchEvent(new Event('input', {bubbles: true}));")
        app.click("main", "#chat-prompt")
        app.type_text("main", text)
        app.press_enter("main")
        # A reply adds the request and the answer; a failure before sending only the failure.
        app.wait_for("main", "const m = (" + MESSAGES.replace("return ", "").rstrip(";") + ");"
                     "return m.length > arguments[0] && m.at(-1) !== arguments[1];",
                     count, text, timeout=90)
        return app.execute("main", MESSAGES)[-1]

    def tick_reference(self, app, path, checked):
        app.click("main", "#chat-references")
        app.wait_for("main", "return document.getElementById('chat-references-dialog').open")
        box_id = app.execute("main", """
            const [path, checked] = arguments;
            const box = [...document.querySelectorAll('#chat-reference-options input')]
              .find((b) => b.dataset.chatReferencePath === path);
            return box.checked !== checked ? box.id : null;
        """, path, checked)
        if box_id:
            app.click("main", "#" + box_id)
            # The rows are drawn again; the focus is on the new box of the same reference.
            app.wait_for("main", FOCUSED_BOX + "return box?.dataset.chatReferencePath === arguments[0]"
                                 " && box.checked === arguments[1] && box.isConnected;", path, checked)
        app.click("main", "#chat-references-done")

    def test_summaries_references_and_the_budget(self):
        root = os.path.join(self.home, "Novel")
        long = chapter_record("Long", ["x" * 70000])
        empty = chapter_record("Empty", [""])
        opened = chapter_record("Open", [f"Open part {i}. " + "o" * 10000 for i in range(15)])
        later = [chapter_record(f"Later {n}", [f"Later chapter {n} text."]) for n in "AB"]
        make_project(self.home, root, [long, empty, opened] + later)
        os.makedirs(os.path.join(root, "Notes"))
        shutil.copy(os.path.join(FOREIGN, "chapter.docx"), os.path.join(root, "Notes", "brief.docx"))
        shutil.copy(os.path.join(FOREIGN, "picture.rtf"), os.path.join(root, "Notes", "picture.rtf"))
        with Program(home=self.home, env=self.env) as app:
            # A click while the first chapter still opens is refused, so it waits for that.
            app.wait_for_chapter("Long")
            app.click("main", f'.chapter-item[data-id="{opened["id"]}"]')
            app.wait_for_chapter("Open")
            real_root = app.execute("main", "return document.getElementById('project-label').title")
            app.execute("main", "localStorage.setItem(arguments[0], arguments[1]);",
                        "quenfall-chat-context:" + real_root,
                        json.dumps({"mode": "earlier", "fullTextLimit": 0, "chapters": [], "references": []}))
            app.reload()
            app.wait_for_chapter("Open")
            self.tick_reference(app, "Notes/brief.docx", True)

            # First send: three part turns and a joining turn for Long, none for Empty.
            self.send(app, "Continue the scene.")
            sent = turns(self.log)
            labels = [t["document"]["title"] for t in sent if t["document"]["scope"] == "summary"]
            self.assertEqual(labels, ["Long · part 1", "Long · part 2", "Long · part 3", "Long"])
            self.assertEqual([len(t["references"][0]["text"]) for t in sent[:3]], [32000, 32000, 6002])
            request = sent[-1]
            self.assertEqual(list(request), ["instruction", "document", "references", "storyContext"])
            self.assertEqual([(c["title"], c["format"]) for c in request["storyContext"]],
                             [("Long", "summary"), ("Empty", "summary")])
            self.assertEqual(request["storyContext"][0]["text"], "Summary of Long.")
            self.assertEqual(request["storyContext"][1]["text"], NO_STORY_TEXT)
            self.assertEqual(request["references"][0]["name"], "Notes/brief.docx")
            self.assertIn("Rain fell on Émile and his café", request["references"][0]["text"])

            # Second send: the stored summaries are reused.
            mark = log_length(self.log)
            self.send(app, "Once more.")
            again = turns(self.log, mark)
            self.assertEqual([t["document"]["scope"] for t in again], ["document"])

            # An RTF reference with a picture is refused before any turn.
            self.tick_reference(app, "Notes/picture.rtf", True)
            mark = log_length(self.log)
            self.assertEqual(self.send(app, "With the picture."), "Error: " + RTF_REFUSED)
            self.assertEqual(turns(self.log, mark), [])
            self.tick_reference(app, "Notes/picture.rtf", False)

            # Every chapter, summaries of 12,000 characters: the request cannot fit, yet
            # every missing summary is made and saved first; no writing turn follows.
            self.configure(summaryLength=12000)
            app.click("main", "#chat-references")
            app.wait_for("main", "return document.getElementById('chat-references-dialog').open")
            app.execute("main", "const s = document.getElementById('chat-chapter-mode');"
                                "s.value = 'all'; s.dispatchEvent(new Event('change'));")
            # A chapter box clicked off and on again keeps the focus through both redraws
            # (the second after the entries' answer); the choice ends as every chapter.
            later_b = later[1]["id"]
            for checked in (False, True):
                app.click("main", "#chat-context-chapter-" + later_b)
                app.wait_for("main", FOCUSED_BOX + "return box?.dataset.chatChapterId === arguments[0]"
                                     " && box.checked === arguments[1];", later_b, checked)
            app.wait_for("main", "return document.getElementById('chat-context-count').textContent"
                                 ".startsWith('4 background chapters')")
            self.assertTrue(app.execute("main", FOCUSED_BOX + "return box?.dataset.chatChapterId === arguments[0];",
                                        later_b))
            app.screenshot("main", "assistant-context-dialog-focus")
            app.click("main", "#chat-references-done")
            mark = log_length(self.log)
            self.assertIn(OVER_BUDGET, self.send(app, "Everything."))
            self.assertEqual([t["document"]["title"] for t in turns(self.log, mark)],
                             ["Later A · part 1", "Later B · part 1"])
            context = app.invoke("main", "chapter_context", {"root": real_root, "ids": [c["id"] for c in later]})
            self.assertEqual([len(entry["summary"]["text"]) for entry in context["ok"]], [12000, 12000])
            app.screenshot("main", "assistant-context-budget")

    def test_one_project_never_reaches_another(self):
        first = os.path.join(self.home, "First")
        following = chapter_record("Next", ["Plain words."])
        make_project(self.home, first, [chapter_record("Secret", [f"The {MARKER} waits."]), following])
        with Program(home=self.home, env=self.env) as app:
            app.wait_for_chapter("Secret")
            app.click("main", f'.chapter-item[data-id="{following["id"]}"]')
            app.wait_for_chapter("Next")
            self.send(app, "Go on.")
        self.assertIn(MARKER, json.dumps(turns(self.log)))
        second = os.path.join(self.home, "Second")
        make_project(self.home, second, [chapter_record("Other", [paragraph("Nothing shared.")])])
        mark = log_length(self.log)
        with Program(home=self.home, env=self.env) as app:
            app.wait_for_chapter("Other")
            self.send(app, "Go on.")
        with open(self.log, encoding="utf-8") as f:
            after = "".join(f.readlines()[mark:])
        self.assertIn("Nothing shared.", after)
        self.assertNotIn(MARKER, after)


if __name__ == "__main__":
    unittest.main()
