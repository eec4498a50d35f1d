"""Recovery drafts that cannot be read, in the real program: their text stays in local
storage through later edits and saves, for references as for chapters, also when storage
is too full to move it aside, and the workspace offers it for export through the save
dialog (as the writer's words) or for discarding. Orphaned drafts are all found, those of
references whose file went outside the program too."""

import json
import os
import unittest

import harness
import libreoffice
from harness import (RECOVERY_PREFIX, Program, chapter_record, draft_key, load_chapter_file,
                     make_project, plain_text, temporary_folder)
from test_projects import answer_save_dialog
from test_references import open_reference, reference_state, type_at_end, wait_until

REFERENCE_PREFIX = "quenfall-reference-recovery:"
KEPT_REFERENCE_PREFIX = "quenfall-unreadable-reference-recovery:"
KEPT_CHAPTER_PREFIX = "marbe-lune-unreadable-recovery:"
STORAGE_FULL = "Recovery storage is full. Save or export this chapter now."
REFERENCE_STORAGE_FULL = "Recovery storage is full. Save this reference now."

# Fills local storage as far as it goes, the way a long conversation history or other
# drafts would: the engine itself refuses the next write.
FILL = """
    let n = 0;
    for (let size = 1 << 20; size >= 8; ) {
      try { localStorage.setItem('e2e-fill-' + n, 'f'.repeat(size)); n += 1; }
      catch (error) { if (error.name !== 'QuotaExceededError') throw error; size >>= 1; }
    }
    return n;
"""
UNFILL = """
    for (const key of Object.keys(localStorage)) if (key.startsWith('e2e-fill-')) localStorage.removeItem(key);
"""


def offered(app):
    """The rows of the kept-drafts card as shown, or None while it is hidden."""
    return app.execute("main", """
        const card = document.getElementById('kept-drafts');
        if (!card || card.hidden) return null;
        return [...card.querySelectorAll('.kept-draft')].map((row) => ({
          key: row.dataset.key,
          name: row.querySelector('.kept-draft-name').textContent,
          reason: row.querySelector('.kept-draft-reason').textContent,
          status: row.querySelector('.kept-draft-status').textContent,
        }));
    """)


def keep_shot(app, name):
    """Keeps a picture of the main window under /work/shots/drafts/ for people to look at."""
    shot = app.screenshot("main", name)
    os.makedirs("/work/shots/drafts", exist_ok=True)
    os.replace(shot, f"/work/shots/drafts/{name}.png")


def export_row(app, key, target):
    """Exports the card's row `key` through the save dialog to `target`; answers the
    file's text."""
    click_row(app, key, ".kept-draft-export")
    answer_save_dialog("Save", target)
    if not wait_until(lambda: os.path.exists(target)):
        raise AssertionError(f"nothing was exported to {target}")
    with open(target, encoding="utf-8") as f:
        return f.read()


def click_row(app, key, css):
    app.execute("main", """
        const row = [...document.querySelectorAll('#kept-drafts .kept-draft')].find((r) => r.dataset.key === arguments[0]);
        row.querySelector(arguments[1]).click();
    """, key, css)


class KeptReferenceDrafts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = temporary_folder("quenfall-e2e-kept-drafts-")
        cls.home = cls.folder.__enter__()
        root = os.path.join(cls.home, "writing", "Atlas")
        os.makedirs(os.path.join(root, "Notes"))
        os.makedirs(os.path.join(root, "Moving"))
        os.makedirs(os.path.join(root, "Drafts"))
        os.makedirs(os.path.join(root, "Letters"))
        for name in ("Notes/damaged.txt", "Notes/full.txt", "Moving/plan.txt", "Moving/old.txt", "Drafts/plan.txt"):
            with open(os.path.join(root, name), "wb") as f:
                f.write(b"On disk\n")
        with open(os.path.join(root, "Letters", "letter.rtf"), "wb") as f:
            f.write(b"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Serif;}}\\f0\\fs24 On disk.\\par}")
        make_project(cls.home, root, [chapter_record("Opening", ["The first chapter."])])
        cls.app = Program(home=cls.home)
        cls.app.start()
        cls.app.wait_for("main", "return !!document.querySelector('#reference-panel [data-folder=\"Notes\"]')",
                         timeout=30)
        cls.root = cls.app.invoke("main", "project_overview")["ok"]["root"]
        cls.notes = os.path.join(root, "Notes")
        cls.project = root

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        cls.folder.__exit__(None, None, None)

    def tearDown(self):
        self.app.execute("main", UNFILL)

    def test_a_damaged_draft_outlives_an_edit_and_its_save_and_is_exported_then_discarded(self):
        app = self.app
        key = f"{REFERENCE_PREFIX}{self.root}:Notes/damaged.txt"
        damaged = '{"text": "Words typed before a crash, cut off mid'
        app.seed_local_storage({key: damaged})
        state = open_reference(app, "Notes/damaged.txt")
        self.assertEqual(state["plain"], "On disk\n")
        self.assertIn("The reference recovery draft could not be read.", state["notice"])
        type_at_end(app, "New words")
        self.assertTrue(wait_until(lambda: reference_state(app)["status"] == "Saved"), reference_state(app))
        with open(os.path.join(self.notes, "damaged.txt"), "rb") as f:
            self.assertEqual(f.read(), b"On disk\nNew words")
        kept = app.local_storage(prefix=KEPT_REFERENCE_PREFIX)
        self.assertEqual(list(kept.values()), [damaged])
        [kept_key] = kept
        self.assertEqual(json.loads(kept_key[len(KEPT_REFERENCE_PREFIX):])[:2], [self.root, "Notes/damaged.txt"])
        self.assertEqual(app.local_storage(prefix=REFERENCE_PREFIX), {})

        self.assertEqual(offered(app), [{"key": kept_key, "name": "Notes/damaged.txt",
                                         "reason": "It could not be read.", "status": ""}])
        keep_shot(app, "kept-draft-offer")

        target = os.path.join(self.home, "damaged-draft.txt")
        # The writer's words, not the editor's cut-off JSON.
        self.assertEqual(export_row(app, kept_key, target), "Words typed before a crash, cut off mid")
        self.assertTrue(wait_until(lambda: offered(app)[0]["status"] == f"Exported to {target}"), offered(app))
        # Exported, it is still kept until it is discarded, which asks twice.
        self.assertEqual(list(app.local_storage(prefix=KEPT_REFERENCE_PREFIX)), [kept_key])
        click_row(app, kept_key, ".kept-draft-discard")
        self.assertEqual(list(app.local_storage(prefix=KEPT_REFERENCE_PREFIX)), [kept_key])
        click_row(app, kept_key, ".kept-draft-discard")
        self.assertEqual(app.local_storage(prefix=KEPT_REFERENCE_PREFIX), {})
        self.assertIsNone(offered(app))

    def test_a_rich_draft_of_another_version_is_exported_as_rtf_whose_words_another_program_reads(self):
        app = self.app
        path = "Letters/letter.rtf"
        revision = app.invoke("main", "load_reference_text", {"root": self.root, "path": path})["ok"]["revision"]
        # A block this version does not know, between two it does.
        later = {"type": "doc", "content": [
            {"type": "paragraph", "content": [{"type": "text", "text": "Dear Ann,"}]},
            {"type": "marginNote", "content": [{"type": "text", "text": "Words of another version."}]},
            {"type": "paragraph", "content": [{"type": "text", "text": "Yours, Ben"}]}]}
        app.seed_local_storage({f"{REFERENCE_PREFIX}{self.root}:{path}": json.dumps(
            {"text": later, "tags": [], "revision": revision})})
        state = open_reference(app, path)
        self.assertIn("The reference recovery draft could not be read.", state["notice"])
        [kept_key] = [key for key in app.local_storage(prefix=KEPT_REFERENCE_PREFIX)
                      if json.loads(key[len(KEPT_REFERENCE_PREFIX):])[1] == path]
        with temporary_folder() as out:
            target = os.path.join(out, "letter-unreadable-draft.rtf")
            exported = export_row(app, kept_key, target)
            self.assertTrue(exported.startswith("{\\rtf1"), exported[:40])
            self.assertTrue(wait_until(lambda: app.notice() == {"text": f"Draft exported to {target}.", "error": False}),
                            app.notice())
            # LibreOffice skips the private group: every word must be in the visible text.
            [as_text] = libreoffice.convert([target], "txt", os.path.join(out, "txt"), os.path.join(out, "profile"))
            with open(as_text, encoding="utf-8-sig") as f:
                lines = [line for line in f.read().splitlines() if line.strip()]
            self.assertEqual(lines, ["Dear Ann,", "Words of another version.", "Yours, Ben"])
            for theme in ("sage", "midnight"):
                app.execute("main", "document.documentElement.dataset.theme = arguments[0]", theme)
                app.screenshot("main", f"kept-draft-rich-exported-{theme}")
            app.execute("main", "document.documentElement.dataset.theme = 'sage'")
        click_row(app, kept_key, ".kept-draft-discard")
        click_row(app, kept_key, ".kept-draft-discard")
        self.assertEqual(app.local_storage(prefix=kept_key), {})

    def test_a_draft_whose_file_went_outside_is_offered_at_the_next_start_and_exported_as_its_words(self):
        app = self.app
        key = f"{REFERENCE_PREFIX}{self.root}:Drafts/plan.txt"
        open_reference(app, "Drafts/plan.txt")
        # Another program moves the file away while it is open; the words typed next have
        # no file to go to.
        os.rename(os.path.join(self.project, "Drafts", "plan.txt"), os.path.join(self.home, "plan-moved.txt"))
        type_at_end(app, "Typed after the move")
        self.assertTrue(wait_until(lambda: reference_state(app)["status"] == "Save failed"), reference_state(app))
        # The core's refusal is shown as it is worded, as an error, and the draft stays.
        self.assertTrue(app.notice()["error"], app.notice())
        drafts = app.local_storage(prefix=key)
        self.assertEqual(json.loads(drafts[key])["text"], "On disk\nTyped after the move")

        # The next start finds the draft, although no opening can reach it any more.
        app.stop()
        app = type(self).app = Program(home=self.home)
        app.start()
        app.wait_for_startup()
        rows = wait_until(lambda: [row for row in offered(app) or [] if row["key"] == key])
        self.assertEqual(rows, [{"key": key, "name": "Drafts/plan.txt",
                                 "reason": "Its file was moved or removed outside Quenfall.", "status": ""}])
        keep_shot(app, "kept-draft-moved-reference")
        target = os.path.join(self.home, "plan-recovered.txt")
        self.assertEqual(export_row(app, key, target), "On disk\nTyped after the move")
        click_row(app, key, ".kept-draft-discard")
        click_row(app, key, ".kept-draft-discard")
        self.assertEqual(app.local_storage(prefix=key), {})

    def test_with_storage_full_the_damaged_draft_stays_under_its_key_and_the_autosave_carries_the_edit(self):
        app = self.app
        key = f"{REFERENCE_PREFIX}{self.root}:Notes/full.txt"
        damaged = json.dumps({"text": 12, "revision": "x"}) + " and a long tail " * 200
        app.seed_local_storage({key: damaged})
        self.assertGreater(app.execute("main", FILL), 0)
        state = open_reference(app, "Notes/full.txt")
        self.assertEqual(state["plain"], "On disk\n")
        self.assertEqual(app.notice(), {"text": REFERENCE_STORAGE_FULL, "error": True})
        type_at_end(app, "Typed while full")
        self.assertTrue(wait_until(lambda: reference_state(app)["status"] == "Saved"), reference_state(app))
        with open(os.path.join(self.notes, "full.txt"), "rb") as f:
            self.assertEqual(f.read(), b"On disk\nTyped while full")
        self.assertEqual(app.local_storage(prefix=key), {key: damaged})
        self.assertIn(key, [row["key"] for row in offered(app)])
        # Space again: the writer discards it, and the reference's drafts work as before.
        app.execute("main", UNFILL)
        click_row(app, key, ".kept-draft-discard")
        click_row(app, key, ".kept-draft-discard")
        self.assertEqual(app.local_storage(prefix=key), {})
        type_at_end(app, "!")
        self.assertTrue(wait_until(lambda: reference_state(app)["status"] == "Saved"))


    def test_drafts_of_references_that_are_not_open_follow_a_rename_of_their_group(self):
        app = self.app
        key = lambda path: f"{REFERENCE_PREFIX}{self.root}:{path}"
        revision = app.invoke("main", "load_reference_text", {"root": self.root, "path": "Moving/plan.txt"})["ok"]["revision"]
        stale = "0" * 64
        app.seed_local_storage({
            key("Moving/plan.txt"): json.dumps({"text": "On disk\nDraft words", "tags": [], "revision": revision}),
            key("Moving/old.txt"): json.dumps({"text": "Older draft", "tags": [], "revision": stale}),
        })
        app.wait_for_startup()
        app.execute("main", """
            const search = document.getElementById('ref-search');
            search.value = '';
            search.dispatchEvent(new Event('input'));""")
        app.wait_for("main", "return !!document.querySelector('[data-group-options=\"Moving\"]');")
        app.execute("main", "document.querySelector('[data-group-options=\"Moving\"]').click();")
        app.wait_for("main", "return !document.getElementById('reference-context-menu').hidden;")
        app.execute("main", """
            document.querySelector('#reference-context-menu [data-action="rename"]').click();
            document.getElementById('reference-name').value = 'Moved';
            document.getElementById('reference-manage-submit').click();""")
        self.assertTrue(wait_until(lambda: key("Moved/plan.txt") in app.local_storage(prefix=REFERENCE_PREFIX)))
        drafts = app.local_storage(prefix=REFERENCE_PREFIX)
        self.assertEqual(sorted(drafts), [key("Moved/old.txt"), key("Moved/plan.txt")])
        # The tag record names the path: the draft made against the file takes its new revision.
        moved = app.invoke("main", "load_reference_text", {"root": self.root, "path": "Moved/plan.txt"})["ok"]["revision"]
        self.assertEqual(json.loads(drafts[key("Moved/plan.txt")])["revision"], moved)
        self.assertEqual(json.loads(drafts[key("Moved/old.txt")])["revision"], stale)
        state = open_reference(app, "Moved/plan.txt", statuses=("Recovered edits",))
        self.assertEqual(state["plain"], "On disk\nDraft words")
        app.press("main", "ctrl+s")
        self.assertTrue(wait_until(lambda: reference_state(app)["status"] == "Saved"), reference_state(app))
        with open(os.path.join(os.path.dirname(self.notes), "Moved", "plan.txt"), "rb") as f:
            self.assertEqual(f.read(), b"On disk\nDraft words")


class KeptChapterDrafts(unittest.TestCase):
    def test_with_storage_full_an_unreadable_chapter_draft_is_never_written_over(self):
        with temporary_folder("quenfall-e2e-kept-chapter-") as home:
            chapter = chapter_record("Solid", ["From the file."])
            make_project(home, os.path.join(home, "Novel"), [chapter])
            with Program(home=home) as app:
                app.wait_for_chapter("Solid")
                root = app.invoke("main", "project_overview")["ok"]["root"]
                key = draft_key(root, chapter["id"])
                damaged = '{"data": {"version": 1, "id": "' + chapter["id"] + '", "title": "Solid", "con' + "x" * 3000
                app.seed_local_storage({key: damaged})
                self.assertGreater(app.execute("main", FILL), 0)
                app.reload()
                app.wait_for_chapter("Solid")
                self.assertEqual(app.notice(), {"text": STORAGE_FULL, "error": True})
                app.focus_editor_end()
                app.type_text("main", " Typed while full.")
                app.wait_for_text("main", "#save-state", "Saved", timeout=15)
                on_disk = load_chapter_file(home, chapter["id"])["ok"]["data"]
                self.assertEqual(plain_text(on_disk["content"]), "From the file. Typed while full.")
                self.assertEqual(app.local_storage(prefix=key), {key: damaged})
                self.assertEqual([row["key"] for row in offered(app)], [key])
                app.execute("main", UNFILL)


# Whether the window shows each control at its centre and just inside its corners:
# nothing lies over any part of it.
UNCOVERED = """
    const answer = {};
    for (const css of arguments[0]) {
      const element = document.querySelector(css);
      const b = element.getBoundingClientRect();
      const points = [[(b.left + b.right) / 2, (b.top + b.bottom) / 2], [b.left + 3, b.top + 3],
                      [b.right - 3, b.top + 3], [b.left + 3, b.bottom - 3], [b.right - 3, b.bottom - 3]];
      answer[css] = points.every(([x, y]) => {
        const hit = document.elementFromPoint(x, y);
        return !!hit && element.contains(hit);
      });
    }
    return answer;
"""
BOX = "const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom];"


class KeptDraftsCard(unittest.TestCase):
    """The card of kept drafts covers none of the workspace's controls: at the normal and
    the narrowest window size, with the library shown and hidden."""

    def assert_uncovered(self, app, controls):
        self.assertEqual(app.execute("main", UNCOVERED, controls), dict.fromkeys(controls, True))

    def test_the_card_leaves_the_toolbar_and_the_library_usable(self):
        with temporary_folder("quenfall-e2e-kept-card-") as home:
            chapter = chapter_record("Harbour", ["The boats came in."])
            root = make_project(home, os.path.join(home, "Novel"), [chapter])
            os.makedirs(os.path.join(root, "Places"))
            with open(os.path.join(root, "Places", "harbour.txt"), "w") as f:
                f.write("Grey stone, green water.")
            with Program(home=home) as app:
                app.wait_for_chapter("Harbour")
                root = app.invoke("main", "project_overview")["ok"]["root"]
                app.seed_local_storage({draft_key(root, chapter["id"]): "{cut off"}, reload=True)
                app.wait_for_chapter("Harbour")
                app.wait_for("main", "return !!document.querySelector('#reference-panel [data-folder=\"Places\"]')")
                self.assertEqual(len(offered(app)), 1)
                app.execute("main", "document.querySelector('.notice-close')?.click();")
                controls = ["#export", "#toolbar", "#ref-search", "#preview-title", "#kept-drafts-later",
                            "#kept-drafts .kept-draft-discard"]
                for width, height in ((1440, 960), (1000, 680)):
                    with self.subTest(size=(width, height)):
                        app.set_window_size("main", width, height)
                        app.wait_for("main", "return innerWidth <= arguments[0];", width)
                        app.screenshot("main", f"kept-drafts-card-{width}")
                        self.assert_uncovered(app, controls)
                        # Within the library, above its search field.
                        card, panel = app.execute("main", BOX, "#kept-drafts"), app.execute("main", BOX, "#reference-panel")
                        self.assertTrue(panel[0] <= card[0] and card[2] <= panel[2], (card, panel))
                        self.assertLessEqual(card[3], app.execute("main", BOX, "#ref-search")[1])
                        # Real clicks reach the controls.
                        app.click("main", "#ref-search")
                        self.assertEqual(app.execute("main", "return document.activeElement.id;"), "ref-search")
                        app.click("main", "#export")
                        self.assertTrue(app.execute("main", "return document.getElementById('export-dialog').open;"))
                        app.click("main", "#export-cancel")
                        app.wait_for("main", "return !document.getElementById('export-dialog').open;")
                # With the library hidden the card is still shown, and covers nothing either.
                app.press("main", "ctrl+shift+b")
                app.wait_for("main", "return document.getElementById('reference-panel').hidden;")
                self.assertEqual(len(offered(app)), 1)
                app.screenshot("main", "kept-drafts-card-no-library")
                self.assert_uncovered(app, ["#export", "#chapter-title", "#kept-drafts-later"])
                app.click("main", "#kept-drafts-later")
                self.assertIsNone(offered(app))


class Orphans(unittest.TestCase):
    def test_every_orphan_is_found_and_an_unreadable_one_hides_none(self):
        with temporary_folder("quenfall-e2e-orphans-") as home:
            listed = chapter_record("Listed", ["In the project."])
            make_project(home, os.path.join(home, "Novel"), [listed])
            lost = [chapter_record(f"Lost {n}", [f"Lost words {n}."]) for n in (1, 2)]
            with Program(home=home) as app:
                app.wait_for_chapter("Listed")
                root = app.invoke("main", "project_overview")["ok"]["root"]
                broken = draft_key(root, "0f0e0d0c-0000-4000-8000-000000000000")
                seeded = {broken: "{not json"}
                for chapter in lost:
                    seeded[draft_key(root, chapter["id"])] = json.dumps({"data": chapter, "revision": None})
                app.seed_local_storage(seeded, reload=True)
                # Storage order decides which comes first; the first is saved when the
                # second is shown, so it is in the project then.
                last = app.wait_for("main", """
                    const title = document.getElementById('chapter-title').value;
                    return document.getElementById('save-state').textContent === 'Recovered edits'
                      && ['Lost 1', 'Lost 2'].includes(title) && document.querySelectorAll('.document-tab').length === 3
                      ? title : null;
                """)
                first, second = (lost[0], lost[1]) if last == "Lost 2" else (lost[1], lost[0])
                app.wait_for_chapter(second["title"], states=("Recovered edits",))
                self.assertEqual(app.editor_text(), plain_text(second["content"]))
                self.assertEqual([entry["title"] for entry in app.chapter_list()], ["Listed", first["title"]])
                on_disk = load_chapter_file(home, first["id"])["ok"]["data"]
                self.assertEqual(plain_text(on_disk["content"]), plain_text(first["content"]))
                self.assertEqual(app.local_storage(prefix=broken), {})
                kept = app.local_storage(prefix=KEPT_CHAPTER_PREFIX)
                self.assertEqual(list(kept.values()), ["{not json"])
                self.assertEqual([row["key"] for row in offered(app)], list(kept))
                self.assertEqual(offered(app)[0]["name"], "A chapter not in this project")
                self.assertNotIn(draft_key(root, first["id"]), app.local_storage(prefix=RECOVERY_PREFIX))
                app.screenshot("main", "orphans-recovered")


# A chapter draft of another version (or damaged storage): a sound draft's shape, with a
# node type the editor does not know.
def foreign_draft(chapter, words):
    content = {"type": "doc", "content": [{"type": "marginNote", "content": [{"type": "text", "text": words}]}]}
    return json.dumps({"data": {**chapter, "content": content}, "revision": None})


class DraftsTheEditorRefuses(unittest.TestCase):
    def test_the_chapter_opens_from_its_file_and_the_project_opens_with_an_orphan_one(self):
        with temporary_folder("quenfall-e2e-refused-draft-") as home, temporary_folder() as out:
            shown = chapter_record("Shown", ["Shown words."])
            other = chapter_record("Other", ["From the file."])
            gone = chapter_record("Gone", ["Gone words."])
            make_project(home, os.path.join(home, "Novel"), [shown, other])
            with Program(home=home) as app:
                app.wait_for_chapter("Shown")
                root = app.invoke("main", "project_overview")["ok"]["root"]
                seeded = {draft_key(root, other["id"]): foreign_draft(other, "Words of another version."),
                          draft_key(root, gone["id"]): foreign_draft(gone, "Words of a chapter no longer here.")}
                app.seed_local_storage(seeded, reload=True)
                # The project opens despite the orphan, and the chapter with a refused draft opens from its file.
                app.wait_for_chapter("Shown")
                app.click("main", f'.chapter-item[data-id="{other["id"]}"]')
                app.wait_for_chapter("Other")
                self.assertEqual(app.editor_text(), "From the file.")
                rows = app.wait_for("main", "return (() => { const c = document.getElementById('kept-drafts');"
                                            " return c && !c.hidden && c.querySelectorAll('.kept-draft').length === 2; })()") and offered(app)
                self.assertEqual(sorted(row["name"] for row in rows), ["A chapter not in this project", "Other"])
                self.assertEqual({row["reason"] for row in rows}, {"It could not be read."})
                self.assertEqual(app.local_storage(prefix=RECOVERY_PREFIX), {})
                self.assertNotIn("tiptap", json.dumps(app.notice()))
                app.execute("main", "document.querySelector('#notice .notice-close')?.click();")
                for theme in ("sage", "midnight"):
                    app.execute("main", "document.documentElement.dataset.theme = arguments[0]", theme)
                    keep_shot(app, f"refused-draft-card-{theme}")
                app.execute("main", "document.documentElement.dataset.theme = 'sage'")
                # Its readable words are exported.
                row = next(row for row in rows if row["name"] == "Other")
                exported = export_row(app, row["key"], os.path.join(out, "Other-unreadable-draft.txt"))
                self.assertIn("Words of another version.", exported)
            # At the next start the project opens again, with the chapter shown last, and both still offered.
            with Program(home=home) as again:
                again.wait_for_chapter("Other")
                again.wait_for("main", "return document.querySelectorAll('#kept-drafts .kept-draft').length === 2")


if __name__ == "__main__":
    unittest.main()
