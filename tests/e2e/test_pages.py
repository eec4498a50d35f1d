"""The embedded pages in the real program: the main window runs the workspace module
with the desktop flag set, in every theme. Screenshots of each theme are kept under
tests/e2e/artifacts/ for people to look at; nothing compares their pixels."""

import os
import time
import unittest

from harness import ROOT, SharedProgram, WebDriverError

ARTIFACTS = os.path.join(ROOT, "tests", "e2e", "artifacts")

# What the main window's page shows of itself once its module has started.
PAGE_STATE = """
const list = document.getElementById('chapter-list');
const open = document.getElementById('open-project');
return {
  ready: document.readyState === 'complete' && !!list,
  shell: typeof window.__QUENFALL__ === 'object',
  openEnabled: !!open && !open.disabled,
  mode: (document.getElementById('mode-label') || {}).textContent || '',
  theme: document.documentElement.dataset.theme || '',
  scheme: getComputedStyle(document.documentElement).colorScheme,
  sheets: [...document.styleSheets].map((s) => (s.href || '').split('/').pop()),
};
"""


def wait_for_page(app, label="main", timeout=60):
    deadline = time.monotonic() + timeout
    while True:
        state = app.execute(label, PAGE_STATE)
        if state["ready"] or time.monotonic() > deadline:
            return state
        time.sleep(0.1)


class EmbeddedPages(SharedProgram):
    def test_the_main_window_runs_the_workspace_module_as_the_desktop_program(self):
        state = wait_for_page(self.app)
        self.assertTrue(state["ready"], state)
        self.assertTrue(state["shell"])
        # The project buttons are enabled only when the desktop flag is set.
        self.assertTrue(state["openEnabled"], state)
        self.assertNotIn("Browser preview", state["mode"])
        loaded = " ".join(state["sheets"])
        for sheet in ("bridge-", "themes-", "notices-", "main-"):
            self.assertIn(sheet, loaded)

    def test_every_theme_applies_and_is_photographed(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        expected = {
            "sage": ("sage", "light"),
            "parchment": ("parchment", "light"),
            "midnight": ("midnight", "dark"),
            "slate": ("slate", "dark"),
            "contrast": ("contrast", "light"),
            # The virtual display's desktop prefers light.
            "system": ("sage", "light"),
        }
        app = self.app
        wait_for_page(app)
        for theme, (palette, scheme) in expected.items():
            app.seed_local_storage({"marbe-lune-theme": theme}, reload=True)
            state = wait_for_page(app)
            self.assertEqual((state["theme"], state["scheme"]), (palette, scheme), theme)
            shot = app.screenshot_png("main")
            with open(os.path.join(ARTIFACTS, f"main-{theme}.png"), "wb") as f:
                f.write(shot)

    def test_a_wait_rides_out_a_page_starting_again_but_not_a_broken_script(self):
        app = self.app
        app.wait_for_startup()
        # Reloaded behind the harness's back: the wait meets the old page, then the new one
        # before its module has built the workspace, where the field does not exist yet.
        app.execute("main", "window.__e2eOldPage = true; location.reload();")
        self.assertEqual(app.wait_for("main", """
            return !window.__e2eOldPage && document.getElementById('chapter-title').placeholder;"""),
                         "Untitled chapter")
        # On a started page the same mistake is the script's own, and fails at once with its
        # error (a time-out would name the error too, as its last).
        with self.assertRaisesRegex(WebDriverError, "failed on a started page: .*null is not an object"):
            app.wait_for("main", "return document.getElementById('no-such-field').value;", timeout=10)


if __name__ == "__main__":
    unittest.main()
