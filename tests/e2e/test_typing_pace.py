"""Keys and the pointer on a busy machine: a writing tag's remark typed fast by real X key
events, then at once a real double-click in the chapter and more typing. Every letter lands
where it was typed: the remark holds its whole text, and the chapter only what was typed at
the click."""

import contextlib
import os
import subprocess
import sys
import time
import unittest

from harness import (Program, chapter_record, find_windows, make_project, paragraph, temporary_folder,
                     wait_until, window_box, xdotool)

FIRST = "Tar came down to the harbour before dawn."
SECOND = "The boats were out and the lights went dark one by one."
THIRD = "Six of them waited on the quay with their nets."
# Long enough that the keys back up for seconds on the loaded cores: more key events than the
# shell once remembered for their return, and longer than it once held a click for.
REMARK = "Remark for Six: Tar number 0, the one who came down to the harbour before dawn and waited for the boats"
TYPED = "Seven"


@contextlib.contextmanager
def program_on_busy_cores(pid, seconds):
    """Keeps the program's processes on two cores (of those this test may use) and two
    spinning processes on the same cores for at most `seconds`, as other work on a loaded
    machine would; ends them and gives the program its cores back on leaving."""
    mine = sorted(os.sched_getaffinity(0))
    cores = set(mine[-2:])
    pids = program_processes(pid)
    for each in pids:
        with contextlib.suppress(OSError):
            os.sched_setaffinity(each, cores)
    spin = f"import time\nend = time.monotonic() + {seconds}\nwhile time.monotonic() < end: pass"
    hogs = [subprocess.Popen([sys.executable, "-c", spin]) for _ in cores]
    for hog in hogs:
        os.sched_setaffinity(hog.pid, cores)
    try:
        yield
    finally:
        for hog in hogs:
            hog.kill()
            hog.wait()
        for each in pids:
            with contextlib.suppress(OSError):
                os.sched_setaffinity(each, set(mine))


def program_processes(pid):
    """`pid` and every process below it (the page's processes)."""
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        with contextlib.suppress(OSError):
            with open(f"/proc/{current}/task/{current}/children") as f:
                queue += [int(child) for child in f.read().split()]
    return found


def plain(node):
    """[text or (node type, remark)] of one block, the text of neighbouring runs joined (the
    manuscript's autoformat may mark typed text)."""
    runs = []
    for child in node.get("content", []):
        if child["type"] == "text":
            if runs and isinstance(runs[-1], str):
                runs[-1] += child["text"]
            else:
                runs.append(child["text"])
        else:
            runs.append((child["type"], (child.get("attrs") or {}).get("remark")))
    return runs


def pointer_on_harbour(test, app, caret_block):
    """Shows the chapter "Six", puts the caret at the end of its block `caret_block` and the
    real pointer in the middle of "harbour" in its first block."""
    app.set_window_size("main", 1400, 1000)
    app.wait_for_chapter("Six")
    window = wait_until(lambda: (find_windows("Quenfall", pid=app.program_pid()) or [None])[0])
    test.assertTrue(window, "the program shows no window")
    left, top, _, _ = window_box(window)
    x, y = app.execute("main", """
        const editor = document.querySelector('#editor [contenteditable]');
        editor.focus();
        const caret = document.createRange();
        caret.selectNodeContents(editor.children[arguments[1]]);
        caret.collapse(false);
        getSelection().removeAllRanges();
        getSelection().addRange(caret);
        const text = editor.children[0].firstChild;
        const word = document.createRange();
        word.setStart(text, arguments[0]);
        word.setEnd(text, arguments[0] + 7);
        const box = word.getBoundingClientRect();
        return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];""",
        FIRST.index("harbour"), caret_block)
    xdotool("windowfocus", "--sync", window)
    xdotool("mousemove", "--sync", left + x, top + y)
    time.sleep(0.5)


class KeysAndPointerUnderLoad(unittest.TestCase):

    def test_a_remark_typed_fast_then_a_double_click_keeps_every_letter_where_it_was_typed(self):
        with temporary_folder() as home:
            chapter = chapter_record("Six", [paragraph(FIRST), paragraph(SECOND), paragraph(THIRD)])
            make_project(home, chapters=[chapter])
            with Program(home=home) as app:
                # The caret at the end of the third paragraph, where the tag goes.
                pointer_on_harbour(self, app, 2)
                with program_on_busy_cores(app.program_pid(), 60):
                    time.sleep(0.5)
                    xdotool("key", "--delay", "30", "ctrl+alt+t")
                    # No wait for the popup: the remark's keys follow the shortcut's at once.
                    xdotool("type", "--delay", "12", REMARK)
                    xdotool("key", "Return")
                    xdotool("click", "--repeat", "2", "--delay", "40", "1")
                    xdotool("type", "--delay", "12", TYPED)
                    saved = wait_until(lambda: app.execute("main", """
                        return document.getElementById('save-state').textContent === 'Saved' &&
                          document.querySelector('#editor [contenteditable]').textContent.includes(arguments[0])""",
                        TYPED), timeout=60)
                if not saved:
                    app.screenshot("main", "typing-pace")
                self.assertTrue(saved, app.execute("main", """
                    return [document.querySelector('#editor [contenteditable]').innerText,
                            document.getElementById('tag-remark').value,
                            document.activeElement.id || document.activeElement.className,
                            document.getElementById('save-state').textContent]"""))
                shown = app.invoke("main", "load_chapter", {"id": chapter["id"]})["ok"]["data"]["content"]
                self.assertEqual([plain(block) for block in shown["content"]], [
                    [FIRST.replace("harbour", TYPED)],
                    [SECOND],
                    [THIRD, ("writingTag", REMARK + "\n")],
                ])


class KeysBehindALongTask(unittest.TestCase):
    """The shell lets held input go once the page has reported nothing for a while; a page in
    one long task reports nothing either, with the writer's keys still queued behind it."""

    def test_a_click_behind_keys_waits_out_a_long_task_of_the_page(self):
        with temporary_folder() as home:
            chapter = chapter_record("Six", [paragraph(FIRST), paragraph(SECOND)])
            make_project(home, chapters=[chapter])
            # The limit well inside the page's task: the task alone must not let the click go.
            with Program(home=home, env={"QUENFALL_INPUT_ORDER_LIMIT_MS": "400"}) as app:
                pointer_on_harbour(self, app, 1)
                app.execute("main", """
                    // The third key holds the page for two seconds, once.
                    let keys = 0;
                    addEventListener('keydown', () => {
                      keys += 1;
                      if (keys !== 3) return;
                      const end = performance.now() + 2000;
                      while (performance.now() < end);
                    }, true);""")
                xdotool("type", "--delay", "12", " and then some")
                xdotool("click", "--repeat", "2", "--delay", "40", "1")
                xdotool("type", "--delay", "12", TYPED)
                saved = wait_until(lambda: app.execute("main", """
                    return document.getElementById('save-state').textContent === 'Saved' &&
                      document.querySelector('#editor [contenteditable]').textContent.includes(arguments[0])""",
                    TYPED), timeout=30)
                self.assertTrue(saved, app.execute(
                    "main", "return document.querySelector('#editor [contenteditable]').innerText"))
                shown = app.invoke("main", "load_chapter", {"id": chapter["id"]})["ok"]["data"]["content"]
                self.assertEqual([plain(block) for block in shown["content"]], [
                    [FIRST.replace("harbour", TYPED)],
                    [SECOND + " and then some"],
                ])


if __name__ == "__main__":
    unittest.main()
