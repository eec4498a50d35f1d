"""Formatting and writing tags typed in the real program, through the toolbar and the
keyboard shortcuts, kept by a save and found again after a restart."""

import json
import os
import unittest

from harness import (Program, chapter_record, load_chapter_file, make_project, paragraph,
                     temporary_folder, wait_until)


def choose(app, select_id, value):
    """Chooses an entry of one of the toolbar's selects, as a click on it does."""
    app.click("main", f'#{select_id} option[value="{value}"]')


def blocks(content):
    """(type, attributes that matter here, [(text, sorted mark names)]) per block."""
    found = []
    for block in content["content"]:
        attrs = block.get("attrs") or {}
        kept = {k: attrs[k] for k in ("level", "textAlign", "lineHeight") if attrs.get(k)}
        runs = []
        for node in block.get("content", []):
            if node["type"] == "text":
                runs.append((node["text"], sorted(m["type"] for m in node.get("marks", []))))
            else:
                runs.append((node["type"], (node.get("attrs") or {}).get("remark")))
        found.append((block["type"], kept, runs))
    # The editor keeps an empty paragraph after a heading that ends the document;
    # typing goes before it, so it is left out here.
    while found and found[-1] == ("paragraph", {}, []):
        found.pop()
    return found


EXPECTED = [
    ("heading", {"level": 1}, [("Harbour", [])]),
    ("paragraph", {}, [("Plain ", []), ("bold", ["bold"]), (" then ", []),
                       ("italic", ["italic"])]),
    ("paragraph", {"textAlign": "center", "lineHeight": "1.5"},
     [("Toolbar ", []), ("strong", ["bold"]), (" and ", []), ("slanted", ["italic"]),
      ("writingTag", "Check the tide"), (" end", []), ("writingTag", "Second remark")]),
]


# The library's Tags list as the page shows it: [(remark, chapter id)], sorted.
PAGE_TAGS = """
return [...document.querySelectorAll('#reference-panel .tag-item')]
  .map((b) => [b.querySelector('.tag-remark').textContent, b.dataset.chapterId || null])
  .sort();
"""


def show_tags_list(app):
    """Shows the docked library's Tags list."""
    app.click("main", '#reference-panel [data-category="Tags"]')
    app.wait_for("main", "return !!document.querySelector("
                 "'#reference-panel [data-category=\"Tags\"].active')")


def wait_for_page_tags(app, expected, timeout=15):
    """Waits until the page's Tags list holds `expected`; fails with what it held last."""
    expected = sorted([list(pair) for pair in expected])
    seen = []

    def check():
        seen[:] = [app.execute("main", PAGE_TAGS)]
        return seen[0] == expected
    if not wait_until(check, timeout=timeout):
        raise AssertionError(f"the Tags list held {seen[0]}, not {expected}")


class Formatting(unittest.TestCase):
    def test_toolbar_and_shortcut_formatting_and_tags_survive_a_save_and_a_restart(self):
        with temporary_folder("quenfall-e2e-format-") as home:
            chapter = chapter_record("Styles", [paragraph("")])
            make_project(home, os.path.join(home, "Novel"), [chapter])
            with Program(home=home) as app:
                app.wait_for_chapter("Styles")
                # Autoformat (on by default) would restyle each new paragraph; this test is
                # about what the toolbar and the shortcuts do.
                app.seed_local_storage({"quenfall-autoformat": json.dumps({"enabled": False})},
                                       reload=True)
                app.wait_for_chapter("Styles")
                show_tags_list(app)
                app.focus_editor_end()
                choose(app, "block-style", "1")
                app.type_text("main", "Harbour")
                app.press_enter("main")
                app.type_text("main", "Plain ")
                app.press("main", "ctrl+b", *"bold", "ctrl+b", *" then ", "ctrl+i", *"italic", "ctrl+i")
                app.press_enter("main")
                app.type_text("main", "Toolbar ")
                app.click("main", "#bold")
                app.type_text("main", "strong")
                app.click("main", "#bold")
                app.type_text("main", " and ")
                app.click("main", "#italic")
                app.type_text("main", "slanted")
                app.click("main", "#italic")
                app.click("main", "#align-center")
                choose(app, "spacing", "1.5")
                self.assertEqual(app.execute("main", """
                    return ['align-center', 'bold'].map((id) =>
                      document.getElementById(id).getAttribute('aria-pressed'));
                """), ["true", "false"])
                # A tag by the button, then one by Ctrl+Alt+T, each with its remark.
                app.click("main", "#add-tag")
                app.wait_for("main", "return document.activeElement.id === 'tag-remark'")
                app.type_text("main", "Check the tide")
                # Escape closes the popup and gives the editor back its caret, after the tag.
                app.press("main", "escape")
                # The library's Tags list has it after the autosave, with no refresh asked.
                wait_for_page_tags(app, [("Check the tide", chapter["id"])])
                app.wait_for("main", "return document.activeElement.matches('#editor [contenteditable]')")
                app.type_text("main", " end")
                app.press("main", "ctrl+alt+t")
                app.wait_for("main", "return document.activeElement.id === 'tag-remark'")
                app.type_text("main", "Second remark")
                app.press("main", "escape")
                app.screenshot("main", "workspace-formatting")
                app.press("main", "ctrl+s")
                app.wait_for_text("main", "#save-state", "Saved")
                saved = app.invoke("main", "load_chapter", {"id": chapter["id"]})["ok"]
                self.assertEqual(blocks(saved["data"]["content"]), EXPECTED)
                wait_for_page_tags(app, [("Check the tide", chapter["id"]),
                                         ("Second remark", chapter["id"])])
            on_disk = load_chapter_file(home, chapter["id"])["ok"]
            self.assertEqual(on_disk["revision"], saved["revision"])
            self.assertEqual(blocks(on_disk["data"]["content"]), EXPECTED)
            with Program(home=home) as app:
                app.wait_for_chapter("Styles")
                shown = app.execute("main", """
                    const editor = document.querySelector('#editor [contenteditable]');
                    const centred = [...editor.children].find((b) => b.style.textAlign === 'center');
                    return {
                      heading: (editor.querySelector('h1') || {}).textContent,
                      bold: [...editor.querySelectorAll('strong')].map((e) => e.textContent),
                      italic: [...editor.querySelectorAll('em')].map((e) => e.textContent),
                      centred: centred ? centred.textContent : null,
                      lineHeight: centred ? centred.style.lineHeight : null,
                      tags: editor.querySelectorAll('[data-writing-tag]').length,
                    };
                """)
                self.assertEqual(shown, {"heading": "Harbour", "bold": ["bold", "strong"],
                                         "italic": ["italic", "slanted"],
                                         "centred": "Toolbar strong and slanted\u2691 end\u2691",
                                         "lineHeight": "1.5", "tags": 2})
                show_tags_list(app)
                wait_for_page_tags(app, [("Check the tide", chapter["id"]),
                                         ("Second remark", chapter["id"])])
                # A tag removed leaves the list once its removal is autosaved.
                app.click("main", '#editor [data-writing-tag]')
                app.wait_for("main", "return !!document.getElementById('tag-remove') &&"
                             " document.getElementById('tag-remove').offsetParent !== null")
                app.click("main", "#tag-remove")
                app.wait_for_text("main", "#save-state", "Saved", timeout=10)
                wait_for_page_tags(app, [("Second remark", chapter["id"])])


if __name__ == "__main__":
    unittest.main()
