#!/usr/bin/env python3
"""The history dialog with 200 checkpoints (201 versions) of a 5,000-word chapter, in the
real program: from the click on "History" to the next painted frame that shows the whole
list; from a click on a version to its painted preview; and how long `poll_history`
calls made every 50 ms while the list loads wait for their answer.

    bench/history_dialog.py [--snapshots 200] [--words 5000] [--repeat 5]

Each figure has its same-run reference, measured in the same page: for the list, the
same number of buttons with the same texts built from data already in the page and
painted; for the preview, the same chapter's paragraphs put into a plain element and
painted; for the polls, a `poll_history` call with no dialog opening.

Needs the release build (its quenfall-driver writes the chapter and the snapshots); point
QUENFALL_BINARY and QUENFALL_COMMAND_DRIVER at another build to measure that one. Starts
its own X server (xvfb-run) when DISPLAY is not set and ends at a deadline. Not a test:
nothing is asserted. Times are taken in the page: checked at every animation frame, taken
in a task posted from the frame that shows the result.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402

# Polls every 50 ms from the click until the list is painted; each poll's wait is kept.
POLLS = """
window.__benchPolls = [];
let polling = true;
const poll = () => {
  if (!polling) return;
  const began = performance.now();
  window.__QUENFALL__.invoke('poll_history', {}).then(() => {
    window.__benchPolls.push(performance.now() - began);
  }, () => {});
  setTimeout(poll, 50);
};
window.__benchStopPolls = () => { polling = false; };
poll();
"""

OPEN = desktop.FRAME_PROBE + POLLS + """
const [count] = arguments;
const began = performance.now();
document.getElementById('history').click();
const check = () => {
  const dialog = document.getElementById('history-dialog');
  const items = document.querySelectorAll('#history-list .history-item').length;
  if (dialog.open && items >= count) {
    window.__benchAfterPaint(() => {
      const ms = performance.now() - began;
      window.__benchStopPolls();
      // The last poll started may still be waiting; its wait counts too.
      setTimeout(() => done({ms, items, polls: window.__benchPolls}), 200);
    });
  } else {
    requestAnimationFrame(check);
  }
};
requestAnimationFrame(check);
"""

# The floor: the list's buttons built from texts already in the page, then painted.
LIST_REFERENCE = desktop.FRAME_PROBE + """
const texts = [...document.querySelectorAll('#history-list .history-item')].map(
  (b) => [b.querySelector('strong').textContent, b.querySelector('small').textContent]);
const holder = document.createElement('div');
holder.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:600px;overflow:auto;z-index:9';
document.body.append(holder);
const began = performance.now();
for (const [label, when] of texts) {
  const b = document.createElement('button');
  const strong = document.createElement('strong');
  strong.textContent = label;
  const small = document.createElement('small');
  small.textContent = when;
  b.append(strong, small);
  holder.append(b);
}
window.__benchAfterPaint(() => { const ms = performance.now() - began; holder.remove(); done(ms); });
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

# The floor of a preview: the shown version's paragraphs put into a plain element.
PREVIEW_REFERENCE = desktop.FRAME_PROBE + """
const texts = [...document.querySelectorAll('#history-preview p')].map((p) => p.textContent);
const holder = document.createElement('div');
holder.style.cssText = 'position:fixed;left:0;top:0;width:700px;height:600px;overflow:auto;z-index:9';
document.body.append(holder);
const began = performance.now();
for (const text of texts) {
  const p = document.createElement('p');
  p.textContent = text;
  holder.append(p);
}
window.__benchAfterPaint(() => { const ms = performance.now() - began; holder.remove(); done(ms); });
"""

ALONE = """
const began = performance.now();
window.__QUENFALL__.invoke('poll_history', {}).then(() => done(performance.now() - began),
                                                    () => done(null));
"""

# The core's answers, timed in the page: the whole list, and the dialog's lighter one.
LIST = """
const [command, id] = arguments;
const began = performance.now();
window.__QUENFALL__.invoke(command, {id}).then(
  (list) => done({ms: performance.now() - began, characters: JSON.stringify(list).length}),
  (error) => done({error: String(error)}));
"""

CLOSED = "return !document.getElementById('history-dialog').open"


def listing(got):
    if "error" in got:
        return f"not available ({got['error']})"
    return f"{got['ms']:.0f} ms for {got['characters']:,} characters of JSON"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--snapshots", type=int, default=200)
    parser.add_argument("--words", type=int, default=5000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--deadline", type=int, default=1800, help="seconds before it gives up")
    args = parser.parse_args()
    desktop.need_display()
    desktop.deadline(args.deadline)
    work = desktop.scratch("quenfall-bench-history-")
    try:
        home = os.path.join(work, "home")
        root = os.path.join(work, "Novel")
        desktop.plain_chapter_project(root, home, args.words)
        started = time.monotonic()
        data_home = os.path.join(home, "data")
        lines = [{"dialog": root}, {"command": "choose_project"},
                 {"command": "project_overview"}]
        overview = desktop.harness.run_commands(data_home, lines)[1]["ok"]
        chapter_id = next(c["id"] for c in overview["chapters"])
        lines = lines[:2] + [{"command": "load_chapter", "args": {"id": chapter_id}}]
        loaded = desktop.harness.run_commands(data_home, lines)[1]["ok"]["data"]
        lines = lines[:2] + [{"command": "create_checkpoint",
                              "args": {"data": loaded, "label": f"Checkpoint {n + 1}"}}
                             for n in range(args.snapshots)]
        failed = [a for a in desktop.harness.run_commands(data_home, lines, timeout=600)
                  if "error" in a]
        if failed:
            sys.exit(f"could not write the snapshots: {failed[0]}")
        print(f"wrote {args.snapshots} checkpoints of a {args.words}-word chapter in "
              f"{time.monotonic() - started:.1f} s; binary {desktop.harness.BINARY}")
        with desktop.harness.Program(home=home) as app:
            app.wait_for_chapter("Chapter 1", timeout=120)
            alone = [app.execute_async("main", ALONE, timeout=60) for _ in range(10)]
            opened, selected, polls = [], [], []
            list_reference, preview_reference = [], []
            items = 0
            for n in range(args.repeat):
                got = app.execute_async("main", OPEN, args.snapshots, timeout=120)
                opened.append(got["ms"])
                polls.extend(got["polls"])
                items = got["items"]
                list_reference.append(app.execute_async("main", LIST_REFERENCE, timeout=60))
                for index in (0, items // 2, items - 1):
                    selected.append(app.execute_async("main", SELECT, index, timeout=60))
                    preview_reference.append(
                        app.execute_async("main", PREVIEW_REFERENCE, timeout=60))
                if n == 0:
                    app.screenshot("main", "bench-history-dialog")
                app.click("main", "#history-close")
                app.wait_for("main", CLOSED, timeout=30)
            full = app.execute_async("main", LIST, "list_history", chapter_id, timeout=120)
            light = app.execute_async("main", LIST, "list_history_entries", chapter_id,
                                      timeout=120)
        print(f"history dialog, {items} versions of a {args.words}-word chapter; "
              f"{os.cpu_count()} CPUs visible, {len(os.sched_getaffinity(0))} usable; "
              f"load average {os.getloadavg()[0]:.1f}")
        print(f"  click on History to the painted list: {desktop.summary(opened)}; "
              f"each open {[round(v) for v in opened]}")
        print(f"    reference, the same buttons built and painted: {desktop.summary(list_reference)}")
        print(f"  click on a version to its painted preview: {desktop.summary(selected)}")
        print(f"    reference, its paragraphs in a plain element: "
              f"{desktop.summary(preview_reference)}")
        print(f"  poll_history while the list loads: {desktop.summary(polls)}")
        print(f"    reference, poll_history alone: {desktop.summary([a for a in alone if a])}")
        print(f"  the core's list_history answer: {listing(full)}")
        print(f"  the dialog's list_history_entries answer: {listing(light)}")
    finally:
        desktop.remove(work)


if __name__ == "__main__":
    main()
