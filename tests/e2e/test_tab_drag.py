"""Dragging document tabs in the real program: the pointer, pressed on a tab, moves it
within the strip or carries it out of the window, where the drop reports the pointer's
screen position; the click that ends a drag selects nothing."""

import os
import subprocess
import tempfile
import time
import unittest

from harness import ROOT, Program, drag_pointer, find_windows, xdotool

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


if __name__ == "__main__":
    unittest.main()
