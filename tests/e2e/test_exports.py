"""Find, exports and closing in the real program: the find panel's highlights,
each export written through the GTK save dialog and read back, and the close
flow of the main window.
Screenshots go to tests/e2e/artifacts/."""

import contextlib
import json
import os
import re
import unittest

from harness import Program, chapter_record, press_close_button, temporary_folder
from harness import make_project as make_project_with
from test_projects import answer_save_dialog
from test_workspace import (CONTROL, chapter_files, file_text, make_project, page_state, press,
                            replace_file, screenshot, type_text, wait_for_state, wait_until)

GROUP = re.compile(r"\{\\\*\\quenfalldata [A-Za-z0-9+/=]+\}")


def visible_rtf(text):
    return GROUP.sub("", text)


def set_title(app, title):
    app.execute("main", """
        const field = document.getElementById('chapter-title');
        field.value = arguments[0];
        field.dispatchEvent(new Event('input', {bubbles: true}));
    """, title)


def export(app, button, target):
    app.click("main", "#export")
    wait_until(lambda: app.execute("main", "return document.getElementById('export-dialog').open"))
    app.click("main", "#" + button)
    answer_save_dialog("Save", target)
    wait_until(lambda: os.path.exists(target) and not app.execute(
        "main", "return document.getElementById('export-dialog').open"))
    with open(target, "rb") as f:
        return f.read()


def program_gone(app, timeout=20):
    pid = app.program_pid()
    if pid is None:
        return True
    return wait_until(lambda: app.program_pid() is None, timeout=timeout)


@contextlib.contextmanager
def writing(first_text):
    """The program on a new project whose first chapter holds `first_text`, saved;
    answers (app, project root, home)."""
    with temporary_folder("quenfall-e2e-exports-") as home:
        root = make_project(home)
        with Program(home=home) as app:
            wait_for_state(app, status="Saved", title="Chapter 1")
            type_text(app, first_text)
            wait_for_state(app, status="Saved")
            yield app, root, home


class Find(unittest.TestCase):
    def test_the_find_panel_marks_literal_matches_and_closes_on_escape(self):
        with writing("Take a.b and axb. \u00c9t\u00e9 then \u00e9t\u00e9 again.") as (app, _root, _home):
            press(app, CONTROL, "f")
            self.assertTrue(wait_until(lambda: app.execute(
                "main", "return !document.getElementById('document-search-panel').hidden")))
            app.execute("main", """
                const field = document.querySelector('#document-search-panel input[type=search]');
                field.value = arguments[0];
                field.dispatchEvent(new Event('input'));
            """, "a.b")
            state = lambda: app.execute("main", """
                const h = CSS.highlights;
                // The text a highlight's range covers, whether it is a live or a static range.
                const text = (r) => {
                  const range = document.createRange();
                  range.setStart(r.startContainer, r.startOffset);
                  range.setEnd(r.endContainer, r.endOffset);
                  return range.toString();
                };
                return {count: document.querySelector('#document-search-panel .search-count').textContent,
                        all: h.get('document-matches') ? h.get('document-matches').size : 0,
                        current: h.get('document-current') ? text([...h.get('document-current')][0]) : null};
            """)
            self.assertEqual(state(), {"count": "1 of 1", "all": 1, "current": "a.b"})
            app.execute("main", """
                const field = document.querySelector('#document-search-panel input[type=search]');
                field.value = '\u00e9t\u00e9';
                field.dispatchEvent(new Event('input'));
            """)
            self.assertEqual(state()["count"], "1 of 2")
            screenshot(app, "exports-find.png")
            app.execute("main", """
                document.querySelector('#document-search-panel .search-case input').click();
            """)
            self.assertEqual(state(), {"count": "1 of 1", "all": 1, "current": "\u00e9t\u00e9"})
            field = app._call("POST", "/element", {"using": "css selector",
                                                    "value": "#document-search-panel input[type=search]"})
            app._call("POST", f"/element/{field[next(iter(field))]}/value", {"text": "\ue00c"})
            self.assertTrue(wait_until(lambda: app.execute(
                "main", "return document.getElementById('document-search-panel').hidden")))
            self.assertEqual(state()["all"], 0)


class FindInALongChapter(unittest.TestCase):
    def test_matches_are_drawn_near_view_and_follow_the_current_match(self):
        # 400 paragraphs, each with the word twice: far more than the window shows.
        paragraphs = [f"Paragraph {n} holds a lantern and another lantern by the door." for n in range(400)]
        with temporary_folder("quenfall-e2e-find-") as home:
            make_project_with(home, chapters=[chapter_record("Long", paragraphs)])
            with Program(home=home) as app:
                app.wait_for_chapter("Long")
                press(app, CONTROL, "f")
                self.assertTrue(wait_until(lambda: app.execute(
                    "main", "return !document.getElementById('document-search-panel').hidden")))
                app.execute("main", """
                    const field = document.querySelector('#document-search-panel input[type=search]');
                    field.value = 'lantern';
                    field.dispatchEvent(new Event('input'));
                """)
                # Which paragraphs have drawn matches, and whether each drawn one is in or near view.
                state = """
                    const blocks = [...document.querySelectorAll('#editor .tiptap > p')];
                    const box = document.querySelector('.paper-scroll').getBoundingClientRect();
                    const drawn = [...(CSS.highlights.get('document-matches') || [])];
                    const where = (r) => blocks.findIndex((b) => b.contains(r.startContainer));
                    const near = (i) => {
                      const rect = blocks[i].getBoundingClientRect();
                      return rect.bottom >= box.top - 2 * box.height && rect.top <= box.bottom + 2 * box.height;
                    };
                    const current = [...(CSS.highlights.get('document-current') || [])].map(where);
                    return {count: document.querySelector('#document-search-panel .search-count').textContent,
                            drawn: drawn.map(where), allNear: drawn.every((r) => near(where(r))), current};
                """
                first = wait_until(lambda: (lambda s: s if 0 < len(s["drawn"]) < 100 else None)(
                    app.execute("main", state)))
                self.assertTrue(first, app.execute("main", state))
                self.assertEqual(first["count"], "1 of 800")
                self.assertTrue(first["allNear"], first)
                self.assertIn(0, first["drawn"])
                # Stepping back from the first match goes to the last one, at the far end.
                app.execute("main", """
                    document.querySelector('#document-search-panel [data-search=previous]').click();
                """)
                last = wait_until(lambda: (lambda s: s if 399 in s["drawn"] and s["allNear"] else None)(
                    app.execute("main", state)))
                self.assertTrue(last, app.execute("main", state))
                self.assertEqual((last["count"], last["current"]), ("800 of 800", [399]))
                self.assertNotIn(0, last["drawn"])
                screenshot(app, "find-long-chapter.png")
                # Scrolled by hand to the middle, the paragraphs shown there get their matches drawn.
                app.execute("main", """
                    const box = document.querySelector('.paper-scroll');
                    box.scrollTop = box.scrollHeight / 2;
                """)
                shown = """
                    const box = document.querySelector('.paper-scroll').getBoundingClientRect();
                    return [...document.querySelectorAll('#editor .tiptap > p')].flatMap((b, i) => {
                      const rect = b.getBoundingClientRect();
                      return rect.bottom > box.top && rect.top < box.bottom ? [i] : [];
                    });
                """
                middle = wait_until(lambda: (lambda s, seen: s if seen and all(
                    s["drawn"].count(i) == 2 for i in seen) and s["allNear"] else None)(
                    app.execute("main", state), app.execute("main", shown)))
                self.assertTrue(middle, (app.execute("main", state), app.execute("main", shown)))
                self.assertNotIn(399, middle["drawn"])


class Exports(unittest.TestCase):
    def test_each_export_is_written_through_the_save_dialog_and_reads_back(self):
        title = "<b>\"Tom's\" & Jerry</b>"
        words = "It was a night \u2014 caf\u00e9 {braces} \\ back."
        with writing(words) as (app, root, _home), temporary_folder() as out:
            set_title(app, title)
            press(app, CONTROL, "s")
            wait_for_state(app, status="Saved")
            stem = "-b-Tom's- & Jerry--b-"

            rtf = export(app, "export-rtf", os.path.join(out, stem + ".rtf")).decode("ascii")
            [chapter_file] = chapter_files(root)
            chapter_id = os.path.basename(chapter_file)[:-4]
            self.assertEqual(visible_rtf(rtf), visible_rtf(file_text(chapter_file)))
            loaded = app.invoke("main", "load_chapter", {"id": chapter_id})["ok"]["data"]

            html = export(app, "export-html", os.path.join(out, stem + ".html")).decode("utf-8")
            escaped = "&lt;b&gt;&quot;Tom&#39;s&quot; &amp; Jerry&lt;/b&gt;"
            self.assertIn(f"<title>{escaped}</title>", html)
            self.assertIn(f"<h1>{escaped}</h1>", html)
            self.assertIn("caf\u00e9 {braces} \\ back.", html)
            self.assertNotIn("url(", html)
            self.assertNotIn("<script", html.lower())

            record = json.loads(export(app, "export-json", os.path.join(out, stem + ".novel.json")))
            self.assertEqual(list(record), ["version", "id", "title", "updated", "content"])
            self.assertEqual([record["id"], record["title"], record["content"]],
                             [chapter_id, title, loaded["content"]])

            text = export(app, "export-text", os.path.join(out, stem + ".txt")).decode("utf-8")
            self.assertEqual(text, title + "\n\n" + words)
            self.assertIn("Exported to " + os.path.join(out, stem + ".txt"), page_state(app)["notice"])
            screenshot(app, "exports-after.png")

            # The core's reader takes the page's RTF as the exact document.
            replace_file(chapter_file, rtf)
            self.assertEqual(app.invoke("main", "load_chapter", {"id": chapter_id})["ok"]["data"]["content"],
                             loaded["content"])


class Closing(unittest.TestCase):
    def test_closing_main_saves_unsaved_words_and_the_program_ends(self):
        with writing("First words.") as (app, root, _home):
            type_text(app, " More words typed just before closing.")
            self.assertNotEqual(page_state(app)["status"], "Saved")
            press_close_button("Quenfall")
            self.assertTrue(program_gone(app))
            [chapter] = chapter_files(root)
            self.assertIn("More words typed just before closing.", file_text(chapter))

    def test_a_pending_outside_change_holds_the_window_with_the_warning_until_close_anyway(self):
        with temporary_folder("quenfall-e2e-exports-") as home:
            root = make_project(home)
            with Program(home=home) as app:
                wait_for_state(app, status="Saved", title="Chapter 1")
                type_text(app, "Original text.")
                wait_for_state(app, status="Saved")
                [chapter] = chapter_files(root)
                type_text(app, " Draft words.")
                replace_file(chapter, "{\\rtf1\\ansi Changed elsewhere.\\par}")
                self.assertTrue(wait_until(lambda: app.execute(
                    "main", "return document.getElementById('external-dialog').open"), timeout=20))
                press_close_button("Quenfall")
                self.assertTrue(wait_until(lambda: app.execute(
                    "main", "return document.getElementById('close-warning-dialog').open")))
                self.assertEqual(app.execute(
                    "main", "return document.getElementById('close-warning-error').textContent"),
                    "Resolve the external file change before saving. Your current draft is preserved.")
                screenshot(app, "exports-close-warning.png")
                self.assertTrue(app.click_ending_program("main", "#close-anyway"))
                self.assertIn("Changed elsewhere.", file_text(chapter))
            # The recovery draft is still there for the next start.
            with Program(home=home) as again:
                self.assertTrue(wait_until(lambda: "Draft words." in (page_state(again)["text"] or "")),
                                page_state(again))


if __name__ == "__main__":
    unittest.main()
