#!/usr/bin/env python3
"""Memory and idle CPU of the real program with one chapter open, against MiniBrowser
showing a static page: the proportional set size (Pss in /proc/<pid>/smaps_rollup) of
the program and of every process it started (WebKit's web and network processes and
any sandbox helpers), summed, and the CPU all of them use while nothing happens.

    bench/memory.py [--words 5000] [--settle 12] [--idle 10] [--runs 3]

Needs the release build and the project generator (see bench/README.md); starts its
own X server (xvfb-run) when DISPLAY is not set. Not a test: nothing is asserted.

Both programs are started directly (no WebDriver), each with a fresh HOME; the
program opens a generated one-chapter project, which it remembers. The figures are
read `--settle` seconds after exec (the chapter is shown well before), the CPU time of
the same processes over the `--idle` seconds that follow, then the processes are ended.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402


def cpu_seconds(pids):
    """The CPU time (user and system) the processes `pids` have used so far."""
    return sum(desktop.cpu_ticks(pid) or 0 for pid in pids) / os.sysconf("SC_CLK_TCK")


def measure(command, env, settle, idle):
    """({process name: Pss KiB} `settle` s after exec, CPU % of all its processes over
    the `idle` s that follow)."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        time.sleep(settle)
        parts = {}
        pids = desktop.descendants(process.pid)
        for pid in pids:
            parts[desktop.name(pid)] = parts.get(desktop.name(pid), 0) + desktop.pss_kib(pid)
        used = cpu_seconds(pids)
        time.sleep(idle)
        return parts, (cpu_seconds(pids) - used) / idle * 100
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
    parser.add_argument("--idle", type=float, default=10,
                        help="seconds over which the idle CPU is taken, after the settle")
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
                command, env = desktop.started_alone(work, program, run, project["root"],
                                                     minibrowser, page)
                results[program].append(measure(command, env, args.settle, args.idle))
        print(f"Pss {args.settle:.0f} s after exec, median of {args.runs} runs; "
              f"load average {os.getloadavg()[0]:.1f}")
        totals = {}
        for program, measured in results.items():
            runs = [parts for parts, _ in measured]
            totals[program] = desktop.median([sum(r.values()) for r in runs])
            names = sorted({n for r in runs for n in r})
            detail = ", ".join(f"{n} {desktop.median([r.get(n, 0) for r in runs]) / 1024:.0f} MiB"
                               for n in names)
            label = (f"quenfall, one {args.words}-word chapter open" if program == "quenfall"
                     else "MiniBrowser, static page")
            print(f"  {label}: {totals[program] / 1024:.0f} MiB ({detail}); idle CPU "
                  f"{desktop.median([cpu for _, cpu in measured]):.1f} % over {args.idle:.0f} s")
        print(f"  ratio: {totals['quenfall'] / totals['minibrowser']:.2f}")
        print(f"  binary {desktop.RELEASE}")
    finally:
        desktop.remove(work)


if __name__ == "__main__":
    main()
