"""Closing the program in the real program: main saves a detached editor window's unsaved
words before it goes; when that window's save is refused, main's warning exports that
window's words; text typed in the chat prompt with no document open comes back after the
program closed; a page stuck in a loop (in an editor window or in main itself) is
ended by the shell instead of holding the program open; and the words of a window the
shell ended are exported from their recovery draft and offered again at the next start."""

import functools
import contextlib
import os
import stat
import subprocess
import time
import unittest
from unittest import mock

import harness
from harness import (Program, chapter_record, load_chapter_file, make_project, plain_text,
                     press_close_button, temporary_folder, web_processes)
from test_projects import answer_save_dialog

EDITOR_TITLE = "Quenfall \u2014 Editor"
STUCK = "setTimeout(() => { for (;;) {} }, 50)"
# Started from main's context, so that WebDriver is never left on the stuck page: it
# cannot answer anything (not even the list of windows) while its current page is stuck.
STUCK_SOON = "setTimeout(() => { for (;;) {} }, 1500)"


wait_until = functools.partial(harness.wait_until, timeout=30, step=0.1)


def alive(pid):
    return harness._alive(pid)


@contextlib.contextmanager
def recording_exit_status(folder):
    """Runs the program through a wrapper script that writes its exit status to a file;
    answers the file's path (empty until the program has ended)."""
    status = os.path.join(folder, "exit-status")
    wrapper = os.path.join(folder, "quenfall-wrapper")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\n"{harness.BINARY}" "$@"\necho $? > "{status}"\n')
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR)
    with mock.patch.object(harness, "BINARY", wrapper):
        yield status


def stick(app, label):
    """Makes the page of the window `label` loop for ever in a moment, with WebDriver
    back on main by then."""
    app.execute(label, STUCK_SOON)
    app.switch_to("main")
    time.sleep(2)


def in_main(app, script):
    """Runs `script` in main, WebDriver's current window, without asking for the list of
    windows, which WebDriver cannot give while a page is stuck."""
    return app._call("POST", "/execute/sync", {"script": script, "args": []})


def saved_text(home, chapter_id):
    """The chapter's text as its file on disk holds it."""
    return plain_text(load_chapter_file(home, chapter_id)["ok"]["data"]["content"])


def keep_shot(app, name):
    """Keeps a picture of the main window under /work/shots/closing/ for people to look at."""
    shot = app.screenshot("main", name)
    os.makedirs("/work/shots/closing", exist_ok=True)
    os.replace(shot, f"/work/shots/closing/{name}.png")


def read_status(path):
    with contextlib.suppress(OSError):
        with open(path) as f:
            return f.read().strip()
    return None


@contextlib.contextmanager
def two_windows(home, alpha_text="Alpha text.", beta_text="Beta text."):
    """The program on a project with chapters Alpha (in main) and Beta (dragged out into
    a detached editor window); answers (app, editor label, alpha, beta)."""
    alpha = chapter_record("Alpha", [alpha_text])
    beta = chapter_record("Beta", [beta_text])
    make_project(home, os.path.join(home, "Novel"), [alpha, beta])
    with Program(home=home) as app:
        editor = app.detach_chapter("Alpha", beta)
        yield app, editor, alpha, beta


class ClosingWithDetachedWindows(unittest.TestCase):
    def test_closing_main_saves_a_dirty_detached_window_and_main_then_exits_0(self):
        with temporary_folder("quenfall-e2e-closing-") as home, \
                recording_exit_status(home) as status, \
                two_windows(home) as (app, editor, alpha, beta):
            app.focus_editor_end()
            app.type_text("main", " Typed in main.")
            app.focus_editor_end(editor)
            app.type_text(editor, " Typed in the detached window.")
            # The detached window still holds unsaved words (the autosave waits 850 ms).
            self.assertNotEqual(app.save_state(editor), "Saved")
            press_close_button("Quenfall")
            self.assertTrue(wait_until(lambda: read_status(status) is not None))
            self.assertEqual(read_status(status), "0")
            self.assertEqual(saved_text(home, beta["id"]),
                             "Beta text. Typed in the detached window.")
            self.assertEqual(saved_text(home, alpha["id"]),
                             "Alpha text. Typed in main.")

    def test_a_refused_editor_windows_words_are_exported_from_main_and_a_loose_prompt_comes_back(self):
        words = "Ask about the harbour lights"
        with temporary_folder("quenfall-e2e-closing-") as home, temporary_folder() as out:
            with recording_exit_status(home) as status, two_windows(home) as (app, editor, alpha, beta):
                beta_file = os.path.join(home, "Novel", "Story", beta["id"] + ".rtf")
                os.chmod(beta_file, 0o444)
                app.focus_editor_end(editor)
                app.type_text(editor, " Words the file refused.")
                app.wait_for(editor, "return document.getElementById('save-state').textContent === 'Save failed'")
                press_close_button("Quenfall")
                app.wait_for("main", "return document.getElementById('close-warning-dialog').open")
                error = app.execute("main", "return document.getElementById('close-warning-error').textContent")
                self.assertIn("The destination file is read-only.", error)
                # The failing chapter is named by its title, not by its file's id path.
                self.assertIn("\u201cBeta\u201d", error)
                self.assertNotIn(beta["id"], error)
                # Main's own chapter is saved: the export holds the editor window's words.
                target = os.path.join(out, "Beta-recovered.rtf")
                app.click("main", "#close-export-draft")
                answer_save_dialog("Save", target)
                shown = app.wait_for("main", "return document.getElementById('close-export-status').textContent")
                with open(target, encoding="ascii") as f:
                    exported = f.read()
                self.assertNotIn("Alpha text.", exported)
                self.assertIn("{Beta text.}", exported)
                self.assertIn(" Words the file refused.}", exported)
                self.assertEqual(shown, "Draft exported: \u201cBeta\u201d. You can keep writing or close anyway.")
                app.screenshot("main", "closing-exported-editor-draft")

                # With no document open in main, text typed in its chat prompt is kept.
                self.assertEqual(app.notice("main"), {"text": "Exported to " + target, "error": False})
                app.click("main", "#close-keep-editing")
                # The notice lies over the tab strip.
                app.click("main", "#notice .notice-close")
                app.click("main", ".document-tab .document-tab-close")
                app.wait_for("main", "return document.getElementById('chat-target')?.textContent === 'Open a document to begin'")
                app.click("main", "#chat-prompt")
                app.type_text("main", words)
                app.wait_for("main", "return document.getElementById('chat-prompt').value === arguments[0]", words)
                # The file takes the save again, and the close flow ends the program.
                os.chmod(beta_file, 0o644)
                press_close_button("Quenfall")
                self.assertTrue(wait_until(lambda: read_status(status) is not None))
                self.assertEqual(read_status(status), "0")
                self.assertEqual(saved_text(home, beta["id"]), "Beta text. Words the file refused.")
            with Program(home=home) as again:
                again.wait_for("main", "return document.getElementById('chat-prompt')?.value === arguments[0]",
                               words, timeout=60)


class StuckPages(unittest.TestCase):
    def test_an_editor_window_stuck_in_a_loop_is_ended_and_main_closes(self):
        with temporary_folder("quenfall-e2e-closing-") as home, \
                two_windows(home) as (app, editor, alpha, _beta):
            program = app.program_pid()
            pages = web_processes(program)
            app.focus_editor_end()
            app.type_text("main", " Saved before the warning.")
            stick(app, editor)
            started = time.monotonic()
            press_close_button("Quenfall")
            # The shell ends the stuck page and its window; main's save of it fails at once
            # instead of waiting out the relay's time-out.
            self.assertTrue(wait_until(lambda: in_main(
                app, "return document.getElementById('close-warning-dialog').open")))
            warned = time.monotonic() - started
            self.assertEqual(in_main(
                app, "return document.getElementById('close-warning-error').textContent"),
                "The other editor window closed before it finished saving.")
            self.assertLess(warned, 15)
            self.assertEqual(harness.find_windows(EDITOR_TITLE), [])
            # Main's own words were saved before the warning, and main still answers.
            self.assertEqual(saved_text(home, alpha["id"]),
                             "Alpha text. Saved before the warning.")
            app.screenshot("main", "closing-stuck-editor-warning")
            self.assertTrue(app.click_ending_program("main", "#close-anyway"))
            # No web process of the program is left running its loop.
            self.assertTrue(wait_until(lambda: not any(alive(p) for p in pages), timeout=20))

    def test_an_editor_window_stuck_in_a_loop_goes_when_its_own_close_button_is_pressed(self):
        with temporary_folder("quenfall-e2e-closing-") as home, \
                two_windows(home) as (app, editor, _alpha, beta):
            app.collect("main", "document-window-closed")
            stick(app, editor)
            press_close_button(EDITOR_TITLE)
            self.assertTrue(wait_until(lambda: in_main(
                app, "return window.__e2eEvents['document-window-closed'].length")))
            self.assertEqual(in_main(app, "return window.__e2eEvents['document-window-closed']"
                                          ".map((e) => e.payload)"), [editor])
            self.assertEqual(harness.find_windows(EDITOR_TITLE), [])
            # Main goes on: it may open the chapter the ended window held.
            app.click("main", f'.chapter-item[data-id="{beta["id"]}"]')
            app.wait_for_chapter("Beta")

    def test_a_main_page_stuck_in_a_loop_is_ended_and_the_program_exits(self):
        with temporary_folder("quenfall-e2e-closing-") as home:
            make_project(home, os.path.join(home, "Novel"), [chapter_record("Alpha", ["Alpha."])])
            with Program(home=home) as app:
                app.wait_for_chapter("Alpha")
                app.execute("main", STUCK)
                time.sleep(0.5)
                started = time.monotonic()
                press_close_button("Quenfall")
                self.assertTrue(wait_until(lambda: app.program_pid() is None, timeout=30))
                self.assertLess(time.monotonic() - started, 30)


# The rows of main's kept-drafts card as shown, or None while it is hidden.
CARD_ROWS = """
    const card = document.getElementById('kept-drafts');
    return card && !card.hidden ? [...card.querySelectorAll('.kept-draft')].map((row) =>
      [row.querySelector('.kept-draft-name').textContent, row.querySelector('.kept-draft-reason').textContent]) : null;
"""
ENDED_REASON = "Its window closed before these words were saved."


def left_behind(names):
    """The close warning's reason while words of windows that went are in no file."""
    quoted = [f"\u201c{name}\u201d" for name in names]
    listed = quoted[0] if len(quoted) == 1 else ", ".join(quoted[:-1]) + " and " + quoted[-1]
    whose = "its window" if len(names) == 1 else "their windows"
    return (f"The unsaved words of {listed} are in no saved file, only in this computer's recovery "
            f"drafts, because {whose} closed before they were saved.")


def shoot_themes(app, label, name):
    """Pictures of the window `label` in the light and the dark theme, under tests/e2e/artifacts/."""
    for theme in ("sage", "midnight"):
        app.execute(label, "document.documentElement.dataset.theme = arguments[0]", theme)
        app.screenshot(label, f"{name}-{theme}")
    app.execute(label, "document.documentElement.dataset.theme = 'sage'")


def screen_point(app, label, css, title):
    """The screen point a little inside the right end of the element `css` of the window `label`."""
    left, top, _, _ = harness.window_box(harness.find_windows(title)[0])
    x, y = app.execute(label, """
        const box = document.querySelector(arguments[0]).getBoundingClientRect();
        return [Math.round(box.right - 60), Math.round(box.top + box.height / 2)];
    """, css)
    return left + x, top + y


def detach_another(app, shown, chapter, known):
    """Like `detach_chapter`, with editor windows `known` open already (moved out of main's
    way): answers the new window's label."""
    app.wait_for_chapter(shown)
    app.click("main", f'.chapter-item[data-id="{chapter["id"]}"]')
    app.wait_for_chapter(chapter["title"])
    app.drag_tab_out("main", "chapter:" + chapter["id"])
    label = wait_until(lambda: next((l for l in app.refresh_labels()
                                     if l.startswith("editor-") and l not in known), None), timeout=60)
    app.wait_for_chapter(chapter["title"], label=label)
    app.wait_for_chapter(shown)
    return label


def move_window(title, x, y):
    """Moves the (last) window titled `title` to the screen point x, y."""
    window = harness.find_windows(title)[-1]
    subprocess.run(["xdotool", "windowmove", "--sync", window, str(x), str(y)], check=True)


def refuse_saves(home, *chapters):
    """Takes the write bits off the chapters' files; answers the paths."""
    paths = [os.path.join(home, "Novel", "Story", chapter["id"] + ".rtf") for chapter in chapters]
    for path in paths:
        os.chmod(path, 0o444)
    return paths


def type_refused(app, label, words):
    """Types `words` at the end of the chapter of the window `label` and waits until its
    save has failed; answers the notice the window shows then."""
    app.focus_editor_end(label)
    app.type_text(label, words)
    app.wait_for(label, "return document.getElementById('save-state').textContent === 'Save failed'")
    return app.wait_for(label, """
        const n = document.getElementById('notice');
        return n && !n.hidden && n.classList.contains('error') ? n.querySelector('.notice-message').textContent : null;
    """)


class EndedWindows(unittest.TestCase):
    def test_words_an_ended_window_left_hold_the_close_and_discarding_them_gives_the_chapter_its_file(self):
        with temporary_folder("quenfall-e2e-closing-") as home, temporary_folder() as out:
            with recording_exit_status(home) as status, two_windows(home) as (app, editor, alpha, beta):
                [beta_file] = refuse_saves(home, beta)
                # The refused save's notice names the chapter by its title, not by its file's id path.
                notice = type_refused(app, editor, " Words of the ended window.")
                self.assertIn("\u201cBeta\u201d", notice)
                self.assertNotIn(beta["id"], notice)
                # Dragged home onto main's tab strip, the window cannot let the chapter go
                # (its save fails) and says so, again by the chapter's title.
                move_window(EDITOR_TITLE, 900, 400)
                app.execute(editor, "document.querySelector('#notice .notice-close')?.click();")
                home_strip = screen_point(app, "main", ".document-tabs", "Quenfall")
                app.drag_tab_out(editor, "chapter:" + beta["id"], to=home_strip)
                notice = app.wait_for(editor, """
                    const n = document.getElementById('notice');
                    return n && !n.hidden && n.classList.contains('error') ? n.querySelector('.notice-message').textContent : null;
                """)
                self.assertIn("\u201cBeta\u201d", notice)
                self.assertNotIn(beta["id"], notice)
                self.assertEqual(app.tab_keys(editor), ["chapter:" + beta["id"]])
                shoot_themes(app, editor, "closing-drag-home-refused-notice")

                # The window's page stops; its own close button makes the shell end it.
                stick(app, editor)
                press_close_button(EDITOR_TITLE)
                self.assertTrue(wait_until(lambda: in_main(app, CARD_ROWS) == [["Beta", ENDED_REASON]]))
                self.assertEqual(harness.find_windows(EDITOR_TITLE), [])
                app.click("main", "#kept-drafts-later")
                # No save fails, yet the close stops: Beta's words are in no file.
                press_close_button("Quenfall")
                app.wait_for("main", "return document.getElementById('close-warning-dialog').open")
                self.assertEqual(app.text("main", "#close-warning-error"), left_behind(["Beta"]))
                self.assertIsNone(read_status(status))
                shoot_themes(app, "main", "closing-ended-window-words-warning")
                target = os.path.join(out, "Beta-recovered.rtf")
                app.click("main", "#close-export-draft")
                answer_save_dialog("Save", target)
                shown = app.wait_for("main", "return document.getElementById('close-export-status').textContent")
                self.assertEqual(shown, "Draft exported: \u201cBeta\u201d. You can keep writing or close anyway.")
                with open(target, encoding="ascii") as f:
                    self.assertIn(" Words of the ended window.}", f.read())
                self.assertTrue(app.click_ending_program("main", "#close-anyway"))
                self.assertTrue(wait_until(lambda: read_status(status) == "0"))
            self.assertEqual(saved_text(home, beta["id"]), "Beta text.")
            os.chmod(beta_file, 0o644)

            # At the next start main shows Beta with the recovered words, and the card offers
            # the same draft. Discarding it there takes the words out of the editor too.
            with recording_exit_status(home) as status, Program(home=home) as again:
                again.wait_for_startup()
                again.click("main", f'.chapter-item[data-id="{beta["id"]}"]')
                again.wait_for_chapter("Beta", states=("Recovered edits",))
                self.assertEqual(again.editor_text(), "Beta text. Words of the ended window.")
                self.assertEqual(again.wait_for("main", CARD_ROWS), [["Beta", ENDED_REASON]])
                again.execute("main", "document.querySelector('#notice .notice-close')?.click();")
                shoot_themes(again, "main", "closing-ended-window-card-open-chapter")
                for _ in range(2):
                    again.click("main", "#kept-drafts .kept-draft-discard")
                again.wait_for_chapter("Beta", states=("Saved",))
                self.assertEqual(again.editor_text(), "Beta text.")
                self.assertIsNone(again.execute("main", CARD_ROWS))
                shoot_themes(again, "main", "closing-ended-window-discarded")
                self.assertEqual(again.local_storage(prefix=harness.draft_key(
                    again.invoke("main", "project_overview")["ok"]["root"], beta["id"])), {})
                # Closing saves nothing of the discarded words, and asks nothing.
                press_close_button("Quenfall")
                self.assertTrue(wait_until(lambda: read_status(status) == "0"))
            self.assertEqual(saved_text(home, beta["id"]), "Beta text.")

    def test_the_words_of_three_windows_are_exported_when_one_is_ended_while_main_asks_for_them(self):
        alpha = chapter_record("Alpha", ["Alpha text."])
        beta = chapter_record("Beta", ["Beta text."])
        gamma = chapter_record("Gamma", ["Gamma text."])
        with temporary_folder("quenfall-e2e-closing-") as home, temporary_folder() as out:
            make_project(home, os.path.join(home, "Novel"), [alpha, beta, gamma])
            with Program(home=home) as app:
                first = app.detach_chapter("Alpha", beta)
                move_window(EDITOR_TITLE, 1440, 0)
                second = detach_another(app, "Alpha", gamma, {first})
                refuse_saves(home, alpha, beta, gamma)
                notice = type_refused(app, "main", " Alpha typed.")
                # Main's own notice names its chapter by its title.
                self.assertIn("\u201cAlpha\u201d", notice)
                self.assertNotIn(alpha["id"], notice)
                shoot_themes(app, "main", "closing-save-failed-notice-named")
                type_refused(app, first, " Beta typed.")
                type_refused(app, second, " Gamma typed.")
                stick(app, second)
                # Main's save fails at once; the shell ends the stuck window some seconds after
                # the close request, while main is waiting for its words.
                press_close_button("Quenfall")
                self.assertTrue(wait_until(lambda: in_main(
                    app, "return document.getElementById('close-warning-dialog').open")))
                reason = in_main(app, "return document.getElementById('close-warning-error').textContent")
                self.assertIn("\u201cAlpha\u201d", reason)
                self.assertNotIn(alpha["id"], reason)
                in_main(app, "document.getElementById('close-export-draft').click()")
                targets = [os.path.join(out, f"{name}-recovered.rtf") for name in ("Alpha", "Beta", "Gamma")]
                for target in targets:
                    answer_save_dialog("Save", target)
                self.assertTrue(wait_until(lambda: in_main(
                    app, "return !document.getElementById('close-export-draft').disabled"), timeout=60))
                # The warning still says why it came, and nothing failed.
                self.assertEqual(app.text("main", "#close-warning-error"), reason)
                self.assertEqual(app.text("main", "#close-export-status"),
                                 "Drafts exported: \u201cAlpha\u201d, \u201cBeta\u201d and \u201cGamma\u201d. "
                                 "You can keep writing or close anyway.")
                # The stuck window is gone; Beta's is still open.
                self.assertEqual(len(harness.find_windows(EDITOR_TITLE)), 1)
                for target, words in zip(targets, (" Alpha typed.}", " Beta typed.}", " Gamma typed.}")):
                    with open(target, encoding="ascii") as f:
                        self.assertIn(words, f.read())
                shoot_themes(app, "main", "closing-three-windows-exported")
                self.assertTrue(app.click_ending_program("main", "#close-anyway"))


    def test_the_words_of_an_ended_window_are_exported_and_offered_at_the_next_start(self):
        with temporary_folder("quenfall-e2e-closing-") as home, temporary_folder() as out:
            with two_windows(home) as (app, editor, alpha, beta):
                # Beta's saves are refused: its words stay only in its recovery draft.
                beta_file = os.path.join(home, "Novel", "Story", beta["id"] + ".rtf")
                os.chmod(beta_file, 0o444)
                app.focus_editor_end(editor)
                app.type_text(editor, " Words of the ended window.")
                app.wait_for(editor, "return document.getElementById('save-state').textContent === 'Save failed'")
                stick(app, editor)
                press_close_button("Quenfall")
                self.assertTrue(wait_until(lambda: in_main(
                    app, "return document.getElementById('close-warning-dialog').open")))
                self.assertEqual(harness.find_windows(EDITOR_TITLE), [])
                target = os.path.join(out, "Beta-recovered.rtf")
                app.click("main", "#close-export-draft")
                answer_save_dialog("Save", target)
                shown = app.wait_for("main", "return document.getElementById('close-export-status').textContent")
                self.assertEqual(shown, "Draft exported: \u201cBeta\u201d. You can keep writing or close anyway.")
                # The error line still says why the warning came.
                self.assertEqual(app.execute("main", "return document.getElementById('close-warning-error').textContent"),
                                 "The other editor window closed before it finished saving.")
                with open(target, encoding="ascii") as f:
                    exported = f.read()
                self.assertIn(" Words of the ended window.}", exported)
                self.assertNotIn("Alpha text.", exported)
                for theme in ("sage", "midnight"):
                    app.execute("main", "document.documentElement.dataset.theme = arguments[0]", theme)
                    keep_shot(app, f"ended-window-close-warning-{theme}")
                app.execute("main", "document.documentElement.dataset.theme = 'sage'")
                self.assertTrue(app.click_ending_program("main", "#close-anyway"))
            # At the next start the card offers the ended window's draft (main opens again the
            # chapter shown last, which may be Beta with its recovered words).
            with Program(home=home) as again:
                rows = again.wait_for("main", """
                    const card = document.getElementById('kept-drafts');
                    return card && !card.hidden && [...card.querySelectorAll('.kept-draft')].map((row) => [
                      row.querySelector('.kept-draft-name').textContent, row.querySelector('.kept-draft-reason').textContent]);
                """, timeout=60)
                self.assertEqual(rows, [["Beta", "Its window closed before these words were saved."]])
                self.assertEqual(again.execute("main", "return document.querySelector('#kept-drafts p').textContent"),
                                 "These recovery drafts hold words that are in no saved file. "
                                 "Export their words to a file, or discard them.")
                # The recovered-edits notice lies over the card's heading.
                again.execute("main", "document.querySelector('#notice .notice-close')?.click();")
                for theme in ("sage", "midnight"):
                    again.execute("main", "document.documentElement.dataset.theme = arguments[0]", theme)
                    keep_shot(again, f"ended-window-kept-drafts-{theme}")


if __name__ == "__main__":
    unittest.main()
