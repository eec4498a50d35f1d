"""Projects, windows and exports end to end: the real GTK folder and save dialogs
driven with xdotool, the project remembered across a restart, the editor and
references windows, and an export whose bytes arrive unchanged."""

import json
import os
import subprocess
import time
import unittest
import uuid

from harness import Program, WebDriverError, find_windows, temporary_folder

DIALOG_TIMEOUT = 60


def wait_for_window(title, timeout=DIALOG_TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        found = find_windows(title)
        if found:
            return found[0]
        if time.monotonic() > deadline:
            raise WebDriverError(f"no window titled {title!r} appeared")
        time.sleep(0.1)


def wait_until_gone(window, timeout=DIALOG_TIMEOUT):
    deadline = time.monotonic() + timeout
    while subprocess.run(["xdotool", "getwindowname", window], capture_output=True).returncode == 0:
        if time.monotonic() > deadline:
            raise WebDriverError("the dialog stayed open")
        time.sleep(0.1)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def press_closing_key(window, key):
    """Presses the key that closes the dialog; xdotool may report the window gone
    while the key is still being delivered, so its status is not checked."""
    subprocess.run(["xdotool", "key", "--window", window, key])


def gone_within(window, seconds):
    """Whether the window closes within `seconds`."""
    try:
        wait_until_gone(window, timeout=seconds)
        return True
    except WebDriverError:
        return False


def answer_dialog(window, keys):
    """Focuses `window` and runs `keys` (which ends with the closing key) until the
    window closes. On a loaded machine a dialog still mapping its widgets can drop
    keys, so a dialog still open a while later gets the whole sequence again."""
    deadline = time.monotonic() + DIALOG_TIMEOUT
    while True:
        try:
            xdotool("windowfocus", "--sync", window)
            keys()
        except subprocess.CalledProcessError:
            pass  # the window went while the keys were on their way
        if gone_within(window, 10):
            return
        if time.monotonic() > deadline:
            raise WebDriverError("the dialog stayed open")


def answer_save_dialog(title, path):
    """Types `path` into the name field of the GTK save dialog titled `title` and
    accepts it, as a user would: the field takes a whole path."""
    window = wait_for_window(title)

    def keys():
        time.sleep(0.3)  # the dialog finishes mapping its widgets
        xdotool("key", "--window", window, "ctrl+a")
        xdotool("type", "--window", window, "--delay", "5", path)
        time.sleep(0.3)
        press_closing_key(window, "Return")
    answer_dialog(window, keys)


def answer_folder_dialog(title, folder):
    """Chooses `folder` in the GTK folder dialog titled `title` by typing its path in
    the location field. The dialog opens on its recent files, where no folder can
    be chosen, so it goes to the home folder first; text that the field's inline
    completion adds is removed before Return accepts the typed path."""
    window = wait_for_window(title)

    def keys():
        time.sleep(0.3)
        xdotool("key", "--window", window, "alt+Home")
        time.sleep(0.3)
        xdotool("key", "--window", window, "ctrl+l")
        xdotool("key", "--window", window, "ctrl+a")
        xdotool("type", "--window", window, "--delay", "5", folder.rstrip("/"))
        time.sleep(0.5)
        xdotool("key", "--window", window, "Delete")
        press_closing_key(window, "Return")
    answer_dialog(window, keys)


def window_property(window, name):
    return subprocess.run(["xprop", "-id", window, name], capture_output=True,
                          text=True).stdout.strip()


class Pending:
    """A command started in a window's page without waiting for its answer, so the
    test can answer the dialog the command opens."""

    def __init__(self, app, label, name, args):
        self.app = app
        self.label = label
        self.key = "e2e-" + uuid.uuid4().hex
        app.execute(label, """
            const [key, name, args] = arguments;
            window.__e2ePending = window.__e2ePending || {};
            window.__QUENFALL__.invoke(name, args).then(
              (value) => { window.__e2ePending[key] = {ok: value === undefined ? null : value}; },
              (error) => { window.__e2ePending[key] = {error}; });
        """, self.key, name, args)

    def result(self, timeout=DIALOG_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            got = self.app.execute(self.label, """
                return (window.__e2ePending || {})[arguments[0]] || null;
            """, self.key)
            if got is not None or time.monotonic() > deadline:
                return got
            time.sleep(0.1)


class Projects(unittest.TestCase):
    def test_a_project_created_in_the_folder_dialog_is_reopened_after_a_restart(self):
        with temporary_folder("quenfall-e2e-projects-") as home:
            parent = os.path.join(home, "writing")
            os.makedirs(os.path.join(parent, "existing", "Research"))
            root = os.path.join(parent, "Winter Tale")
            with Program(home=home) as app:
                self.assertEqual(app.invoke("main", "project_overview"), {"ok": None})
                pending = Pending(app, "main", "create_project", {"name": "Winter Tale"})
                answer_folder_dialog("Choose where to create your writing project", parent)
                created = pending.result()
                self.assertEqual(created["ok"]["root"], root, created)
                self.assertEqual(created["ok"]["chapters"], [])
                self.assertEqual(sorted(os.listdir(root)), ["Story"])
                os.makedirs(os.path.join(root, "Research", "Places"))
                with open(os.path.join(root, "Research", "Places", "Harbour.MD"), "w") as f:
                    f.write("# Harbour\n")
                overview = app.invoke("main", "project_overview")["ok"]
                self.assertEqual(overview["root"], root)
                self.assertEqual(overview["references"], [{
                    "name": "Harbour", "path": "Research/Places/Harbour.MD",
                    "category": "Research"}])
                self.assertEqual(overview["folders"], ["Research", "Research/Places"])
            with open(os.path.join(home, "data", "local.marbelune.editor", "project.json")) as f:
                self.assertEqual(f.read(), json.dumps(root, ensure_ascii=False))
            with Program(home=home) as app:
                reopened = app.invoke("main", "project_overview")["ok"]
                self.assertEqual(reopened["root"], root)
                self.assertEqual(reopened["categories"], ["Research"])

    def test_cancelling_the_folder_dialog_answers_null(self):
        with Program() as app:
            pending = Pending(app, "main", "choose_project", {})
            window = wait_for_window("Choose a folder")
            # The folder dialog is asked for without an owner window.
            self.assertNotIn("window id", window_property(window, "WM_TRANSIENT_FOR"))
            xdotool("windowfocus", "--sync", window)
            time.sleep(0.3)
            press_closing_key(window, "Escape")
            wait_until_gone(window)
            self.assertEqual(pending.result(), {"ok": None})
            self.assertEqual(app.invoke("main", "project_overview"), {"ok": None})


class Windows(unittest.TestCase):
    def test_an_editor_window_belongs_to_main_and_its_closing_is_reported(self):
        with Program() as app:
            label = "editor-" + str(uuid.uuid4())
            self.assertEqual(app.invoke("main", "open_document_window", {"label": label}),
                             {"ok": None})
            editor = wait_for_window("Quenfall \u2014 Editor")
            self.assertIn(label, app.refresh_labels())
            self.assertEqual(app.inner_size(label), (1100, 850))
            self.assertEqual(app.execute(label, "return location.search"),
                             "?editorWindow=" + label)
            main = find_windows("Quenfall")[0]
            transient = window_property(editor, "WM_TRANSIENT_FOR")
            self.assertTrue(transient.endswith(hex(int(main))), transient)
            again = app.invoke("main", "open_document_window", {"label": label})
            self.assertIn("error", again)

            app.collect("main", "document-window-closed")
            self.assertEqual(app.invoke("main", "close_document_windows"), {"ok": None})
            closed = app.wait_for_events("main", "document-window-closed", 1)
            self.assertEqual(closed, [{"event": "document-window-closed", "payload": label}])
            self.assertEqual(find_windows("Quenfall \u2014 Editor"), [])

    def test_the_references_window_opens_once(self):
        with Program() as app:
            for _ in range(2):
                self.assertEqual(app.invoke("main", "open_reference_window"), {"ok": None})
            wait_for_window("Quenfall \u2014 References")
            self.assertEqual(len(find_windows("Quenfall \u2014 References")), 1)
            self.assertEqual(app.refresh_labels(), ["main", "references"])
            self.assertEqual(app.inner_size("references"), (1050, 850))
            self.assertEqual(app.execute("references", "return location.search"), "?references")


class Export(unittest.TestCase):
    def test_a_chapter_export_is_written_byte_for_byte_where_the_user_chose(self):
        content = "{\\rtf1\\ansi caf\\'e9 \u2014 line\r\nnext\n\ttab}"
        with temporary_folder("quenfall-e2e-export-") as out:
            target = os.path.join(out, "Chapter One.rtf")
            with Program() as app:
                pending = Pending(app, "main", "export_file", {
                    "name": "Chapter One.rtf", "content": content, "extension": "rtf"})
                self.assertNotIn("window id",
                                 window_property(wait_for_window("Save"), "WM_TRANSIENT_FOR"))
                answer_save_dialog("Save", target)
                self.assertEqual(pending.result(), {"ok": target})
            with open(target, "rb") as f:
                self.assertEqual(f.read(), content.encode("utf-8"))


if __name__ == "__main__":
    unittest.main()
