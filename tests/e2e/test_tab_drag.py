"""Dragging document tabs in the real program: the pointer, pressed on a tab, moves it
within the strip or carries it out of the window, where the drop reports the pointer's
screen position; the click that ends a drag selects nothing. A chapter dragged out to a
new editor window and back, again and again on a busy machine, lands where it is dropped
each time, and no window reports a failure."""

import contextlib
import os
import subprocess
import sys
import tempfile
import time
import unittest

from harness import (ROOT, Program, chapter_record, drag_pointer, find_windows, make_project,
                     temporary_folder, wait_until, window_box, xdotool, WebDriverError)

ESBUILD = os.path.join(ROOT, "web", "node_modules", ".bin", "esbuild")
ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tab_strip_page.ts")
ORIGIN = (200, 150)


def bundle():
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "tabs.js")
        subprocess.run([ESBUILD, ENTRY, "--bundle", "--format=iife", f"--outfile={out}",
                        "--log-level=warning"], check=True)
        with open(out) as f:
            return f.read()


class TabDrag(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.script = bundle()

    def setUp(self):
        self.app = Program()
        self.app.start()
        # The strip goes onto a started page, which start-up no longer changes under it.
        self.app.wait_for_startup()
        [window] = find_windows("Quenfall")
        xdotool("windowmove", "--sync", window, *ORIGIN)
        self.app.execute("main", self.script)

    def tearDown(self):
        self.app.__exit__(None, None, None)

    def tab_centre(self, key):
        """The centre of the tab on the screen."""
        box = self.app.execute("main", """
            const box = document.querySelector(`[data-document-key="${arguments[0]}"]`)
              .getBoundingClientRect();
            return [box.left + box.width / 2, box.top + box.height / 2];
        """, key)
        return int(ORIGIN[0] + box[0]), int(ORIGIN[1] + box[1])

    def drag(self, start, path):
        drag_pointer(start, path)

    def calls(self, count, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            calls = self.app.execute("main", "return window.__tabCalls")
            if len(calls) >= count or time.monotonic() > deadline:
                return calls
            time.sleep(0.05)

    def test_a_tab_dropped_outside_the_window_reports_the_screen_point(self):
        x, y = self.tab_centre("chapter:c2")
        self.drag((x, y), [(x, y - 40 * step) for step in range(1, 5)] + [(90, 40)])
        self.assertEqual(self.calls(1), [["drop", "c2", {"x": 90, "y": 40}]])
        self.assertEqual(self.app.execute("main", "return window.__tabOrder()"),
                         ["c1", "c2", "Notes/a.md"])

    def test_a_tab_dropped_on_another_moves_there_and_its_click_selects_nothing(self):
        x, y = self.tab_centre("chapter:c1")
        target = self.tab_centre("chapter:c2")
        self.drag((x, y), [(x + 30, y), (x + 90, y), target])
        time.sleep(0.3)
        self.assertEqual(self.app.execute("main", "return window.__tabOrder()"),
                         ["c2", "c1", "Notes/a.md"])
        self.assertEqual(self.calls(0), [])
        # A plain click still selects.
        xdotool("mousemove", "--sync", *self.tab_centre("chapter:c1"))
        xdotool("click", 1)
        self.assertEqual(self.calls(1), [["select", "c1"]])


# Keeps every notice the page shows, so one shown and gone again between two looks counts.
RECORD_NOTICES = """
window.__shownNotices = [];
const notice = document.getElementById('notice');
const keep = () => {
  if (!notice.hidden) window.__shownNotices.push({
    text: notice.querySelector('.notice-message').textContent,
    error: notice.classList.contains('error')});
};
new MutationObserver(keep).observe(notice, {attributes: true, childList: true, subtree: true,
                                           characterData: true});
"""
ERROR_NOTICES = "return (window.__shownNotices || []).filter((n) => n.error).map((n) => n.text)"
EDITOR_TITLE = "Quenfall \u2014 Editor"


@contextlib.contextmanager
def busy_cores(seconds):
    """Keeps every core this test may use busy with a spinning process for at most
    `seconds` (at most four, to spare a shared machine), as other work on a loaded machine
    would; ends them on leaving."""
    count = min(len(os.sched_getaffinity(0)), 4)
    spin = f"import time\nend = time.monotonic() + {seconds}\nwhile time.monotonic() < end: pass"
    hogs = [subprocess.Popen([sys.executable, "-c", spin]) for _ in range(count)]
    try:
        yield
    finally:
        for hog in hogs:
            hog.kill()
            hog.wait()


class HandOverUnderLoad(unittest.TestCase):
    ROUNDS = 10

    def editor_labels(self):
        """The open editor windows; None while a window is coming or going, which WebDriver
        lists before its page answers."""
        try:
            return [label for label in self.app.refresh_labels() if label.startswith("editor-")]
        except WebDriverError:
            return None

    def test_a_tab_dragged_out_and_back_ten_times_on_a_busy_machine_lands_where_dropped(self):
        with temporary_folder("quenfall-e2e-handover-") as home:
            alpha = chapter_record("Alpha", ["Alpha text."])
            beta = chapter_record("Beta", ["Beta text."])
            make_project(home, os.path.join(home, "Novel"), [alpha, beta])
            beta_key = "chapter:" + beta["id"]
            with Program(home=home) as app, busy_cores(600):
                self.app = app
                app.wait_for_chapter("Alpha", timeout=120)
                app.click("main", f'.chapter-item[data-id="{beta["id"]}"]')
                app.wait_for_chapter("Beta", timeout=120)
                app.execute("main", RECORD_NOTICES)
                editor_errors = []
                for round in range(1, self.ROUNDS + 1):
                    # Out: onto empty screen, into a new editor window.
                    app.drag_tab_out("main", beta_key)
                    editor = wait_until(self.editor_labels, timeout=120)
                    self.assertEqual(len(editor or []), 1, f"round {round}: editor windows {editor}, "
                                     f"main's errors {app.execute('main', ERROR_NOTICES)}")
                    [editor] = editor
                    app.wait_for_chapter("Beta", label=editor, timeout=120)
                    app.execute(editor, RECORD_NOTICES)
                    self.assertEqual(app.tab_keys(editor), [beta_key], f"round {round}")
                    self.assertEqual(app.tab_keys("main"), ["chapter:" + alpha["id"]],
                                     f"round {round}")

                    # Back: onto main's tab strip, clear of the editor window.
                    [window] = find_windows(EDITOR_TITLE)
                    xdotool("windowmove", "--sync", window, 900, 300)
                    ex, ey, _, _ = window_box(window)
                    mx, my, _, _ = window_box(find_windows("Quenfall")[0])
                    tx, ty = app.execute(editor, """
                        const box = document.querySelector('.document-tab').getBoundingClientRect();
                        return [Math.round(box.left + 20), Math.round(box.top + box.height / 2)];""")
                    sx, sy = app.execute("main", """
                        const box = document.querySelector('.document-tabs').getBoundingClientRect();
                        return [Math.round(box.right - 40), Math.round(box.top + box.height / 2)];""")
                    start = (ex + tx, ey + ty)
                    editor_errors += app.execute(editor, ERROR_NOTICES)
                    drag_pointer(start, [(start[0] - 30, start[1]), (start[0] - 200, start[1] - 100),
                                         (mx + sx, my + sy)])
                    app.wait_for_chapter("Beta", timeout=120)
                    self.assertEqual(app.tab_keys("main"), ["chapter:" + alpha["id"], beta_key],
                                     f"round {round}")
                    # The emptied editor window goes by itself.
                    self.assertEqual(wait_until(lambda: self.editor_labels() == [], timeout=60), True,
                                     f"round {round}: the editor window stayed")

                # Long enough for any request of the last round to have timed out.
                time.sleep(30)
                self.assertEqual(app.execute("main", ERROR_NOTICES), [])
                self.assertEqual(editor_errors, [])
                self.assertEqual(app.tab_keys("main"), ["chapter:" + alpha["id"], beta_key])
                self.assertEqual(self.editor_labels(), [])
                self.assertEqual(app.editor_text(), "Beta text.")


if __name__ == "__main__":
    unittest.main()
