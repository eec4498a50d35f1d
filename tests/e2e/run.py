"""Runs the end-to-end tests, `--jobs` test classes side by side, each runner on a virtual
X display of its own (QUENFALL_E2E_JOBS; by default two, or one on a single core), then
lists the slowest classes and tests so a slow run shows where its time went.

    python3 tests/e2e/run.py                 # every test_*.py
    python3 tests/e2e/run.py test_library    # some modules or classes

A class is the unit because a class shares one program start (SharedProgram). Each
runner gets its own Xvfb; a class's output is printed
whole when it ends, so runners never interleave."""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

# Classes known to take long go first, so the runners end close together.
LONG_FIRST = ("test_crash_reload", "test_updates", "test_references_foreign", "test_assistant_edits",
              "test_assistant_context", "test_closing", "test_assistant_chat",
              "test_workspace_windows", "test_workspace_drafts", "test_tab_drag")


class TimedResult(unittest.TextTestResult):
    times = {}

    def startTest(self, test):
        self._started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.times[test.id()] = time.monotonic() - self._started


def run_unit(names, times_file):
    """Runs the named tests in this process and writes their times; answers the exit code."""
    suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    result = unittest.TextTestRunner(verbosity=2, resultclass=TimedResult,
                                     stream=sys.stdout).run(suite)
    with open(times_file, "w") as f:
        json.dump(TimedResult.times, f)
    return 0 if result.wasSuccessful() else 1


def classes(selected):
    """The test classes to run, as dotted names, slow modules first."""
    loader = unittest.defaultTestLoader
    suite = (loader.loadTestsFromNames(selected) if selected
             else loader.discover(HERE, pattern="test_*.py"))
    found = []

    def walk(s):
        for item in s:
            if isinstance(item, unittest.TestSuite):
                walk(item)
            else:
                name = f"{type(item).__module__}.{type(item).__qualname__}"
                if name not in found:
                    found.append(name)
    walk(suite)

    def rank(name):
        module = name.split(".")[0]
        return (LONG_FIRST.index(module) if module in LONG_FIRST else len(LONG_FIRST), name)
    return sorted(found, key=rank)


def start_display():
    """Starts an Xvfb of its own; answers the process and its display name. Keys do not
    repeat (-r): on a loaded machine a synthetic key's release can come later than the
    repeat delay, and the key would be typed again."""
    read, write = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-r", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
    return server, ":" + number.decode().strip()


def main():
    parser = argparse.ArgumentParser()
    # Much of a test is waiting on the program, so two runners fit even on two cores; the
    # tests time what they check by the page's own clock, not by the runner's.
    cores = len(os.sched_getaffinity(0))
    parser.add_argument("--jobs", type=int,
                        default=int(os.environ.get("QUENFALL_E2E_JOBS", "2" if cores >= 2 else "1")))
    parser.add_argument("--unit-times", help=argparse.SUPPRESS)
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    sys.path.insert(0, HERE)
    if args.unit_times:
        sys.exit(run_unit(args.names, args.unit_times))

    queue = classes(args.names)
    lock = threading.Lock()
    print_lock = threading.Lock()
    times, failed = {}, []
    workdir = tempfile.mkdtemp(prefix="quenfall-e2e-run-")

    def runner():
        server, display = start_display()
        env = dict(os.environ, DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        try:
            while True:
                with lock:
                    if not queue:
                        return
                    name = queue.pop(0)
                times_file = os.path.join(workdir, name + ".json")
                started = time.monotonic()
                done = subprocess.run([sys.executable, os.path.abspath(__file__), "--unit-times",
                                       times_file, name], env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True)
                took = time.monotonic() - started
                with print_lock:
                    print(f"---- {name} ({took:.0f} s, display {display})", flush=True)
                    print(done.stdout, end="", flush=True)
                    if done.returncode != 0:
                        failed.append(name)
                    try:
                        with open(times_file) as f:
                            times.update(json.load(f))
                    except (OSError, ValueError):
                        pass
                    times[name + " (class, with its start)"] = took
        finally:
            server.terminate()
            server.wait()

    started = time.monotonic()
    threads = [threading.Thread(target=runner) for _ in range(max(1, args.jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    total = time.monotonic() - started

    per_class = {k: v for k, v in times.items() if k.endswith("(class, with its start)")}
    per_test = {k: v for k, v in times.items() if k not in per_class}
    print(f"\nend to end: {total:.0f} s with {args.jobs} runners; {len(per_test)} tests "
          f"in {len(per_class)} classes, {sum(per_class.values()):.0f} s of class time")
    print("slowest classes (with their program starts):")
    for name, seconds in sorted(per_class.items(), key=lambda kv: -kv[1])[:12]:
        print(f"  {seconds:7.1f} s  {name.rsplit(' (', 1)[0]}")
    print("slowest tests:")
    for name, seconds in sorted(per_test.items(), key=lambda kv: -kv[1])[:15]:
        print(f"  {seconds:7.1f} s  {name}")
    if failed:
        print("failed: " + ", ".join(failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
