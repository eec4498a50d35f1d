"""Writing a chapter in the real program: opening a chapter is not an edit, the
autosave 850 ms after the last key, an edit made while a save runs, and the recovery
drafts that bring typed text back after the program's own process is killed before
its autosave."""

import os
import unittest

from harness import (RECORD_DRAFTS, Program, chapter_record, load_chapter_file, make_project, paragraph,
                     plain_text, temporary_folder)

AUTOSAVE_MS = 850

# Keeps every change of the status line and every key pressed, with their times.
STATUS_LOG = """
window.__e2eLog = [];
if (!window.__e2eLogging) {
  window.__e2eLogging = true;
  const state = document.getElementById('save-state');
  new MutationObserver(() => window.__e2eLog.push(['status', state.textContent, performance.now()]))
    .observe(state, {childList: true, characterData: true, subtree: true});
  addEventListener('keydown', (e) => window.__e2eLog.push(['key', e.key, performance.now()]), true);
  addEventListener('input', () => window.__e2eLog.push(['input', '', performance.now()]), true);
}
"""

# True once the editor's text ends with the typed text (given without line breaks).
TYPED_LANDED = """
const editor = document.querySelector('#editor [contenteditable]');
return !!editor && editor.textContent.endsWith(arguments[0].replace(/\\n/g, ''));
"""


def long_chapter(title, words):
    """A chapter of about `words` words in paragraphs of 100."""
    sentence = "the tide turned slowly north under a stone bridge where letters never arrived "
    paragraph_words = 100
    text = (sentence * (paragraph_words // 13 + 1)).split()[:paragraph_words]
    return chapter_record(title, [" ".join(text) + "."] * (words // paragraph_words))


def text_block(kind, text="End", **attrs):
    """A block of `kind` holding `text` (a paragraph inside for lists and quotations)."""
    inline = [{"type": "text", "text": text}]
    if kind in ("bulletList", "orderedList"):
        return {"type": kind, "content": [{"type": "listItem", "content": [paragraph(text)]}]}
    if kind == "blockquote":
        return {"type": kind, "content": [paragraph(text)]}
    if kind == "horizontalRule":
        return {"type": kind}
    node = {"type": kind, "content": inline}
    if attrs:
        node["attrs"] = attrs
    return node


def files_with_times(*roots):
    """Every file under `roots` with its size and modification time."""
    found = {}
    for root in roots:
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                info = os.stat(path)
                found[path] = (info.st_size, info.st_mtime_ns)
    return found


class Opening(unittest.TestCase):
    def test_opening_chapters_that_end_in_other_blocks_than_paragraphs_saves_nothing(self):
        endings = {"Heading": text_block("heading", level=2), "List": text_block("bulletList"),
                   "Quotation": text_block("blockquote"), "Code": text_block("codeBlock"),
                   "Rule": text_block("horizontalRule")}
        with temporary_folder("quenfall-e2e-opening-") as home:
            root = os.path.join(home, "Novel")
            chapters = [chapter_record("First", ["Opening lines."])]
            chapters += [chapter_record(title, ["Start.", last]) for title, last in endings.items()]
            make_project(home, root, chapters)
            with Program(home=home) as app:
                app.wait_for_chapter("First")
                before = files_with_times(root)
                app.execute("main", STATUS_LOG)
                for chapter in chapters[1:]:
                    with self.subTest(ending=chapter["title"]):
                        app.click("main", f'.chapter-item[data-id="{chapter["id"]}"]')
                        app.wait_for_chapter(chapter["title"])
                        # The writer clicks into the text and moves about without typing.
                        app.focus_editor_end()
                        app.press("main", "ctrl+home")
                        # Long enough for an autosave to have started, by the page's clock.
                        app.execute("main", "window.__e2eShown = performance.now();")
                        app.wait_for("main", "return performance.now() - window.__e2eShown > 2000;",
                                     timeout=10)
                        statuses = [text for kind, text, _ in app.execute("main", "return window.__e2eLog")
                                    if kind == "status"]
                        self.assertFalse({"Unsaved", "Saving\u2026"} & set(statuses), statuses)
                        self.assertEqual(app.save_state(), "Saved")
                self.assertEqual(app.local_storage(prefix="marbe-lune-recovery:"), {})
                self.assertEqual(files_with_times(root), before)


class Refresh(unittest.TestCase):
    def test_refresh_saves_the_open_chapter_before_it_reads_the_project_again(self):
        with temporary_folder("quenfall-e2e-refresh-") as home:
            chapter = chapter_record("Quay", ["Ropes."])
            make_project(home, os.path.join(home, "Novel"), [chapter])
            with Program(home=home) as app:
                app.wait_for_chapter("Quay")
                app.focus_editor_end()
                app.execute("main", STATUS_LOG + """
                    document.getElementById('refresh').addEventListener(
                      'click', () => window.__e2eLog.push(['click', '', performance.now()]), true);
                """)
                app.type_text("main", " Tied")
                app.click("main", "#reference-panel #refresh")
                app.wait_for("main", """
                    return window.__e2eLog.some((e) => e[0] === 'click')
                      && document.getElementById('save-state').textContent === 'Saved';
                """, timeout=20)
                log = app.execute("main", "return window.__e2eLog")
                last_key = max(t for kind, _, t in log if kind == "key")
                clicked = next(t for kind, _, t in log if kind == "click")
                if clicked - last_key >= AUTOSAVE_MS:
                    self.skipTest(f"the click came {clicked - last_key:.0f} ms after the last key")
                # Only the Refresh saves this soon after the last key.
                saves = [t for kind, text, t in log if text == "Saving\u2026"]
                self.assertTrue(saves, log)
                self.assertLess(saves[0] - last_key, AUTOSAVE_MS, log)
                self.assertGreaterEqual(saves[0], clicked)
                on_disk = load_chapter_file(home, chapter["id"])["ok"]["data"]
                self.assertEqual(plain_text(on_disk["content"]), "Ropes. Tied")


class Autosave(unittest.TestCase):
    def test_steady_typing_saves_only_850_ms_after_the_last_key_and_an_edit_during_a_save_follows_it(self):
        with temporary_folder("quenfall-e2e-autosave-") as home:
            short = chapter_record("Short", ["Harbour lights."])
            long = long_chapter("Long", 5000)
            make_project(home, os.path.join(home, "Novel"), [short, long])
            with Program(home=home) as app:
                app.wait_for_chapter("Short")
                app.focus_editor_end()
                # The first typing of a session waits for the spelling dictionaries.
                app.type_text("main", " warm")
                app.wait_for_text("main", "#save-state", "Saved")

                app.execute("main", STATUS_LOG)
                typed = " and the ferry left at dawn"
                app.type_text("main", typed, pause_ms=90)
                app.wait_for_text("main", "#save-state", "Saved")
                log = app.execute("main", "return window.__e2eLog")
                keys = [t for kind, _, t in log if kind == "key"]
                statuses = [(text, t) for kind, text, t in log if kind == "status"]
                self.assertEqual(len(keys), len(typed))
                self.assertEqual(statuses[0][0], "Unsaved", statuses)
                saves = [t for text, t in statuses if text == "Saving\u2026"]
                self.assertTrue(saves, statuses)
                # The wait runs from the last edit the page took in: on a loaded machine a
                # key's text can reach the document a moment after its keydown.
                edits = [t for kind, _, t in log if kind == "input"]
                for started in saves:
                    last_edit = max(t for t in edits if t <= started)
                    self.assertGreaterEqual(started - last_edit, AUTOSAVE_MS - 2,
                                            f"a save began {started - last_edit:.0f} ms after an edit: {log}")
                # Keys sent 90 ms apart: one save, after the last, plus one for each pause
                # longer than the wait that a loaded machine put between two edits.
                gaps = [b - a for a, b in zip(edits, edits[1:])]
                longer = sum(gap > AUTOSAVE_MS + 50 for gap in gaps)
                near = sum(AUTOSAVE_MS - 50 <= gap <= AUTOSAVE_MS + 50 for gap in gaps)
                self.assertTrue(1 + longer <= len(saves) <= 1 + longer + near, (gaps, statuses))
                self.assertGreater(saves[-1], edits[-1])
                self.assertEqual([text for text, _ in statuses][-1], "Saved")
                chapter = app.invoke("main", "load_chapter", {"id": short["id"]})["ok"]["data"]
                self.assertEqual(plain_text(chapter["content"]),
                                 "Harbour lights. warm" + typed)

                # An edit while a save runs. Keys cannot land then: the core saves on
                # the window's main thread, which holds input until the save ends. So
                # the page's own editing command inserts the text as soon as the
                # save has been sent.
                app.click("main", f'.chapter-item[data-id="{long["id"]}"]')
                app.wait_for_chapter("Long", timeout=30)
                app.focus_editor_end()
                app.execute("main", STATUS_LOG + """
                    const state = document.getElementById('save-state');
                    const once = new MutationObserver(() => {
                      if (state.textContent !== 'Saving\u2026') return;
                      once.disconnect();
                      setTimeout(() => {
                        window.__e2eLog.push(['edit', '', performance.now()]);
                        document.execCommand('insertText', false, ' during the save');
                      }, 0);
                    });
                    once.observe(state, {childList: true, characterData: true, subtree: true});
                """)
                app.press("main", *" x", "ctrl+s")
                app.wait_for("main", """
                    return window.__e2eLog.filter((e) => e[1] === 'Saved').length > 0
                      && document.getElementById('save-state').textContent === 'Saved';
                """, timeout=30)
                log = app.execute("main", "return window.__e2eLog")
                statuses = [text for kind, text, _ in log if kind == "status"]
                self.assertEqual(statuses, ["Unsaved", "Saving\u2026", "Unsaved", "Saving\u2026",
                                            "Saved"], log)
                edit = next(t for kind, _, t in log if kind == "edit")
                _, second_save = [t for kind, text, t in log if text == "Saving\u2026"]
                # The edit came while the first save ran; the page's clock counts whole
                # milliseconds, so the order is read from the log, not from the times.
                kinds = [(kind, text) for kind, text, _ in log]
                self.assertLess(kinds.index(("status", "Saving\u2026")), kinds.index(("edit", "")), log)
                # Right after the first save, not 850 ms after the edit.
                self.assertLess(second_save - edit, AUTOSAVE_MS)
                marker = " x during the save"
                saved = app.invoke("main", "load_chapter", {"id": long["id"]})["ok"]["data"]
                self.assertTrue(plain_text(saved["content"]).endswith(marker), marker)
                self.assertEqual(app.local_storage(prefix="marbe-lune-recovery:"), {})


# Keeps the page's time of the last key it received, and records its drafts.
KEY_CLOCK = RECORD_DRAFTS + """
if (!window.__e2eKeyClock) {
  window.__e2eKeyClock = true;
  addEventListener('keydown', () => { window.__e2eLastKey = performance.now(); }, true);
}
"""


class CrashRecovery(unittest.TestCase):
    def test_text_typed_before_the_process_is_killed_comes_back_as_recovered_edits(self):
        with temporary_folder("quenfall-e2e-crash-") as home:
            chapter = chapter_record("Crossing", ["The boat left."])
            make_project(home, os.path.join(home, "Novel"), [chapter])
            expected = saved = "The boat left."
            state = "Saved"
            from_drafts = []
            for round_number, after_ms in enumerate((50, 150, 300, 500)):
                with self.subTest(after_ms=after_ms):
                    app = Program(home=home)
                    app.start()
                    try:
                        # Nothing typed before is ever lost.
                        self.assertEqual(app.wait_for_chapter(
                            "Crossing", states=("Saved", "Recovered edits")), state)
                        self.assertEqual(app.editor_text(), expected)
                        app.focus_editor_end()
                        app.execute("main", KEY_CLOCK)
                        typed = f" Wave {round_number} came at {after_ms} ms."
                        app.type_text("main", typed)
                        app.wait_for("main", TYPED_LANDED, typed, timeout=5, interval=0.01)
                        # Killed `after_ms` after the last key and after the draft that holds
                        # it (or the save that made it needless), by the page's clock: on a
                        # loaded machine the page gathers draft writes (at most one per 300 ms,
                        # when idle), so the draft can follow the key by more than a short pause.
                        since = app.wait_for("main", f"""
                            const draft = window.__e2eDrafts.at(-1);
                            const saved = document.getElementById('save-state').textContent === 'Saved';
                            if (!saved && !(draft && draft.value.includes(arguments[0]))) return 0;
                            const kept = saved ? 0 : draft.at;
                            const since = performance.now() - Math.max(window.__e2eLastKey, kept);
                            return since >= {after_ms} ? since : 0;
                        """, typed, timeout=10, interval=0.01)
                        app.kill_program()
                    finally:
                        app.stop()
                    expected += typed
                    # On a busy machine the autosave may have come first; then the
                    # file has the words, otherwise only the draft has them. A pause
                    # longer than the autosave's wait between two keys, which a loaded
                    # machine can make, saves the words typed before it.
                    on_disk = plain_text(load_chapter_file(home, chapter["id"])["ok"]["data"]["content"])
                    if on_disk == expected:
                        state = "Saved"
                    else:
                        self.assertTrue(on_disk.startswith(saved) and expected.startswith(on_disk),
                                        (on_disk, saved, expected))
                        from_drafts.append(round(since))
                        state = "Recovered edits"
                    saved = on_disk
            self.assertTrue(from_drafts, "every kill came after the autosave")
            with Program(home=home) as app:
                self.assertEqual(app.wait_for_chapter("Crossing",
                                                      states=("Saved", "Recovered edits")), state)
                self.assertEqual(app.editor_text(), expected)
                app.screenshot("main", "workspace-recovered-edits")
                # Saved by hand, the draft goes and the file holds everything.
                app.press("main", "ctrl+s")
                app.wait_for_text("main", "#save-state", "Saved")
                self.assertEqual(app.local_storage(prefix="marbe-lune-recovery:"), {})
            on_disk = load_chapter_file(home, chapter["id"])["ok"]["data"]
            self.assertEqual(plain_text(on_disk["content"]), expected)


if __name__ == "__main__":
    unittest.main()
