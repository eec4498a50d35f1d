"""Detached editor windows and outside changes in the real program: a chapter whose tab
is dragged out of the main window (with the real X pointer) is owned by the new
window; closing that window loses nothing; chapter files changed or removed by another
program reach the main window and the detached one."""

import os
import time
import unittest

from harness import (Program, chapter_file_bytes, chapter_record, draft_entry, make_project,
                     overwrite, plain_text, press_close_button, temporary_folder, wait_until)

EDITOR_TITLE = "Quenfall \u2014 Editor"
UNAVAILABLE = "File unavailable"


class DetachedWindows(unittest.TestCase):
    def test_a_dragged_out_chapter_is_owned_by_its_window_and_closing_that_window_loses_nothing(self):
        with temporary_folder("quenfall-e2e-tabs-") as home:
            alpha = chapter_record("Alpha", ["Alpha text."])
            beta = chapter_record("Beta", ["Beta text."])
            make_project(home, os.path.join(home, "Novel"), [alpha, beta])
            with Program(home=home) as app:
                app.wait_for_chapter("Alpha")
                app.click("main", f'.chapter-item[data-id="{beta["id"]}"]')
                app.wait_for_chapter("Beta")
                self.assertEqual(app.tab_keys("main"),
                                 ["chapter:" + alpha["id"], "chapter:" + beta["id"]])
                app.drag_tab_out("main", "chapter:" + beta["id"])
                editor = app.wait_for_label("editor-")
                app.wait_for_chapter("Beta", label=editor)
                self.assertEqual(app.editor_text(editor), "Beta text.")
                self.assertEqual(app.tab_keys(editor), ["chapter:" + beta["id"]])
                app.wait_for_chapter("Alpha")
                self.assertEqual(app.tab_keys("main"), ["chapter:" + alpha["id"]])
                app.screenshot(editor, "workspace-detached-window")
                # The detached window is narrow, and still shows its save status.
                shown = app.execute(editor, """
                    const state = document.getElementById('save-state');
                    const box = state.getBoundingClientRect();
                    return [innerWidth, state.textContent, box.width > 0 && box.height > 0];
                """)
                self.assertLessEqual(shown[0], 1150, shown)
                self.assertEqual(shown[1:], ["Saved", True])

                # Beta belongs to the detached window: a click in main's list asks
                # that window to show it and come forward, and opens nothing in main.
                # (Without a window manager, X focus itself does not move.)
                app.collect(editor, "document-window-message")
                app.click("main", f'.chapter-item[data-id="{beta["id"]}"]')
                asked = wait_until(lambda: [
                    e["payload"] for e in app.events(editor, "document-window-message")
                    if e["payload"].get("action") == "focus"])
                self.assertEqual([(a["source"], a["data"]["kind"], a["data"]["id"]) for a in asked],
                                 [("main", "chapter", beta["id"])])
                time.sleep(0.5)
                self.assertEqual(app.tab_keys("main"), ["chapter:" + alpha["id"]])
                self.assertEqual(app.execute("main",
                                             "return document.getElementById('chapter-title').value"),
                                 "Alpha")

                # Words typed there and the window closed at once: they are saved.
                app.focus_editor_end(editor)
                app.type_text(editor, " Typed in the window.")
                app.collect("main", "document-window-closed")
                press_close_button(EDITOR_TITLE)
                closed = app.wait_for_events("main", "document-window-closed", 1, timeout=20)
                self.assertEqual([e["payload"] for e in closed], [editor])
                # Main may open it again now, with the words: saved, or kept as a
                # recovery draft when the window went before its autosave.
                app.click("main", f'.chapter-item[data-id="{beta["id"]}"]')
                app.wait_for_chapter("Beta", states=("Saved", "Recovered edits"))
                self.assertEqual(app.editor_text(), "Beta text. Typed in the window.")


class OutsideChanges(unittest.TestCase):
    def test_changes_and_removals_by_other_programs_reach_both_windows(self):
        with temporary_folder("quenfall-e2e-outside-") as home:
            root = os.path.join(home, "Novel")
            alpha = chapter_record("Alpha", ["Alpha text."])
            beta = chapter_record("Beta", ["Beta text."])
            make_project(home, root, [alpha, beta])
            alpha_file = os.path.join(root, "Story", alpha["id"] + ".rtf")
            beta_file = os.path.join(root, "Story", beta["id"] + ".rtf")
            with Program(home=home) as app:
                app.wait_for_chapter("Alpha")

                # Clean: the new text is shown within a few polls, without a question.
                overwrite(alpha_file, chapter_file_bytes(chapter_record(
                    "Alpha", ["Alpha as another program left it."], alpha["id"])))
                app.wait_for("main", "return document.querySelector('#editor [contenteditable]')"
                                     ".textContent === 'Alpha as another program left it.'",
                             timeout=15)
                self.assertEqual(app.save_state(), "Saved")
                self.assertFalse(app.execute("main",
                                             "return document.getElementById('external-dialog').open"))

                # With unsaved words (recovered ones, so that no autosave runs first):
                # the choice; keeping the draft leaves both versions in the history.
                overview = app.invoke("main", "project_overview")["ok"]
                revision = app.invoke("main", "load_chapter", {"id": alpha["id"]})["ok"]["revision"]
                draft = chapter_record("Alpha", ["Alpha, my own draft."], alpha["id"])
                app.seed_local_storage(draft_entry(overview["root"], draft, revision), reload=True)
                app.wait_for_chapter("Alpha", states=("Recovered edits",))
                overwrite(alpha_file, chapter_file_bytes(chapter_record(
                    "Alpha", ["Alpha, the other program's second version."], alpha["id"])))
                app.wait_for_text("main", "#save-state", "External change", timeout=15)
                # The dialog opens once the draft's checkpoint is written, after the status.
                app.wait_for("main", "return document.getElementById('external-dialog').open")
                self.assertEqual(app.editor_text(), "Alpha, my own draft.")
                app.screenshot("main", "workspace-outside-change-choice")
                app.click("main", "#external-local")
                app.wait_for_text("main", "#save-state", "Saved")
                saved = app.invoke("main", "load_chapter", {"id": alpha["id"]})["ok"]["data"]
                self.assertEqual(plain_text(saved["content"]), "Alpha, my own draft.")
                kept = {plain_text(s["data"]["content"]) for s in
                        app.invoke("main", "list_history", {"id": alpha["id"]})["ok"]}
                self.assertIn("Alpha, my own draft.", kept)
                self.assertIn("Alpha, the other program's second version.", kept)

                # Removed: main and a detached window say so, and both recover.
                app.click("main", f'.chapter-item[data-id="{beta["id"]}"]')
                app.wait_for_chapter("Beta")
                # The notice line would go away during the drag and move the tabs.
                if app.execute("main", "return !document.getElementById('notice').hidden"):
                    app.click("main", "#notice-close")
                app.drag_tab_out("main", "chapter:" + beta["id"])
                editor = app.wait_for_label("editor-")
                app.wait_for_chapter("Beta", label=editor)
                app.wait_for_chapter("Alpha")
                kept_files = {}
                for path in (alpha_file, beta_file):
                    with open(path, "rb") as f:
                        kept_files[path] = f.read()
                    os.remove(path)
                # Each window sees it at its next poll; a busy machine may take a while.
                for label in ("main", editor):
                    app.wait_for_text(label, "#save-state", UNAVAILABLE, timeout=40)
                    self.assertFalse(app.execute(
                        label, "return document.getElementById('resolve-external').hidden"))
                app.screenshot(editor, "workspace-file-unavailable-detached")
                for path, data in kept_files.items():
                    with open(path, "wb") as f:
                        f.write(data)
                for label in ("main", editor):
                    app.wait_for_text(label, "#save-state", "Saved", timeout=20)
                self.assertEqual(app.editor_text(editor), "Beta text.")
                self.assertEqual(app.editor_text(), "Alpha, my own draft.")


# What the writing area shows: the selected tab, the status, the reference title, the
# chapter editor's visibility and editability, its text and the chapter title.
WRITING_AREA = """
const tab = document.querySelector('.document-tab[aria-selected="true"]');
const reference = document.getElementById('reference-document-title');
const editor = document.querySelector('#editor [contenteditable]');
return {
  tab: tab ? tab.dataset.documentKey : null,
  status: document.getElementById('save-state').textContent,
  reference: reference.hidden ? null : reference.textContent,
  chapterHidden: document.getElementById('editor').hidden,
  chapterEditable: editor.getAttribute('contenteditable'),
  chapterText: editor.textContent,
  resolveHidden: document.getElementById('resolve-external').hidden,
};
"""


class OutsideChangesBehindAReference(unittest.TestCase):
    def test_a_change_that_comes_while_a_reference_is_shown_waits_for_the_chapter(self):
        with temporary_folder("quenfall-e2e-queued-") as home:
            root = os.path.join(home, "Novel")
            os.makedirs(os.path.join(root, "Notes"))
            with open(os.path.join(root, "Notes", "tides.txt"), "w") as f:
                f.write("High water at six.\n")
            alpha = chapter_record("Alpha", ["Alpha text."])
            make_project(home, root, [alpha])
            alpha_file = os.path.join(root, "Story", alpha["id"] + ".rtf")
            with Program(home=home) as app:
                app.wait_for_chapter("Alpha")
                app.execute("main", """
                    const search = document.getElementById('ref-search');
                    search.value = 'Notes/tides.txt';
                    search.dispatchEvent(new Event('input'));
                    [...document.querySelectorAll('#reference-panel .ref-item[data-path]')]
                      .find((b) => b.dataset.path === 'Notes/tides.txt').click();
                """)
                app.wait_for("main", "const b = document.getElementById('edit-reference');"
                                     " return b && !b.hidden;", timeout=20)
                app.click("main", "#edit-reference")
                app.wait_for("main", "const r = document.getElementById('reference-document-title');"
                                     " return !r.hidden && r.textContent === 'tides.txt';", timeout=20)
                before = app.execute("main", WRITING_AREA)
                self.assertEqual(before["tab"], "reference:Notes/tides.txt")

                overwrite(alpha_file, chapter_file_bytes(chapter_record(
                    "Alpha", ["Alpha as another program left it."], alpha["id"])))
                # The poll has seen it once the history holds that version; the page handles
                # the poll's answer right away, and a further poll period makes sure of it.
                def recorded():
                    listed = app.invoke("main", "list_history", {"id": alpha["id"]}).get("ok") or []
                    return any(plain_text(entry["data"]["content"]) == "Alpha as another program left it."
                               for entry in listed)
                self.assertTrue(wait_until(recorded, timeout=40, step=0.5), "the change was never recorded")
                app.execute("main", "window.__e2eSeen = performance.now();")
                app.wait_for("main", "return performance.now() - window.__e2eSeen > 2500;", timeout=10)
                self.assertEqual(app.execute("main", WRITING_AREA), before)

                app.click("main", "#return-manuscript")
                app.wait_for("main", """
                    const editor = document.querySelector('#editor [contenteditable="true"]');
                    return !!editor && editor.textContent === 'Alpha as another program left it.';
                """, timeout=20)
                after = app.execute("main", WRITING_AREA)
                self.assertEqual((after["tab"], after["status"], after["reference"]),
                                 ("chapter:" + alpha["id"], "Saved", None))


if __name__ == "__main__":
    unittest.main()
