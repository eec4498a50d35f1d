"""The writing loop in the real program: typing is kept as a recovery draft at once,
saved 850 ms after the last key, found again after a restart or a killed program, and
undo stays inside the chapter shown. Screenshots go to tests/e2e/artifacts/."""

import glob
import json
import os
import subprocess
import time
import unittest

import harness
from harness import Program, ROOT, find_windows, prepare_crash, temporary_folder

ARTIFACTS = os.path.join(ROOT, "tests", "e2e", "artifacts")
CONTROL = "\ue009"
END = "\ue010"


def make_project(home):
    """A project folder with no chapter yet, remembered as the project opened last."""
    return harness.make_project(home, os.path.join(home, "writing", "Harbour Lights"))


wait_until = harness.wait_until


def page_state(app):
    return app.execute("main", """
        const text = (id) => (document.getElementById(id) || {}).textContent || '';
        const editor = document.querySelector('#editor .tiptap');
        return {
          status: text('save-state'),
          title: (document.getElementById('chapter-title') || {}).value || '',
          text: editor ? editor.innerText.trim() : null,
          editable: !!editor && editor.getAttribute('contenteditable') === 'true',
          chapters: [...document.querySelectorAll('.chapter-item')].map((b) => b.textContent),
          words: text('word-count'),
          notice: text('notice'),
          focused: !!editor && editor.contains(document.activeElement),
        };
    """)


def wait_for_state(app, **wanted):
    got = wait_until(lambda: (lambda s: s if all(s[k] == v for k, v in wanted.items()) else None)(
        page_state(app)))
    return got or page_state(app)


def type_text(app, text):
    """Types into the manuscript editor through WebDriver, key by key."""
    app.type_into("main", "#editor .tiptap", text)


def press(app, *keys):
    """Presses the keys together (modifiers first) and lets them go."""
    app.switch_to("main")
    down = [{"type": "keyDown", "value": k} for k in keys]
    up = [{"type": "keyUp", "value": k} for k in reversed(keys)]
    app._call("POST", "/actions", {"actions": [
        {"type": "key", "id": "keyboard", "actions": down + up}]})


def screenshot(app, name, label="main"):
    """Keeps a picture for people to look at. Under heavy load WebKit may answer with a
    blank snapshot (a tiny PNG), so a few tries are made."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    for _ in range(5):
        image = app.screenshot_png(label)
        if len(image) > 10_000:
            break
        time.sleep(0.5)
    with open(os.path.join(ARTIFACTS, name), "wb") as f:
        f.write(image)


def chapter_files(root):
    return sorted(glob.glob(os.path.join(root, "Story", "*.rtf")))


def file_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class WritingLoop(unittest.TestCase):
    def test_typing_is_saved_after_a_pause_and_shown_again_after_a_restart(self):
        with temporary_folder("quenfall-e2e-workspace-") as home:
            root = make_project(home)
            with Program(home=home) as app:
                state = wait_for_state(app, status="Saved", title="Chapter 1", editable=True, focused=True)
                self.assertEqual(state["status"], "Saved", state)
                self.assertEqual(state["chapters"], ["01Chapter 1"])
                self.assertTrue(state["editable"], state)
                self.assertTrue(state["focused"], state)
                [path] = chapter_files(root)

                # The page notes when each edit arrived and which drafts it wrote: on a loaded
                # machine WebDriver can report the keys typed after the autosave's pause is over.
                app.execute("main", harness.RECORD_DRAFTS + """
                    addEventListener('input', () => { window.__e2eLastInput = performance.now(); }, true);
                """)
                type_text(app, "The tide came in twice")
                saved_text = file_text(path)
                seen = app.execute("main", """
                    return { status: document.getElementById('save-state').textContent,
                             since: performance.now() - window.__e2eLastInput };
                """)
                if seen["since"] < 800:
                    # Still inside the autosave's pause: nothing is saved yet.
                    self.assertEqual(seen["status"], "Unsaved", seen)
                    self.assertNotIn("came in twice", saved_text)
                drafts = wait_until(lambda: app.execute("main", "return window.__e2eDrafts.length ? [...new Set(window.__e2eDrafts.map((d) => d.key))] : null;"))
                self.assertEqual(len(drafts or []), 1, drafts)
                self.assertTrue(drafts[0].startswith("marbe-lune-recovery:" + root + ":"), drafts)

                state = wait_for_state(app, status="Saved")
                # By the page's clock: the keys can reach the page well before WebDriver
                # reports them typed on a loaded machine.
                waited = app.execute("main", "return performance.now() - window.__e2eLastInput;")
                self.assertEqual(state["status"], "Saved", state)
                self.assertGreaterEqual(waited, 800)
                self.assertIn("came in twice", file_text(path))
                self.assertEqual(wait_until(lambda: page_state(app)["words"]), "5 words")
                self.assertEqual(app.execute("main", """
                    return Object.keys(localStorage).filter((k) => k.startsWith('marbe-lune-recovery:'));
                """), [])
                screenshot(app, "workspace-saved.png")

            with Program(home=home) as app:
                state = wait_for_state(app, status="Saved", text="The tide came in twice")
                self.assertEqual(state["text"], "The tide came in twice", state)
                self.assertEqual(state["chapters"], ["01Chapter 1"])

    def test_a_killed_program_leaves_the_typed_words_as_recovered_edits(self):
        with temporary_folder("quenfall-e2e-workspace-") as home:
            root = make_project(home)
            with Program(home=home) as app:
                wait_for_state(app, status="Saved", title="Chapter 1", editable=True)
                # Only the program's own process dies, as in a crash, well before the
                # autosave: its WebKit helpers end by themselves once the network
                # process has written local storage out.
                crash = prepare_crash(app)
                app.execute("main", harness.RECORD_DRAFTS)
                type_text(app, "Words before the crash")
                # On a loaded machine the page gathers draft writes (at most one per 300 ms,
                # when idle): the crash comes right after the draft that holds the words.
                self.assertTrue(wait_until(lambda: app.execute(
                    "main", "return (window.__e2eDrafts.at(-1)?.value || '').includes('Words before the crash');"),
                    timeout=10))
                time.sleep(0.1)
                crash()
            [path] = chapter_files(root)
            self.assertNotIn("before the crash", file_text(path))
            with Program(home=home) as app:
                state = wait_for_state(app, status="Recovered edits")
                self.assertEqual(state["status"], "Recovered edits", state)
                self.assertEqual(state["text"], "Words before the crash")
                self.assertIn("Recovered unsaved edits.", state["notice"])
                screenshot(app, "workspace-recovered.png")
                # The next save stores the recovered words and removes the draft.
                press(app, CONTROL, "s")
                self.assertEqual(wait_for_state(app, status="Saved")["status"], "Saved")
                self.assertIn("before the crash", file_text(path))

    def test_a_draft_of_an_unlisted_chapter_is_offered_but_never_one_of_another_root(self):
        lost = "0b6a9e2c-1f3d-4c5b-9a7e-2d8f6c4b1a90"
        other = "5c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f"

        def draft(chapter_id, title, text):
            return json.dumps({"revision": None, "data": {
                "version": 1, "id": chapter_id, "title": title,
                "updated": "2030-01-01T00:00:00.000Z",
                "content": {"type": "doc", "content": [
                    {"type": "paragraph", "content": [{"type": "text", "text": text}]}]}}})

        with temporary_folder("quenfall-e2e-workspace-") as home:
            root = make_project(home)
            with Program(home=home) as app:
                wait_for_state(app, status="Saved", title="Chapter 1", editable=True)
                # A folder "<root>:x" is another project; its draft key starts with this root's.
                app.execute("main", """
                    localStorage.setItem('marbe-lune-recovery:' + arguments[0] + ':x:' + arguments[1], arguments[2]);
                """, root, other, draft(other, "Elsewhere", "Not this project"))
                app.execute("main", """
                    localStorage.setItem('marbe-lune-recovery:' + arguments[0] + ':' + arguments[1], arguments[2]);
                """, root, lost, draft(lost, "Lost chapter", "Found again"))
            with Program(home=home) as app:
                state = wait_for_state(app, status="Recovered edits")
                self.assertEqual(state["status"], "Recovered edits", state)
                self.assertEqual(state["title"], "Lost chapter")
                self.assertEqual(state["text"], "Found again")
                press(app, CONTROL, "s")
                state = wait_for_state(app, status="Saved")
                self.assertEqual(state["chapters"], ["01Chapter 1", "02Lost chapter"], state)
                self.assertTrue(os.path.exists(os.path.join(root, "Story", lost + ".rtf")))
                keys = app.execute("main", """
                    return Object.keys(localStorage).filter((k) => k.startsWith('marbe-lune-recovery:'));
                """)
                self.assertEqual(keys, ["marbe-lune-recovery:" + root + ":x:" + other])

    def test_a_draft_older_than_its_file_asks_which_version_to_keep(self):
        with temporary_folder("quenfall-e2e-workspace-") as home:
            root = make_project(home)
            with Program(home=home) as app:
                wait_for_state(app, status="Saved", title="Chapter 1", editable=True)
                [path] = chapter_files(root)
                type_text(app, "One")
                wait_for_state(app, status="Saved")
                older = file_text(path)
                type_text(app, " two")
                wait_for_state(app, status="Saved")
                crash = prepare_crash(app)
                type_text(app, " three")
                # The kill comes once the draft holds the last word, before the autosave.
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline and not any(
                        "three" in value for value in
                        app.local_storage(prefix="marbe-lune-recovery:").values()):
                    time.sleep(0.02)
                time.sleep(0.1)
                # Only the program's own process dies, as in a crash: its WebKit helpers
                # end by themselves once the network process has written local storage out.
                crash()
            # Another program puts an earlier version back while Quenfall is not running.
            replace_file(path, older)
            with Program(home=home) as app:
                state = wait_for_state(app, status="External change")
                self.assertEqual(state["status"], "External change", state)
                self.assertEqual(state["text"], "One two three")
                # The dialog opens once the draft's checkpoint is written, after the status.
                app.wait_for("main", "return document.getElementById('external-dialog').open")
                # Nothing is saved over the file meanwhile.
                time.sleep(1.5)
                self.assertEqual(file_text(path), older)
                app.click("main", "#external-local")
                state = wait_for_state(app, status="Saved")
                self.assertEqual(state["status"], "Saved", state)
                self.assertIn("One two three", file_text(path))
                chapter_id = os.path.basename(path)[:-4]
                labels = [entry["label"] for entry in
                          app.invoke("main", "list_history", {"id": chapter_id})["ok"]]
                self.assertIn("Local draft at external change", labels)

    def test_undo_in_a_new_chapter_never_brings_back_the_previous_chapter(self):
        with temporary_folder("quenfall-e2e-workspace-") as home:
            make_project(home)
            with Program(home=home) as app:
                wait_for_state(app, status="Saved", title="Chapter 1", editable=True)
                type_text(app, "First chapter words")
                app.click("main", "#new-chapter")
                state = wait_for_state(app, title="Chapter 2", status="Saved")
                self.assertEqual(state["chapters"], ["01Chapter 1", "02Chapter 2"], state)
                self.assertEqual(state["text"], "")
                type_text(app, "Second")
                for _ in range(6):
                    press(app, CONTROL, "z")
                state = page_state(app)
                self.assertEqual(state["text"], "", state)
                self.assertEqual(state["title"], "Chapter 2")

                # Back in chapter 1 (kept at its revision), its own undo history still works.
                app.click("main", ".chapter-item[data-id]")
                state = wait_for_state(app, title="Chapter 1", text="First chapter words")
                self.assertEqual(state["text"], "First chapter words", state)
                self.assertTrue(state["focused"], state)
                press(app, CONTROL, "z")
                self.assertNotEqual(page_state(app)["text"], "First chapter words")
                screenshot(app, "workspace-two-chapters.png")


def replace_file(path, text):
    """Replaces `path` as another program saving it would."""
    temporary = path + ".other"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, path)


class OutsideChanges(unittest.TestCase):
    def test_an_outside_change_loads_when_clean_and_asks_when_there_is_a_draft(self):
        with temporary_folder("quenfall-e2e-workspace-") as home:
            root = make_project(home)
            with Program(home=home) as app:
                wait_for_state(app, status="Saved", title="Chapter 1", editable=True)
                [path] = chapter_files(root)
                type_text(app, "Version one")
                wait_for_state(app, status="Saved")
                first = file_text(path)
                type_text(app, " grows")
                wait_for_state(app, status="Saved")
                second = file_text(path)

                # Clean: the outside version simply replaces the text.
                replace_file(path, first)
                state = wait_for_state(app, text="Version one")
                self.assertEqual(state["text"], "Version one", state)
                self.assertIn("External change recorded and loaded.", state["notice"])
                self.assertEqual(state["status"], "Saved")

                # With unsaved words: the draft stays, and the writer is asked.
                press(app, CONTROL, END)
                type_text(app, " mine")
                replace_file(path, second)
                opened = wait_until(lambda: app.execute(
                    "main", "return document.getElementById('external-dialog').open"))
                self.assertTrue(opened, page_state(app))
                state = page_state(app)
                self.assertEqual(state["status"], "External change", state)
                self.assertEqual(state["text"], "Version one mine")
                screenshot(app, "workspace-outside-change.png")
                chapter_id = os.path.basename(path)[:-4]
                labels = [entry["label"] for entry in
                          app.invoke("main", "list_history", {"id": chapter_id})["ok"]]
                self.assertIn("Local draft at external change", labels)

                app.click("main", "#external-local")
                state = wait_for_state(app, status="Saved")
                self.assertEqual(state["status"], "Saved", state)
                self.assertIn("mine", file_text(path))
                self.assertFalse(app.execute(
                    "main", "return document.getElementById('external-dialog').open"))


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True)


def window_state(app, label):
    return app.execute(label, """
        const editor = document.querySelector('#editor .tiptap');
        if (!editor) return {title: null, status: null, text: null, tabs: []};
        return {
          title: document.getElementById('chapter-title').value,
          status: document.getElementById('save-state').textContent,
          text: editor ? editor.innerText.trim() : null,
          tabs: [...document.querySelectorAll('.document-tab')].map((t) => t.dataset.documentKey),
        };
    """)


class DetachedWindows(unittest.TestCase):
    ORIGIN = (200, 150)

    def test_a_tab_dragged_out_moves_its_chapter_to_a_new_window_that_saves_it(self):
        with temporary_folder("quenfall-e2e-workspace-") as home:
            root = make_project(home)
            with Program(home=home) as app:
                wait_for_state(app, status="Saved", title="Chapter 1", editable=True)
                type_text(app, "Harbour")
                app.click("main", "#new-chapter")
                wait_for_state(app, title="Chapter 2", status="Saved")
                [window] = find_windows("Quenfall")
                xdotool("windowmove", "--sync", window, *self.ORIGIN)
                first = app.execute("main", "return document.querySelector('.chapter-item').dataset.id")
                box = app.execute("main", """
                    const box = document.querySelector(`[data-document-key="chapter:${arguments[0]}"]`)
                      .getBoundingClientRect();
                    return [box.left + box.width / 2, box.top + box.height / 2];
                """, first)
                x, y = int(self.ORIGIN[0] + box[0]), int(self.ORIGIN[1] + box[1])
                xdotool("mousemove", "--sync", x, y)
                time.sleep(0.2)
                xdotool("mousedown", 1)
                for point in [(x, y - 40 * step) for step in range(1, 5)] + [(90, 40)]:
                    time.sleep(0.15)
                    xdotool("mousemove", "--sync", *point)
                time.sleep(0.3)
                xdotool("mouseup", 1)

                labels = wait_until(lambda: [l for l in app.refresh_labels() if l.startswith("editor-")])
                self.assertEqual(len(labels), 1, labels)
                editor = labels[0]
                moved = wait_until(lambda: (lambda s: s if s["title"] == "Chapter 1" else None)(
                    window_state(app, editor)))
                self.assertTrue(moved, window_state(app, editor))
                self.assertEqual(moved["text"], "Harbour")
                self.assertEqual(moved["tabs"], ["chapter:" + first])
                main = window_state(app, "main")
                self.assertEqual(main["title"], "Chapter 2")
                self.assertNotIn("chapter:" + first, main["tabs"])

                # The detached window writes and saves its chapter.
                app.switch_to(editor)
                found = app._call("POST", "/element", {"using": "css selector",
                                                       "value": "#editor .tiptap"})
                element = found[next(iter(found))]
                app._call("POST", f"/element/{element}/click", {})
                press_in = app._call("POST", f"/element/{element}/value", {"text": " lights"})
                self.assertIsNone(press_in)
                saved = wait_until(lambda: "lights" in file_text(
                    os.path.join(root, "Story", first + ".rtf")))
                self.assertTrue(saved)
                screenshot(app, "workspace-detached.png", editor)

                # Asking main for the chapter brings the other window forward instead.
                app.click("main", f".chapter-item[data-id='{first}']")
                time.sleep(1)
                self.assertEqual(window_state(app, "main")["title"], "Chapter 2")
                self.assertEqual(window_state(app, editor)["title"], "Chapter 1")


class Welcome(unittest.TestCase):
    def test_a_project_is_created_from_the_welcome_card_and_opens_with_its_first_chapter(self):
        from test_projects import answer_folder_dialog
        with temporary_folder("quenfall-e2e-workspace-") as home:
            parent = os.path.join(home, "writing")
            os.makedirs(parent)
            with Program(home=home) as app:
                shown = wait_until(lambda: app.execute("main", """
                    const welcome = document.getElementById('project-welcome');
                    return welcome && !welcome.hidden;
                """))
                self.assertTrue(shown)
                self.assertEqual(app.execute("main", """
                    return [document.getElementById('project-label').textContent,
                            document.getElementById('workspace').hidden,
                            document.getElementById('toggle-ref').disabled];
                """), ["Choose a writing project", True, True])
                screenshot(app, "workspace-welcome.png")
                app.click("main", "#welcome-create")
                self.assertEqual(app.execute("main", "return document.activeElement.id"), "project-name")
                name = app._call("POST", "/element", {"using": "css selector", "value": "#project-name"})
                app._call("POST", f"/element/{name[next(iter(name))]}/value", {"text": "  Salt Road "})
                app.click("main", "#create-project-submit")
                answer_folder_dialog("Choose where to create your writing project", parent)
                state = wait_for_state(app, status="Saved", title="Chapter 1", editable=True)
                self.assertEqual(state["chapters"], ["01Chapter 1"], state)
                self.assertEqual(app.execute("main", """
                    return [document.getElementById('project-label').textContent,
                            document.getElementById('create-project-dialog').open,
                            document.getElementById('project-welcome').hidden];
                """), ["Salt Road", False, True])
                self.assertEqual(len(chapter_files(os.path.join(parent, "Salt Road"))), 1)


if __name__ == "__main__":
    unittest.main()
