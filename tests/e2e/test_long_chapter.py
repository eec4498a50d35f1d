"""A long chapter in the real program: what depends on where its paragraphs are laid out
(keys that move by screen or to the end, the tag jump, the scroll kept across a switch of
chapters, spelling marks far down, the word count and printing) checked on one program
start. Each check looks at where things are once the page has settled, so that a layout
that comes late (paragraphs laid out only once shown) is judged as the writer sees it.
Screenshots go to tests/e2e/artifacts/."""

import glob
import json
import os
import re
import shutil
import subprocess
import unittest
import uuid

from harness import (ARTIFACTS, GROUPED_15MB, Program, chapter_record, find_windows, grouped_rtf, make_project,
                     paragraph, temporary_folder, wait_until, window_box, xdotool)
from png import decode_png
from test_desktop import is_marker_red
from test_kept_drafts import offered
from test_references import open_reference, reference_state, select_reference
from test_typing_pace import program_on_busy_cores
from test_workspace_formatting import show_tags_list

PAGE_DOWN = "\ue00f"
TAG_ID = str(uuid.uuid4())
COUNT = 400
MIDDLE = COUNT // 2
MISSPELT = COUNT - 12


def long_chapter():
    """400 paragraphs of three lines or so; the middle one carries a writing tag and one
    near the end a misspelt word."""
    text = lambda n: (f"Paragraph {n} walks the harbour wall at dusk, counting the boats that "
                      f"came home and the lanterns hung along the quay before the tide turned.")
    paragraphs = [text(n) for n in range(COUNT)]
    tagged = paragraph(f"Paragraph {MIDDLE} holds the tag")
    tagged["content"].append({"type": "writingTag", "attrs": {"id": TAG_ID, "remark": "Middle"}})
    paragraphs[MIDDLE] = tagged
    paragraphs[MISSPELT] = f"Paragraph {MISSPELT} has a wrold in it."
    return chapter_record("Long", paragraphs)


def word_count(record):
    words = 0
    for block in record["content"]["content"]:
        words += sum(len(part.get("text", "").split()) for part in block.get("content", []))
    return words


# Where the view is: its scroll and height, the paragraph at its top, the caret's paragraph
# and whether the caret is in view and at the very end, and whether the last paragraph is
# in view.
VIEW = """
const scroller = document.querySelector('.paper-scroll');
const box = scroller.getBoundingClientRect();
const blocks = [...document.querySelectorAll(arguments[0] || '#editor .tiptap > *')];
const top = blocks.findIndex((b) => b.getBoundingClientRect().bottom > box.top);
const selection = getSelection();
const caret = selection.rangeCount ? blocks.findIndex((b) => b.contains(selection.anchorNode)) : -1;
const inView = (i) => {
  if (i < 0) return false;
  const r = blocks[i].getBoundingClientRect();
  return r.bottom > box.top && r.top < box.bottom;
};
// The caret itself, wholly inside the view; and no text after it.
const at = selection.rangeCount ? selection.getRangeAt(0).getBoundingClientRect() : null;
const rest = document.createRange();
if (selection.rangeCount) {
  rest.setStart(selection.focusNode, selection.focusOffset);
  rest.setEndAfter(blocks[blocks.length - 1]);
}
return {scrollTop: scroller.scrollTop, height: scroller.clientHeight, top, caret,
        caretShown: !!at && at.height > 0 && at.top >= box.top && at.bottom <= box.bottom,
        atEnd: selection.rangeCount > 0 && rest.toString() === '', lastInView: inView(blocks.length - 1)};
"""


def settled(app, check, timeout=20, blocks=None):
    """The view once `check(view)` holds for three looks in a row, or None; `blocks` selects
    the editor's blocks when it is not the chapter's."""
    seen = []

    def look():
        view = app.execute("main", VIEW, blocks)
        seen.append(view if check(view) else None)
        return len(seen) >= 3 and all(seen[-3:])
    return seen[-1] if wait_until(look, timeout=timeout, step=0.1) else None


class LongChapterLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.home = cls.enterClassContext(temporary_folder("quenfall-e2e-long-"))
        cls.out = cls.enterClassContext(temporary_folder())
        cls.record = long_chapter()
        cls.short = chapter_record("Short", ["A short one."])
        make_project(cls.home, chapters=[cls.record, cls.short])
        cls.app = cls.enterClassContext(Program(home=cls.home, env={"QUENFALL_PRINT_FOLDER": cls.out}))
        cls.app.wait_for_chapter("Long")

    def open_chapter(self, title):
        self.app.execute("main", """
            [...document.querySelectorAll('#chapter-list .chapter-item')]
              .find((b) => b.textContent.includes(arguments[0])).click();
        """, title)
        self.app.wait_for_chapter(title)

    def start_at_the_top(self):
        self.app.click("main", "#editor [contenteditable]")
        self.app.press("main", "ctrl+home")
        self.app.execute("main", "document.querySelector('.paper-scroll').scrollTop = 0")
        self.assertTrue(settled(self.app, lambda v: v["scrollTop"] == 0 and v["caret"] == 0),
                        self.app.execute("main", VIEW))

    def test_page_down_moves_by_a_screen_and_ctrl_end_to_the_end(self):
        self.start_at_the_top()
        self.app.press("main", PAGE_DOWN)
        view = settled(self.app, lambda v: v["scrollTop"] > 0 and v["caretShown"])
        self.assertTrue(view, self.app.execute("main", VIEW))
        # About a screen on (the caret moves a screen and is then kept clear of the edge): not a
        # jump far past it.
        self.assertGreater(view["scrollTop"], view["height"] * 0.5, view)
        self.assertLess(view["scrollTop"], view["height"] * 2, view)
        self.assertGreater(view["caret"], 0, view)
        self.assertLess(view["caret"], 20, view)
        self.app.press("main", "ctrl+end")
        view = settled(self.app, lambda v: v["caret"] == COUNT - 1 and v["atEnd"] and v["caretShown"] and v["lastInView"])
        self.assertTrue(view, self.app.execute("main", VIEW))
        self.app.screenshot("main", "long-chapter-end.png")

    def test_the_tag_jump_shows_the_tag_in_the_middle(self):
        self.start_at_the_top()
        show_tags_list(self.app)
        self.app.click("main", f'#reference-panel .tag-item[data-chapter-id="{self.record["id"]}"]')
        where = """
            const box = document.querySelector('.paper-scroll').getBoundingClientRect();
            const tag = document.querySelector('#editor [data-writing-tag]').getBoundingClientRect();
            return (tag.top + tag.bottom) / 2 - box.top - box.height / 2;
        """
        # The tag's centre within a sixth of the view's height of the view's centre.
        height = self.app.execute("main", VIEW)["height"]
        centred = wait_until(lambda: abs(self.app.execute("main", where)) < height / 6, timeout=20)
        self.assertTrue(centred, (self.app.execute("main", where), height))
        self.app.screenshot("main", "long-chapter-tag.png")
        self.app.press("main", "escape")

    def test_keys_pressed_as_soon_as_a_chapter_shows_go_in_at_its_kept_caret(self):
        short = lambda: self.app.execute("main", """
            const field = document.getElementById('chapter-title');
            const editor = document.querySelector('#editor .tiptap');
            return field.value === 'Short' ? editor.innerText.trim() : null;
        """)
        item = lambda title: ('.chapter-item[data-id="%s"]' %
                              (self.record["id"] if title == "Long" else self.short["id"]))
        # Real clicks on the list: the entry takes the focus, and the open gives it back.
        self.app.click("main", item("Short"))
        self.app.wait_for_chapter("Short")
        self.app.focus_editor_end()
        self.app.click("main", item("Long"))
        self.app.wait_for_chapter("Long")
        self.app.click("main", item("Short"))
        self.app.wait_for_chapter("Short")
        self.app.type_text("main", " Moored.")
        self.assertTrue(wait_until(lambda: short() == "A short one. Moored.", timeout=10), short())
        self.app.screenshot("main", "long-chapter-keys-after-open.png")
        self.app.press("main", "ctrl+z")
        self.assertTrue(wait_until(lambda: short() == "A short one.", timeout=10), short())
        self.app.click("main", item("Long"))
        self.app.wait_for_chapter("Long")

    def test_the_scroll_position_is_kept_across_a_switch_of_chapters(self):
        self.app.execute("main", """
            const scroller = document.querySelector('.paper-scroll');
            scroller.scrollTop = scroller.scrollHeight * 0.6;
        """)
        before = settled(self.app, lambda v: v["top"] > 0)
        self.assertTrue(before)
        before = self.app.execute("main", VIEW)
        self.open_chapter("Short")
        self.open_chapter("Long")
        after = settled(self.app, lambda v: v["top"] == before["top"])
        self.assertTrue(after, (before, self.app.execute("main", VIEW)))

    def test_the_view_holds_still_while_the_rest_is_laid_out_behind_it(self):
        # Shown again at the top, the chapter's blocks are new and laid out only near the
        # view; scrolled at once to the middle, the blocks above it are still placeholders
        # when the rest of the chapter is laid out behind the view.
        self.start_at_the_top()
        self.open_chapter("Short")
        self.open_chapter("Long")
        frames = self.app.execute_async("main", """
            const scroller = document.querySelector('.paper-scroll');
            const editor = document.getElementById('editor');
            scroller.scrollTop = scroller.scrollHeight * 0.6;
            const frames = [];
            const until = performance.now() + 6000;
            const look = () => {
              const box = scroller.getBoundingClientRect();
              const blocks = [...document.querySelectorAll('#editor .tiptap > *')];
              const top = blocks.findIndex((b) => b.getBoundingClientRect().bottom > box.top);
              // Besides the caret's block, blocks laid out ahead of the view carry the mark.
              const marked = blocks.filter((b) => b.style.contentVisibility === 'visible').length;
              const whole = editor.classList.contains('laid-out');
              frames.push({top, offset: blocks[top].getBoundingClientRect().top - box.top,
                           lift: whole ? 'done' : marked > 1 ? 'stepping' : '',
                           lastShown: getComputedStyle(blocks[blocks.length - 1]).contentVisibility});
              if (performance.now() < until && !whole) requestAnimationFrame(look);
              else done(frames);
            };
            requestAnimationFrame(look);
        """, timeout=30)
        before = [f for f in frames if f["lift"] == ""]
        during = [f for f in frames if f["lift"] != ""]
        self.assertTrue(before and during, frames)
        self.assertEqual(during[-1]["lift"], "done", "the whole chapter is laid out in the end")
        self.assertEqual(during[-1]["lastShown"], "visible")
        place = before[-1]
        for frame in during:
            self.assertEqual(frame["top"], place["top"], (place, frame))
            self.assertAlmostEqual(frame["offset"], place["offset"], delta=1, msg=(place, frame))

    def test_a_misspelt_word_far_down_is_marked_once_shown(self):
        self.start_at_the_top()
        self.app.press("main", "ctrl+end")
        self.assertTrue(settled(self.app, lambda v: v["lastInView"]))
        # The caret goes into the misspelt word's paragraph and out again, as a writer's would.
        word = """
            const block = document.querySelectorAll('#editor .tiptap > *')[arguments[0]];
            const text = block.firstChild;
            const at = text.data.indexOf('wrold');
            const range = document.createRange();
            range.setStart(text, at);
            range.setEnd(text, at + 5);
            const r = range.getBoundingClientRect();
            return [r.left, r.top, r.right, r.bottom, devicePixelRatio];
        """
        # A writer sees the paragraph before putting the caret in it: it is scrolled to first,
        # as text far off is laid out only once shown.
        self.app.execute("main", """
            document.querySelectorAll('#editor .tiptap > *')[arguments[0]].scrollIntoView({block: 'center'});
        """, MISSPELT)
        self.assertTrue(wait_until(lambda: self.app.execute("main", word, MISSPELT)[3] > 0))
        self.app.execute("main", """
            const text = document.querySelectorAll('#editor .tiptap > *')[arguments[0]].firstChild;
            getSelection().collapse(text, text.data.indexOf('wrold') + 2);
        """, MISSPELT)
        # The editor takes a caret set by script at its next look at the selection (a click it
        # takes at once); an update before that would put the caret back where it was.
        self.assertTrue(wait_until(lambda: self.app.execute("main", """
            return document.querySelector('#editor .ProseMirror').editor.state.selection.$head.index(0);
        """) == MISSPELT))
        self.app.press("main", "down", "down", "down")
        self.app.execute("main", """
            document.querySelectorAll('#editor .tiptap > *')[arguments[0]].scrollIntoView({block: 'center'});
        """, MISSPELT)

        def marked():
            left, top, right, bottom, scale = self.app.execute("main", word, MISSPELT)
            _, _, rows = decode_png(self.app.screenshot_png("main"),
                                    max_rows=int((bottom + 6) * scale))
            band = range(int((bottom - 8) * scale), int((bottom + 4) * scale))
            return any(is_marker_red(rows[y][x]) for y in band
                       for x in range(int(left * scale), int(right * scale)))
        self.assertTrue(wait_until(marked, timeout=20, step=0.3))

    def test_the_word_count_counts_every_paragraph(self):
        expected = f"{word_count(self.record)} words"
        self.assertTrue(wait_until(lambda: self.app.text("main", "#word-count") == expected),
                        (self.app.text("main", "#word-count"), expected))

    def test_every_paragraph_is_printed(self):
        self.start_at_the_top()
        self.app.press("main", "ctrl+p")
        self.assertTrue(wait_until(lambda: glob.glob(os.path.join(self.out, "*.pdf")) and
                                   self.app.execute("main", "return document.getElementById("
                                                    "'print-document').childElementCount === 0")))
        [pdf] = glob.glob(os.path.join(self.out, "*.pdf"))
        os.makedirs(ARTIFACTS, exist_ok=True)
        shutil.copy(pdf, os.path.join(ARTIFACTS, "print-long-chapter.pdf"))
        text = " ".join(subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True,
                                       check=True).stdout.split())
        printed = {int(n) for n in re.findall(r"Paragraph (\d+) ", text)}
        self.assertEqual(printed, set(range(COUNT)))
        self.assertIn("came home and the lanterns hung along the quay", text)


RICH_BLOCKS = "#reference-rich-editor .tiptap > *"


class LongReferenceLayout(unittest.TestCase):
    """The same flows in the rich reference editor, on a long RTF reference."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.home = cls.enterClassContext(temporary_folder("quenfall-e2e-long-reference-"))
        root = os.path.join(cls.home, "writing", "Atlas")
        os.makedirs(os.path.join(root, "Notes"))
        body = "\\par\n".join(f"Paragraph {n} of the atlas notes the harbour wall, the boats that came "
                                f"home and the lanterns hung along the quay." for n in range(COUNT))
        with open(os.path.join(root, "Notes", "long.rtf"), "w") as f:
            f.write("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Serif;}}\\f0\\fs24\n" + body + "}")
        cls.chapter = chapter_record("Short", ["A short one."])
        make_project(cls.home, root, [cls.chapter])
        cls.app = cls.enterClassContext(Program(home=cls.home))
        cls.app.wait_for_chapter("Short")
        shown = open_reference(cls.app, "Notes/long.rtf") and wait_until(lambda: cls.app.execute(
            "main", "return document.querySelectorAll(arguments[0]).length", RICH_BLOCKS) >= COUNT)
        if not shown:
            raise AssertionError("the long reference was not shown")

    def switch_to(self, key):
        self.app.execute("main", """
            [...document.querySelectorAll('.document-tab')].find((t) => t.dataset.documentKey === arguments[0]).click();
        """, key)

    def test_the_scroll_position_is_kept_across_a_switch_of_tabs(self):
        self.app.execute("main", """
            const scroller = document.querySelector('.paper-scroll');
            scroller.scrollTop = scroller.scrollHeight * 0.6;
        """)
        self.assertTrue(settled(self.app, lambda v: v["top"] > 0, blocks=RICH_BLOCKS))
        before = self.app.execute("main", VIEW, RICH_BLOCKS)
        self.switch_to("chapter:" + self.chapter["id"])
        self.app.wait_for_chapter("Short")
        self.switch_to("reference:Notes/long.rtf")
        after = settled(self.app, lambda v: v["top"] == before["top"], blocks=RICH_BLOCKS)
        self.assertTrue(after, (before, self.app.execute("main", VIEW, RICH_BLOCKS)))

    def test_ctrl_end_goes_to_the_end(self):
        self.app.click("main", "#reference-rich-editor .tiptap")
        self.app.press("main", "ctrl+home")
        self.assertTrue(settled(self.app, lambda v: v["caret"] == 0 and v["caretShown"], blocks=RICH_BLOCKS),
                        self.app.execute("main", VIEW, RICH_BLOCKS))
        self.app.press("main", "ctrl+end")
        view = settled(self.app, lambda v: v["caret"] == COUNT - 1 and v["atEnd"] and v["caretShown"]
                       and v["lastInView"], blocks=RICH_BLOCKS)
        self.assertTrue(view, self.app.execute("main", VIEW, RICH_BLOCKS))
        self.app.screenshot("main", "long-reference-end.png")


class LongReferenceFill(unittest.TestCase):
    """An RTF reference of tens of thousands of paragraphs opens with its first part in and
    fills in behind while the writer types; what is typed during a save is saved next."""

    # More than the saved file could hold with the editor's own copy of the document beside
    # the RTF under the 15 MB limit: it is saved as RTF alone, which reads back the same.
    PARAGRAPHS = 30000
    LEAD = "The tide came in over the stones by the old harbour wall while the boats lay still at anchor. "

    def test_what_is_typed_while_it_fills_in_is_saved_with_every_paragraph(self):
        with temporary_folder("quenfall-e2e-long-fill-") as home:
            root = os.path.join(home, "writing", "Atlas")
            os.makedirs(os.path.join(root, "Notes"))
            path = os.path.join(root, "Notes", "fill.rtf")
            body = "\\par\n".join(f"{self.LEAD}Paragraph {n} of the harbour notes." for n in range(self.PARAGRAPHS))
            with open(path, "w") as f:
                f.write("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Serif;}}\\f0\\fs24\n" + body + "}")
            make_project(home, root, [chapter_record("Short", ["A short one."])])
            with Program(home=home) as app:
                app.wait_for_chapter("Short")
                self.assertTrue(open_reference(app, "Notes/fill.rtf"))
                # The editor opens with the caret at the start of the document.
                app.type_text("main", "Typed ")
                blocks = lambda: app.execute("main", "return document.querySelectorAll(arguments[0]).length", RICH_BLOCKS)
                self.assertLess(blocks(), self.PARAGRAPHS, "the reference was whole before the writer typed")
                self.assertTrue(wait_until(lambda: blocks() == self.PARAGRAPHS, timeout=120))
                self.assertTrue(wait_until(lambda: app.save_state() == "Saved" and "Typed " in open(path).read(),
                                           timeout=60), (app.save_state(), app.notice()))
                with open(path) as f:
                    saved = f.read()
                self.assertNotIn("quenfalldata", saved)
                # One line of RTF per paragraph; the typed words open the first.
                lines = [line for line in saved.split("\n") if "of the harbour notes." in line]
                self.assertEqual(len(lines), self.PARAGRAPHS)
                self.assertRegex(lines[0], r"Typed .*Paragraph 0 of the harbour notes\.")
                self.assertIn(f"Paragraph {self.PARAGRAPHS - 1} of the harbour notes.", lines[-1])

                # Words typed while a save writes the file stay where they were typed and are
                # in the next save.
                app.execute("main", """
                    window.__typedDuring = [];
                    const line = document.getElementById('save-state');
                    document.addEventListener('input', () => window.__typedDuring.push(line.textContent), true);
                """)
                app.press("main", "ctrl+end")
                app.type_text("main", " first")
                app.wait_for("main", "return document.getElementById('save-state').textContent === 'Saving…'",
                             timeout=20, interval=0.01)
                app.type_text("main", " second")
                during = app.execute("main", "return window.__typedDuring;")
                self.assertIn("Saving…", during[len(" first"):])
                self.assertTrue(wait_until(lambda: app.save_state() == "Saved" and "first second}" in open(path).read(),
                                           timeout=60), (app.save_state(), app.notice()))
                last = app.execute("main", "return document.querySelectorAll(arguments[0])[arguments[1] - 1].textContent",
                                   RICH_BLOCKS, self.PARAGRAPHS)
                self.assertEqual(last, f"{self.LEAD}Paragraph {self.PARAGRAPHS - 1} of the harbour notes. first second")


class LongReferenceOfManyRuns(unittest.TestCase):
    """A long reference of many short runs a paragraph fills in with its far paragraphs drawn
    as plain text, drawn in full as they come near the view. Where the writer scrolls and at
    once clicks and types, on a loaded machine, the words go where the pointer was, and the
    saved file keeps every run of every paragraph."""

    PARAGRAPHS = 3000
    TARGET = 2000
    # Underlined, struck and coloured words take the room of plain ones, so a paragraph drawn
    # in full lies where it lay drawn plain and the pointer's place holds across the change.
    RUNS = ["walked", r"{\ul the}", "long", r"{\strike harbour}", "wall", r"{\cf1 at}", "dusk"] * 4

    def paragraph_rtf(self, n):
        return f"\\pard\\plain\\f0\\fs24 Paragraph {n} " + " ".join(self.RUNS) + " and counted the boats.\\par\n"

    def lines_of(self, saved):
        """The saved file's paragraph lines, the paragraph numbers taken out."""
        return [re.sub(r" \d+ walked", " N walked", line) for line in saved.split("\n") if "counted the boats" in line]

    def test_far_paragraphs_come_in_full_where_the_writer_scrolls_clicks_and_types(self):
        with temporary_folder("quenfall-e2e-long-runs-") as home:
            root = os.path.join(home, "writing", "Atlas")
            os.makedirs(os.path.join(root, "Notes"))
            path = os.path.join(root, "Notes", "runs.rtf")
            with open(path, "w") as f:
                f.write("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Serif;}}"
                        "{\\colortbl;\\red160\\green40\\blue20;}\n"
                        + "".join(self.paragraph_rtf(n) for n in range(self.PARAGRAPHS)) + "}")
            make_project(home, root, [chapter_record("Short", ["A short one."])])
            with Program(home=home) as app:
                app.set_window_size("main", 1400, 1000)
                app.wait_for_chapter("Short")
                self.assertTrue(open_reference(app, "Notes/runs.rtf"))
                count = lambda: app.execute("main", "return document.querySelectorAll(arguments[0]).length", RICH_BLOCKS)
                self.assertTrue(wait_until(lambda: count() == self.PARAGRAPHS, timeout=120))
                # Far down, a paragraph is its plain text alone; at the top, its runs are drawn.
                drawn = "return [...document.querySelectorAll(arguments[0])].map((b) => b.childElementCount)"
                elements = app.execute("main", drawn, RICH_BLOCKS)
                self.assertGreater(elements[0], 10)
                self.assertEqual(elements[self.TARGET], 0)

                window = wait_until(lambda: (find_windows("Quenfall", pid=app.program_pid()) or [None])[0])
                self.assertTrue(window, "the program shows no window")
                left, top, _, _ = window_box(window)
                xdotool("windowfocus", "--sync", window)
                with program_on_busy_cores(app.program_pid(), 60):
                    # The target paragraph scrolled to the middle of the view, the screen point of the
                    # middle of its first word as drawn now, and the caret's place there; the click
                    # follows at once, while the page is busy.
                    x, y, offset = app.execute("main", """
                        const block = document.querySelectorAll(arguments[0])[arguments[1]];
                        const scroller = document.querySelector('.paper-scroll');
                        scroller.scrollTop += block.getBoundingClientRect().top - scroller.getBoundingClientRect().top
                          - scroller.clientHeight / 2;
                        const range = document.createRange();
                        range.setStart(block.firstChild, 0);
                        range.setEnd(block.firstChild, 'Paragraph'.length);
                        const box = range.getBoundingClientRect();
                        const x = Math.round(box.left + box.width / 2), y = Math.round(box.top + box.height / 2);
                        const caret = document.caretRangeFromPoint(x, y);
                        return [x, y, caret.startContainer === block.firstChild ? caret.startOffset : -1];
                    """, RICH_BLOCKS, self.TARGET)
                    self.assertIn(offset, range(1, len("Paragraph")))
                    xdotool("mousemove", "--sync", x + left, y + top)
                    xdotool("click", "1")
                    xdotool("type", "--delay", "12", "Seven")
                    xdotool("key", "ctrl+End")
                    xdotool("type", "--delay", "12", " Tide.")
                    saved = wait_until(lambda: app.save_state() == "Saved" and " Tide." in open(path).read(), timeout=60)
                if not saved:
                    app.screenshot("main", "long-runs-typed")
                self.assertTrue(saved, (app.save_state(), app.notice()))
                # The paragraphs in view are drawn in full now.
                elements = app.execute("main", drawn, RICH_BLOCKS)
                self.assertGreater(elements[self.TARGET], 10)
                self.assertGreater(elements[-1], 10)

            with open(path) as f:
                saved = f.read()
            lines = self.lines_of(saved)
            self.assertEqual(len(lines), self.PARAGRAPHS)
            self.assertEqual([n for n, line in enumerate(lines) if "Seven" in line], [self.TARGET])
            # Every paragraph, drawn plain or in full, is saved with all of its runs; the typed
            # words are runs of the editor's own text style.
            plain = lines[0]
            self.assertIn("{Paragraph N walked }", plain)
            for n, line in enumerate(lines):
                if n == self.TARGET:
                    # Typed where the pointer was, inside the first word.
                    typed = r"\{%s\}\{[^{}]*Seven\}\{%s N walked \}" % ("Paragraph"[:offset], "Paragraph"[offset:])
                    self.assertRegex(line, typed)
                    line = re.sub(typed, "{Paragraph N walked }", line)
                elif n == self.PARAGRAPHS - 1:
                    self.assertRegex(line, r"\{[^{}]*Tide\.\}")
                    line = re.sub(r"\{[^{}]*Tide\.\}", "", line)
                self.assertEqual(line, plain, n)


class LongReferenceOfGroupedRuns(unittest.TestCase):
    """A reference of the most a reference may hold, 15 MB of paragraphs of 28 short runs, each
    run a group of its own and no paragraph starting afresh, as a generator writes one: opened
    from the library (its preview filling in meanwhile), it fills in completely, and words typed
    at its start while it does are saved into the file with every other word."""

    @staticmethod
    def texts(rtf):
        """Each paragraph's words: its line of RTF without control words and braces."""
        lines = [line for line in rtf.split("\n") if line.endswith("\\par")]
        return [re.sub(r"\\[a-z]+-?\d* ?|[{}]", "", line) for line in lines]

    def test_words_typed_at_the_start_while_it_fills_in_reach_the_file(self):
        with temporary_folder("quenfall-e2e-long-groups-") as home:
            root = os.path.join(home, "writing", "Atlas")
            os.makedirs(os.path.join(root, "Notes"))
            path = os.path.join(root, "Notes", "groups.rtf")
            original = grouped_rtf()
            with open(path, "wb") as f:
                f.write(original)
            make_project(home, root, [chapter_record("Short", ["A short one."])])
            with Program(home=home) as app:
                app.wait_for_chapter("Short")
                select_reference(app, "Notes/groups.rtf")
                app.click("main", "#edit-reference")
                opened = wait_until(lambda: (lambda s: s["title"] == "groups.rtf" and s["status"] == "Saved")(
                    reference_state(app)), timeout=300)
                self.assertTrue(opened, reference_state(app))
                # The editor opens with the caret at the start of the document.
                app.type_text("main", "Typed ")
                blocks = lambda: app.execute("main", "return document.querySelectorAll(arguments[0]).length", RICH_BLOCKS)
                self.assertLess(blocks(), GROUPED_15MB, "the reference was whole before the writer typed")
                self.assertTrue(wait_until(lambda: blocks() == GROUPED_15MB, timeout=300), blocks())
                saved = wait_until(lambda: app.save_state() == "Saved" and b"Typed " in open(path, "rb").read(), timeout=300)
                self.assertTrue(saved, (app.save_state(), app.notice()))
            with open(path, "rb") as f:
                written = f.read()
            self.assertLessEqual(len(written), 15_000_000)
            before, after = self.texts(original.decode("ascii")), self.texts(written.decode("ascii"))
            self.assertEqual(len(after), GROUPED_15MB)
            self.assertEqual(after[0], "Typed " + before[0])
            self.assertEqual(after[1:], before[1:])


class LongReferenceDraft(unittest.TestCase):
    """A long RTF reference's recovery draft holds what changed, is stored on every edit and
    brings the edits back after the program's own process is killed; once the file has
    changed on disk it is kept aside and offered, never put together with the new file."""

    PARAGRAPHS = 3000
    PREFIX = "quenfall-reference-recovery:"
    # Save requests never reach the core, as when the program dies before the autosave.
    HOLD_SAVES = """
        window.addEventListener('quenfall:request', (event) => {
          const header = JSON.parse(event.detail.slice(0, event.detail.indexOf('\\n')));
          if (header.name === 'save_reference_text') event.stopImmediatePropagation();
        }, true);
    """
    WHOLE = """
        const blocks = document.querySelectorAll(arguments[0]);
        return blocks.length === arguments[1] ? [blocks[0].textContent, blocks[blocks.length - 1].textContent] : null;
    """

    def line(self, n):
        return f"Paragraph {n} of the harbour notes, with the boats that came home before the tide."

    def write_reference(self, path, lines):
        with open(path, "w") as f:
            f.write("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Serif;}}\\f0\\fs24\n" + "\\par\n".join(lines) + "}")

    def type_and_kill(self, app, key, typed):
        """Types `typed` at the start and at the end; answers the draft stored, read just before the kill."""
        app.execute("main", self.HOLD_SAVES)
        app.click("main", "#reference-rich-editor .tiptap")
        app.press("main", "ctrl+home")
        app.type_text("main", typed[0])
        app.press("main", "ctrl+end")
        app.type_text("main", typed[1])
        draft = app.wait_for("main", """
            const draft = localStorage.getItem(arguments[0]);
            return draft && draft.includes(arguments[1]) ? draft : null;
        """, key, typed[1].strip(), timeout=20, interval=0.01)
        app.kill_program()
        return draft

    def test_the_draft_holds_what_changed_and_brings_it_back_after_a_kill(self):
        with temporary_folder("quenfall-e2e-long-reference-draft-") as home:
            root = os.path.join(home, "writing", "Atlas")
            os.makedirs(os.path.join(root, "Notes"))
            path = os.path.join(root, "Notes", "atlas.rtf")
            lines = [self.line(n) for n in range(self.PARAGRAPHS)]
            self.write_reference(path, lines)
            with open(path) as f:
                on_disk = f.read()
            make_project(home, root, [chapter_record("Short", ["A short one."])])

            app = Program(home=home)
            app.start()
            try:
                app.wait_for_chapter("Short")
                project = app.invoke("main", "project_overview")["ok"]["root"]
                key = self.PREFIX + project + ":Notes/atlas.rtf"
                self.assertTrue(open_reference(app, "Notes/atlas.rtf"))
                app.wait_for("main", self.WHOLE, RICH_BLOCKS, self.PARAGRAPHS, timeout=120)
                draft = self.type_and_kill(app, key, ("Early ", " late words"))
            finally:
                app.stop()
            # Only the two changed paragraphs, beside runs of the file's own.
            stored = json.loads(draft)
            self.assertNotIn("text", stored)
            self.assertEqual([item for item in stored["blocks"] if isinstance(item, list)], [[1, self.PARAGRAPHS - 1]])
            self.assertLess(len(draft), 2_000)
            with open(path) as f:
                self.assertEqual(f.read(), on_disk)

            app = Program(home=home)
            app.start()
            try:
                app.wait_for_chapter("Short")
                self.assertTrue(open_reference(app, "Notes/atlas.rtf", statuses=("Recovered edits",)))
                edited = ["Early " + lines[0], lines[-1] + " late words"]
                self.assertEqual(app.wait_for("main", self.WHOLE, RICH_BLOCKS, self.PARAGRAPHS, timeout=120), edited)
                # Edited again and killed: the draft still holds only what changed.
                draft = self.type_and_kill(app, key, ("Very ", " and more"))
            finally:
                app.stop()
            self.assertLess(len(draft), 2_000)

            # The file changes on disk under the draft: it opens as it now is, and the draft
            # is kept aside and offered.
            lines[5] = "A paragraph rewritten by another program."
            self.write_reference(path, lines)
            with Program(home=home) as app:
                app.wait_for_chapter("Short")
                self.assertTrue(open_reference(app, "Notes/atlas.rtf"))
                self.assertEqual(app.wait_for("main", self.WHOLE, RICH_BLOCKS, self.PARAGRAPHS, timeout=120),
                                 [lines[0], lines[-1]])
                self.assertEqual(app.notice(), {"error": True, "text": "The reference recovery draft could not be read."})
                self.assertIsNone(app.local_storage("main", self.PREFIX).get(key))
                rows = wait_until(lambda: offered(app), timeout=20)
                self.assertEqual([row["name"] for row in rows], ["Notes/atlas.rtf"])
                kept = [value for name, value in app.local_storage("main", "").items() if name.startswith(
                    "quenfall-unreadable-reference-recovery:")]
                self.assertEqual(kept, [draft])


if __name__ == "__main__":
    unittest.main()
