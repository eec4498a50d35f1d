"""Recovery drafts and undo in the real program: undo stays inside the chapter shown,
a draft based on an older revision leads to the outside-change choice, drafts that
cannot be used are left alone, and a draft belongs only to the project whose root
its key names exactly. Drafts are seeded through the page's local storage before a
reload. A long chapter's draft is written whole once and then as the blocks changed
since, and comes back whole after the program's own process is killed."""

import json
import os
import time
import unittest

from harness import (RECOVERY_PREFIX as PREFIX, Program, chapter_record, draft_entry, draft_key,
                     load_chapter_file, make_project, plain_text, temporary_folder)

CHANGES_PREFIX = "quenfall-recovery-changes:"

# Swallows the page's save requests before the shell's bridge sees them, so that no
# autosave can remove the draft before the kill: the draft is then the only copy.
HOLD_SAVES = """
    window.addEventListener('quenfall:request', (event) => {
      const header = JSON.parse(event.detail.slice(0, event.detail.indexOf('\\n')));
      if (header.name === 'save_chapter') {
        event.stopImmediatePropagation();
        window.__e2eHeldSaves = (window.__e2eHeldSaves || 0) + 1;
      }
    }, true);
"""

# Stands for a kill that lands after a whole draft is written and before the changes
# made against the draft before it are removed: that removal never happens.
SKIP_CHANGES_REMOVAL = """
    const remove = Storage.prototype.removeItem;
    Storage.prototype.removeItem = function (key) {
      if (String(key).startsWith(arguments[0])) {
        window.__e2eSkippedRemoval = key;
        return;
      }
      return remove.call(this, key);
    };
"""

UNREADABLE = ("A recovery draft of this chapter could not be read, so the chapter opened "
              "from its file; the draft stays in browser storage.")


class Undo(unittest.TestCase):
    def test_undo_in_one_chapter_never_brings_back_another_chapters_text(self):
        with temporary_folder("quenfall-e2e-undo-") as home:
            first = chapter_record("Alpha", ["Alpha begins."])
            second = chapter_record("Beta", ["Beta begins."])
            make_project(home, os.path.join(home, "Novel"), [first, second])
            with Program(home=home) as app:
                app.wait_for_chapter("Alpha")
                app.focus_editor_end()
                app.type_text("main", " Alpha goes on.")
                app.click("main", f'.chapter-item[data-id="{second["id"]}"]')
                app.wait_for_chapter("Beta")
                app.focus_editor_end()
                app.type_text("main", " Beta")
                seen = []
                for _ in range(12):
                    app.press("main", "ctrl+z")
                    seen.append(app.editor_text())
                self.assertEqual(seen[-1], "Beta begins.", seen)
                self.assertFalse([s for s in seen if "Alpha" in s], seen)
                # The toolbar's undo stops at the same place.
                app.click("main", "#undo")
                self.assertEqual(app.editor_text(), "Beta begins.")
                app.press("main", "ctrl+s")
                app.wait_for_text("main", "#save-state", "Saved")
                beta = app.invoke("main", "load_chapter", {"id": second["id"]})["ok"]["data"]
                alpha = app.invoke("main", "load_chapter", {"id": first["id"]})["ok"]["data"]
                self.assertEqual(plain_text(beta["content"]), "Beta begins.")
                self.assertEqual(plain_text(alpha["content"]), "Alpha begins. Alpha goes on.")


class Drafts(unittest.TestCase):
    def test_a_draft_of_an_older_revision_leads_to_the_outside_change_choice(self):
        with temporary_folder("quenfall-e2e-stale-") as home:
            root = os.path.join(home, "Novel")
            chapter = chapter_record("Stale", ["As saved on disk."])
            make_project(home, root, [chapter])
            with Program(home=home) as app:
                app.wait_for_chapter("Stale")
                root = app.invoke("main", "project_overview")["ok"]["root"]
                draft = dict(chapter, content=chapter_record("x", ["Typed before a crash."])["content"])
                app.seed_local_storage(draft_entry(root, draft, "0" * 64), reload=True)
                app.wait_for_text("main", "#save-state", "External change")
                # The dialog opens once the draft's checkpoint is written, just after the state.
                self.assertTrue(app.wait_for("main", "return document.getElementById('external-dialog').open"))
                self.assertEqual(app.editor_text(), "Typed before a crash.")
                self.assertFalse(app.execute("main",
                                             "return document.getElementById('resolve-external').hidden"))
                app.screenshot("main", "workspace-stale-draft")
                # No save is tried meanwhile, so none is refused: the state stays.
                time.sleep(2.5)
                self.assertEqual(app.save_state(), "External change")
                self.assertNotIn("Save failed", json.dumps(app.notice()))
                app.click("main", "#external-local")
                app.wait_for_text("main", "#save-state", "Saved")
                self.assertEqual(app.local_storage(prefix=PREFIX), {})
            on_disk = load_chapter_file(home, chapter["id"])["ok"]["data"]
            self.assertEqual(plain_text(on_disk["content"]), "Typed before a crash.")

    def test_unreadable_drafts_are_left_in_storage_and_the_chapter_opens_from_its_file(self):
        with temporary_folder("quenfall-e2e-unreadable-") as home:
            chapter = chapter_record("Solid", ["From the file."])
            other = chapter_record("Other", ["Another chapter."])
            make_project(home, os.path.join(home, "Novel"), [chapter, other])
            with Program(home=home) as app:
                app.wait_for_chapter("Solid")
                root = app.invoke("main", "project_overview")["ok"]["root"]
                key = draft_key(root, chapter["id"])
                revision = app.invoke("main", "load_chapter", {"id": chapter["id"]})["ok"]["revision"]
                bad_record = dict(chapter, version="1")
                cases = {
                    "not JSON": '{"data": {"version": 1',
                    "not a chapter": json.dumps({"data": bad_record, "revision": revision}),
                    "another chapter's id": json.dumps({"data": other, "revision": revision}),
                }
                kept_prefix = "marbe-lune-unreadable-recovery:" + root + ":" + chapter["id"] + ":"
                for case, value in cases.items():
                    with self.subTest(case=case):
                        app.seed_local_storage({key: value}, reload=True)
                        app.wait_for_chapter("Solid")
                        self.assertEqual(app.editor_text(), "From the file.")
                        self.assertEqual(app.notice(), {"text": UNREADABLE, "error": True})
                        # Its text is kept under a key of its own, which the chapter's next
                        # draft cannot replace.
                        self.assertNotIn(key, app.local_storage(prefix=PREFIX))
                        self.assertIn(value, app.local_storage(prefix=kept_prefix).values())
                app.focus_editor_end()
                app.type_text("main", " Typed.")
                app.wait_for_text("main", "#save-state", "Saved", timeout=15)
                self.assertEqual(sorted(app.local_storage(prefix=kept_prefix).values()),
                                 sorted(cases.values()))
                app.screenshot("main", "workspace-unreadable-draft")

    def test_a_draft_is_offered_only_in_the_project_whose_root_its_key_names(self):
        with temporary_folder("quenfall-e2e-roots-") as home:
            plain = os.path.join(home, "p")
            coloned = os.path.join(home, "p:x")
            chapter = chapter_record("Ours", ["Ours on disk."])
            make_project(home, coloned)
            make_project(home, plain, [chapter])
            foreign = chapter_record("Theirs", ["A draft of the other project."])
            with Program(home=home) as app:
                app.wait_for_chapter("Ours")
                root = app.invoke("main", "project_overview")["ok"]["root"]
                self.assertEqual(root, plain)
                seeded = {
                    # The other project's draft of a chapter it never listed, and one
                    # whose id is a chapter of this project.
                    draft_key(coloned, foreign["id"]): json.dumps({"data": foreign, "revision": None}),
                    draft_key(coloned, chapter["id"]): json.dumps(
                        {"data": dict(chapter, title="Theirs too"), "revision": None}),
                }
                app.seed_local_storage(seeded, reload=True)
                app.wait_for_chapter("Ours")
                time.sleep(0.5)
                self.assertEqual(app.save_state(), "Saved")
                self.assertEqual(app.editor_text(), "Ours on disk.")
                self.assertEqual([c["title"] for c in app.chapter_list()], ["Ours"])
                self.assertEqual(app.local_storage(prefix=PREFIX), seeded)


class LongChapterDrafts(unittest.TestCase):
    def test_a_long_chapter_comes_back_whole_after_kills_between_its_draft_writes(self):
        paragraphs = [f"Paragraph {i}: the ferry crossed the grey water while gulls argued "
                      "over the harbour wall." for i in range(900)]
        with temporary_folder("quenfall-e2e-long-draft-") as home:
            chapter = chapter_record("Long voyage", paragraphs)
            make_project(home, os.path.join(home, "Novel"), [chapter])
            on_disk = "\n".join(paragraphs)

            app = Program(home=home)
            app.start()
            try:
                app.wait_for_chapter("Long voyage")
                root = app.invoke("main", "project_overview")["ok"]["root"]
                key, changes = draft_key(root, chapter["id"]), CHANGES_PREFIX + root + ":" + chapter["id"]
                app.execute("main", HOLD_SAVES)
                app.focus_editor_end()
                app.type_text("main", " alpha beta")
                stored = app.wait_for("main", """
                    const changes = localStorage.getItem(arguments[1]);
                    return changes && changes.includes('alpha beta')
                      ? [localStorage.getItem(arguments[0]), changes] : null;
                """, key, changes, timeout=10, interval=0.01)
                app.kill_program()
            finally:
                app.stop()
            # The first key wrote the whole chapter; every later one only the changed paragraph.
            base, delta = stored
            self.assertNotIn("alpha", base)
            self.assertGreater(len(base), 100_000)
            self.assertLess(len(delta), 1_000)
            self.assertNotIn("alpha", plain_text(load_chapter_file(home, chapter["id"])["ok"]["data"]["content"]))

            app = Program(home=home)
            app.start()
            try:
                self.assertEqual(app.wait_for_chapter("Long voyage", states=("Recovered edits",)),
                                 "Recovered edits")
                self.assertEqual(app.editor_text(), on_disk + " alpha beta")
                app.execute("main", HOLD_SAVES)
                app.execute("main", SKIP_CHANGES_REMOVAL, CHANGES_PREFIX)
                app.focus_editor_end()
                # The first edit after a restart writes the whole chapter again.
                app.type_text("main", "!")
                skipped = app.wait_for("main", "return window.__e2eSkippedRemoval", timeout=10,
                                       interval=0.01)
                self.assertEqual(skipped, changes)
                left = app.local_storage(prefix="")
                app.kill_program()
            finally:
                app.stop()
            # Killed between the two: the new whole draft beside changes made against the old one.
            self.assertIn("alpha beta!", left[key])
            self.assertIn("alpha beta", left[changes])
            self.assertNotIn("alpha beta!", left[changes])

            with Program(home=home) as app:
                self.assertEqual(app.wait_for_chapter("Long voyage", states=("Recovered edits",)),
                                 "Recovered edits")
                self.assertEqual(app.editor_text(), on_disk + " alpha beta!")
                app.screenshot("main", "workspace-long-draft-recovered")
                app.press("main", "ctrl+s")
                app.wait_for_text("main", "#save-state", "Saved")
                self.assertEqual(app.local_storage(prefix=PREFIX), {})
                self.assertEqual(app.local_storage(prefix=CHANGES_PREFIX), {})
            saved = load_chapter_file(home, chapter["id"])["ok"]["data"]
            self.assertEqual(plain_text(saved["content"]), on_disk + " alpha beta!")


if __name__ == "__main__":
    unittest.main()
