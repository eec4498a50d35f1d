"""The reference library in the real program: previews of every kind, hostile files that
must stay inert, size limits, the Word bomb, and the library's actions. Screenshots go
to tests/e2e/artifacts/."""

import os
import time
import unittest

import harness
from harness import Listener, Program, ROOT, fill_library, make_project, temporary_folder, write

ARTIFACTS = os.path.join(ROOT, "tests", "e2e", "artifacts")

# Shows `path` as a click on its list item would, after a search that opens its group,
# and answers once the preview has settled (or after 30 s).
SHOW = """
const [path, wantImage] = arguments;
const panel = document.getElementById('reference-panel');
const search = document.getElementById('ref-search');
search.value = path;
search.dispatchEvent(new Event('input'));
const item = [...panel.querySelectorAll('.ref-item[data-path]')].find((b) => b.dataset.path === path);
if (!item) { done({missing: true}); return; }
const preview = document.getElementById('preview');
const started = performance.now();
item.click();
const syncText = preview.textContent;
const settled = () => {
  const text = preview.textContent;
  if (text === 'Loading reference…') return false;
  if (wantImage) return !!preview.querySelector('.image-dimensions')?.textContent || text.includes('could not');
  return true;
};
const finish = () => {
  const box = preview.getBoundingClientRect();
  const escaped = [...preview.querySelectorAll('*')].filter((e) => {
    const r = e.getBoundingClientRect();
    const pos = getComputedStyle(e).position;
    return pos === 'fixed' || pos === 'absolute' || r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5;
  }).map((e) => e.tagName);
  done({
    ms: performance.now() - started,
    syncText,
    title: document.getElementById('preview-title').textContent,
    text: preview.textContent.slice(0, 400),
    length: preview.textContent.length,
    tags: [...new Set([...preview.querySelectorAll('*')].map((e) => e.tagName.toLowerCase()))].sort(),
    attributes: [...new Set([...preview.querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => a.name)))].sort(),
    dimensions: preview.querySelector('.image-dimensions')?.textContent || null,
    edit: !document.getElementById('edit-reference').hidden,
    escaped,
    pwned: window.__pwned ?? null,
  });
};
const poll = () => (settled() || performance.now() - started > 30000 ? finish() : requestAnimationFrame(poll));
poll();
"""


def screenshot(app, name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    with open(os.path.join(ARTIFACTS, name), "wb") as f:
        f.write(app.screenshot_png("main"))


wait_until = harness.wait_until


LONG_RTF = 3000


class LibraryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = temporary_folder("quenfall-library-")
        cls.home = cls.folder.__enter__()
        cls.listener = Listener()
        cls.root = make_project(cls.home)
        fill_library(cls.root, cls.listener.port)
        write(cls.root, "Notes/find.md", "# The lantern\n\nA **lan**tern in the hall.\n\nLantern light\nthat ends in lan\n\n"
              "tern starts here.\n\n- lantern list item\n")
        write(cls.root, "Notes/long.txt", "".join(f"line {n}\n" for n in range(4000)) + "the needle\n"
              + "".join(f"after {n}\n" for n in range(500)))
        runs = r"walked {\ul the} long {\strike harbour} wall {\b at} dusk " * 4
        write(cls.root, "Notes/runs.rtf", "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Serif;}}\n"
              + "".join(f"\\pard\\plain\\f0\\fs24 Paragraph {n} {runs}\\par\n" for n in range(LONG_RTF))
              + f"\\pard\\plain\\f0\\fs24 The last {{\\ul needlefish}} {runs}\\par\n}}")
        cls.app = Program(home=cls.home)
        cls.app.start()
        cls.app.set_window_size("main", 1400, 900)
        cls.app.wait_for("main", "return document.querySelectorAll('#reference-list [data-folder]').length")
        cls.app.wait_for_startup()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        cls.listener.close()
        cls.folder.__exit__(None, None, None)

    def show(self, path, image=False):
        return self.app.execute_async("main", SHOW, path, image, timeout=90)

    def page(self, script, *args):
        return self.app.execute("main", script, *args)

    def test_previews_of_every_kind(self):
        cases = [
            # path, text in the preview, tags that must be there, editable
            ("Images/pic.png", None, {"img"}, False),
            ("Images/shape.svg", None, {"img"}, False),
            ("Notes/plain.txt", "Line one\n<b>not markup</b> & more\n", {"pre"}, True),
            ("Notes/notes.md", "Harbour", {"h1", "strong", "ul", "li"}, True),
            ("Web/page.html", "A plain page.", {"h2", "em", "p"}, True),
            ("Docs/chapter.docx", "Rain fell on", {"p"}, False),
            ("Docs/chapter.rtf", "", set(), True),
        ]
        for path, text, tags, editable in cases:
            with self.subTest(path=path):
                got = self.show(path, image=path.startswith("Images/"))
                # The reference's name: its file name without the extension.
                self.assertEqual(got["title"], path.rsplit("/", 1)[1].rsplit(".", 1)[0])
                self.assertEqual(got["syncText"], "Loading reference…")
                self.assertNotIn("Could not preview", got["text"])
                if text:
                    self.assertIn(text, got["text"] if "\n" not in text else self.page(
                        "return document.querySelector('#preview pre').textContent"))
                self.assertTrue(tags <= set(got["tags"]), got["tags"])
                self.assertEqual(got["edit"], editable)
                self.assertEqual(got["escaped"], [])
                if path.endswith(".png"):
                    self.assertEqual(got["dimensions"], "3 × 2 px")
                    screenshot(self.app, "library-preview-png.png")
                if path.endswith(".svg"):
                    self.assertEqual(got["dimensions"], "40 × 20 px")
                if path.endswith(".docx"):
                    self.assertIn("Émile", got["text"])
                    screenshot(self.app, "library-preview-docx.png")
                if path.endswith(".rtf"):
                    self.assertTrue(got["length"] > 20, got)
                    screenshot(self.app, "library-preview-rtf.png")
        external = self.show("Scans/scan.PDF")
        # Given in the click itself, before anything could be awaited: no command was asked.
        self.assertEqual(external["syncText"],
                         "This PDF file is available in your library. This format cannot be previewed or edited in Quenfall.")
        self.assertFalse(external["edit"])

    def test_size_limit_and_the_word_bomb(self):
        exact = self.show("Big/exact.txt")
        self.assertEqual(exact["length"], 15_000_000)
        print(f"\n15,000,000-byte text previewed in {exact['ms']:.0f} ms")
        over = self.show("Big/over.txt")
        self.assertEqual(over["text"], "Could not preview this reference: Reference exceeds the 15 MB preview limit.")
        bomb = self.show("Docs/bomb.docx")
        self.assertEqual(bomb["text"],
                         "Could not preview this reference: Error: This Word file expands to more than 128 MB and cannot be previewed.")
        screenshot(self.app, "library-word-bomb.png")
        # The page is alive and previews the next file.
        self.assertEqual(self.page("return 6 * 7"), 42)
        self.assertIn("Harbour", self.show("Notes/notes.md")["text"])

    def test_hostile_markup_stays_inert(self):
        for path in ("Web/hostile.html", "Web/hostile.md"):
            with self.subTest(path=path):
                got = self.show(path)
                self.assertIsNone(got["pwned"])
                self.assertEqual(got["escaped"], [])
                for banned in ("script", "img", "iframe", "video", "source", "form", "input", "button", "svg",
                               "object", "dialog", "style", "link", "label", "a"):
                    self.assertNotIn(banned, got["tags"])
                for attribute in ("id", "class", "style", "src", "href", "poster", "background", "onload",
                                  "onerror", "onclick", "popover", "ping", "action", "autofocus"):
                    self.assertNotIn(attribute, got["attributes"])
                # The imitation notice is plain text in the flow, not a notice of the program.
                self.assertEqual(self.page("return document.querySelectorAll('.notice.error').length"), 0)
                # Links are shown as their text only: nothing in a preview can be followed.
                self.assertNotIn("a", got["tags"])
                self.assertIn("Run me" if path.endswith(".md") else "A link", got["text"])
                time.sleep(1.5)
                self.assertIsNone(self.page("return window.__pwned ?? null"))
                self.assertEqual(self.listener.requests, [])
        self.assertIn("The project could not be saved.", self.show("Web/hostile.html")["text"])
        screenshot(self.app, "library-hostile-html.png")

    def test_a_long_rtf_preview_draws_its_runs_near_the_view_and_finds_every_word(self):
        self.show("Notes/runs.rtf")
        # Far down, paragraphs are their plain text alone; at the top, their runs are drawn.
        drawn = "return [...document.querySelectorAll('#preview .preview-rtf p')].map((p) => p.childElementCount)"
        self.assertTrue(wait_until(lambda: len(self.page(drawn)) == LONG_RTF + 1, timeout=60))
        elements = self.page(drawn)
        self.assertEqual((elements[0], elements[-1]), (3 * 4, 0))
        self.page("const f = document.querySelector('#reference-search-panel input[type=search]'); f.value = '';")
        self.app.click("main", "#find-reference")
        self.app.type_text("main", "needlefish")
        self.app.press("main", "\ue033")  # F3
        # Brought into view, where its paragraph is drawn in full and the match still marked.
        found = wait_until(lambda: (lambda s: s if s["inView"] and s["current"] == ["needlefish"] else None)(
            self.find_state()), timeout=20) or self.find_state()
        self.assertEqual((found["count"], found["current"], found["inView"]), ("1 of 1", ["needlefish"], True), found)
        self.assertEqual(self.page(drawn)[-1], 3 * 4 + 1)
        self.page("const f = document.querySelector('#reference-search-panel input[type=search]');"
                  "f.value = ''; f.dispatchEvent(new Event('input'));")
        self.app.press("main", "escape")

    def test_groups_open_as_the_user_leaves_them(self):
        self.page("const s = document.getElementById('ref-search'); s.value = ''; s.dispatchEvent(new Event('input'));")
        self.app.click("main", '[data-folder="Images"] > summary')
        opened = wait_until(lambda: self.page(
            "return document.querySelector('[data-folder=\"Images\"]').open && document.querySelectorAll('[data-folder=\"Images\"] .ref-item').length"))
        self.assertEqual(opened, 2)
        # A re-render keeps it open; one with a query does not remember groups toggled then.
        self.page("const s = document.getElementById('ref-search'); s.value = 'notes'; s.dispatchEvent(new Event('input'));")
        self.app.click("main", '[data-folder="Notes"] > summary')
        self.page("const s = document.getElementById('ref-search'); s.value = ''; s.dispatchEvent(new Event('input'));")
        state = self.page("""return [...document.querySelectorAll('#reference-list > [data-folder]')]
            .filter((d) => d.open).map((d) => d.dataset.folder)""")
        self.assertEqual(state, ["Images"])

    FIND_STATE = """
        const panel = document.getElementById('reference-search-panel');
        // Highlights hold static ranges: read them through live ones.
        const live = (r) => { const range = document.createRange(); range.setStart(r.startContainer, r.startOffset); range.setEnd(r.endContainer, r.endOffset); return range; };
        const highlight = (name) => CSS.highlights.has(name) ? [...CSS.highlights.get(name)].map((r) => live(r).toString()) : null;
        const current = CSS.highlights.get('reference-current');
        const box = document.getElementById('preview').getBoundingClientRect();
        const rect = current ? live([...current][0]).getBoundingClientRect() : null;
        return {
          hidden: panel.hidden,
          count: panel.querySelector('.search-count').textContent,
          matches: highlight('reference-matches'),
          current: highlight('reference-current'),
          inView: rect ? rect.top >= box.top && rect.bottom <= box.bottom : null,
          where: rect ? [rect.top, rect.bottom, box.top, box.bottom, document.getElementById('preview').scrollTop] : null,
          focused: document.activeElement === panel.querySelector('input[type=search]'),
          documentPanel: !document.getElementById('document-search-panel').hidden,
          button: !document.getElementById('find-reference').disabled,
        };"""

    def find_state(self):
        return self.page(self.FIND_STATE)

    def test_find_in_a_previewed_reference(self):
        self.assertFalse(self.show("Images/pic.png", image=True)["escaped"])
        self.assertFalse(self.find_state()["button"])
        self.show("Notes/find.md")
        self.assertTrue(self.find_state()["button"])
        self.app.click("main", "#find-reference")
        opened = self.find_state()
        self.assertFalse(opened["hidden"])
        self.assertTrue(opened["focused"])
        self.assertEqual(opened["count"], "Enter search text")
        self.app.type_text("main", "lantern")
        found = self.find_state()
        # Across bold inside a paragraph, but never across two paragraphs.
        self.assertEqual(found["count"], "1 of 4")
        self.assertEqual(found["matches"], ["lantern", "lantern", "Lantern", "lantern"])
        self.assertEqual(found["current"], ["lantern"])
        screenshot(self.app, "library-find.png")
        self.app.press_enter("main")
        self.app.press_enter("main")
        self.assertEqual(self.find_state()["count"], "3 of 4")
        self.assertEqual(self.find_state()["current"], ["Lantern"])
        self.app.press("main", "shift+enter")
        self.assertEqual(self.find_state()["count"], "2 of 4")
        self.app.press("main", "\ue033")  # F3
        self.assertEqual(self.find_state()["count"], "3 of 4")

        # Another reference starts again from its first match, scrolled into the preview.
        self.page("const f = document.querySelector('#reference-search-panel input[type=search]'); f.value = 'needle';")
        self.show("Notes/long.txt")
        far = wait_until(lambda: (lambda s: s if s["count"] == "1 of 1" else None)(self.find_state()))
        self.assertIsNotNone(far, self.find_state())
        self.app.press("main", "\ue033")
        # Text out of view is laid out lazily; the match is brought into view once it is drawn.
        moved = wait_until(lambda: (lambda s: s if s["inView"] else None)(self.find_state())) or self.find_state()
        self.assertEqual((moved["count"], moved["current"], moved["inView"]), ("1 of 1", ["needle"], True), moved)
        self.assertGreater(self.page("return document.getElementById('preview').scrollTop"), 1000)
        screenshot(self.app, "library-find-long.png")

        # Escape closes it and drops the highlights.
        self.app.press("main", "escape")
        closed = self.find_state()
        self.assertEqual((closed["hidden"], closed["matches"], closed["current"]), (True, None, None))

        # Ctrl+F from inside the library opens its panel; from the writing area, the document's.
        self.page("document.getElementById('preview').focus()")
        self.app.press("main", "ctrl+f")
        inside = self.find_state()
        self.assertEqual((inside["hidden"], inside["documentPanel"]), (False, False))
        self.app.press("main", "escape")
        self.page("document.querySelector('.writing .paper-scroll').setAttribute('tabindex', '-1');"
                  "document.querySelector('.writing .paper-scroll').focus()")
        self.app.press("main", "ctrl+f")
        outside = self.find_state()
        self.assertEqual((outside["hidden"], outside["documentPanel"]), (True, True))
        self.app.press("main", "escape")
        self.assertFalse(self.find_state()["documentPanel"])


class LargeLibraryTest(unittest.TestCase):
    """A library too long to draw whole: only rows near the view are drawn, and they sit
    exactly where the whole list would put them."""

    @classmethod
    def setUpClass(cls):
        cls.folder = temporary_folder("quenfall-library-large-")
        home = cls.folder.__enter__()
        cls.root = make_project(home)
        for group in range(50):
            for note in range(20):
                write(cls.root, f"Shelf {group // 10}/box {group:02}/note {note:02}.txt", f"Note {note}.\n")
        os.makedirs(os.path.join(cls.root, "Shelf 0", "box empty"))
        cls.app = Program(home=home)
        cls.app.start()
        cls.app.set_window_size("main", 1400, 900)
        cls.app.wait_for("main", "return document.querySelectorAll('#reference-list [data-folder]').length")
        cls.app.wait_for_startup()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        cls.folder.__exit__(None, None, None)

    def page(self, script, *args):
        return self.app.execute("main", script, *args)

    def query(self, text):
        self.page("const s = document.getElementById('ref-search'); s.value = arguments[0]; s.dispatchEvent(new Event('input'));", text)

    # Scrolls the list to `top` and answers, after the next frames, where each drawn file sits.
    SCROLL = """
        const [top] = arguments;
        const list = document.getElementById('reference-list');
        list.scrollTop = top;
        requestAnimationFrame(() => requestAnimationFrame(() => {
          const box = list.getBoundingClientRect();
          const rows = {};
          for (const b of list.querySelectorAll('.ref-item[data-path]')) rows[b.dataset.path] = b.getBoundingClientRect().top - box.top;
          done({top: list.scrollTop, height: list.scrollHeight, client: list.clientHeight, rows});
        }));"""

    def scroll(self, top):
        return self.app.execute_async("main", self.SCROLL, top)

    def test_rows_stay_in_place_while_the_list_scrolls(self):
        self.query("note")
        start = self.scroll(0)
        self.assertLess(len(start["rows"]), 1000)
        self.assertGreater(start["height"], 1000 * 40)
        previous = start
        step = 997
        for top in range(step, start["height"], step):
            now = self.scroll(top)
            shared = set(previous["rows"]) & set(now["rows"])
            moved = now["top"] - previous["top"]
            with self.subTest(top=top):
                self.assertTrue(shared or moved > 1500, (top, len(now["rows"])))
                for path in shared:
                    self.assertAlmostEqual(previous["rows"][path] - now["rows"][path], moved, delta=0.6, msg=path)
                # The view is never empty of rows.
                self.assertTrue(any(0 <= y < now["client"] for y in now["rows"].values()), now["top"])
            previous = now
        # At the end the last file and the add button are drawn, the button inside the list.
        end = self.scroll(10 ** 7)
        self.assertIn("Shelf 4/box 49/note 19.txt", end["rows"])
        gap = self.page("""const l = document.getElementById('reference-list').getBoundingClientRect();
            const b = document.getElementById('add-root-reference-group').getBoundingClientRect();
            return l.bottom - b.bottom;""")
        self.assertAlmostEqual(gap, 10, delta=1)
        self.app.click("main", '[data-path="Shelf 4/box 49/note 19.txt"]')
        self.assertTrue(wait_until(lambda: self.page("return document.getElementById('preview').textContent") == "Note 19.\n"))
        screenshot(self.app, "library-large-end.png")

    def test_tab_walks_the_rows_past_the_drawn_ones(self):
        self.query("box 0")
        self.scroll(0)
        self.page("document.querySelector('#reference-list .ref-item[data-path]').focus()")
        seen = []
        for _ in range(150):
            self.app.press("main", "tab")
            focused = self.page("""const e = document.activeElement;
                return e && e.closest('#reference-list') ? (e.dataset.path || e.dataset.groupOptions || e.parentElement.dataset.folder || e.id) : null;""")
            self.assertIsNotNone(focused, seen[-3:])
            seen.append(focused)
        files = [f for f in seen if f.endswith(".txt")]
        self.assertEqual(files, sorted(files))
        self.assertGreater(len(set(files)), 100)


class ReferenceEditorFindTest(unittest.TestCase):
    """The writing area's find panel over a reference open in the editor, plain and RTF."""

    def test_find_follows_the_open_reference(self):
        from test_references import open_reference
        with temporary_folder("quenfall-library-editor-find-") as home:
            root = make_project(home)
            write(root, "Notes/plain.txt", "lamp one\nlamp two lamp\n")
            write(root, "Lore/tale.rtf", "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\\f0 "
                  "The lamp and the {\\b la}mp.\\par Second lamp.\\par}")
            with Program(home=home) as app:
                app.set_window_size("main", 1400, 900)
                app.wait_for("main", "return document.querySelectorAll('#reference-list [data-folder]').length")
                state = """
                    const panel = document.getElementById('document-search-panel');
                    const area = document.getElementById('reference-text-editor');
                    const all = CSS.highlights.get('document-matches');
                    const live = (r) => { const range = document.createRange(); range.setStart(r.startContainer, r.startOffset); range.setEnd(r.endContainer, r.endOffset); return range; };
                    return {hidden: panel.hidden, count: panel.querySelector('.search-count').textContent,
                            selection: [area.selectionStart, area.selectionEnd],
                            highlights: all ? [...all].map((r) => live(r).toString()) : null};"""
                self.assertIsNotNone(open_reference(app, "Notes/plain.txt"))
                app.click("main", "#reference-text-editor")
                app.press("main", "ctrl+f")
                app.type_text("main", "lamp")
                found = app.execute("main", state)
                self.assertEqual((found["hidden"], found["count"]), (False, "1 of 3"))
                app.press_enter("main")
                moved = app.execute("main", state)
                self.assertEqual((moved["count"], moved["selection"]), ("2 of 3", [9, 13]))
                # Typing in the reference is followed: one more match, the current one stays.
                app.click("main", "#reference-text-editor")
                app.press("main", "ctrl+end")
                app.type_text("main", "lamp")
                grown = wait_until(lambda: (lambda s: s if s["count"].endswith("of 4") else None)(app.execute("main", state)))
                self.assertIsNotNone(grown, app.execute("main", state))
                # Another reference, in the rich editor: the search starts again at its first match.
                self.assertIsNotNone(open_reference(app, "Lore/tale.rtf"))
                rich = wait_until(lambda: (lambda s: s if s["highlights"] else None)(app.execute("main", state)))
                self.assertEqual((rich["count"], rich["highlights"]), ("1 of 3", ["lamp", "lamp", "lamp"]))
                screenshot(app, "library-editor-find.png")
                # Escape from the library (focus is on its Edit button now) leaves it; from the panel it closes.
                app.press("main", "escape")
                self.assertFalse(app.execute("main", state)["hidden"])
                app.click("main", "#document-search-panel input[type=search]")
                app.press("main", "escape")
                self.assertTrue(app.execute("main", state)["hidden"])


class LibraryActionsTest(unittest.TestCase):
    def setUp(self):
        self.folder = temporary_folder("quenfall-library-actions-")
        home = self.folder.__enter__()
        self.root = make_project(home)
        os.makedirs(os.path.join(self.root, "World", "Maps"))
        os.makedirs(os.path.join(self.root, "World", "Empty"))
        with open(os.path.join(self.root, "World", "Maps", "city.txt"), "w") as f:
            f.write("Streets.\n")
        with open(os.path.join(self.root, "World", "a.txt"), "w") as f:
            f.write("A note.\n")
        self.app = Program(home=home)
        self.app.start()
        self.app.set_window_size("main", 1200, 800)
        self.app.wait_for("main", "return document.querySelectorAll('[data-folder]').length")
        # The library is drawn while start-up still opens the first chapter; changes to
        # it asked for then are refused with "Wait for the current document to finish opening."
        self.app.wait_for_startup()

    def tearDown(self):
        self.app.stop()
        self.folder.__exit__(None, None, None)

    def page(self, script, *args):
        return self.app.execute("main", script, *args)

    def click(self, css):
        """Brings the element into the list's view, then clicks it as the user would."""
        # Only list items, never the open menu's entries: scrolling the list closes the
        # menu, as it should.
        # The scroll event of that move arrives a frame later and closes any menu the click
        # opens, so the click waits two frames for it.
        self.app.execute_async("main", """const e = document.querySelector(arguments[0]);
            if (e && e.closest('#reference-list') && !e.closest('#reference-context-menu'))
              e.scrollIntoView({block: 'center'});
            requestAnimationFrame(() => requestAnimationFrame(() => done()));""", css)
        if css.startswith("#reference-context-menu"):
            # The open menu floats over the list; a layout change elsewhere can make the
            # list scroll under it, which closes it, so its entries are clicked directly.
            self.page("document.querySelector(arguments[0]).click()", css)
        else:
            self.app.click("main", css)

    def state(self):
        return self.page("""
            const text = (id) => document.getElementById(id).textContent;
            const menu = document.getElementById('reference-context-menu');
            return {
              manageOpen: document.getElementById('reference-manage-dialog').open,
              deleteOpen: document.getElementById('reference-delete-dialog').open,
              manageError: text('reference-manage-error'),
              deleteError: text('reference-delete-error'),
              preview: text('preview'),
              title: text('preview-title'),
              menu: menu.hidden ? null : [...menu.querySelectorAll('[role=menuitem]')].map((b) => [b.textContent, b.disabled]),
              open: [...document.querySelectorAll('[data-folder]')].filter((d) => d.open).map((d) => d.dataset.folder),
              selected: document.querySelector('.ref-item.selected')?.dataset.path ?? null,
            };""")

    def submit_name(self, name):
        # The name dialog can open a moment after the menu entry was chosen.
        self.app.wait_for("main", "const b = document.getElementById('reference-manage-submit');"
                          " return !!b && b.getClientRects().length > 0 && !b.disabled;")
        self.page("document.getElementById('reference-name').value = arguments[0]", name)
        self.click("#reference-manage-submit")

    def group_menu(self, path):
        self.click(f'[data-group-options="{path}"]')
        return wait_until(lambda: (lambda s: s if s["menu"] else None)(self.state()))

    def test_add_rename_and_remove(self):
        # A root group, then a file inside it whose name gains ".rtf".
        self.click("#add-root-reference-group")
        self.assertEqual(self.page("return document.getElementById('reference-manage-location').textContent"),
                         "In project root")
        self.submit_name("Ideas")
        wait_until(lambda: os.path.isdir(os.path.join(self.root, "Ideas")) and not self.state()["manageOpen"])
        self.assertTrue(os.path.isdir(os.path.join(self.root, "Ideas")), (os.listdir(self.root), self.state(), self.page("return document.getElementById('reference-name').value")))
        self.group_menu("Ideas")
        self.click('#reference-context-menu [data-action="file"]')
        self.submit_name("chapter ideas")
        created = os.path.join(self.root, "Ideas", "chapter ideas.rtf")
        self.assertTrue(wait_until(lambda: os.path.isfile(created)))
        after = wait_until(lambda: (lambda s: s if s["title"] == "chapter ideas" and s["selected"] else None)(self.state()))
        self.assertEqual(after["selected"], "Ideas/chapter ideas.rtf")
        self.assertIn("Ideas", after["open"])
        screenshot(self.app, "library-added-file.png")

        # A name that exists already: the dialog stays open with the core's message.
        self.click("#add-root-reference-group")
        self.submit_name("World")
        refused = wait_until(lambda: (lambda s: s if s["manageError"] else None)(self.state()))
        self.assertEqual(refused["manageError"], "A file or group with this name already exists.")
        self.assertTrue(refused["manageOpen"])
        self.click("#reference-manage-cancel")

        # Rename World with a file below it selected and both groups open.
        self.click('[data-folder="World"] > summary')
        self.click('[data-folder="World/Maps"] > summary')
        self.click('[data-path="World/Maps/city.txt"]')
        self.group_menu("World")
        self.click('#reference-context-menu [data-action="rename"]')
        self.submit_name("Setting")
        renamed = wait_until(lambda: (lambda s: s if s["selected"] == "Setting/Maps/city.txt" else None)(self.state()))
        self.assertIsNotNone(renamed, self.state())
        self.assertTrue({"Setting", "Setting/Maps"} <= set(renamed["open"]), renamed)
        self.assertTrue(os.path.isfile(os.path.join(self.root, "Setting", "Maps", "city.txt")))

        # Remove Group: disabled for a group that holds files, enabled for an empty one.
        menu = self.group_menu("Setting")
        self.assertEqual(menu["menu"][-1], ["Remove Group", True])
        self.page("document.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true}))")
        self.assertIsNone(self.state()["menu"])
        self.group_menu("Setting/Empty")
        enabled = wait_until(lambda: (lambda s: s if s["menu"] and s["menu"][-1] == ["Remove Group", False] else None)(self.state()))
        self.assertIsNotNone(enabled, self.state())
        self.click('#reference-context-menu [data-action="remove"]')
        self.assertTrue(wait_until(lambda: not os.path.exists(os.path.join(self.root, "Setting", "Empty"))))

    def test_delete_with_its_token(self):
        self.click('[data-folder="World"] > summary')
        path = os.path.join(self.root, "World", "a.txt")
        self.page("""const item = document.querySelector('[data-path="World/a.txt"]');
            const box = item.getBoundingClientRect();
            item.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: box.left + 5, clientY: box.top + 5}));""")
        self.assertEqual([label for label, _ in self.state()["menu"]], ["Preview", "Rename", "Delete"])
        self.click('#reference-context-menu [data-action="delete"]')
        asked = wait_until(lambda: (lambda s: s if s["deleteOpen"] else None)(self.state()))
        self.assertEqual(self.page("return document.getElementById('reference-delete-description').textContent"),
                         "Permanently delete World/a.txt? This removes the file from your project.")
        self.assertEqual(self.page("return document.activeElement.id"), "reference-delete-cancel")
        screenshot(self.app, "library-delete-dialog.png")
        # Another program changes the file after the token was taken: the deletion is refused.
        with open(path, "w") as f:
            f.write("Changed meanwhile.\n")
        self.click("#reference-delete-confirm")
        refused = wait_until(lambda: (lambda s: s if s["deleteError"] else None)(self.state()))
        self.assertEqual(refused["deleteError"], "This file changed since deletion was requested. Review it and try again.")
        self.assertTrue(os.path.isfile(path))
        self.click("#reference-delete-cancel")
        # Asked again, the new token matches and the file goes.
        self.page("""const item = document.querySelector('[data-path="World/a.txt"]');
            item.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 40, clientY: 40}));""")
        self.click('#reference-context-menu [data-action="delete"]')
        wait_until(lambda: self.state()["deleteOpen"])
        self.click("#reference-delete-confirm")
        self.assertTrue(wait_until(lambda: not os.path.exists(path)))
        self.assertTrue(wait_until(lambda: not self.state()["deleteOpen"]))
        self.assertIsNotNone(asked)

    def test_menu_near_the_edges_stays_inside(self):
        width, height = self.app.inner_size("main")
        for x, y in ((width - 2, height - 2), (width - 1, 30), (30, height - 1)):
            with self.subTest(x=x, y=y):
                box = self.page("""
                    const [x, y] = arguments;
                    document.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true}));
                    const summary = document.querySelector('[data-folder="World"] > summary');
                    summary.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: x, clientY: y}));
                    const r = document.getElementById('reference-context-menu').getBoundingClientRect();
                    return {left: r.left, top: r.top, right: innerWidth - r.right, bottom: innerHeight - r.bottom,
                            focused: document.activeElement.dataset.action ?? null};""", x, y)
                self.assertGreaterEqual(min(box["left"], box["top"], box["right"], box["bottom"]), 8 - 0.5, box)
                self.assertEqual(box["focused"], "group")
                if x == width - 2:
                    self.assertAlmostEqual(box["right"], 8, delta=0.5)
                    self.assertAlmostEqual(box["bottom"], 8, delta=0.5)
                    screenshot(self.app, "library-menu-corner.png")
        # Escape closes it.
        self.page("document.querySelector('#reference-context-menu button').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        self.assertIsNone(self.state()["menu"])


if __name__ == "__main__":
    unittest.main()
