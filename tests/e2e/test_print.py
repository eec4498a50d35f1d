"""Printing in the real program. Under WebDriver the shell prints the page to a PDF file
in the folder QUENFALL_PRINT_FOLDER names (WebKitGTK ignores window.print() there); the
PDF is read back with pdftotext."""

import functools
import glob
import os
import re
import shutil
import subprocess
import time
import unittest
import uuid

import harness
from harness import (ARTIFACTS, Program, chapter_record, find_windows, launch, make_project,
                     paragraph, temporary_folder)


def tagged_chapter():
    """A chapter whose second paragraph carries two writing tags."""
    tag = lambda remark: {"type": "writingTag", "attrs": {"id": str(uuid.uuid4()), "remark": remark}}
    second = paragraph("The lamp burned low")
    second["content"] += [tag("Check the tide"), {"type": "text", "text": " until dawn."},
                          tag("Second remark")]
    return chapter_record("Harbour Night", ["The boats came home late.", second])


def pdf_text(path):
    return subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True,
                          check=True).stdout


def pdf_names(folder):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, "*.pdf")))


wait_until = functools.partial(harness.wait_until, timeout=30, step=0.1)


def page_print_state(app):
    return app.execute("main", """
        return {title: document.title,
                article: document.getElementById('print-document').childElementCount,
                notice: (document.querySelector('#notice .notice-message') || {}).textContent || ''};
    """)


class Printing(unittest.TestCase):
    def test_a_chapter_prints_to_pdf_without_its_tags_and_the_page_is_restored(self):
        with temporary_folder("quenfall-e2e-print-") as home, temporary_folder() as out:
            make_project(home, os.path.join(home, "Novel"), [tagged_chapter()])
            with Program(home=home, env={"QUENFALL_PRINT_FOLDER": out}) as app:
                app.wait_for_chapter("Harbour Night")
                before = page_print_state(app)["title"]
                self.assertTrue(before)
                app.wait_for("main", "return !document.getElementById('print').disabled")
                app.focus_editor_end()
                app.press("main", "ctrl+p")
                app.wait_for("main", "return document.title === arguments[0] && "
                                     "document.getElementById('print-document').childElementCount === 0",
                             before, timeout=30)
                [pdf] = glob.glob(os.path.join(out, "*.pdf"))
                self.assertEqual(os.path.basename(pdf), "main-1.pdf")
                os.makedirs(ARTIFACTS, exist_ok=True)
                shutil.copy(pdf, os.path.join(ARTIFACTS, "print-chapter.pdf"))
                # A short chapter fills one page: no blank page after it.
                info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
                self.assertIn("Pages:           1\n", info)
                # One-inch margins: the first word starts 72 points from the left, and below
                # the top margin (plus the paragraph's own spacing).
                first = re.search(r'<word xMin="([\d.]+)" yMin="([\d.]+)"', subprocess.run(
                    ["pdftotext", "-bbox", pdf, "-"], capture_output=True, text=True).stdout)
                self.assertAlmostEqual(float(first.group(1)), 72, delta=3)
                self.assertTrue(72 <= float(first.group(2)) < 100, first.group(0))
                text = " ".join(pdf_text(pdf).split())
                self.assertIn("The boats came home late.", text)
                self.assertIn("The lamp burned low until dawn.", text)
                for hidden in ("\u2691", "Check the tide", "Second remark", "Harbour Night",
                               "Chapter", "Save"):
                    self.assertNotIn(hidden, text)
                self.assertEqual(page_print_state(app), {"title": before, "article": 0, "notice": ""})

                # The button prints again, into a new file beside the first.
                app.click("main", "#print")
                self.assertTrue(wait_until(lambda: pdf_names(out) == ["main-1.pdf", "main-2.pdf"]),
                                pdf_names(out))
                app.wait_for("main", "return document.title === arguments[0]", before, timeout=30)
                self.assertIn("The lamp burned low until dawn.",
                              " ".join(pdf_text(os.path.join(out, "main-2.pdf")).split()))

    def test_without_a_print_folder_printing_reports_the_failure_and_restores_the_page(self):
        with temporary_folder("quenfall-e2e-print-") as home:
            make_project(home, os.path.join(home, "Novel"), [tagged_chapter()])
            with Program(home=home) as app:
                app.wait_for_chapter("Harbour Night")
                before = page_print_state(app)["title"]
                app.wait_for("main", "return !document.getElementById('print').disabled")
                app.click("main", "#print")
                app.wait_for_text("main", "#notice .notice-message", "Could not open printing: Printing to a file "
                                  "needs an existing folder in QUENFALL_PRINT_FOLDER.")
                self.assertEqual(page_print_state(app)["title"], before)
                self.assertEqual(page_print_state(app)["article"], 0)


PLAIN_NOTES = "Tide table\nHigh water at six\n\n  Low water at noon\n"


def open_reference_for_editing(app, path):
    """Opens `path` in the writing area through the docked library's Edit button."""
    app.execute("main", """
        const path = arguments[0];
        const search = document.getElementById('ref-search');
        search.value = path;
        search.dispatchEvent(new Event('input'));
        [...document.querySelectorAll('#reference-panel .ref-item[data-path]')]
          .find((b) => b.dataset.path === path).click();
    """, path)
    app.wait_for("main", "const b = document.getElementById('edit-reference'); return b && !b.hidden;",
                 timeout=20)
    app.click("main", "#edit-reference")
    app.wait_for("main", """
        const title = document.getElementById('reference-document-title');
        return !title.hidden && title.textContent === arguments[0]
          && document.getElementById('save-state').textContent === 'Saved'
          && !document.getElementById('print').disabled;
    """, path.rsplit("/", 1)[-1], timeout=30)


class ReferencePrinting(unittest.TestCase):
    def test_the_active_reference_prints_instead_of_the_chapter_behind_it(self):
        with temporary_folder("quenfall-e2e-print-") as home, temporary_folder() as out:
            root = os.path.join(home, "Novel")
            notes = os.path.join(root, "Notes")
            os.makedirs(notes)
            with open(os.path.join(notes, "tides.txt"), "w") as f:
                f.write(PLAIN_NOTES)
            shutil.copy(os.path.join(harness.ROOT, "tests", "fixtures", "foreign", "kept", "letter.rtf"),
                        os.path.join(notes, "letter.rtf"))
            make_project(home, root, [tagged_chapter()])
            with Program(home=home, env={"QUENFALL_PRINT_FOLDER": out}) as app:
                app.wait_for_chapter("Harbour Night")
                open_reference_for_editing(app, "Notes/tides.txt")
                app.click("main", "#print")
                self.assertTrue(wait_until(lambda: pdf_names(out) == ["main-1.pdf"]), pdf_names(out))
                app.wait_for("main", "return document.getElementById('print-document')"
                                     ".childElementCount === 0", timeout=30)
                printed = pdf_text(os.path.join(out, "main-1.pdf"))
                os.makedirs(ARTIFACTS, exist_ok=True)
                shutil.copy(os.path.join(out, "main-1.pdf"), os.path.join(ARTIFACTS, "print-plain-reference.pdf"))
                # Line for line, with the blank line kept (pdftotext's layout gives the
                # gaps only roughly, so they are compared by kind).
                lines = [line.strip() for line in printed.replace("\f", "").splitlines()]
                while lines and not lines[-1]:
                    lines.pop()
                while lines and not lines[0]:
                    lines.pop(0)
                self.assertEqual([line for line in lines if line],
                                 ["Tide table", "High water at six", "Low water at noon"], printed)
                self.assertEqual(lines[:2], ["Tide table", "High water at six"], printed)
                self.assertEqual(lines[2], "", printed)
                open_reference_for_editing(app, "Notes/letter.rtf")
                app.press("main", "ctrl+p")
                self.assertTrue(wait_until(lambda: pdf_names(out) == ["main-1.pdf", "main-2.pdf"]),
                                pdf_names(out))
                app.wait_for("main", "return document.getElementById('print-document')"
                                     ".childElementCount === 0", timeout=30)
                text = " ".join(pdf_text(os.path.join(out, "main-2.pdf")).split())
                self.assertIn("The Storm", text)
                for chapter_text in ("The boats came home late.", "Tide table"):
                    self.assertNotIn(chapter_text, text)
                self.assertNotIn("The boats came home late.", " ".join(printed.split()))

                # The chapter's tab closed, the reference is the only document: it still prints.
                chapter_key = app.execute("main", """
                    return [...document.querySelectorAll('.document-tab')]
                      .map((t) => t.dataset.documentKey).find((k) => k.startsWith('chapter:'));""")
                app.execute("main", """[...document.querySelectorAll('.document-tab')]
                    .find((t) => t.dataset.documentKey === arguments[0])
                    .querySelector('.document-tab-close').click();""", chapter_key)
                shown = """return [[...document.querySelectorAll('.document-tab')].map((t) => t.dataset.documentKey),
                                   document.getElementById('reference-document-title').textContent,
                                   document.getElementById('print').disabled];"""
                self.assertTrue(wait_until(lambda: not any(k.startswith("chapter:") for k in app.execute("main", shown)[0])),
                                app.execute("main", shown))
                self.assertEqual(app.execute("main", shown)[1:], ["letter.rtf", False])
                app.click("main", "#print")
                self.assertTrue(wait_until(lambda: len(pdf_names(out)) == 3), pdf_names(out))
                app.wait_for("main", "return document.getElementById('print-document')"
                                     ".childElementCount === 0", timeout=30)
                alone = " ".join(pdf_text(os.path.join(out, "main-3.pdf")).split())
                self.assertIn("The Storm", alone)
                self.assertNotIn("The boats came home late.", alone)


class PrintDialog(unittest.TestCase):
    def test_outside_automation_ctrl_p_opens_the_print_dialog(self):
        with temporary_folder("quenfall-e2e-print-") as home:
            make_project(home, os.path.join(home, "Novel"), [tagged_chapter()])
            program = launch(home)
            try:
                # A loaded machine can take long to show the first window; if it never
                # comes, the failure says whether the program is still running.
                shown = wait_until(lambda: find_windows("Quenfall") or program.poll() is not None,
                                   timeout=90)
                if program.poll() is not None:
                    self.fail(f"the program ended with {program.returncode}: {program.stderr.read()[-2000:]}")
                self.assertTrue(shown, "no window titled Quenfall in 90 s; the program still runs")
                [window] = find_windows("Quenfall")
                # The shortcut does nothing until the chapter is shown, so it is pressed
                # again until the dialog is there.
                def press_ctrl_p():
                    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
                    subprocess.run(["xdotool", "key", "ctrl+p"], check=True)
                    return wait_until(lambda: find_windows("Print"), timeout=2)
                self.assertTrue(wait_until(press_ctrl_p, timeout=40))
            finally:
                program.kill()
                program.wait()
                program.stderr.close()


if __name__ == "__main__":
    unittest.main()
