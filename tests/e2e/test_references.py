"""Text references edited in the real program: encodings, byte-order marks and line
endings kept byte for byte, RTF written by LibreOffice saved with the private group and
its original backed up (what LibreOffice reads back is test_references_foreign's), plain
tags following the text, one save per pause in typing, a file changed by another
program, and a killed program. Screenshots go to tests/e2e/artifacts/."""

import functools
import glob
import hashlib
import json
import os
import shutil
import signal
import time
import unittest
import uuid

import harness
from harness import ROOT, Program, make_project, chapter_record, temporary_folder

FOREIGN = os.path.join(ROOT, "tests", "fixtures", "foreign")
CONFLICT = ("This reference changed outside Quenfall. Your draft is kept in the editor. "
            "Copy it before reopening the file to review the external version.")
UNKEEPABLE = ("This RTF contains embedded content or page features that Quenfall cannot "
              "preserve. Use Open to edit it.")

CRLF_TEXT = b"Line one\r\nLine two\r\n"
WIDE_TEXT = b"\xff\xfe" + "Wide \u00e9t\u00e9\nsecond".encode("utf-16-le")


wait_until = functools.partial(harness.wait_until, timeout=20)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def start_on_notes(home):
    """Starts the program on `home` and waits until the library lists the Notes group."""
    app = Program(home=home)
    app.start()
    app.wait_for("main", "return !!document.querySelector('#reference-panel [data-folder=\"Notes\"]')",
                 timeout=30)
    return app


def reference_state(app):
    return app.execute("main", """
        const text = (id) => (document.getElementById(id) || {}).textContent || '';
        const area = document.getElementById('reference-text-editor');
        const rich = document.querySelector('#reference-rich-editor .tiptap');
        return {
          status: text('save-state'),
          title: document.getElementById('reference-document-title').hidden ? null : text('reference-document-title'),
          folder: text('reference-document-path'),
          plain: area && !area.hidden ? area.value : null,
          rich: rich && !document.getElementById('reference-rich-editor').hidden ? rich.innerHTML : null,
          richText: rich ? rich.innerText : null,
          notice: text('notice'),
          preview: text('preview'),
        };
    """)


def select_reference(app, path):
    """Selects `path` in the docked library (its preview shows) and waits for its Edit button."""
    app.execute("main", """
        const path = arguments[0];
        const search = document.getElementById('ref-search');
        search.value = path;
        search.dispatchEvent(new Event('input'));
        const item = [...document.querySelectorAll('#reference-panel .ref-item[data-path]')]
          .find((b) => b.dataset.path === path);
        item.click();
    """, path)
    app.wait_for("main", "const b = document.getElementById('edit-reference'); return b && !b.hidden;")


def open_reference(app, path, statuses=("Saved",)):
    """Opens `path` through the docked library's Edit button; answers the state."""
    app.wait_for_startup()
    select_reference(app, path)
    app.click("main", "#edit-reference")
    name = path.rsplit("/", 1)[-1]
    # Right after a start the opening waits for the start-up's own document operation.
    return wait_until(lambda: (lambda s: s if s["title"] == name and s["status"] in statuses else None)(
        reference_state(app)), timeout=60)


def type_at_end(app, text, rich=False, pause_ms=0):
    target = "#reference-rich-editor .tiptap" if rich else "#reference-text-editor"
    app.click("main", target)
    app.press("main", "ctrl+end")
    app.type_text("main", text, pause_ms=pause_ms)


def wait_saved(app):
    return wait_until(lambda: (lambda s: s if s["status"] == "Saved" else None)(reference_state(app)))


def count_calls(app):
    """Counts the saves the page starts from now on (each one shows "Saving…") and notes
    when each edit reached the page."""
    app.execute("main", """
        if (!window.__saveCalls) {
          window.__saveCalls = {count: 0, inputs: [], statuses: []};
          const line = document.getElementById('save-state');
          new MutationObserver(() => {
            if (line.textContent === 'Saving\u2026') window.__saveCalls.count += 1;
            window.__saveCalls.statuses.push([line.textContent, performance.now()]);
          }).observe(line, {childList: true, characterData: true, subtree: true});
          document.addEventListener('input', () => window.__saveCalls.inputs.push(performance.now()), true);
        }
        window.__saveCalls.count = 0;
        window.__saveCalls.inputs = [];
        window.__saveCalls.statuses = [];
    """)


def calls(app):
    return app.execute("main", "return window.__saveCalls.count;")


def expected_saves(app):
    """The saves the edits since `count_calls` allow: one after the last edit, plus one for
    each pause longer than the 850 ms wait, at most one more for each save that edits came
    in during. On a loaded machine keys sent 300 ms apart can reach the page further apart;
    pauses within 50 ms of the wait may go either way."""
    inputs, statuses = app.execute("main", "return [window.__saveCalls.inputs, window.__saveCalls.statuses];")
    gaps = [b - a for a, b in zip(inputs, inputs[1:])]
    certain = sum(gap > 900 for gap in gaps)
    during = 0
    for (text, began), (_, ended) in zip(statuses, statuses[1:]):
        if text == "Saving\u2026" and any(began < t < ended for t in inputs):
            during += 1
    return range(1 + certain, 2 + certain + during + sum(800 <= gap <= 900 for gap in gaps))


class ReferenceEditorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = temporary_folder("quenfall-e2e-references-")
        cls.home = cls.folder.__enter__()
        cls.root = os.path.join(cls.home, "writing", "Atlas")
        notes = os.path.join(cls.root, "Notes")
        os.makedirs(notes)
        for name, data in [("crlf.txt", CRLF_TEXT), ("wide.txt", WIDE_TEXT),
                           ("tagged.txt", b"abcdefghij\nsecond line\n"), ("pause.md", b"# Plan\n"),
                           ("crash.txt", b"Before\n"), ("shown.txt", b"As first read\n")]:
            with open(os.path.join(notes, name), "wb") as f:
                f.write(data)
        shutil.copy(os.path.join(FOREIGN, "kept", "letter.rtf"), os.path.join(notes, "letter.rtf"))
        shutil.copy(os.path.join(FOREIGN, "picture.rtf"), os.path.join(notes, "picture.rtf"))
        cls.chapter_tag = str(uuid.uuid4())
        chapter = chapter_record("Opening", [{"type": "paragraph", "content": [
            {"type": "text", "text": "Tagged chapter"},
            {"type": "writingTag", "attrs": {"id": cls.chapter_tag, "remark": "in chapter"}}]}])
        make_project(cls.home, cls.root, [chapter])
        cls.app = start_on_notes(cls.home)

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        cls.folder.__exit__(None, None, None)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def backups(self, rel):
        return sorted(glob.glob(os.path.join(self.root, ".quenfall", "reference-backups", sha(rel) + "-*.bak")))

    def test_plain_references_keep_encoding_mark_and_line_endings(self):
        app = self.app
        state = open_reference(app, "Notes/crlf.txt")
        self.assertEqual(state["plain"], "Line one\nLine two\n")
        self.assertEqual(state["folder"], "Notes")
        type_at_end(app, "Added")
        wait_saved(app)
        self.assertEqual(wait_until(lambda: read(self.path("Notes/crlf.txt")) != CRLF_TEXT and
                                    read(self.path("Notes/crlf.txt"))),
                         b"Line one\r\nLine two\r\nAdded")
        self.assertEqual([read(p) for p in self.backups("Notes/crlf.txt")], [CRLF_TEXT])

        state = open_reference(app, "Notes/wide.txt")
        self.assertEqual(state["plain"], "Wide \u00e9t\u00e9\nsecond")
        type_at_end(app, "!")
        wait_saved(app)
        expected = b"\xff\xfe" + "Wide \u00e9t\u00e9\nsecond!".encode("utf-16-le")
        self.assertEqual(wait_until(lambda: read(self.path("Notes/wide.txt")) == expected and expected),
                         expected, read(self.path("Notes/wide.txt")))
        app.screenshot("main", "reference-plain.png")

    def test_rtf_from_another_program_gains_the_private_group_and_reopens_as_edited(self):
        app = self.app
        original = read(self.path("Notes/letter.rtf"))
        state = open_reference(app, "Notes/letter.rtf")
        self.assertIn("The Storm", state["richText"])
        self.assertIsNone(state["plain"])
        type_at_end(app, " Edited here", rich=True)
        wait_saved(app)
        saved = wait_until(lambda: (lambda b: b if b"quenfalldata" in b else None)(read(self.path("Notes/letter.rtf"))))
        self.assertTrue(saved.startswith(b"{\\rtf1"), saved[:40])
        self.assertIn(b"Edited here", saved)
        # Typing on a slow machine can pause past the autosave delay, so a save may come
        # before the last key: the first backup is the other program's file, any later one
        # a version this program wrote.
        backups = [read(p) for p in self.backups("Notes/letter.rtf")]
        self.assertTrue(backups, "no backup of the other program's file")
        self.assertEqual(backups[0], original)
        for later in backups[1:]:
            self.assertIn(b"quenfalldata", later)
        edited = reference_state(app)["rich"]
        # Autoformat works in the RTF reference as in chapters: the words typed take its font.
        typed_style = app.execute("main", """
            return [...document.querySelectorAll('#reference-rich-editor .tiptap span')]
              .find((s) => s.textContent.includes('Edited here')).getAttribute('style') || '';""")
        self.assertIn("Times New Roman", typed_style)
        app.screenshot("main", "reference-rtf.png")
        # Reloading reads the file back through its private group: the same document.
        app.click("main", "#reload-reference")
        wait_until(lambda: reference_state(app)["status"] == "Saved" and reference_state(app)["rich"] is not None)
        self.assertEqual(reference_state(app)["rich"], edited)

    def test_rtf_with_a_picture_is_refused_with_its_reason(self):
        app = self.app
        before = reference_state(app)["title"]
        app.execute("main", """
            const search = document.getElementById('ref-search');
            search.value = 'picture';
            search.dispatchEvent(new Event('input'));
            [...document.querySelectorAll('#reference-panel .ref-item[data-path]')]
              .find((b) => b.dataset.path === 'Notes/picture.rtf').click();
        """)
        app.wait_for("main", "const b = document.getElementById('edit-reference'); return b && !b.hidden;")
        app.click("main", "#edit-reference")
        shown = wait_until(lambda: UNKEEPABLE in reference_state(app)["preview"] and reference_state(app))
        self.assertTrue(shown, reference_state(app))
        self.assertEqual(shown["title"], before)

    def test_plain_tags_follow_the_text_on_disk_and_join_the_tag_list(self):
        app = self.app
        open_reference(app, "Notes/tagged.txt")
        app.execute("main", """
            const area = document.getElementById('reference-text-editor');
            area.focus();
            area.setSelectionRange(5, 5);
        """)
        app.click("main", "#add-tag")
        record_path = os.path.join(self.root, ".quenfall", "reference-tags", sha("Notes/tagged.txt") + ".json")

        def offsets():
            if not os.path.exists(record_path):
                return None
            with open(record_path) as f:
                return [t["offset"] for t in json.load(f)["tags"]]

        self.assertEqual(wait_until(lambda: offsets() == [5] and [5]), [5], offsets())
        strip = app.text("main", "#reference-text-tags")
        self.assertEqual(strip, "\u2691 Tag 1 · Line 1")
        app.press("main", "escape")
        app.click("main", "#reference-text-editor")
        app.press("main", "ctrl+home")
        app.type_text("main", "XYZ")
        self.assertEqual(wait_until(lambda: offsets() == [8] and [8]), [8], offsets())
        # The record and the text are renamed into place one after the other.
        wanted = b"XYZabcdefghij\nsecond line\n"
        self.assertEqual(wait_until(lambda: read(self.path("Notes/tagged.txt")) == wanted and wanted),
                         wanted, read(self.path("Notes/tagged.txt")))
        listed = app.invoke("main", "list_tags")["ok"]
        self.assertEqual([(t.get("chapterId") is not None, t.get("referencePath")) for t in listed],
                         [(True, None), (False, "Notes/tagged.txt")])
        self.assertEqual(listed[0]["id"], self.chapter_tag)

    def test_the_library_preview_of_the_reference_edited_is_not_read_again_for_its_own_saves(self):
        app = self.app
        open_reference(app, "Notes/shown.txt")
        self.assertEqual(reference_state(app)["preview"], "As first read\n")
        app.execute("main", """
            window.__previewWrites = 0;
            new MutationObserver(() => { window.__previewWrites += 1; })
              .observe(document.getElementById('preview'), {childList: true, subtree: true, characterData: true});
        """)
        type_at_end(app, "typed")
        wait_saved(app)
        self.assertEqual(wait_until(lambda: read(self.path("Notes/shown.txt")) == b"As first read\ntyped" and True), True)
        time.sleep(1)
        self.assertEqual(app.execute("main", "return window.__previewWrites;"), 0)
        # A file changed by another program and read again is shown again.
        with open(self.path("Notes/shown.txt"), "wb") as f:
            f.write(b"Written elsewhere\n")
        app.click("main", "#reload-reference")
        wait_until(lambda: reference_state(app)["preview"] == "Written elsewhere\n")
        self.assertEqual(reference_state(app)["plain"], "Written elsewhere\n")
        # Saved again, then left: the preview shows the file as saved.
        type_at_end(app, "mine")
        wait_saved(app)
        self.assertEqual(reference_state(app)["preview"], "Written elsewhere\n")
        app.click("main", "#return-manuscript")
        wait_until(lambda: reference_state(app)["preview"] == "Written elsewhere\nmine")

    def test_one_save_per_pause_and_a_refused_save_keeps_the_draft_without_retrying(self):
        app = self.app
        open_reference(app, "Notes/pause.md")
        count_calls(app)
        # Keys 300 ms apart: each restarts the 850 ms wait, so one save follows the last.
        type_at_end(app, "abc", pause_ms=300)
        wait_saved(app)
        time.sleep(1.5)
        self.assertIn(calls(app), expected_saves(app))
        self.assertEqual(read(self.path("Notes/pause.md")), b"# Plan\nabc")

        with open(self.path("Notes/pause.md"), "wb") as f:
            f.write(b"# Changed elsewhere\n")
        count_calls(app)
        type_at_end(app, "Z")
        failed = wait_until(lambda: (lambda s: s if s["status"] == "Save failed" else None)(reference_state(app)))
        self.assertTrue(failed, reference_state(app))
        self.assertIn(CONFLICT, failed["notice"])
        time.sleep(3)
        self.assertEqual(calls(app), 1)
        self.assertEqual(read(self.path("Notes/pause.md")), b"# Changed elsewhere\n")
        drafts = app.local_storage("main", "quenfall-reference-recovery:")
        self.assertEqual(list(drafts), [f"quenfall-reference-recovery:{self.root}:Notes/pause.md"])
        self.assertEqual(json.loads(list(drafts.values())[0])["text"], "# Plan\nabcZ")
        # The reload dialog offers the draft's export before the draft is replaced.
        app.click("main", "#reload-reference")
        self.assertTrue(app.wait_for("main", "return document.getElementById('reference-reload-dialog').open;"))
        labels = app.execute("main", """
            return [...document.querySelectorAll('#reference-reload-dialog button')].map((b) => b.textContent);
        """)
        self.assertEqual(labels, ["Export my draft first", "Reload from disk", "Keep editing"])
        app.screenshot("main", "reference-conflict.png")
        app.click("main", "#reference-reload-confirm")
        state = wait_until(lambda: (lambda s: s if s["plain"] == "# Changed elsewhere\n" and s["status"] == "Saved" else None)(
            reference_state(app)))
        self.assertTrue(state, reference_state(app))
        self.assertEqual(app.local_storage("main", "quenfall-reference-recovery:"), {})


def long_rtf(words):
    """RTF of 80 numbered paragraphs, as another program might write it."""
    body = "".join(f"{words} paragraph {n}.\\par\n" for n in range(80))
    return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Serif;}}\\f0\\fs24\n" + body + "}"


# The tag popup as the page shows it, and the tag's place in the writing area.
POPUP_STATE = """
const remark = document.getElementById('tag-remark');
const tag = [...document.querySelectorAll('#reference-rich-editor [data-writing-tag]')]
  .find((t) => t.getAttribute('data-writing-tag') === arguments[0]);
const view = document.querySelector('.paper-scroll').getBoundingClientRect();
const box = tag ? tag.getBoundingClientRect() : null;
return {
  title: document.getElementById('reference-document-title').textContent,
  open: !!remark && remark.offsetParent !== null,
  focused: document.activeElement === remark,
  remark: remark ? remark.value : null,
  // Where the tag sits in the visible writing area, 0 at its top and 1 at its bottom.
  place: box ? (box.top + box.height / 2 - view.top) / view.height : null,
};
"""


class ReferenceTagJumpTest(unittest.TestCase):
    """The Tags list jumps into a tag of a reference shown in this window, and into one of a
    reference that a detached window owns: the reference is shown, the tag scrolled to the
    middle and its popup opened with the focus in the remark field."""

    def test_tags_list_opens_the_popup_of_a_reference_tag_here_and_in_the_owning_window(self):
        with temporary_folder("quenfall-e2e-reference-jump-") as home:
            root = os.path.join(home, "writing", "Atlas")
            os.makedirs(os.path.join(root, "Notes"))
            for name, words in [("near.rtf", "Near"), ("far.rtf", "Far")]:
                with open(os.path.join(root, "Notes", name), "w") as f:
                    f.write(long_rtf(words))
            make_project(home, root, [chapter_record("Opening", [{"type": "paragraph", "content": [
                {"type": "text", "text": "Chapter words."}]}])])
            tags = {"near.rtf": str(uuid.uuid4()), "far.rtf": str(uuid.uuid4())}
            with Program(home=home) as app:
                app.wait_for_chapter("Opening")
                # Each reference gets a tag after its 61st paragraph, written by the core as
                # the reference editor saves one.
                for name, tag in tags.items():
                    path = "Notes/" + name
                    loaded = app.invoke("main", "load_reference_text", {"root": root, "path": path})["ok"]
                    saved = app.invoke("main", "save_reference_text", {
                        "root": root, "path": path, "text": loaded["text"], "revision": loaded["revision"],
                        "tags": [{"kind": "rich", "id": tag, "remark": f"Remark in {name}", "path": [60], "index": 1}]})
                    self.assertIn("ok", saved, saved)
                # The page learns the project's tags when it starts.
                app.reload()
                app.wait_for_chapter("Opening")
                app.click("main", '#reference-panel [data-category="Tags"]')

                def jump(name):
                    app.wait_for("main", "return [...document.querySelectorAll('#reference-panel .tag-item')]"
                                 ".some((b) => b.dataset.tagId === arguments[0]);", tags[name])
                    app.execute("main", """[...document.querySelectorAll('#reference-panel .tag-item')]
                        .find((b) => b.dataset.tagId === arguments[0]).click();""", tags[name])

                # Into a reference of this window, from the chapter.
                jump("near.rtf")
                shown = wait_until(lambda: (lambda s: s if s["open"] and s["title"] == "near.rtf" else None)(
                    app.execute("main", POPUP_STATE, tags["near.rtf"])))
                self.assertTrue(shown, app.execute("main", POPUP_STATE, tags["near.rtf"]))
                self.assertEqual((shown["focused"], shown["remark"]), (True, "Remark in near.rtf"))
                self.assertTrue(0.3 < shown["place"] < 0.7, shown)
                app.screenshot("main", "reference-tag-jump-here.png")
                app.press("main", "escape")

                # far.rtf is opened here and its tab dragged out: the new window owns it.
                app.click("main", '#reference-panel [data-category="References"]')
                open_reference(app, "Notes/far.rtf")
                app.drag_tab_out("main", "reference:Notes/far.rtf")
                editor = app.wait_for_label("editor-")
                app.click("main", '#reference-panel [data-category="Tags"]')
                # The new window's page may still be starting: its title field may not exist yet.
                wait_until(lambda: app.execute(editor, """
                    return document.getElementById('reference-document-title')?.textContent === 'far.rtf';"""))
                self.assertTrue(wait_until(lambda: "reference:Notes/far.rtf" not in app.tab_keys("main")),
                                app.tab_keys("main"))
                # Its window shows the top of the reference, not the tag.
                app.execute(editor, "document.querySelector('.paper-scroll').scrollTop = 0;")
                jump("far.rtf")
                there = wait_until(lambda: (lambda s: s if s["open"] else None)(
                    app.execute(editor, POPUP_STATE, tags["far.rtf"])))
                self.assertTrue(there, app.execute(editor, POPUP_STATE, tags["far.rtf"]))
                self.assertEqual((there["title"], there["focused"], there["remark"]),
                                 ("far.rtf", True, "Remark in far.rtf"))
                self.assertTrue(0.3 < there["place"] < 0.7, there)
                app.screenshot(editor, "reference-tag-jump-other-window.png")
                # Main opened nothing for it.
                self.assertNotIn("reference:Notes/far.rtf", app.tab_keys("main"))
                self.assertFalse(app.execute("main", POPUP_STATE, tags["far.rtf"])["open"])


class ReferenceCrashTest(unittest.TestCase):
    def test_a_killed_program_leaves_the_typed_words_as_recovered_reference_edits(self):
        with temporary_folder("quenfall-e2e-reference-crash-") as home:
            root = os.path.join(home, "writing", "Atlas")
            os.makedirs(os.path.join(root, "Notes"))
            with open(os.path.join(root, "Notes", "crash.txt"), "wb") as f:
                f.write(b"Before\r\n")
            make_project(home, root)
            with Program(home=home) as app:
                app.wait_for("main", "return !!document.querySelector('#reference-panel [data-folder=\"Notes\"]')",
                             timeout=30)
                open_reference(app, "Notes/crash.txt")
                # Only the program's own process dies, as in a crash; its WebKit helpers
                # end by themselves once local storage is written out.
                crash = harness.prepare_crash(app)
                # The page's saves never reach the core, so however slow the machine, the
                # autosave cannot write the words before the kill.
                app.execute("main", """
                    window.addEventListener('quenfall:request', (event) => {
                      const name = JSON.parse(event.detail.slice(0, event.detail.indexOf('\\n'))).name;
                      if (name === 'save_reference_text') event.stopImmediatePropagation();
                    }, true);""")
                type_at_end(app, "Words before the crash")
                typed = wait_until(lambda: (lambda s: s if s["plain"] == "Before\nWords before the crash" else None)(
                    reference_state(app)))
                self.assertTrue(typed, reference_state(app))
                self.assertNotEqual(typed["status"], "Saved")
                time.sleep(0.1)
                crash()
            self.assertEqual(read(os.path.join(root, "Notes", "crash.txt")), b"Before\r\n")
            with Program(home=home) as app:
                app.wait_for("main", "return !!document.querySelector('#reference-panel [data-folder=\"Notes\"]')",
                             timeout=30)
                state = open_reference(app, "Notes/crash.txt", statuses=("Recovered edits",))
                self.assertTrue(state, reference_state(app))
                self.assertEqual(state["plain"], "Before\nWords before the crash")
                self.assertIn("Recovered reference edits. Review them, then Save.", state["notice"])
                app.screenshot("main", "reference-recovered.png")
                app.press("main", "ctrl+s")
                wait_saved(app)
                self.assertEqual(wait_until(lambda: (lambda b: b if b != b"Before\r\n" else None)(
                    read(os.path.join(root, "Notes", "crash.txt")))), b"Before\r\nWords before the crash")


if __name__ == "__main__":
    unittest.main()
