"""The references window in the real program: one window however often it is asked
for, the theme chosen in the main window reaching it, files created, renamed and
deleted there reflected in the main window's panel and open editor, and the docked
panel back when it closes. Screenshots go to tests/e2e/artifacts/."""

import functools
import os
import time
import unittest

import harness
from harness import Program, WebDriverError, make_project, temporary_folder


wait_until = functools.partial(harness.wait_until, timeout=20)


def read_text(path):
    with open(path) as f:
        return f.read()


def window_state(app):
    return app.execute("references", """
        const text = (id) => (document.getElementById(id) || {}).textContent || '';
        if (!document.getElementById('reference-manage-dialog')) return {project: '', items: [], theme: null};
        return {
          project: text('reference-project'),
          theme: document.documentElement.getAttribute('data-theme'),
          items: [...document.querySelectorAll('.ref-item[data-path]')].map((b) => b.dataset.path),
          selected: document.querySelector('.ref-item.selected')?.dataset.path ?? null,
          manageOpen: document.getElementById('reference-manage-dialog').open,
          manageError: text('reference-manage-error'),
          deleteOpen: document.getElementById('reference-delete-dialog').open,
          deleteError: text('reference-delete-error'),
          sidebar: document.querySelector('.reference-sidebar')?.getBoundingClientRect().width ?? null,
        };
    """)


def main_state(app):
    return app.execute("main", """
        const text = (id) => (document.getElementById(id) || {}).textContent || '';
        return {
          docked: !document.getElementById('reference-panel').hidden,
          toggle: text('toggle-ref'),
          items: [...document.querySelectorAll('#reference-panel .ref-item[data-path]')].map((b) => b.dataset.path),
          title: document.getElementById('reference-document-title').hidden ? null : text('reference-document-title'),
          folder: text('reference-document-path'),
          tabs: [...document.querySelectorAll('.document-tab')].map((t) => t.dataset.documentKey),
          status: text('save-state'),
          notice: text('notice'),
        };
    """)


class ReferencesWindowTest(unittest.TestCase):
    def test_the_window_works_with_the_main_window(self):
        with temporary_folder("quenfall-e2e-references-window-") as home:
            root = os.path.join(home, "writing", "Atlas")
            os.makedirs(os.path.join(root, "World"))
            with open(os.path.join(root, "World", "notes.md"), "w") as f:
                f.write("# Notes\n")
            make_project(home, root)
            with Program(home=home) as app:
                app.wait_for("main", "return !!document.querySelector('#reference-panel [data-folder=\"World\"]')", timeout=30)
                # Open the note in the main editor, then pop the library out.
                app.click("main", '[data-folder="World"] > summary')
                app.wait_for("main", "return !!document.querySelector('[data-path=\"World/notes.md\"]')")
                app.click("main", '[data-path="World/notes.md"]')
                app.wait_for("main", "return !document.getElementById('edit-reference').hidden;")
                app.click("main", "#edit-reference")
                app.wait_for("main", "return document.getElementById('reference-document-title').textContent === 'notes.md'"
                                     " && document.getElementById('save-state').textContent === 'Saved';", timeout=20)
                app.click("main", "#reference-popout")
                label = app.wait_for_label("references")
                self.assertEqual(label, "references")
                shown = wait_until(lambda: (lambda s: s if s["project"] == "Atlas" and s["items"] else None)(window_state(app)))
                self.assertEqual(shown["items"], ["World/notes.md"], window_state(app))
                # The window shows what the docked panel showed: the selection follows.
                self.assertEqual(shown["selected"], "World/notes.md")
                state = main_state(app)
                self.assertFalse(state["docked"])
                self.assertEqual(state["toggle"], "Show reference window")

                # Asked again (the toggle, and the command itself): still one window.
                app.click("main", "#toggle-ref")
                self.assertEqual(app.invoke("main", "open_reference_window"), {"ok": None})
                time.sleep(0.5)
                self.assertEqual([l for l in app.refresh_labels() if l == "references"], ["references"])

                # A theme chosen in main's settings reaches the window at once.
                app.click("main", "#settings")
                app.execute("main", """
                    const input = document.querySelector('#theme-choices input[value="midnight"]');
                    input.checked = true;
                    input.dispatchEvent(new Event('change', {bubbles: true}));
                    document.getElementById('settings-dialog').close();""")
                self.assertEqual(wait_until(lambda: window_state(app)["theme"] == "midnight" and "midnight"), "midnight",
                                 [window_state(app), app.execute("references", "return localStorage.getItem('marbe-lune-theme')"),
                                  app.execute("main", "return localStorage.getItem('marbe-lune-theme')")])
                app.screenshot("references", "references-window-midnight.png")

                # Create a file in the window: main's docked panel learns of it.
                app.execute("references", """
                    document.querySelector('[data-group-options="World"]').click();""")
                app.wait_for("references", "return !document.getElementById('reference-context-menu').hidden;")
                app.execute("references", """
                    document.querySelector('#reference-context-menu [data-action="file"]').click();
                    document.getElementById('reference-name').value = 'places';
                    document.getElementById('reference-manage-submit').click();""")
                created = os.path.join(root, "World", "places.rtf")
                self.assertTrue(wait_until(lambda: os.path.isfile(created)), window_state(app))
                self.assertTrue(wait_until(lambda: "World/places.rtf" in main_state(app)["items"]), main_state(app))
                self.assertTrue(wait_until(lambda: not window_state(app)["manageOpen"]), window_state(app))

                # Rename the group holding the open note: the editor in main follows.
                app.execute("references", """
                    document.querySelector('[data-group-options="World"]').click();""")
                app.wait_for("references", "return !document.getElementById('reference-context-menu').hidden;")
                app.execute("references", """
                    document.querySelector('#reference-context-menu [data-action="rename"]').click();
                    document.getElementById('reference-name').value = 'Lore';
                    document.getElementById('reference-manage-submit').click();""")
                moved = wait_until(lambda: (lambda s: s if s["folder"] == "Lore" else None)(main_state(app)))
                self.assertTrue(moved, main_state(app))
                self.assertEqual(moved["title"], "notes.md")
                self.assertIn("reference:Lore/notes.md", moved["tabs"])
                self.assertTrue(os.path.isfile(os.path.join(root, "Lore", "notes.md")))
                # The window's selection (the file just created) moved with its group.
                self.assertTrue(wait_until(lambda: window_state(app)["selected"] == "Lore/places.rtf"), window_state(app))
                # The next save goes to the new path.
                app.click("main", "#reference-text-editor")
                app.press("main", "ctrl+end")
                app.type_text("main", "renamed")
                self.assertTrue(wait_until(lambda: read_text(os.path.join(root, "Lore", "notes.md")) == "# Notes\nrenamed"))

                # Delete the open note from the window once main's autosave of the last typing
                # has landed (the token swap for a save made by the deletion itself is a unit
                # test of the runner; here it must not matter when the autosave runs).
                app.type_text("main", "!")
                self.assertTrue(wait_until(lambda: read_text(os.path.join(root, "Lore", "notes.md")) == "# Notes\nrenamed!"
                                           and main_state(app)["status"] == "Saved"), main_state(app))
                app.execute("references", """
                    const item = document.querySelector('[data-path="Lore/notes.md"]');
                    item.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 40, clientY: 40}));""")
                app.execute("references", """
                    document.querySelector('#reference-context-menu [data-action="delete"]').click();""")
                app.wait_for("references", "return document.getElementById('reference-delete-dialog').open;")
                app.execute("references", "document.getElementById('reference-delete-confirm').click();")
                self.assertTrue(wait_until(lambda: not os.path.exists(os.path.join(root, "Lore", "notes.md"))),
                                window_state(app))
                gone = wait_until(lambda: (lambda s: s if s["title"] is None and "Lore/notes.md" not in s["items"] else None)(
                    main_state(app)))
                self.assertTrue(gone, main_state(app))
                self.assertNotIn("reference:Lore/notes.md", gone["tabs"])

                # Closing the window brings the docked panel back.
                # The window goes away under the click, which WebDriver may report.
                try:
                    app.click("references", "#reference-popout")
                except WebDriverError:
                    pass
                back = wait_until(lambda: (lambda s: s if s["docked"] else None)(main_state(app)))
                self.assertTrue(back, main_state(app))
                self.assertEqual(back["toggle"], "References Ctrl ⇧ B")
                self.assertNotIn("references", app.refresh_labels())
                app.screenshot("main", "references-window-docked-again.png")


if __name__ == "__main__":
    unittest.main()
