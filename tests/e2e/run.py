"""Runs the end-to-end tests, `--jobs` test classes side by side, each runner on a virtual
X display of its own (QUENFALL_E2E_JOBS; by default two, or one on a single core), then
lists the slowest classes and tests so a slow run shows where its time went.

    python3 tests/e2e/run.py                 # every test_*.py
    python3 tests/e2e/run.py test_library    # some modules or classes

A class is the unit because a class shares one program start (SharedProgram). Each
runner gets its own Xvfb; a class's output is printed whole when it ends, so runners
never interleave. When a class fails, or leaves X clients running, the end of its X
server's log follows its output; the logs are kept when any class failed."""

import argparse
import json
import os
import re
import shutil
import socket
import struct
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


class Display:
    """An Xvfb of its own for one runner, logging every client that connects and leaves
    (-audit 2) to `log_path`. Keys do not repeat (-r): on a loaded machine a synthetic
    key's release can come later than the repeat delay, and the key would be typed again.

    Xvfb resets itself whenever its last client leaves, and a client still in its
    connection setup at that moment is dropped: a program started while only an xdotool
    call was connected could end with "cannot open the display". So the runner holds a
    connection of its own while a class runs (`hold`), and lets go between classes
    (`release`), where the reset gives the next class a fresh server: no key or button
    left down, no pointer left where the last class put it."""

    CONNECTED = re.compile(r"client (\d+) connected from .*pid=(\d+)")
    LEFT = re.compile(r"client (\d+) disconnected")
    REPEATED = re.compile(r"last message repeated (\d+) times")

    def __init__(self, log_path):
        self.log_path = log_path
        self.log = open(log_path, "w")
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-r", "-audit", "2", "-screen", "0", "1920x1200x24",
             "-nolisten", "tcp"], pass_fds=(write,), stdout=self.log, stderr=self.log)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start: " + self.tail(0))
                number += chunk
        self.name = ":" + number.decode().strip()
        self.socket_path = "/tmp/.X11-unix/X" + number.decode().strip()
        self.held = None
        self.read_to = 0   # how far the log has been read into `clients`
        self.clients = {}  # client number -> pid, for the clients connected now
        self.dropped = 0   # connections closed before their setup was done

    def _connect(self):
        """Opens a connection and completes the X setup; answers the socket, or None when
        the server refused or dropped it."""
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.settimeout(10)
            sock.connect(self.socket_path)
            # Byte order, protocol 11.0, no authorization.
            sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
            head = b""
            while len(head) < 8 and (chunk := sock.recv(8 - len(head))):
                head += chunk
            if len(head) == 8 and head[0] == 1:  # 1: the setup succeeded
                return sock
        except OSError:
            pass
        sock.close()
        return None

    def hold(self, timeout=60):
        """Connects the runner's own client, trying again while the server drops it (it
        may be resetting). Answers whether it holds one."""
        deadline = time.monotonic() + timeout
        while self.held is None and time.monotonic() < deadline and self.server.poll() is None:
            self.held = self._connect()
            if self.held is None:
                time.sleep(0.05)
        return self.held is not None

    def release(self, timeout=10):
        """Lets go of the runner's client and waits, up to `timeout` seconds, until no
        client is left; answers the pids of those still connected then."""
        if self.held is not None:
            self.held.close()
            self.held = None
        deadline = time.monotonic() + timeout
        while self.update() and time.monotonic() < deadline and self.server.poll() is None:
            time.sleep(0.05)
        return sorted(pid for pid in self.clients.values() if pid != os.getpid())

    def update(self):
        """Reads the new lines of the log; answers the clients connected now (as the
        server has logged them), with the runner's own."""
        with open(self.log_path, "rb") as f:
            f.seek(self.read_to)
            text = f.read()
        # Only whole lines: the server may be writing the last one.
        text = text[:text.rfind(b"\n") + 1]
        self.read_to += len(text)
        was_dropped = False
        for line in text.decode(errors="replace").splitlines():
            if found := self.CONNECTED.search(line):
                self.clients[found.group(1)] = int(found.group(2))
                was_dropped = False
            elif found := self.LEFT.search(line):
                # A client that leaves without having connected was dropped in its setup.
                was_dropped = self.clients.pop(found.group(1), None) is None
                self.dropped += was_dropped
            elif found := self.REPEATED.search(line):
                self.dropped += int(found.group(1)) if was_dropped else 0
            else:
                was_dropped = False
        return self.clients

    def tail(self, since, lines=40):
        """The last `lines` lines that the server logged after byte `since`."""
        with open(self.log_path, "rb") as f:
            f.seek(since)
            text = f.read().decode(errors="replace")
        return "".join(text.splitlines(keepends=True)[-lines:])

    def stop(self):
        if self.held is not None:
            self.held.close()
        self.server.terminate()
        self.server.wait()
        self.log.close()


def describe(pids):
    """Each pid with its command name, for a report."""
    named = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                named.append(f"{pid} ({f.read().strip()})")
        except OSError:
            named.append(f"{pid} (gone)")
    return ", ".join(named)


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

    def runner(index):
        display = Display(os.path.join(workdir, f"xvfb-{index}.log"))
        env = dict(os.environ, DISPLAY=display.name)
        env.pop("WAYLAND_DISPLAY", None)
        try:
            while True:
                with lock:
                    if not queue:
                        return
                    name = queue.pop(0)
                times_file = os.path.join(workdir, name + ".json")
                started = time.monotonic()
                display.update()
                log_from, dropped_before = display.read_to, display.dropped
                if display.hold():
                    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--unit-times",
                                           times_file, name], env=env, stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT, text=True)
                    output, code = done.stdout, done.returncode
                else:
                    output, code = f"The X server {display.name} took no connection.\n", 1
                left = display.release()
                took = time.monotonic() - started
                notes = []
                if left:
                    # Programs that outlive their class: later classes on this display see
                    # their windows, and the server keeps its state instead of resetting.
                    notes.append(f"X clients still connected after the class: {describe(left)}")
                if display.dropped > dropped_before:
                    notes.append(f"X connections dropped during their setup: "
                                 f"{display.dropped - dropped_before}")
                if code != 0 or left:
                    notes.append(f"the end of what the X server logged ({display.log_path}) "
                                 f"during the class:\n" + display.tail(log_from))
                with print_lock:
                    print(f"---- {name} ({took:.0f} s, display {display.name})", flush=True)
                    print(output, end="", flush=True)
                    for note in notes:
                        print("runner: " + note, flush=True)
                    if code != 0:
                        failed.append(name)
                    try:
                        with open(times_file) as f:
                            times.update(json.load(f))
                    except (OSError, ValueError):
                        pass
                    times[name + " (class, with its start)"] = took
        finally:
            display.stop()

    started = time.monotonic()
    threads = [threading.Thread(target=runner, args=(i,)) for i in range(max(1, args.jobs))]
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
        print(f"the X servers' logs and the tests' times are in {workdir}")
    else:
        shutil.rmtree(workdir, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
