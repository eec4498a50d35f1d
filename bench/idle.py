#!/usr/bin/env python3
"""CPU of the real program left alone with one chapter open, against MiniBrowser
showing one focused contenteditable with its caret blinking: the user and system
time of the program and of every process it started (WebKit's web and network
processes), summed over `--window` seconds once `--settle` seconds have passed
since exec, as a share of one core.

    bench/idle.py [--chapters 1] [--words 5000] [--settle 12] [--window 20] [--runs 3]

Needs the release build and the project generator (see bench/README.md); starts its
own X server (xvfb-run) when DISPLAY is not set. Not a test: nothing is asserted.
Both programs are started directly (no WebDriver), each with a fresh HOME, in
alternating runs; the program opens a generated project, which it remembers, on its
first chapter. No key or pointer event reaches either.

MiniBrowser composites every frame in software here (llvmpipe), and a caret blink costs
a frame of the whole window, so the cost grows with the window's area; the program draws
its pages without WebKit's GL compositor on a software rasteriser unless
WEBKIT_SKIA_ENABLE_CPU_RENDERING is set, which keeps the compositor. MiniBrowser is
measured twice: with its window made the program's size (1440x960, by xdotool; the
ratio is taken against this one) and at its own 1024x768.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


PROGRAM_SIZE = ("1440", "960")  # the main window's default size


def resize(pid, size, wait):
    """Makes the visible windows of `pid` `size` (width, height) with xdotool, once
    they are mapped (within `wait` seconds)."""
    give_up = time.monotonic() + wait
    while True:
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                                 capture_output=True, text=True).stdout.split()
        if windows or time.monotonic() > give_up:
            break
        time.sleep(0.2)
    for window in windows:
        subprocess.run(["xdotool", "windowsize", window, *size], capture_output=True)
    return bool(windows)


def measure(command, env, settle, window, size=None):
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        began = time.monotonic()
        if size and not resize(process.pid, size, settle):
            print("could not resize the window: no xdotool, or no window within the settle time")
        time.sleep(max(settle - (time.monotonic() - began), 0))
        start = {pid: desktop.cpu_ticks(pid) for pid in desktop.descendants(process.pid)}
        began = time.monotonic()
        time.sleep(window)
        elapsed = time.monotonic() - began
        parts = {}
        for pid in desktop.descendants(process.pid):
            now = desktop.cpu_ticks(pid)
            if now is None:
                continue
            used = now - (start.get(pid) or 0)
            parts[desktop.name(pid)] = parts.get(desktop.name(pid), 0) + used / TICKS / elapsed * 100
        return parts
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


EDITABLE_PAGE = """<!doctype html><html><head><meta charset='utf-8'><title>Editable</title></head>
<body><div id='e' contenteditable='true' style='min-height:20em'>{paragraphs}</div>
<script>const e = document.getElementById('e'); e.focus();
const r = document.createRange(); r.selectNodeContents(e); r.collapse(false);
const s = getSelection(); s.removeAllRanges(); s.addRange(r);</script></body></html>"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--chapters", type=int, default=1)
    parser.add_argument("--words", type=int, default=5000)
    parser.add_argument("--settle", type=float, default=12)
    parser.add_argument("--window", type=float, default=20)
    parser.add_argument("--runs", type=int, default=3)
    desktop.add_deadline(parser, 900)
    args = parser.parse_args()
    desktop.need_display()
    desktop.deadline(args.deadline)
    desktop.need_builds()
    minibrowser = desktop.minibrowser()
    work = desktop.scratch("quenfall-bench-idle-")
    try:
        project = desktop.synthetic_project(os.path.join(work, "Novel"), args.chapters,
                                            args.words, 4, 13)
        page = os.path.join(work, "editable.html")
        words = " ".join(desktop.PLAIN_WORDS[:12])
        with open(page, "w") as f:
            f.write(EDITABLE_PAGE.format(paragraphs="".join(f"<p>{words}</p>" for _ in range(20))))
        results = {"quenfall": [], "minibrowser": [], "minibrowser-1024x768": []}
        for run in range(args.runs):
            for program in results:
                command, env = desktop.started_alone(work, program, run, project["root"],
                                                     minibrowser, page)
                size = PROGRAM_SIZE if program == "minibrowser" else None
                results[program].append(measure(command, env, args.settle, args.window, size))
        print(f"CPU over {args.window:.0f} s from {args.settle:.0f} s after exec, % of one core, "
              f"median of {args.runs} runs; load average {os.getloadavg()[0]:.1f}")
        totals = {}
        for program, runs in results.items():
            totals[program] = desktop.median([sum(r.values()) for r in runs])
            names = sorted({n for r in runs for n in r})
            detail = ", ".join(f"{n} {desktop.median([r.get(n, 0) for r in runs]):.2f} %"
                               for n in names)
            label = {"quenfall": f"quenfall, {args.chapters} chapter(s) of {args.words} words, "
                                 "one open, 1440x960",
                     "minibrowser": "MiniBrowser, focused contenteditable, 1440x960",
                     "minibrowser-1024x768": "MiniBrowser, the same at its own 1024x768"}[program]
            print(f"  {label}: {totals[program]:.2f} % ({detail}); runs "
                  + ", ".join(f"{sum(r.values()):.2f}" for r in runs))
        print(f"  ratio: {totals['quenfall'] / max(totals['minibrowser'], 1e-9):.2f} "
              f"(against MiniBrowser at 1024x768: "
              f"{totals['quenfall'] / max(totals['minibrowser-1024x768'], 1e-9):.2f})")
        print(f"  binary {desktop.RELEASE}")
    finally:
        desktop.remove(work)


if __name__ == "__main__":
    main()
