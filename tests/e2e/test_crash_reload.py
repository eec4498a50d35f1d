"""A page whose web process ends by itself comes back in its window, with what was
typed and every document it held, chapters and text references (or, for the references
and chat windows, what main keeps for them), and the program keeps running; a main page
that crashes again at once is given up, and the editor windows save as they close.

WebDriver ends its session (and with it the program) when any page it drives crashes,
so the crash runs without it: a first run under WebDriver measures where on the screen
the chapter list, the tab and the text are; a second run, started directly on the same
data and display, is driven with the real X pointer and keyboard (xdotool). The words
typed before the crash can reach the chapter file only through the page that came
back, and the words typed after it only if that page is alive and editable. What a
window shows after it came back is read through the accessibility bus."""

import json
import os
import signal
import subprocess
import time
import unittest

from accessible import AccessBus
from harness import (Program, chapter_record, draft_entry, find_windows, launch, load_chapter_file,
                     make_project, plain_text, press_close_button, temporary_folder,
                     wait_until, web_processes, window_box)

SHOTS = "/work/shots/mainreload"
EDITOR_TITLE = "Quenfall \u2014 Editor"
REFERENCES_TITLE = "Quenfall \u2014 References"
CHAT_TITLE = "Quenfall \u2014 ChatGPT"
PAGE_RELOADED = "This window stopped unexpectedly and was reloaded; review any recovered edits, then Save."
WINDOW_RELOADED = "This window stopped unexpectedly and was reloaded."
# The accessible name of the chat bar, which a workspace window mounts once its start-up
# document is painted: the window has started.
STARTED = "ChatGPT writing assistant"
# Long enough for a click on a chapter that another window holds to have done its work.
SETTLE = 3
# A little longer than an ordinary notice stays on screen.
PAST_NOTICE = 6.5

POINT = """
const box = document.querySelector(arguments[0]).getBoundingClientRect();
return [Math.round(box.left + Math.min(20, box.width / 2)), Math.round(box.top + box.height / 2)];
"""


def saved_text(home, chapter_id):
    return plain_text(load_chapter_file(home, chapter_id)["ok"]["data"]["content"])


def on_screen(app, label, css):
    """The screen point of the element `css` in the window `label`."""
    left, top, _, _ = window_box(find_windows("Quenfall" if label == "main" else EDITOR_TITLE)[0])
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


def holds(texts, part):
    """Whether one of a window's accessible texts (see `AccessBus.texts`) holds `part`."""
    return any(part in text for text in texts)


def wait_for_texts(bus, title, parts, timeout=60):
    """Waits until the window `title` shows every one of `parts`; answers whether it did
    and what it showed last."""
    shown = []

    def there():
        shown[:] = bus.texts(title)
        return all(holds(shown, part) for part in parts)

    return wait_until(there, timeout=timeout, step=0.5), shown


def page_pids(program):
    return set(web_processes(program.pid))


def two_chapters(home):
    """Makes a project of Alpha and Beta and notes, through WebDriver, where Beta's list
    entry and, once opened, its tab sit; the run ends on Alpha, which the next start opens."""
    alpha = chapter_record("Alpha", ["Alpha text."])
    beta = chapter_record("Beta", ["Beta text."])
    make_project(home, os.path.join(home, "Novel"), [alpha, beta])
    with Program(home=home) as app:
        app.wait_for_chapter("Alpha")
        item = on_screen(app, "main", f'.chapter-item[data-id="{beta["id"]}"]')
        app.click("main", f'.chapter-item[data-id="{beta["id"]}"]')
        app.wait_for_chapter("Beta")
        tab = on_screen(app, "main", f'.document-tab[data-document-key="chapter:{beta["id"]}"]')
        app.click("main", f'.chapter-item[data-id="{alpha["id"]}"]')
        app.wait_for_chapter("Alpha")
    return alpha, beta, item, tab


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def drag_tab(tab):
    """Drags the tab at the screen point `tab` out of its window into a new editor window."""
    xdotool(["mousemove", str(tab[0]), str(tab[1])], ["mousedown", "1"],
            ["mousemove", str(tab[0] + 30), str(tab[1] + 5)],
            ["mousemove", str(tab[0] + 300), str(tab[1] + 20)],
            ["mousemove", "1650", "950"], ["mousemove", "1700", "1000"], ["mouseup", "1"])


class ProgramRun(unittest.TestCase):
    """Runs the program without WebDriver, started directly on a test's data, on the
    accessibility bus `bus`, through which the tests see what its windows show."""

    def start(self, home, bus):
        program = launch(home, {"QUENFALL_TRACE_STARTUP": "1", **bus.env})
        self.addCleanup(self.end, program)
        for line in program.stderr:
            if line.startswith("quenfall-startup main-page-loaded"):
                break
        self.wait_shown(bus, "Quenfall", [STARTED])
        return program

    def wait_shown(self, bus, title, parts, timeout=60):
        """Waits until the window `title` shows every one of `parts`."""
        seen, shown = wait_for_texts(bus, title, parts, timeout)
        self.assertTrue(seen, (parts, shown))

    @staticmethod
    def end(program):
        if program.poll() is None:
            program.kill()
            program.wait()
        program.stderr.close()

    def drag_out(self, program, bus, main_page, item, tab, text):
        """Opens the chapter whose list entry is at `item` and whose text holds `text`, and
        drags its tab, at `tab`, out into an editor window of its own; answers that window's
        web process."""
        xdotool(["mousemove", str(item[0]), str(item[1])], ["click", "1"])
        self.wait_shown(bus, "Quenfall", [text])
        return self.detach(program, bus, main_page, tab, [STARTED, text])

    def detach(self, program, bus, main_page, tab, parts):
        """Drags the tab at `tab` out into an editor window of its own and waits until that
        window shows every one of `parts`; answers the window's web process."""
        drag_tab(tab)
        self.assertTrue(wait_until(lambda: find_windows(EDITOR_TITLE), timeout=30))
        self.assertTrue(wait_until(lambda: page_pids(program) - {main_page}, timeout=30))
        [editor_page] = page_pids(program) - {main_page}
        self.wait_shown(bus, EDITOR_TITLE, parts)
        return editor_page

    def beta_detached(self, home, bus, item, tab):
        """Starts the program on the project of `two_chapters`, opens Beta and drags its tab
        out into an editor window of its own, and types a first word there; answers the
        program, main's and the window's web processes and a point in the window's chapter,
        which fills its middle."""
        program = self.start(home, bus)
        [main_page] = page_pids(program)
        editor_page = self.drag_out(program, bus, main_page, item, tab, "Beta text.")
        left, top, width, height = window_box(find_windows(EDITOR_TITLE)[0])
        editor_text = (left + width // 2, top + height // 2)
        warm_up(editor_text)
        return program, main_page, editor_page, editor_text

    def type_and_crash(self, program, bus, page, home, chapter, point, words, title):
        """Types `words` at `point` and ends `page` once the window shows them. Meanwhile the
        chapter file has no write bits, so the autosave is refused and the words can come
        back only through the draft the page wrote, however long a loaded machine takes to
        deliver the keys. The file takes saves again once the page is back."""
        path = os.path.join(home, "Novel", "Story", f"{chapter['id']}.rtf")
        mode = os.stat(path).st_mode
        os.chmod(path, mode & ~0o222)
        try:
            type_at(point, words)
            self.wait_shown(bus, title, [words.strip()])
            # Hiding the window writes a draft that is still being gathered at once.
            [window] = find_windows(title)
            subprocess.run(["xdotool", "windowunmap", "--sync", window], check=True)
            time.sleep(0.2)
            os.kill(page, signal.SIGKILL)
            subprocess.run(["xdotool", "windowmap", "--sync", window], check=True)
            self.assertNotIn(words.strip(), saved_text(home, chapter["id"]))
            self.assertTrue(wait_until(lambda: page_pids(program) - {page}, timeout=30))
            # Back, with the words typed before the crash.
            self.wait_shown(bus, title, [STARTED, words.strip()])
            self.assertIsNone(program.poll())
        finally:
            os.chmod(path, mode)

    def close(self, program):
        press_close_button("Quenfall")
        self.assertEqual(program.wait(timeout=60), 0)


class CrashedPages(ProgramRun):
    def test_a_killed_main_page_comes_back_with_the_typed_words(self):
        with temporary_folder("quenfall-e2e-crash-") as home, AccessBus() as bus:
            alpha = chapter_record("Alpha", ["Alpha text."])
            make_project(home, os.path.join(home, "Novel"), [alpha])
            with Program(home=home) as app:
                app.wait_for_chapter("Alpha")
                text = on_screen(app, "main", "#editor [contenteditable] p")
            program = self.start(home, bus)
            [page] = page_pids(program)
            warm_up(text)
            self.type_and_crash(program, bus, page, home, alpha, text, " Before the crash.", "Quenfall")
            screenshot("main-reloaded.png")
            type_at(text, " After the reload.")
            self.wait_shown(bus, "Quenfall", ["After the reload."])
            self.close(program)
            self.assertEqual(saved_text(home, alpha["id"]),
                             "Alpha text. Warm. Before the crash. After the reload.")

    def test_a_killed_main_page_keeps_saying_why_it_started_over(self):
        with temporary_folder("quenfall-e2e-crash-") as home, AccessBus() as bus:
            alpha = chapter_record("Alpha", ["Alpha text."])
            root = make_project(home, os.path.join(home, "Novel"), [alpha])
            # Words an earlier run left unsaved: each start shows them as recovered edits,
            # unsaved until the writer edits or saves, so no key races the kill.
            draft = dict(alpha, content=chapter_record("x", ["Alpha text. Kept in a draft."])["content"])
            with Program(home=home) as app:
                app.wait_for_chapter("Alpha")
                app.seed_local_storage(draft_entry(root, draft, load_chapter_file(home, alpha["id"])["ok"]["revision"]))
            program = self.start(home, bus)
            [page] = page_pids(program)
            self.wait_shown(bus, "Quenfall", ["Recovered edits", "Kept in a draft."])
            os.kill(page, signal.SIGKILL)
            self.assertTrue(wait_until(lambda: page_pids(program) - {page}, timeout=30))
            # The sentence takes the place of the recovered edits' notice, and stays for a
            # writer who looked away past the time an ordinary notice goes.
            self.wait_shown(bus, "Quenfall", [PAGE_RELOADED, "Recovered edits", "Kept in a draft."])
            time.sleep(PAST_NOTICE)
            shown = bus.texts("Quenfall")
            self.assertTrue(holds(shown, PAGE_RELOADED), shown)
            screenshot("main-reloaded-sentence.png")
            # Dismissed, it goes.
            self.assertTrue(bus.press("Quenfall", "Dismiss notification"))
            self.assertTrue(wait_until(lambda: not holds(bus.texts("Quenfall"), PAGE_RELOADED), timeout=10, step=0.5))
            self.close(program)
            self.assertEqual(saved_text(home, alpha["id"]), "Alpha text. Kept in a draft.")

    def test_a_killed_editor_window_gets_its_chapter_back_and_main_keeps_its_own(self):
        with temporary_folder("quenfall-e2e-crash-") as home, AccessBus() as bus:
            alpha, beta, item, tab = two_chapters(home)
            program, main_page, editor_page, editor_text = self.beta_detached(home, bus, item, tab)
            self.type_and_crash(program, bus, editor_page, home, beta, editor_text, " Before the crash.",
                                EDITOR_TITLE)
            # Main kept its page; the editor window is still there.
            self.assertIn(main_page, page_pids(program))
            self.assertEqual(len(find_windows(EDITOR_TITLE)), 1)
            screenshot("editor-reloaded.png")
            type_at(editor_text, " After the reload.")
            self.wait_shown(bus, EDITOR_TITLE, ["After the reload."])
            # Closing main saves the editor window's chapter and ends the program.
            self.close(program)
            self.assertEqual(saved_text(home, beta["id"]),
                             "Beta text. Warm. Before the crash. After the reload.")
            self.assertEqual(saved_text(home, alpha["id"]), "Alpha text.")

    def test_a_killed_main_page_still_knows_which_window_holds_which_chapter(self):
        with temporary_folder("quenfall-e2e-crash-") as home, AccessBus() as bus:
            alpha, beta, item, tab = two_chapters(home)
            program, main_page, editor_page, editor_text = self.beta_detached(home, bus, item, tab)

            os.kill(main_page, signal.SIGKILL)
            self.assertTrue(wait_until(lambda: page_pids(program) - {main_page, editor_page}, timeout=30))
            # Main opens its project again; Beta, the chapter it showed last, stays in the
            # editor window, where it is held.
            self.wait_shown(bus, "Quenfall", ["01 Alpha", "02 Beta", STARTED])
            screenshot("main-reloaded-beside-editor.png")
            self.assertFalse(holds(bus.texts("Quenfall"), "Beta text."))
            self.assertIsNone(program.poll())
            self.assertEqual(len(find_windows(EDITOR_TITLE)), 1)
            # Beta asked for in main is shown where it is held, not opened a second time.
            # The editor window came to the front as main started; main is raised to be clicked.
            xdotool(["windowraise", find_windows("Quenfall")[0]],
                    ["mousemove", str(item[0]), str(item[1])], ["click", "1"])
            time.sleep(SETTLE)
            main_texts = bus.texts("Quenfall")
            self.assertFalse(holds(main_texts, "Beta text."), main_texts)
            self.assertTrue(holds(bus.texts(EDITOR_TITLE), "Beta text."))
            screenshot("main-asked-for-the-editor-chapter.png")
            type_at(editor_text, " After main came back.")
            self.wait_shown(bus, EDITOR_TITLE, ["After main came back."])
            # Closing main asks the editor window to save, and ends the program.
            self.close(program)
            # A loaded machine may drop the warm-up's keys, which this test does not need.
            saved = saved_text(home, beta["id"])
            self.assertTrue(saved.startswith("Beta text."), saved)
            self.assertTrue(saved.endswith(" After main came back."), saved)
            self.assertEqual(saved_text(home, alpha["id"]), "Alpha text.")

    def test_a_main_page_given_up_leaves_the_editor_windows_to_their_close_flow(self):
        with temporary_folder("quenfall-e2e-crash-") as home, AccessBus() as bus:
            alpha, beta, item, tab = two_chapters(home)
            beta_file = os.path.join(home, "Novel", "Story", beta["id"] + ".rtf")
            program, main_page, editor_page, editor_text = self.beta_detached(home, bus, item, tab)
            # A file that refuses every save keeps the last words in the window's draft
            # alone, as words typed just before main goes would be.
            os.chmod(beta_file, 0o444)
            xdotool(["windowfocus", "--sync", find_windows(EDITOR_TITLE)[0]])
            type_at(editor_text, " Last words.")
            self.wait_shown(bus, EDITOR_TITLE, ["Save failed", "Beta text. Warm. Last words."])

            os.kill(main_page, signal.SIGKILL)
            self.assertTrue(wait_until(lambda: page_pids(program) - {main_page, editor_page}, timeout=30))
            [again] = page_pids(program) - {main_page, editor_page}
            time.sleep(SETTLE)
            os.kill(again, signal.SIGKILL)
            # Main is given up; the editor window closes through its close flow, whose save
            # is refused, so it stays and says so (its modal warning hides the rest).
            self.wait_shown(bus, EDITOR_TITLE, ["Your latest changes could not be saved",
                                                "Retry save and close"])
            self.assertEqual(find_windows("Quenfall"), [])
            self.assertIsNone(program.poll())
            screenshot("editor-after-main-given-up.png")
            # Saved once the file takes it, and then the program ends.
            os.chmod(beta_file, 0o644)
            self.assertTrue(bus.press(EDITOR_TITLE, "Retry save and close"))
            self.assertEqual(program.wait(timeout=60), 0)
            self.assertEqual(saved_text(home, beta["id"]), "Beta text. Warm. Last words.")
            self.assertEqual(saved_text(home, alpha["id"]), "Alpha text.")

    def test_a_page_that_crashes_again_at_once_is_given_up(self):
        with temporary_folder("quenfall-e2e-crash-") as home, AccessBus() as bus:
            make_project(home, os.path.join(home, "Novel"), [chapter_record("Alpha", ["Alpha text."])])
            program = self.start(home, bus)
            [page] = page_pids(program)
            os.kill(page, signal.SIGKILL)
            self.assertTrue(wait_until(lambda: page_pids(program) - {page}, timeout=30))
            [again] = page_pids(program) - {page}
            # A page killed while it loads takes WebKit down with it: so once it has started,
            # yet well within moments of coming back. The window goes, and with main the program.
            self.wait_shown(bus, "Quenfall", [STARTED])
            os.kill(again, signal.SIGKILL)
            self.assertEqual(program.wait(timeout=30), 0)


class CrashedSideWindows(ProgramRun):
    """The references and chat windows show what main keeps for them; after a crash they
    get it again, with one sentence that says what happened."""

    def kill_window_page(self, program, bus, title, known, expected):
        """Kills the web process of the window `title` (the one not in `known`) and
        answers what the window shows once it came back with `expected` in it."""
        [page] = page_pids(program) - known
        os.kill(page, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: page_pids(program) - known - {page}, timeout=30))
        back, shown = wait_for_texts(bus, title, expected)
        self.assertTrue(back, shown)
        self.assertIsNone(program.poll())
        self.assertEqual(len(find_windows(title)), 1)
        return shown

    def references_shown(self, home, bus):
        """Starts the program on a project with World/notes.md, pops the library out into
        the references window and opens the note there; answers the program and main's
        web process."""
        root = os.path.join(home, "writing", "Atlas")
        os.makedirs(os.path.join(root, "World"))
        with open(os.path.join(root, "World", "notes.md"), "w") as f:
            f.write("# Harbour notes\n\nThe tide turns at noon.\n")
        make_project(home, root, [chapter_record("Alpha", ["Alpha text."])])
        program = self.start(home, bus)
        [main_page] = page_pids(program)
        self.assertTrue(bus.press("Quenfall", "Pop out references"))
        self.assertTrue(wait_until(lambda: holds(bus.texts(REFERENCES_TITLE), "World"), timeout=60, step=0.5))
        self.assertTrue(bus.press(REFERENCES_TITLE, "World"))
        self.assertTrue(wait_until(lambda: bus.press(REFERENCES_TITLE, "notes MD"), timeout=30, step=0.5))
        self.assertTrue(wait_until(lambda: holds(bus.texts(REFERENCES_TITLE), "The tide turns at noon."),
                                   timeout=30, step=0.5))
        return program, main_page

    def chat_popped_out(self, home, bus):
        """Starts the program on Alpha with a stored conversation and pops the chat out
        into the chat window; answers the program and main's web process."""
        alpha = chapter_record("Alpha", ["Alpha text."])
        root = make_project(home, os.path.join(home, "Novel"), [alpha])
        stored = {"version": 1, "threadId": "thread-old", "draft": "", "pending": False,
                  "messages": [{"author": "You", "text": "Where does the ferry land?"},
                               {"author": "ChatGPT", "text": "At the north quay, by the lamp."}]}
        with Program(home=home) as app:
            app.wait_for_chapter("Alpha")
            app.seed_local_storage({f"quenfall-chat:{root}:chapter:{alpha['id']}": json.dumps(stored)},
                                   reload=True)
            app.wait_for_chapter("Alpha")
        program = self.start(home, bus)
        [main_page] = page_pids(program)
        self.assertTrue(wait_until(lambda: bus.press("Quenfall", "Pop out ChatGPT"), timeout=30, step=0.5))
        self.assertTrue(wait_until(lambda: holds(bus.texts(CHAT_TITLE), "At the north quay, by the lamp."),
                                   timeout=60, step=0.5))
        return program, main_page

    def test_a_killed_references_window_comes_back_with_the_reference_it_showed(self):
        with temporary_folder("quenfall-e2e-crash-") as home, AccessBus() as bus:
            program, main_page = self.references_shown(home, bus)
            shown = self.kill_window_page(program, bus, REFERENCES_TITLE, {main_page},
                                          [WINDOW_RELOADED, "The tide turns at noon."])
            self.assertFalse(holds(shown, PAGE_RELOADED))
            screenshot("references-reloaded.png")
            # Main kept its page and its own chapter.
            self.assertIn(main_page, page_pids(program))
            self.assertTrue(holds(bus.texts("Quenfall"), "Alpha text."))
            self.close(program)

    def test_a_killed_chat_window_comes_back_with_its_conversation(self):
        with temporary_folder("quenfall-e2e-crash-") as home, AccessBus() as bus:
            program, main_page = self.chat_popped_out(home, bus)
            self.kill_window_page(program, bus, CHAT_TITLE, {main_page},
                                  [WINDOW_RELOADED, "Where does the ferry land?", "At the north quay, by the lamp."])
            screenshot("chat-reloaded.png")
            self.assertIn(main_page, page_pids(program))
            self.assertTrue(holds(bus.texts("Quenfall"), "Alpha text."))
            self.close(program)

    def kill_main_page(self, program, bus, main_page, title, taken_back, docked_control):
        """Kills main's web process beside the window `title` and waits until main is back
        showing `taken_back`, which says the window is still its own, and not its own
        `docked_control`, which it shows while nothing is popped out."""
        [side_page] = page_pids(program) - {main_page}
        os.kill(main_page, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: page_pids(program) - {main_page, side_page}, timeout=30))
        back, shown = wait_for_texts(bus, "Quenfall", ["Alpha text.", PAGE_RELOADED, taken_back])
        self.assertTrue(back, shown)
        self.assertFalse(holds(shown, docked_control), shown)
        self.assertIsNone(program.poll())
        self.assertIn(side_page, page_pids(program))
        self.assertEqual(len(find_windows(title)), 1)

    def dock(self, bus, title, button, docked):
        """Presses `button` in the window `title`, which closes it, and waits until main
        shows every one of `docked`."""
        self.assertTrue(bus.press(title, button))
        self.assertTrue(wait_until(lambda: not find_windows(title), timeout=30))
        self.wait_shown(bus, "Quenfall", docked, timeout=30)

    def test_a_killed_main_page_takes_back_the_open_references_window(self):
        with temporary_folder("quenfall-e2e-crash-") as home, AccessBus() as bus:
            program, main_page = self.references_shown(home, bus)
            # Main knows the library is in its window: no second library docked beside
            # the chapter, and the References button brings the window forward.
            self.kill_main_page(program, bus, main_page, REFERENCES_TITLE, "Show reference window",
                                "Pop out references")
            screenshot("main-reloaded-beside-references.png")
            # Docked again, the library shows what the window showed.
            self.dock(bus, REFERENCES_TITLE, "Dock references", ["Pop out references", "The tide turns at noon."])
            self.close(program)

    def test_a_killed_main_page_takes_back_the_open_chat_window(self):
        with temporary_folder("quenfall-e2e-crash-") as home, AccessBus() as bus:
            program, main_page = self.chat_popped_out(home, bus)
            # Main knows the conversation is in its window: no second chat bar docked.
            self.kill_main_page(program, bus, main_page, CHAT_TITLE, "ChatGPT is in a separate window",
                                "Pop out ChatGPT")
            # Main's sentence is of main alone: the chat window, which kept running, does not
            # take it up with the views it gets again.
            time.sleep(2)
            shown = bus.texts(CHAT_TITLE)
            self.assertFalse(holds(shown, PAGE_RELOADED), shown)
            screenshot("main-reloaded-beside-chat.png")
            # The chat window's controls reach main again: Dock chat there brings the
            # conversation back into main.
            self.dock(bus, CHAT_TITLE, "Dock chat", ["Pop out ChatGPT", "At the north quay, by the lamp."])
            self.close(program)


class CrashedReferences(ProgramRun):
    """Text references open when their window's page ends come back with their drafts, in
    main and in a detached editor window, also when both pages end at once and neither
    can tell the other what it held."""

    def library_points(self, home):
        """Notes, through WebDriver, where main's library search, the first entry it finds,
        the Edit button, the tab of a reference opened beside Alpha and the text area of a
        reference are on the screen, and where a reference's text area lies in an editor
        window (from the window's corner)."""
        with Program(home=home) as app:
            app.wait_for_chapter("Alpha")
            points = {"search": on_screen(app, "main", "#ref-search")}
            app.click("main", "#ref-search")
            app.type_text("main", "tide.txt")
            app.wait_for("main", "return !!document.querySelector('#reference-panel .ref-item[data-path=\"Notes/tide.txt\"]');")
            points["item"] = on_screen(app, "main", '#reference-panel .ref-item[data-path="Notes/tide.txt"]')
            app.click("main", '#reference-panel .ref-item[data-path="Notes/tide.txt"]')
            app.wait_for("main", "const b = document.getElementById('edit-reference'); return b && !b.hidden;")
            points["edit"] = on_screen(app, "main", "#edit-reference")
            app.click("main", "#edit-reference")
            app.wait_for("main", "const a = document.getElementById('reference-text-editor'); return a && !a.hidden;")
            points["tab"] = on_screen(app, "main", '.document-tab[data-document-key="reference:Notes/tide.txt"]')
            points["text"] = on_screen(app, "main", "#reference-text-editor")
            app.drag_tab_out("main", "reference:Notes/tide.txt")
            editor = app.wait_for_label("editor-")
            app.wait_for(editor, "const a = document.getElementById('reference-text-editor'); return a && !a.hidden;")
            points["editor_text"] = app.execute(editor, POINT, "#reference-text-editor")
        return points

    def open_in_main(self, bus, points, name, shown):
        """Finds `name` with main's library search and opens it with Edit."""
        main = find_windows("Quenfall")[0]
        # Without a window manager a click does not move the keyboard focus.
        xdotool(["windowraise", main], ["windowfocus", "--sync", main],
                ["mousemove", *map(str, points["search"])], ["click", "1"], ["key", "ctrl+a"],
                ["type", "--delay", "20", name])
        time.sleep(1.5)
        xdotool(["mousemove", *map(str, points["item"])], ["click", "1"])
        time.sleep(1.5)
        xdotool(["mousemove", *map(str, points["edit"])], ["click", "1"])
        self.wait_shown(bus, "Quenfall", [shown], timeout=30)
        time.sleep(1)

    def test_references_open_in_main_and_in_an_editor_window_come_back_when_both_pages_end(self):
        with temporary_folder("quenfall-e2e-crash-") as home, AccessBus() as bus:
            root = make_project(home, os.path.join(home, "Novel"), [chapter_record("Alpha", ["Alpha text."])])
            notes = os.path.join(root, "Notes")
            os.makedirs(notes)
            harbour, tide = os.path.join(notes, "harbour.txt"), os.path.join(notes, "tide.txt")
            for path, text in ((harbour, b"Harbour notes.\n"), (tide, b"Tide notes.\n")):
                with open(path, "wb") as f:
                    f.write(text)
            points = self.library_points(home)

            program = self.start(home, bus)
            [main_page] = page_pids(program)
            self.open_in_main(bus, points, "tide.txt", "Tide notes.")
            editor_page = self.detach(program, bus, main_page, points["tab"], ["Tide notes."])
            # Beside main, so that clicks meant for main's library reach it.
            xdotool(["windowmove", "--sync", find_windows(EDITOR_TITLE)[0], "1440", "0"])
            time.sleep(SETTLE / 2)
            self.open_in_main(bus, points, "harbour.txt", "Harbour notes.")

            # Files that refuse every save keep the typed words in the drafts alone, however
            # long the pages take: no autosave can race the end of the pages.
            for path in (harbour, tide):
                os.chmod(path, 0o444)
            left, top, _, _ = window_box(find_windows(EDITOR_TITLE)[0])
            xdotool(["windowfocus", "--sync", find_windows(EDITOR_TITLE)[0]])
            type_at((left + points["editor_text"][0], top + points["editor_text"][1]), " Typed in the window.")
            xdotool(["windowraise", find_windows("Quenfall")[0]], ["windowfocus", "--sync", find_windows("Quenfall")[0]])
            type_at(points["text"], " Typed in main.")
            time.sleep(2)
            self.assertEqual(read_bytes(harbour), b"Harbour notes.\n")
            self.assertEqual(read_bytes(tide), b"Tide notes.\n")

            os.kill(editor_page, signal.SIGKILL)
            os.kill(main_page, signal.SIGKILL)
            self.assertTrue(wait_until(lambda: len(page_pids(program) - {main_page, editor_page}) == 2, timeout=30))
            self.wait_shown(bus, "Quenfall", [PAGE_RELOADED, "Recovered edits", "Harbour notes.\n Typed in main."])
            self.wait_shown(bus, EDITOR_TITLE, ["Recovered edits", "Tide notes.\n Typed in the window."])
            self.assertIsNone(program.poll())
            self.assertEqual(len(find_windows(EDITOR_TITLE)), 1)
            screenshot("references-reloaded.png")

            # Closing saves both, main's and the editor window's.
            for path in (harbour, tide):
                os.chmod(path, 0o644)
            self.close(program)
            self.assertEqual(read_bytes(harbour), b"Harbour notes.\n Typed in main.")
            self.assertEqual(read_bytes(tide), b"Tide notes.\n Typed in the window.")


if __name__ == "__main__":
    unittest.main()
