"""A crowded workspace in the real program: a project of 200 chapters with a dozen of them
open in tabs. Every tab of the sideways-scrolling strip takes real clicks and drags, the
active tab and the shown chapter are scrolled into view, and the tag popup's label stays
clear of its field's focus ring. Screenshots go to tests/e2e/artifacts/."""

import unittest

from harness import (Program, chapter_record, drag_pointer, find_windows, make_project,
                     temporary_folder, wait_until, xdotool)

ORIGIN = (0, 0)
CHAPTERS = 200
OPEN = 12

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


class CrowdedWorkspace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        home = cls.enterClassContext(temporary_folder("quenfall-e2e-crowded-"))
        cls.chapters = [chapter_record(f"Chapter {n}", [f"The text of chapter {n}."])
                        for n in range(1, CHAPTERS + 1)]
        make_project(home, chapters=cls.chapters)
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


if __name__ == "__main__":
    unittest.main()
