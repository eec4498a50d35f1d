#!/usr/bin/env python3
"""The history dialog with 200 snapshots of a 5,000-word chapter, in the real program:
from the click on "History" to the next painted frame that shows the whole list, and
from a click on a version to the painted preview of it.

    bench/history_dialog.py [--snapshots 200] [--words 5000] [--repeat 5]

Needs the release build (its quenfall-driver writes the snapshots) and the project
generator (see bench/README.md); starts its own X server (xvfb-run) when DISPLAY is
not set. Not a test: nothing is asserted. Times are taken in the page as in
open_chapter.py: checked at every animation frame, taken in a task posted from the
frame that shows the result.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402

OPEN = desktop.FRAME_PROBE + """
const [count] = arguments;
const began = performance.now();
document.getElementById('history').click();
const check = () => {
  const dialog = document.getElementById('history-dialog');
  const items = document.querySelectorAll('#history-list .history-item').length;
  if (dialog.open && items >= count) {
    window.__benchAfterPaint(() => done({ms: performance.now() - began, items}));
  } else {
    requestAnimationFrame(check);
  }
};
requestAnimationFrame(check);
"""

SELECT = desktop.FRAME_PROBE + """
const [index] = arguments;
const item = document.querySelectorAll('#history-list .history-item')[index];
const began = performance.now();
item.click();
const check = () => {
  const preview = document.getElementById('history-preview');
  if (item.classList.contains('active') && preview.textContent.length > 1000) {
    window.__benchAfterPaint(() => done(performance.now() - began));
  } else {
    requestAnimationFrame(check);
  }
};
requestAnimationFrame(check);
"""

# The core's part: one list_history answer (every version with its whole text), timed
# in the page.
LIST = """
const [id] = arguments;
const began = performance.now();
window.__QUENFALL__.invoke('list_history', {id}).then(
  (list) => done({ms: performance.now() - began, characters: JSON.stringify(list).length}),
  () => done(null));
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--snapshots", type=int, default=200)
    parser.add_argument("--words", type=int, default=5000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    desktop.need_display()
    desktop.need_builds()
    work = desktop.scratch("quenfall-bench-history-")
    try:
        project = desktop.synthetic_project(os.path.join(work, "Novel"), 1, args.words, 4, 9)
        chapter = project["chapters"][0]
        home = os.path.join(work, "home")
        started = time.monotonic()
        data_home = os.path.join(home, "data")
        lines = [{"dialog": project["root"]}, {"command": "choose_project"},
                 {"command": "load_chapter", "args": {"id": chapter["id"]}}]
        loaded = desktop.harness.run_commands(data_home, lines)[1]["ok"]["data"]
        lines = lines[:2] + [{"command": "create_checkpoint",
                              "args": {"data": loaded, "label": f"Checkpoint {n + 1}"}}
                             for n in range(args.snapshots)]
        failed = [a for a in desktop.harness.run_commands(data_home, lines, timeout=600)
                  if "error" in a]
        if failed:
            sys.exit(f"could not write the snapshots: {failed[0]}")
        print(f"wrote {args.snapshots} snapshots of a {args.words}-word chapter in "
              f"{time.monotonic() - started:.1f} s")
        with desktop.harness.Program(home=home) as app:
            app.wait_for_chapter(chapter["title"], timeout=120)
            time.sleep(1)
            opened, selected = [], []
            items = 0
            for n in range(args.repeat):
                got = app.execute_async("main", OPEN, args.snapshots, timeout=120)
                opened.append(got["ms"])
                items = got["items"]
                for index in (0, items // 2, items - 1):
                    selected.append(app.execute_async("main", SELECT, index, timeout=60))
                if n == 0:
                    app.screenshot("main", "bench-history-dialog")
                app.click("main", "#history-close")
                time.sleep(0.5)
            listing = app.execute_async("main", LIST, chapter["id"], timeout=120)
        print(f"history dialog, {items} versions of a {args.words}-word chapter; "
              f"load average {os.getloadavg()[0]:.1f}")
        print(f"  click on History to the painted list: {desktop.summary(opened)}")
        print(f"  click on a version to its painted preview: {desktop.summary(selected)}")
        print(f"  of which the core's list_history answer: {listing['ms']:.0f} ms for "
              f"{listing['characters']:,} characters of JSON")
    finally:
        desktop.remove(work)


if __name__ == "__main__":
    main()
