#!/usr/bin/env python3
"""Memory of the real program with one chapter open, against MiniBrowser showing a
static page: the proportional set size (Pss in /proc/<pid>/smaps_rollup) of the
program and of every process it started (WebKit's web and network processes and any
sandbox helpers), summed.

    bench/memory.py [--words 5000] [--settle 12] [--runs 3]

Needs the release build and the project generator (see bench/README.md); starts its
own X server (xvfb-run) when DISPLAY is not set. Not a test: nothing is asserted.

Both programs are started directly (no WebDriver), each with a fresh HOME; the
program opens a generated one-chapter project, which it remembers. The figures are
read `--settle` seconds after exec (the chapter is shown well before), then the
processes are ended.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402


def descendants(pid):
    """`pid` and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        queue += children.get(current, [])
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def measure(command, env, settle):
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        time.sleep(settle)
        parts = {}
        for pid in descendants(process.pid):
            parts[name(pid)] = parts.get(name(pid), 0) + pss_kib(pid)
        return parts
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--words", type=int, default=5000)
    parser.add_argument("--settle", type=float, default=12)
    parser.add_argument("--runs", type=int, default=3)
    desktop.add_deadline(parser, 600)
    args = parser.parse_args()
    desktop.need_display()
    desktop.deadline(args.deadline)
    desktop.need_builds()
    minibrowser = desktop.minibrowser()
    work = desktop.scratch("quenfall-bench-memory-")
    try:
        project = desktop.synthetic_project(os.path.join(work, "Novel"), 1, args.words, 4, 13)
        page = os.path.join(work, "static.html")
        with open(page, "w") as f:
            f.write("<!doctype html><html><head><meta charset='utf-8'><title>Static</title>"
                    "</head><body><p>Quenfall</p></body></html>")
        results = {"quenfall": [], "minibrowser": []}
        for run in range(args.runs):
            for program in results:
                home = os.path.join(work, f"home-{program}-{run}")
                env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                           XDG_CACHE_HOME=os.path.join(home, "cache"))
                env.pop("QUENFALL_AUTOMATION", None)
                if program == "quenfall":
                    desktop.remember_project(home, project["root"])
                    command = [desktop.RELEASE]
                else:
                    command = [minibrowser, "file://" + page]
                results[program].append(measure(command, env, args.settle))
        print(f"Pss {args.settle:.0f} s after exec, median of {args.runs} runs; "
              f"load average {os.getloadavg()[0]:.1f}")
        totals = {}
        for program, runs in results.items():
            totals[program] = desktop.median([sum(r.values()) for r in runs])
            names = sorted({n for r in runs for n in r})
            detail = ", ".join(f"{n} {desktop.median([r.get(n, 0) for r in runs]) / 1024:.0f} MiB"
                               for n in names)
            label = (f"quenfall, one {args.words}-word chapter open" if program == "quenfall"
                     else "MiniBrowser, static page")
            print(f"  {label}: {totals[program] / 1024:.0f} MiB ({detail})")
        print(f"  ratio: {totals['quenfall'] / totals['minibrowser']:.2f}")
        print(f"  binary {desktop.RELEASE}")
    finally:
        desktop.remove(work)


if __name__ == "__main__":
    main()
