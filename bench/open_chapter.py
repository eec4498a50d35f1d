#!/usr/bin/env python3
"""Opening a 10,000-word chapter in the real program: from the click on its entry in
the chapter list to the next painted frame that shows it, editable and "Saved".

    bench/open_chapter.py [--chapters 9] [--words 10000]

Needs the release build and the project generator (see bench/README.md); starts its
own X server (xvfb-run) when DISPLAY is not set. Not a test: nothing is asserted.

A generated project of 10,000-word chapters is opened through WebKitWebDriver; the
first chapter is shown at start. A script in the page clicks each other chapter's
entry in turn and checks at every animation frame (a frame loop keeps them coming)
whether the chapter is shown: title field, editable editor with its paragraphs,
status "Saved"; the time is taken in a task posted from that frame, once it is
painted. The first pass opens each chapter for the first time; the second opens them
again, when the page may reuse what it kept of each (same revision).
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402

OPEN = desktop.FRAME_PROBE + """
const [id, title] = arguments;
const began = performance.now();
document.querySelector(`.chapter-item[data-id="${id}"]`).click();
const check = () => {
  const field = document.getElementById('chapter-title');
  const editor = document.querySelector('#editor [contenteditable="true"]');
  const state = document.getElementById('save-state').textContent;
  if (field.value === title && editor && editor.childElementCount > 20 && state === 'Saved') {
    window.__benchAfterPaint(() => done({ms: performance.now() - began,
                                         blocks: editor.childElementCount}));
  } else {
    requestAnimationFrame(check);
  }
};
requestAnimationFrame(check);
"""

# The core's part: one load_chapter answer, timed in the page.
LOAD = """
const [id] = arguments;
const began = performance.now();
window.__QUENFALL__.invoke('load_chapter', {id}).then(
  () => done(performance.now() - began), (e) => done(-1));
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--chapters", type=int, default=9)
    parser.add_argument("--words", type=int, default=10000)
    args = parser.parse_args()
    desktop.need_display()
    desktop.need_builds()
    work = desktop.scratch("quenfall-bench-open-")
    try:
        project = desktop.synthetic_project(os.path.join(work, "Novel"), args.chapters,
                                            args.words, 6, 3)
        home = os.path.join(work, "home")
        desktop.remember_project(home, project["root"])
        chapters = project["chapters"]
        with desktop.harness.Program(home=home) as app:
            app.wait_for_chapter(chapters[0]["title"], timeout=120)
            time.sleep(1)
            passes = {"first open": [], "opened again": []}
            loads = []
            blocks = None
            for name in passes:
                for chapter in chapters[1:] + chapters[:1]:
                    if name == "first open" and chapter is chapters[0]:
                        continue
                    got = app.execute_async("main", OPEN, chapter["id"], chapter["title"],
                                            timeout=120)
                    passes[name].append(got["ms"])
                    blocks = got["blocks"]
                    time.sleep(0.3)
                    loads.append(app.execute_async("main", LOAD, chapter["id"]))
            app.screenshot("main", "bench-open-chapter")
        print(f"opening a {args.words}-word chapter ({blocks} blocks), click to the next "
              f"painted frame; load average {os.getloadavg()[0]:.1f}")
        for name, values in passes.items():
            print(f"  {name:13s} {desktop.summary(values)}  (budget: under 100 ms)")
        print(f"  of which the core's load_chapter answer: {desktop.summary(loads)}")
    finally:
        desktop.remove(work)


if __name__ == "__main__":
    main()
