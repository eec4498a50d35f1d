"""A page whose web process ends by itself comes back in its window, with what was
typed, and the program keeps running.

WebDriver ends its session (and with it the program) when any page it drives crashes,
so the crash runs without it: a first run under WebDriver measures where on the screen
the chapter list, the tab and the text are; a second run, started directly on the same
data and display, is driven with the real X pointer and keyboard (xdotool). The words
typed before the crash can reach the chapter file only through the page that came
back, and the words typed after it only if that page is alive and editable."""

import os
import signal
import subprocess
import time
import unittest

from harness import (Program, chapter_record, find_windows, launch, load_chapter_file,
                     make_project, plain_text, press_close_button, temporary_folder,
                     wait_until, web_processes)

SHOTS = "/work/shots/crash"
EDITOR_TITLE = "Quenfall \u2014 Editor"
# Long enough for a page to open its chapter on a loaded machine.
SETTLE = 6

POINT = """
const box = document.querySelector(arguments[0]).getBoundingClientRect();
return [Math.round(box.left + Math.min(20, box.width / 2)), Math.round(box.top + box.height / 2)];
"""


def saved_text(home, chapter_id):
    return plain_text(load_chapter_file(home, chapter_id)["ok"]["data"]["content"])


def window_box(title):
    """(x, y, width, height) of the window titled `title` on the screen."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", find_windows(title)[0]],
                              capture_output=True, text=True, check=True).stdout
    box = dict(line.split("=", 1) for line in geometry.split())
    return int(box["X"]), int(box["Y"]), int(box["WIDTH"]), int(box["HEIGHT"])


def on_screen(app, label, css):
    """The screen point of the element `css` in the window `label`."""
    left, top, _, _ = window_box("Quenfall" if label == "main" else EDITOR_TITLE)
    x, y = app.execute(label, POINT, css)
    return x + left, y + top


def xdotool(*steps):
    for step in steps:
        subprocess.run(["xdotool", *step], check=True)
        time.sleep(0.15)


def type_at(point, words):
    """Clicks at `point` (into a chapter's text), moves to the chapter's end and types."""
    xdotool(["mousemove", str(point[0]), str(point[1])], ["click", "1"], ["key", "ctrl+End"],
            ["type", "--delay", "20", words])


def warm_up(point):
    """Types a first word and lets the autosave store it: a page's first keys wait while
    WebKit loads its spelling dictionaries, and the crash must come after the last key."""
    type_at(point, " Warm.")
    time.sleep(2.5)


# The whole X screen as a PNG, through the system's GDK bindings.
ROOT_SHOT = """
import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(sys.argv[1], "png", [], [])
"""


def screenshot(name):
    """Keeps a picture of the screen for people to look at."""
    os.makedirs(SHOTS, exist_ok=True)
    subprocess.run(["/usr/bin/python3", "-c", ROOT_SHOT, os.path.join(SHOTS, name)], check=True)


def page_pids(program):
    return set(web_processes(program.pid))


class CrashedPages(unittest.TestCase):
    def start(self, home):
        program = launch(home, {"QUENFALL_TRACE_STARTUP": "1"})
        self.addCleanup(self.end, program)
        for line in program.stderr:
            if line.startswith("quenfall-startup main-page-loaded"):
                break
        time.sleep(SETTLE)
        return program

    @staticmethod
    def end(program):
        if program.poll() is None:
            program.kill()
            program.wait()
        program.stderr.close()

    def crash(self, program, page, home, chapter, before, title):
        """Ends `page` right after the typed words went into its draft, before the
        autosave (850 ms after the last key) could store them: on a loaded machine the
        gathered draft writes may trail the keys by nearly as much, so the window is
        hidden for a moment, which writes the draft at once. The chapter file must not
        hold the words yet, or the test shows nothing."""
        time.sleep(0.2)
        [window] = find_windows(title)
        subprocess.run(["xdotool", "windowunmap", "--sync", window], check=True)
        time.sleep(0.2)
        os.kill(page, signal.SIGKILL)
        subprocess.run(["xdotool", "windowmap", "--sync", window], check=True)
        self.assertNotIn(before, saved_text(home, chapter["id"]))
        self.assertTrue(wait_until(lambda: page_pids(program) - {page}, timeout=30))
        time.sleep(SETTLE)
        self.assertIsNone(program.poll())

    def close(self, program):
        press_close_button("Quenfall")
        self.assertEqual(program.wait(timeout=60), 0)

    def test_a_killed_main_page_comes_back_with_the_typed_words(self):
        with temporary_folder("quenfall-e2e-crash-") as home:
            alpha = chapter_record("Alpha", ["Alpha text."])
            make_project(home, os.path.join(home, "Novel"), [alpha])
            with Program(home=home) as app:
                app.wait_for_chapter("Alpha")
                text = on_screen(app, "main", "#editor [contenteditable] p")
            program = self.start(home)
            [page] = page_pids(program)
            warm_up(text)
            type_at(text, " Before the crash.")
            self.crash(program, page, home, alpha, "Before the crash.", "Quenfall")
            screenshot("main-reloaded.png")
            type_at(text, " After the reload.")
            time.sleep(2.5)
            self.close(program)
            self.assertEqual(saved_text(home, alpha["id"]),
                             "Alpha text. Warm. Before the crash. After the reload.")

    def test_a_killed_editor_window_gets_its_chapter_back_and_main_keeps_its_own(self):
        with temporary_folder("quenfall-e2e-crash-") as home:
            alpha = chapter_record("Alpha", ["Alpha text."])
            beta = chapter_record("Beta", ["Beta text."])
            make_project(home, os.path.join(home, "Novel"), [alpha, beta])
            with Program(home=home) as app:
                app.wait_for_chapter("Alpha")
                item = on_screen(app, "main", f'.chapter-item[data-id="{beta["id"]}"]')
                text = on_screen(app, "main", "#editor [contenteditable] p")
                app.click("main", f'.chapter-item[data-id="{beta["id"]}"]')
                app.wait_for_chapter("Beta")
                tab = on_screen(app, "main", f'.document-tab[data-document-key="chapter:{beta["id"]}"]')
                # The next start opens Alpha again, as this one did.
                app.click("main", f'.chapter-item[data-id="{alpha["id"]}"]')
                app.wait_for_chapter("Alpha")
            program = self.start(home)
            [main_page] = page_pids(program)
            # Beta is opened and its tab dragged out into an editor window of its own.
            xdotool(["mousemove", str(item[0]), str(item[1])], ["click", "1"])
            time.sleep(SETTLE / 2)
            xdotool(["mousemove", str(tab[0]), str(tab[1])], ["mousedown", "1"],
                    ["mousemove", str(tab[0] + 30), str(tab[1] + 5)],
                    ["mousemove", str(tab[0] + 300), str(tab[1] + 20)],
                    ["mousemove", "1650", "950"], ["mousemove", "1700", "1000"], ["mouseup", "1"])
            self.assertTrue(wait_until(lambda: find_windows(EDITOR_TITLE), timeout=30))
            self.assertTrue(wait_until(lambda: page_pids(program) - {main_page}, timeout=30))
            [editor_page] = page_pids(program) - {main_page}
            time.sleep(SETTLE)
            # The editor window's chapter fills its middle.
            left, top, width, height = window_box(EDITOR_TITLE)
            editor_text = (left + width // 2, top + height // 2)
            warm_up(editor_text)
            type_at(editor_text, " Before the crash.")
            self.crash(program, editor_page, home, beta, "Before the crash.", EDITOR_TITLE)
            # Main kept its page; the editor window is still there.
            self.assertIn(main_page, page_pids(program))
            self.assertEqual(len(find_windows(EDITOR_TITLE)), 1)
            screenshot("editor-reloaded.png")
            type_at(editor_text, " After the reload.")
            time.sleep(2.5)
            # Closing main saves the editor window's chapter and ends the program.
            self.close(program)
            self.assertEqual(saved_text(home, beta["id"]),
                             "Beta text. Warm. Before the crash. After the reload.")
            self.assertEqual(saved_text(home, alpha["id"]), "Alpha text.")

    def test_a_page_that_crashes_again_at_once_is_given_up(self):
        with temporary_folder("quenfall-e2e-crash-") as home:
            make_project(home, os.path.join(home, "Novel"), [chapter_record("Alpha", ["Alpha text."])])
            program = self.start(home)
            [page] = page_pids(program)
            os.kill(page, signal.SIGKILL)
            self.assertTrue(wait_until(lambda: page_pids(program) - {page}, timeout=30))
            [again] = page_pids(program) - {page}
            # A page killed while it loads takes WebKit down with it: so once it has loaded,
            # yet well within moments of coming back. The window goes, and with main the program.
            time.sleep(SETTLE)
            os.kill(again, signal.SIGKILL)
            self.assertEqual(program.wait(timeout=30), 0)


if __name__ == "__main__":
    unittest.main()
