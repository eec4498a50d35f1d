#!/usr/bin/env python3
"""Keys typed while the autosave of a 100,000-word chapter runs, in the real program:
from the moment WebDriver is asked to press a key to the next frame painted after its
keydown, beside keys typed with no save running, in the same program and the same run.

    bench/typing_during_save.py [--words 100000] [--rounds 6] [--keys 8]
                                [--binary PATH ...]

Give `--binary` more than once to measure several builds (say, before and after a
change) one after the other in one run. Needs the release build (the program and
`quenfall-driver`, which writes the chapter). Starts its own X server when DISPLAY is
not set. Not a test: nothing is asserted.

How: a round presses one key, waits one second (the autosave starts 850 ms after the
last key), then presses `--keys` keys 100 ms apart, one WebDriver call each, and waits
until the chapter is saved again. The time counted for a key runs from just before its
WebDriver call (the wall clock of this script) to a task posted from the first
animation frame after its keydown (the page's wall clock, `performance.timeOrigin`
plus `performance.now()`), so a key held up anywhere — the window's thread busy with
the save, or the page — counts. The reference rounds press the same keys with the
chapter saved and no save running.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402

DRIVER = os.path.join(desktop.ROOT, "build", "release", "src", "quenfall-driver")

PROBE = desktop.FRAME_PROBE + """
window.__benchFramesAt = [];
window.__benchRecording = false;
addEventListener('keydown', () => {
  if (!window.__benchRecording) return;
  window.__benchAfterPaint(() => window.__benchFramesAt.push(performance.timeOrigin + performance.now()));
}, true);
"""

def press_timed(app, keys, gap):
    """Presses each key in its own WebDriver call; answers the wall-clock ms before each."""
    sent = []
    for key in keys:
        sent.append(time.time() * 1000)
        app.type_text("main", key)
        time.sleep(gap)
    return sent


def frames(app, count, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = app.execute("main", "return window.__benchFramesAt")
        if len(got) >= count:
            return got
        time.sleep(0.05)
    return app.execute("main", "return window.__benchFramesAt")


def round_of(app, keys, during_save):
    app.execute("main", "window.__benchFramesAt = []; window.__benchRecording = false;")
    if during_save:
        app.type_text("main", "x")
        time.sleep(1.0)
    app.execute("main", "window.__benchFramesAt = []; window.__benchRecording = true;")
    sent = press_timed(app, "abcdefghijklmnop"[:keys], 0.1)
    painted = frames(app, keys)
    app.execute("main", "window.__benchRecording = false;")
    app.wait_for("main", "return document.getElementById('save-state').textContent === 'Saved'",
                 timeout=120, interval=0.1)
    return [end - start for start, end in zip(sent, painted)]


def measure(binary, home, rounds, keys):
    desktop.harness.BINARY = binary
    with desktop.harness.Program(home=home) as app:
        app.wait_for_chapter("Chapter 1", timeout=180)
        app.execute("main", PROBE)
        app.click("main", "#editor [contenteditable]")
        app.press("main", "ctrl+end")
        round_of(app, keys, False)  # warm-up: spelling dictionaries, first layouts
        results = {"no save": [], "during save": []}
        for number in range(rounds):
            for during in ((False, True) if number % 2 == 0 else (True, False)):
                results["during save" if during else "no save"] += round_of(app, keys, during)
        return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--words", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--keys", type=int, default=8)
    parser.add_argument("--binary", action="append")
    desktop.add_deadline(parser, 1800)
    args = parser.parse_args()
    desktop.need_display()
    desktop.deadline(args.deadline)
    binaries = args.binary or [desktop.RELEASE]
    for path in binaries + [DRIVER]:
        if not os.path.exists(path):
            sys.exit(f"Build first: cmake --preset release && cmake --build build/release "
                     f"(missing: {path})")
    work = desktop.scratch("quenfall-bench-save-typing-")
    try:
        report = []
        for binary in binaries:
            home = os.path.join(work, f"home-{len(report)}")
            root = os.path.join(work, f"Novel-{len(report)}")
            desktop.plain_chapter_project(root, home, args.words)
            report.append((binary, measure(binary, home, args.rounds, args.keys)))
        print(f"key press to the next painted frame, {args.words} words, {args.rounds} rounds "
              f"of {args.keys} keys 100 ms apart; load average {os.getloadavg()[0]:.1f}")
        for binary, results in report:
            print(f"  {binary}")
            for name in ("no save", "during save"):
                print(f"    {name:12s} {desktop.summary(results[name])}")
            ratio = (desktop.percentile(results["during save"], 95)
                     / desktop.percentile(results["no save"], 95))
            print(f"    p95 during save / p95 with no save: {ratio:.2f}")
    finally:
        desktop.remove(work)


if __name__ == "__main__":
    main()
