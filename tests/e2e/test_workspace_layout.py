"""A crowded workspace in the real program: a project of 200 chapters with a dozen of them
open in tabs, and a library group of 200 files. Every tab of the sideways-scrolling strip
takes real clicks and drags and the wheel scrolls the strip, the entries of every long
list take real clicks up to their right edge, the active tab and the shown chapter are
scrolled into view, a notice raised in a dialog shows above it, and the tag popup's label
stays clear of its field's focus ring. Then a short chapter or reference fills the page
without a scrollbar at every window size. Screenshots go to tests/e2e/artifacts/."""

import time
import unittest

from harness import (Program, chapter_record, drag_pointer, find_windows, make_project,
                     temporary_folder, wait_until, write, xdotool)
from test_references import select_reference

ORIGIN = (0, 0)
CHAPTERS = 200
OPEN = 12
# The chapter whose text runs well past the writing area's height.
LONG = 2
FILES = 200
# How far inside an entry's right edge the pointer presses: where a long title ends.
INSETS = (3, 6, 10, 14)

# Where the active tab is and what a click at its centre would reach.
ACTIVE_TAB = """
const strip = document.querySelector('.document-tabs');
const tab = strip.querySelector('.document-tab[aria-selected="true"]');
if (!tab) return null;
const view = strip.getBoundingClientRect();
const box = tab.getBoundingClientRect();
const x = box.left + box.width / 2, y = box.top + box.height / 2;
const hit = document.elementFromPoint(x, y);
return {key: tab.dataset.documentKey, title: tab.title,
        inside: x >= view.left && x < view.right && y >= view.top && y < view.bottom,
        hit: !!hit && hit.closest('.document-tab') === tab};
"""

# The tabs wholly inside the strip's visible part, in order, with their centres.
VISIBLE_TABS = """
const view = document.querySelector('.document-tabs').getBoundingClientRect();
return [...document.querySelectorAll('.document-tab')].map((tab) => {
  const box = tab.getBoundingClientRect();
  return {key: tab.dataset.documentKey, left: box.left, right: box.right,
          x: box.left + box.width / 2, y: box.top + box.height / 2};
}).filter((tab) => tab.left >= view.left && tab.right <= view.right);
"""

# The list scrolled to `top`, then, after the next frames, its scroll offset, how wide its
# scrollbar's own band is, and the entries wholly in view with their boxes.
ENTRIES_IN_VIEW = """
const [listSelector, entrySelector, top] = arguments;
const list = document.querySelector(listSelector);
list.scrollTop = top;
requestAnimationFrame(() => requestAnimationFrame(() => {
  const view = list.getBoundingClientRect();
  const style = getComputedStyle(list);
  const band = list.offsetWidth - list.clientWidth
    - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth);
  const entries = [...list.querySelectorAll(entrySelector)].map((entry) => {
    const box = entry.getBoundingClientRect();
    return {key: entry.dataset.id || entry.dataset.path || entry.dataset.key,
            right: box.right, top: box.top, bottom: box.bottom, y: box.top + box.height / 2};
  }).filter((entry) => entry.top >= view.top && entry.bottom <= view.bottom);
  done({top: list.scrollTop, overflows: list.scrollHeight > list.clientHeight, band, entries});
}));
"""

# Every element of the page that scrolls up and down and overflows now, with how wide its
# scrollbar's own band is (none when the scrollbar is an overlay on its content).
SCROLLING_BOXES = """
return [...document.querySelectorAll('*')].filter((element) => {
  const style = getComputedStyle(element);
  return ['auto', 'scroll'].includes(style.overflowY) && style.display !== 'none'
    && element.scrollHeight > element.clientHeight + 1;
}).map((element) => {
  const style = getComputedStyle(element);
  return {box: element.id || element.className,
          band: element.offsetWidth - element.clientWidth
            - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth)};
});
"""

# The notice's place: whether it shows, the dialog it sits in, and whether a hit test at its
# centre reaches it (not a dialog or its backdrop above it).
NOTICE_ON_TOP = """
const notice = document.getElementById('notice');
const box = notice.getBoundingClientRect();
const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
return {shown: !notice.hidden, text: notice.querySelector('.notice-message').textContent,
        inDialog: notice.closest('dialog') ? notice.closest('dialog').id : null,
        topmost: !!hit && notice.contains(hit)};
"""


def real_click(x, y):
    """A press and release of the real X pointer at the screen point (x, y)."""
    xdotool("mousemove", "--sync", x, y)
    time.sleep(0.1)
    xdotool("click", 1)


class CrowdedWorkspace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        home = cls.enterClassContext(temporary_folder("quenfall-e2e-crowded-"))
        cls.chapters = [chapter_record(f"Chapter {n}", [f"The text of chapter {n}."])
                        for n in range(1, CHAPTERS + 1)]
        cls.chapters[LONG - 1]["content"]["content"] += [
            {"type": "paragraph", "content": [{"type": "text", "text": f"A line of its own, {n}."}]}
            for n in range(120)]
        root = make_project(home, chapters=cls.chapters)
        for n in range(1, FILES + 1):
            write(root, f"Crowd/a note with a long name that runs past the panel {n:03}.txt",
                  f"Note {n}.\n")
        cls.app = cls.enterClassContext(Program(home=home))
        cls.app.wait_for_chapter("Chapter 1")
        [window] = find_windows("Quenfall")
        xdotool("windowmove", "--sync", window, *ORIGIN)
        for chapter in cls.chapters[1:OPEN]:
            cls.app.click("main", f'#chapter-list .chapter-item[data-id="{chapter["id"]}"]')
            cls.app.wait_for_chapter(chapter["title"])

    def active_tab(self, key=None):
        """The active tab once it is `key` (any when None), in the strip and hit at its
        centre; else the last state seen."""
        seen = []

        def check():
            seen[:] = [self.app.execute("main", ACTIVE_TAB)]
            state = seen[0]
            return state and (key is None or state["key"] == key) \
                and state["inside"] and state["hit"]
        wait_until(check, timeout=10)
        return seen[0]

    def test_each_tab_takes_a_real_click_at_either_width(self):
        self.addCleanup(self.app.set_window_size, "main", 1440, 960)
        for width in (1440, 1000):
            with self.subTest(width=width):
                self.app.set_window_size("main", width, 960)
                self.assertTrue(wait_until(lambda: self.app.inner_size("main")[0] == width))
                if width == 1440:
                    # The document opened last is in view as it opens.
                    shown = self.active_tab()
                    self.assertEqual(shown["key"], self.app.tab_keys()[-1])
                    self.assertTrue(shown["inside"] and shown["hit"], shown)
                    self.app.screenshot("main", "crowded-tabs")
                keys = self.app.tab_keys()
                self.assertGreaterEqual(len(keys), OPEN)
                for key in (keys[0], keys[len(keys) // 2], keys[-1]):
                    # WebDriver's element click: the pointer at the tab's centre.
                    self.app.click("main", f'.document-tab[data-document-key="{key}"]')
                    title = self.app.execute("main", """
                        return document.querySelector(`[data-document-key="${arguments[0]}"]`)
                          .title""", key)
                    self.app.wait_for_chapter(title)
                    shown = self.active_tab(key)
                    self.assertEqual(shown["key"], key)
                    self.assertTrue(shown["inside"], shown)
                    self.assertTrue(shown["hit"], shown)

    def test_a_close_button_takes_a_real_click(self):
        keys = self.app.tab_keys()
        active = self.active_tab()["key"]
        closing = next(key for key in keys if key != active)
        self.app.click("main", f'.document-tab[data-document-key="{closing}"] .document-tab-close')
        self.assertTrue(wait_until(lambda: closing not in self.app.tab_keys()),
                        self.app.tab_keys())
        self.assertEqual(self.app.tab_keys(), [key for key in keys if key != closing])

    def test_a_tab_dragged_onto_another_moves_there(self):
        shown = self.app.execute("main", VISIBLE_TABS)
        self.assertGreaterEqual(len(shown), 3, shown)
        dragged, target = shown[0], shown[2]
        keys = self.app.tab_keys()
        start = (ORIGIN[0] + int(dragged["x"]), ORIGIN[1] + int(dragged["y"]))
        end = (ORIGIN[0] + int(target["x"]), ORIGIN[1] + int(target["y"]))
        drag_pointer(start, [(start[0] + 20, start[1]), (start[0] + 60, start[1]), end])
        xdotool("mousemove", "--sync", ORIGIN[0] + 700, ORIGIN[1] + 500)
        expected = list(keys)
        expected.remove(dragged["key"])
        expected.insert(keys.index(target["key"]), dragged["key"])
        self.assertTrue(wait_until(lambda: self.app.tab_keys() == expected, timeout=10),
                        self.app.tab_keys())

    def test_a_new_chapter_is_shown_in_the_chapter_list(self):
        self.app.click("main", "#new-chapter")
        self.app.wait_for_chapter(f"Chapter {CHAPTERS + 1}")
        place = """
            const list = document.getElementById('chapter-list');
            const item = list.querySelector('.chapter-item.selected');
            if (!item) return null;
            const view = list.getBoundingClientRect();
            const box = item.getBoundingClientRect();
            const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
            return {title: item.querySelector('.chapter-title').textContent,
                    inside: box.top >= view.top && box.bottom <= view.bottom,
                    hit: !!hit && hit.closest('.chapter-item') === item};
        """
        wait_until(lambda: (self.app.execute("main", place) or {}).get("inside"), timeout=10)
        self.assertEqual(self.app.execute("main", place),
                         {"title": f"Chapter {CHAPTERS + 1}", "inside": True, "hit": True})

    def test_a_new_chapter_shows_no_scrollbar_and_keeps_its_whole_tab_in_view_when_renamed(self):
        self.app.set_window_size("main", 1440, 960)
        self.assertTrue(wait_until(lambda: self.app.inner_size("main") == (1440, 960)))
        self.app.click("main", "#new-chapter")
        self.app.wait_for("main", "return document.getElementById('save-state').textContent === 'Saved'"
                                  " && document.querySelector('.document-tab[aria-selected=\"true\"]')"
                                  "?.title === document.getElementById('chapter-title').value")
        # An empty chapter fits the writing area: no scrollbar beside it.
        room = self.app.execute("main", """
            const scroller = document.querySelector('.paper-scroll');
            return {scroll: scroller.scrollHeight, client: scroller.clientHeight};""")
        self.assertLessEqual(room["scroll"], room["client"], room)
        # A longer title widens the tab at the strip's end: its end and close button stay in view.
        longer = "The harbour at night, long after the storm"
        self.app.execute("main", """
            const field = document.getElementById('chapter-title');
            field.value = arguments[0];
            field.dispatchEvent(new Event('input', {bubbles: true}));""", longer)
        whole = """
            const strip = document.querySelector('.document-tabs');
            const tab = strip.querySelector('.document-tab[aria-selected="true"]');
            const close = tab?.querySelector('.document-tab-close');
            if (!tab || tab.title !== arguments[0]) return null;
            const view = strip.getBoundingClientRect(), box = tab.getBoundingClientRect(), x = close.getBoundingClientRect();
            const hit = document.elementFromPoint(x.left + x.width / 2, x.top + x.height / 2);
            return {tabRight: box.right, closeRight: x.right, stripRight: view.right,
                    closeHit: !!hit && close.contains(hit)};"""
        self.assertTrue(wait_until(lambda: self.app.execute("main", whole, longer), timeout=15))
        time.sleep(0.3)
        shown = self.app.execute("main", whole, longer)
        self.assertLessEqual(shown["tabRight"], shown["stripRight"], shown)
        self.assertTrue(shown["closeHit"], shown)
        self.app.screenshot("main", "renamed-new-chapter-tab")

    def click_entries_at_their_right_edge(self, list_selector, entry_selector, opened):
        """Scrolls the list part way down, then presses the real pointer INSETS px inside the
        right edge of one entry in view after another: each is opened (`opened(key)` true
        within a while) and the list stays where it was."""
        seen = self.app.execute_async("main", ENTRIES_IN_VIEW, list_selector, entry_selector, 10 ** 7)
        self.assertTrue(seen["overflows"], seen)
        middle = self.app.execute_async("main", ENTRIES_IN_VIEW, list_selector, entry_selector,
                                        seen["top"] // 2)
        self.assertGreater(middle["top"], 0, middle)
        self.assertGreaterEqual(len(middle["entries"]), len(INSETS), middle)
        for inset, entry in zip(INSETS, middle["entries"]):
            with self.subTest(list=list_selector, inset=inset):
                real_click(ORIGIN[0] + int(entry["right"]) - inset, ORIGIN[1] + int(entry["y"]))
                self.assertTrue(wait_until(lambda: opened(entry["key"]), timeout=15), entry)
                top = self.app.execute("main", "return document.querySelector(arguments[0]).scrollTop",
                                       list_selector)
                self.assertEqual(top, middle["top"])
        with self.subTest(list=list_selector):
            # The scrollbar is beside the entries, in a band of its own, not lying over them.
            self.assertGreaterEqual(middle["band"], 6, middle)

    def test_entries_of_every_long_list_take_real_clicks_to_their_right_edge(self):
        titles = {chapter["id"]: chapter["title"] for chapter in self.chapters}

        def chapter_shown(key):
            return self.app.execute("main", """
                const item = document.querySelector('#chapter-list .chapter-item.selected');
                return item && item.dataset.id === arguments[0]
                  && document.getElementById('chapter-title').value === arguments[1];
            """, key, titles[key])
        self.click_entries_at_their_right_edge("#chapter-list", ".chapter-item", chapter_shown)
        shown = self.app.execute("main", "return document.getElementById('chapter-title').value")
        self.app.wait_for_chapter(shown)

        self.app.click("main", '[data-folder="Crowd"] > summary')
        self.app.wait_for("main", "return document.querySelectorAll('#reference-list .ref-item[data-path]').length > 20")

        def previewed(path):
            return self.app.execute("main", """
                return document.getElementById('preview').textContent.trim() === arguments[0]
                  && !!document.querySelector(`#reference-list .ref-item.selected[data-path="${arguments[1]}"]`);
            """, "Note %d." % int(path[-7:-4]), path)
        self.click_entries_at_their_right_edge("#reference-list", ".ref-item[data-path]", previewed)

        record = next(chapter for chapter in self.chapters if chapter["title"] == shown)
        for n in range(16):
            answer = self.app.invoke("main", "create_checkpoint", {"data": record, "label": f"Mark {n}"})
            self.assertIn("ok", answer)
        self.app.click("main", "#history")
        self.addCleanup(self.app.execute, "main", "document.getElementById('history-dialog').close()")
        self.app.wait_for("main", "return document.querySelectorAll('#history-list .history-item').length > 16")

        def version_shown(key):
            return self.app.execute("main", """
                const item = document.querySelector(`#history-list .history-item[data-key="${arguments[0]}"]`);
                return item.classList.contains('active')
                  && !document.getElementById('restore-version').disabled;
            """, key)
        self.click_entries_at_their_right_edge("#history-list", ".history-item", version_shown)

    def test_a_wheel_over_the_tab_strip_scrolls_it_sideways(self):
        place = self.app.execute("main", "return document.querySelector('.document-tabs').scrollLeft")
        self.addCleanup(self.app.execute, "main",
                        "document.querySelector('.document-tabs').scrollLeft = arguments[0]", place)
        strip = self.app.execute("main", """
            const strip = document.querySelector('.document-tabs');
            strip.scrollLeft = 0;
            const box = strip.getBoundingClientRect();
            return {x: box.left + box.width / 2, y: box.top + box.height / 2,
                    room: strip.scrollWidth - strip.clientWidth};
        """)
        self.assertGreater(strip["room"], 200, strip)
        left = "return document.querySelector('.document-tabs').scrollLeft"
        xdotool("mousemove", "--sync", ORIGIN[0] + int(strip["x"]), ORIGIN[1] + int(strip["y"]))
        time.sleep(0.1)
        # Button 5 is a wheel notch down, 4 one up.
        for _ in range(3):
            xdotool("click", 5)
        self.assertTrue(wait_until(lambda: self.app.execute("main", left) > 0, timeout=5))
        time.sleep(0.3)
        moved = self.app.execute("main", left)
        xdotool("click", 4)
        self.assertTrue(wait_until(lambda: self.app.execute("main", left) < moved, timeout=5), moved)

    def test_notices_raised_in_a_dialog_show_above_it(self):
        self.addCleanup(self.app.execute, "main", "document.documentElement.dataset.theme = 'sage'")
        self.app.click("main", f'#chapter-list .chapter-item[data-id="{self.chapters[LONG - 1]["id"]}"]')
        self.app.wait_for_chapter(self.chapters[LONG - 1]["title"])
        for theme in ("sage", "midnight"):
            with self.subTest(theme=theme):
                self.app.execute("main", "document.documentElement.dataset.theme = arguments[0]", theme)
                self.app.click("main", "#history")
                self.app.wait_for("main", "return document.getElementById('history-dialog').open")
                try:
                    self.app.execute("main", "document.getElementById('checkpoint-name').value = arguments[0]",
                                     f"Before the {theme} pass")
                    version = self.app.execute("main", "return document.getElementById('notice').dataset.noticeVersion")
                    self.app.click("main", "#checkpoint-form button[type=submit]")
                    self.app.wait_for("main", """
                        const notice = document.getElementById('notice');
                        return !notice.hidden && notice.dataset.noticeVersion !== arguments[0];""", version)
                    self.assertEqual(self.app.execute("main", NOTICE_ON_TOP), {
                        "shown": True, "text": "Checkpoint saved.", "inDialog": "history-dialog",
                        "topmost": True})
                    # No scrollbar lies over what the dialog covers: each takes a band of its own.
                    boxes = self.app.execute("main", SCROLLING_BOXES)
                    self.assertIn("paper-scroll", [box["box"] for box in boxes])
                    self.assertEqual([box for box in boxes if box["band"] < 6], [])
                    self.app.screenshot("main", f"crowded-history-notice-{theme}")
                    self.app.click("main", "#history-close")
                    # Closed, the dialog gives the notice back to the page, still in view.
                    self.assertTrue(wait_until(lambda: self.app.execute("main", NOTICE_ON_TOP)["inDialog"] is None))
                    self.assertEqual(self.app.execute("main", NOTICE_ON_TOP)["topmost"], True)
                finally:
                    self.app.execute("main", """
                        const dialog = document.getElementById('history-dialog');
                        if (dialog.open) dialog.close();
                        document.getElementById('notice-close').click();""")

    def test_the_footer_shows_the_whole_word_count_on_one_line_at_either_width(self):
        # The footer's size never follows its text (a count changing as the writer types
        # would lay out the workspace above it), so its one line must hold the count whole.
        self.addCleanup(self.app.set_window_size, "main", 1440, 960)
        self.app.click("main", f'#chapter-list .chapter-item[data-id="{self.chapters[LONG - 1]["id"]}"]')
        self.app.wait_for_chapter(self.chapters[LONG - 1]["title"])
        for width in (1440, 1000):
            with self.subTest(width=width):
                self.app.set_window_size("main", width, 960)
                self.assertTrue(wait_until(lambda: self.app.inner_size("main")[0] == width))
                footer = self.app.execute("main", """
                    const footer = document.querySelector('.writing-footer').getBoundingClientRect();
                    const count = document.getElementById('word-count');
                    const box = count.getBoundingClientRect();
                    const range = document.createRange();
                    range.selectNodeContents(count);
                    const lines = range.getClientRects().length;
                    const paper = document.querySelector('.paper-scroll').getBoundingClientRect();
                    return {text: count.textContent, lines, whole: count.scrollWidth <= count.clientWidth,
                            inside: box.left >= footer.left && box.right <= footer.right
                              && box.top >= footer.top && box.bottom <= footer.bottom,
                            paperEnd: paper.bottom, footerTop: footer.top};
                """)
                self.assertRegex(footer["text"], r"^[\d,]+ words$")
                self.assertNotEqual(footer["text"], "0 words")
                self.assertEqual(footer["lines"], 1, footer)
                self.assertTrue(footer["whole"] and footer["inside"], footer)
                self.assertAlmostEqual(footer["paperEnd"], footer["footerTop"], delta=1)

    def test_the_remark_label_is_clear_of_the_remark_fields_focus_ring(self):
        self.addCleanup(self.app.execute, "main", "document.documentElement.dataset.theme = 'sage'")
        self.app.focus_editor_end()
        self.app.click("main", "#add-tag")
        self.app.wait_for("main", "return document.activeElement.id === 'tag-remark'")
        self.addCleanup(self.app.press, "main", "escape")
        # The contrast theme draws the ring 3 px wide.
        for theme in ("sage", "contrast"):
            with self.subTest(theme=theme):
                self.app.execute("main", "document.documentElement.dataset.theme = arguments[0]",
                                 theme)
                ring = self.app.execute("main", """
                    const field = document.getElementById('tag-remark');
                    const style = getComputedStyle(field);
                    const reach = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
                    const label = document.querySelector('#tag-popup label[for="tag-remark"]')
                      .getBoundingClientRect();
                    return {style: style.outlineStyle, reach,
                            gap: field.getBoundingClientRect().top - reach - label.bottom};
                """)
                self.assertNotEqual(ring["style"], "none")
                self.assertGreaterEqual(ring["reach"], 5)
                self.assertGreaterEqual(ring["gap"], 0, ring)
        self.app.screenshot("main", "crowded-tag-popup")


# The writing area's scroll height and height, and whether the find bar is open.
WRITING_ROOM = """
const scroller = document.querySelector('.paper-scroll');
return {scroll: scroller.scrollHeight, client: scroller.clientHeight,
        find: [...document.querySelectorAll('.text-search-panel')].some((panel) => !panel.hidden)};
"""

# Window sizes of the main window, its least size among them, and of a detached editor
# window down to its least size: heights that do not divide evenly catch a page whose
# parts add up to a fraction of a pixel more than the area.
MAIN_SIZES = ((1440, 960), (1920, 1080), (1280, 800), (1366, 768), (1024, 768), (1111, 733),
              (1000, 680))
DETACHED_SIZES = ((1100, 850), (900, 701), (720, 500))


class ShortDocumentsFit(unittest.TestCase):
    """A short or empty chapter, and a short reference edited in the writing area, fill the
    page without a scrollbar at every window size, with the find bar open or closed, in the
    main window and in a detached editor window; a long chapter still scrolls."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        home = cls.enterClassContext(temporary_folder("quenfall-e2e-short-"))
        cls.short = chapter_record("Short", ["One line."])
        cls.empty = chapter_record("Empty", [""])
        cls.long = chapter_record("Long", [f"A line of its own, {n}." for n in range(60)])
        root = make_project(home, chapters=[cls.short, cls.empty, cls.long])
        write(root, "Notes/short.txt", "A note.\n")
        write(root, "Notes/short.rtf", r"{\rtf1\ansi{\fonttbl{\f0 Times;}}\f0 A rich note.\par}")
        cls.app = cls.enterClassContext(Program(home=home))
        cls.app.wait_for_chapter("Short")

    def size(self, label, width, height):
        self.app.set_window_size(label, width, height)
        self.assertTrue(wait_until(lambda: self.app.inner_size(label) == (width, height), timeout=10),
                        (label, width, height, self.app.inner_size(label)))

    def set_find(self, label, shown):
        """Opens the find bar from the writing area with its shortcut, or closes it with its
        close button, as the writer does."""
        if self.app.execute(label, WRITING_ROOM)["find"] != shown:
            if shown:
                self.app.execute(label, """
                    const text = document.getElementById('reference-text-editor');
                    const target = !document.querySelector('.writing.reference-edit-mode')
                      ? document.querySelector('#editor [contenteditable]')
                      : text.hidden ? document.querySelector('#reference-rich-editor .tiptap') : text;
                    target.focus();""")
                self.app.press(label, "ctrl+f")
            else:
                self.app.click(label, '.text-search-panel:not([hidden]) [data-search="close"]')
        self.assertTrue(wait_until(lambda: self.app.execute(label, WRITING_ROOM)["find"] == shown, timeout=10),
                        (label, shown))

    def room_at_every_size(self, label, sizes):
        """The writing area's room at each size with the find bar closed and open:
        {(width, height, find): {scroll, client}}."""
        rooms = {}
        self.addCleanup(self.set_find, label, False)
        for find in (False, True):
            for width, height in sizes:
                self.size(label, width, height)
                self.set_find(label, find)
                # Two frames after the resize, the area's height and its scroll height settle.
                self.app.execute_async(label, "requestAnimationFrame(() => requestAnimationFrame(() => done()));")
                rooms[(width, height, find)] = self.app.execute(label, WRITING_ROOM)
        return rooms

    def open_chapter(self, label, chapter):
        self.app.click(label, f'#chapter-list .chapter-item[data-id="{chapter["id"]}"]')
        self.app.wait_for_chapter(chapter["title"], label=label)

    def test_a_short_chapter_shows_no_scrollbar_at_any_size_and_a_long_one_scrolls(self):
        self.addCleanup(self.size, "main", 1440, 960)
        for chapter in (self.short, self.empty):
            self.open_chapter("main", chapter)
            for place, room in self.room_at_every_size("main", MAIN_SIZES).items():
                with self.subTest(chapter=chapter["title"], size=place):
                    self.assertLessEqual(room["scroll"], room["client"], room)
        self.open_chapter("main", self.long)
        for place, room in self.room_at_every_size("main", MAIN_SIZES[:2]).items():
            with self.subTest(chapter="Long", size=place):
                self.assertGreater(room["scroll"], room["client"] + 200, room)

    def test_a_short_reference_edited_in_the_writing_area_shows_no_scrollbar_at_any_size(self):
        self.addCleanup(self.size, "main", 1440, 960)
        self.addCleanup(self.app.click, "main", "#return-manuscript")
        for path in ("Notes/short.txt", "Notes/short.rtf"):
            select_reference(self.app, path)
            self.app.click("main", "#edit-reference")
            self.app.wait_for("main", "return document.querySelector('.writing.reference-edit-mode')"
                                      " && document.getElementById('reference-document-title').textContent"
                                      " === arguments[0];", path.rsplit("/", 1)[-1])
            for place, room in self.room_at_every_size("main", MAIN_SIZES).items():
                with self.subTest(reference=path, size=place):
                    self.assertLessEqual(room["scroll"], room["client"], room)

    def test_a_short_chapter_shows_no_scrollbar_in_a_detached_window_at_any_size(self):
        self.size("main", 1440, 960)
        self.open_chapter("main", self.short)
        # Only its tab stays, so main shows it again once the other is dragged out.
        for chapter in (self.empty, self.long):
            tab = f'.document-tab[data-document-key="chapter:{chapter["id"]}"]'
            if self.app.execute("main", "return !!document.querySelector(arguments[0])", tab):
                self.app.click("main", tab + " .document-tab-close")
                self.app.wait_for("main", "return !document.querySelector(arguments[0])", tab)
        editor = self.app.detach_chapter("Short", self.empty)
        self.addCleanup(self.app.close_window, editor)
        for place, room in self.room_at_every_size(editor, DETACHED_SIZES).items():
            with self.subTest(size=place):
                self.assertLessEqual(room["scroll"], room["client"], room)


if __name__ == "__main__":
    unittest.main()
