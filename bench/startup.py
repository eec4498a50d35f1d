#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the main page's first answered `invoke`,
against WebKitGTK's own MiniBrowser loading a static page, on the same machine.

    bench/startup.py [--runs N] [--probe] [--workspace [--trace N]] [--source TREE] [--deadline S]

Quenfall reports its milestones on standard error with QUENFALL_TRACE_STARTUP=1
(CLOCK_MONOTONIC, the clock of Python's time.monotonic_ns). MiniBrowser's static
page sends a beacon to a local HTTP server from a script at the end of its body.

The release build (build/release) is measured as it is: its figure is the first
`invoke` that the main page makes, if it makes one within 15 seconds, and the page
load otherwise. With --probe, a copy of the program is built (build/bench-startup)
whose pages make one `invoke` ("focus_editor") as soon as the page's first module
runs: the shell's own share of start-up, with a page as small as MiniBrowser's.

With --workspace, the figure that matters to a writer: exec to the last chapter shown,
editable and painted. A 20-chapter project of 3,000-word chapters is generated
(build/bench/bench/synthetic_project, see bench/README.md); one run of the release
build through WebDriver opens its 7th chapter, so that the program remembers it; every
run starts on a copy of that data folder. The probe copy's pages then also carry a
script that waits until the chapter title field holds a title, the editor is editable
and holds text and the status reads "Saved", and writes the wall-clock time of the
next painted frame into local storage; the program's own process is then ended and
the time read from WebKit's local-storage file. MiniBrowser's page sends a second
beacon from its first painted frame, for the same comparison (goal: at most 1.0x).

`--source TREE` measures another checkout that has its own release build and web/dist
(say, an earlier commit in another worktree): its program, and a probe built from its
sources into build/bench-startup-<folder name> here, so that tree is only read.

With --trace N (and --workspace), N more runs each print a timeline of their first 8
seconds, in milliseconds from exec: every command the page sent with the time of its
answer, and every gap of more than 50 ms between two animation frames (the page's
main thread or the shell's held up). The trace's own frame loop then runs in every
run of the probe, so take the figures from a run without it.

Each run starts with a fresh HOME and data folder; the cache folder (font and
media registries, the web cache) is shared by all runs, as it is between two
starts on a user's machine. Runs alternate between the programs; medians are
reported. Needs xvfb-run; the script starts its own X server when DISPLAY is
not set. Not a test: nothing is asserted.
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import stat
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Set by main from --source: the tree measured, and where its probe is built.
SOURCE = ROOT
RELEASE = os.path.join(ROOT, "build", "release", "src", "shell", "quenfall")
PROBE_BUILD = os.path.join(ROOT, "build", "bench-startup")
PROBE = os.path.join(PROBE_BUILD, "src", "shell", "quenfall")
MINIBROWSER_CANDIDATES = [
    "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
    "/usr/libexec/webkit2gtk-4.1/MiniBrowser",
]
TIMEOUT = 15
CACHE = None  # made in main, shared by every run


WORKSPACE_PROBE = """
// Bench only: the wall-clock time at which the chapter shown at start-up is painted.
const shown = () => {
  const field = document.getElementById("chapter-title");
  const editor = document.querySelector('#editor [contenteditable="true"]');
  const state = document.getElementById("save-state");
  return field && !field.disabled && field.value && editor && editor.textContent.length > 0
    && state && state.textContent === "Saved";
};
const check = () => {
  if (!shown()) { requestAnimationFrame(check); return; }
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => localStorage.setItem("bench-startup-shown", JSON.stringify({
      at: performance.timeOrigin + performance.now(),
      title: document.getElementById("chapter-title").value}));
    channel.port2.postMessage(0);
  });
};
requestAnimationFrame(check);
"""

# With --trace only: a frame loop of its own would add to the figures above. It follows
# WORKSPACE_PROBE in the same script and uses its `shown`.
TRACE_PROBE = """
// Bench only (--trace): every command the page sends and when its answer comes, and
// every gap between frames longer than 50 ms, over the first 8 seconds.
const trace = { commands: [], gaps: [], shown: null };
const wall = () => performance.timeOrigin + performance.now();
const sent = new Map();
document.addEventListener("quenfall:request", (e) => {
  try {
    const head = JSON.parse(String(e.detail).split("\\n", 1)[0]);
    const entry = { name: head.name, sent: wall(), answered: null };
    sent.set(head.id, entry);
    trace.commands.push(entry);
  } catch {}
}, true);
document.addEventListener("quenfall:answer", (e) => {
  const entry = sent.get(Number(String(e.detail).split(" ", 1)[0]));
  if (entry && entry.answered === null) entry.answered = wall();
}, true);
let lastFrame = null;
const frame = () => {
  const now = wall();
  if (lastFrame !== null && now - lastFrame > 50) trace.gaps.push([lastFrame, now]);
  lastFrame = now;
  if (trace.shown === null && shown()) trace.shown = now;
  if (performance.now() < 8000) { requestAnimationFrame(frame); return; }
  localStorage.setItem("bench-startup-trace", JSON.stringify(trace));
};
requestAnimationFrame(frame);
"""
SHOWN_KEY = "bench-startup-shown"
TRACE_KEY = "bench-startup-trace"


def build_probe(trace=False):
    """Builds the program with pages that make one invoke at once, and that note
    when the chapter shown at start-up is painted (and with `trace`, what the page
    asks of the shell and its frame gaps)."""
    dist = os.path.join(SOURCE, "web", "dist")
    pages = os.path.join(PROBE_BUILD, "pages")
    shutil.rmtree(pages, ignore_errors=True)
    shutil.copytree(dist, pages)
    with open(os.path.join(pages, "assets", "startup-probe.js"), "w") as f:
        f.write('window.__QUENFALL__.invoke("focus_editor", {});\n')
    index = os.path.join(pages, "index.html")
    with open(index) as f:
        html = f.read()
    with open(os.path.join(pages, "assets", "workspace-probe.js"), "w") as f:
        f.write(WORKSPACE_PROBE + (TRACE_PROBE if trace else ""))
    probe = ('<script type="module" src="/assets/startup-probe.js"></script>\n'
             '    <script type="module" src="/assets/workspace-probe.js"></script>\n')
    html = html.replace("<head>", "<head>\n    " + probe, 1)
    with open(index, "w") as f:
        f.write(html)
    subprocess.run(["cmake", "-S", SOURCE, "-B", PROBE_BUILD, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DQUENFALL_TESTS=OFF",
                    f"-DQUENFALL_PAGES_DIR={pages}"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", PROBE_BUILD, "--target", "quenfall", "-j4"],
                   check=True, stdout=subprocess.DEVNULL)


def stop(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def time_quenfall(binary):
    """Milliseconds from exec to each milestone the program reports."""
    home = tempfile.mkdtemp(prefix="quenfall-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=CACHE, QUENFALL_TRACE_STARTUP="1")
    env.pop("QUENFALL_AUTOMATION", None)
    milestones = {}
    start = time.monotonic_ns()
    process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    timer = threading.Timer(TIMEOUT, lambda: stop(process))
    timer.start()
    try:
        for line in process.stderr:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "quenfall-startup":
                milestones[parts[1]] = (int(parts[2]) - start) / 1e6
                if parts[1] == "first-invoke-answered":
                    break
    finally:
        timer.cancel()
        stop(process)
        shutil.rmtree(home, ignore_errors=True)
    return milestones


class Beacon(http.server.BaseHTTPRequestHandler):
    arrived = None
    paths = None

    def do_GET(self):
        Beacon.arrived.append(time.monotonic_ns())
        Beacon.paths.append(self.path)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def time_minibrowser(binary, page_uri):
    home = tempfile.mkdtemp(prefix="minibrowser-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=CACHE)
    Beacon.arrived = []
    Beacon.paths = []
    start = time.monotonic_ns()
    process = subprocess.Popen([binary, page_uri], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + TIMEOUT
    try:
        while len(Beacon.arrived) < 2 and time.monotonic() < deadline:
            time.sleep(0.002)
    finally:
        stop(process)
        shutil.rmtree(home, ignore_errors=True)
    times = dict(zip(Beacon.paths, Beacon.arrived))
    painted = times.get("/painted")
    MINIBROWSER_PAINTED.append((painted - start) / 1e6 if painted else None)
    loaded = times.get("/loaded")
    return (loaded - start) / 1e6 if loaded else None


MINIBROWSER_PAINTED = []


def read_local_storage(home, key):
    """A value of the pages' local storage as WebKit wrote it to disk, or None."""
    path = os.path.join(home, "data", "local.marbelune.editor", "webview", "localstorage",
                        "app_localhost_0.localstorage")
    if not os.path.exists(path):
        return None
    try:
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=1) as db:
            row = db.execute("SELECT value FROM ItemTable WHERE key = ?", (key,)).fetchone()
    except sqlite3.Error:
        return None
    return row[0].decode("utf-16-le") if row else None


def prepare_workspace(work):
    """Generates the project and a data folder that remembers its 7th chapter;
    answers (data folder, the 7th chapter's title)."""
    sys.path.insert(0, os.path.join(ROOT, "bench", "support"))
    import desktop
    if not os.path.exists(desktop.GENERATOR):
        sys.exit("Build the generator first: cmake --preset bench && "
                 "cmake --build build/bench --target synthetic_project")
    project = desktop.synthetic_project(os.path.join(work, "Novel"), 20, 3000, 4, 5)
    template = os.path.join(work, "template")
    desktop.remember_project(template, project["root"])
    chosen = project["chapters"][6]
    desktop.harness.BINARY = RELEASE
    with desktop.harness.Program(home=template) as app:
        app.wait_for_chapter("Chapter 1", timeout=60)
        app.click("main", f'.chapter-item[data-id="{chosen["id"]}"]')
        app.wait_for_chapter(chosen["title"], timeout=60)
        time.sleep(1)
    return os.path.join(template, "data"), chosen["title"]


def only_files_and_folders(folder, names):
    """For copytree: leaves out what cannot be copied, such as the instance socket the
    template's program left in its data folder."""
    return [name for name in names
            if not (stat.S_ISREG(mode := os.lstat(os.path.join(folder, name)).st_mode)
                    or stat.S_ISDIR(mode))]


def time_workspace(binary, template_data, title, key=SHOWN_KEY):
    """Milliseconds from exec to the remembered chapter shown, editable and painted; with
    `key` TRACE_KEY, the trace of the first 8 seconds, its times from exec."""
    home = tempfile.mkdtemp(prefix="quenfall-bench-")
    shutil.copytree(template_data, os.path.join(home, "data"), ignore=only_files_and_folders)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=CACHE)
    env.pop("QUENFALL_AUTOMATION", None)
    start = time.time_ns()
    process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    found = None
    try:
        # A trace ends 8 s after the page started, which may itself start late.
        deadline = time.monotonic() + (TIMEOUT if key == SHOWN_KEY else 2 * TIMEOUT)
        while found is None and time.monotonic() < deadline:
            time.sleep(0.2)
            found = read_local_storage(home, key)
        if found is None:
            # Ended, the program's network process writes out what it holds.
            os.kill(process.pid, signal.SIGKILL)
            time.sleep(1.5)
            found = read_local_storage(home, key)
    finally:
        stop(process)
        shutil.rmtree(home, ignore_errors=True)
    if found is None:
        return None
    value = json.loads(found)
    if key == TRACE_KEY:
        origin = start / 1e6
        return {"shown": value["shown"] and value["shown"] - origin,
                "commands": [(c["name"], c["sent"] - origin,
                              c["answered"] and c["answered"] - origin) for c in value["commands"]],
                "gaps": [(a - origin, b - origin) for a, b in value["gaps"]]}
    if value["title"] != title:
        print(f"warning: start-up showed {value['title']!r}, not {title!r}")
    return value["at"] - start / 1e6


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--probe", action="store_true")
    parser.add_argument("--workspace", action="store_true",
                        help="also time exec to the last chapter shown (builds the probe)")
    parser.add_argument("--source", help="another checkout to measure (its release build)")
    parser.add_argument("--deadline", type=int, default=1800,
                        help="seconds before the benchmark gives up")
    parser.add_argument("--trace", type=int, default=0, metavar="N",
                        help="with --workspace, then print N timelines of the first 8 s: "
                             "commands and frame gaps over 50 ms")
    args = parser.parse_args()

    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1200x24",
                               sys.executable] + sys.argv)
    sys.path.insert(0, os.path.join(ROOT, "bench", "support"))
    import desktop
    desktop.deadline(args.deadline)
    global SOURCE, RELEASE, PROBE_BUILD, PROBE
    if args.source:
        SOURCE = os.path.abspath(args.source)
        RELEASE = os.path.join(SOURCE, "build", "release", "src", "shell", "quenfall")
        PROBE_BUILD = os.path.join(ROOT, "build",
                                   "bench-startup-" + os.path.basename(SOURCE.rstrip("/")))
        PROBE = os.path.join(PROBE_BUILD, "src", "shell", "quenfall")
    global CACHE
    CACHE = tempfile.mkdtemp(prefix="startup-bench-cache-")
    minibrowser = next((p for p in MINIBROWSER_CANDIDATES if os.path.exists(p)), None)
    if not minibrowser:
        sys.exit("MiniBrowser is not installed (it comes with the webkit2gtk package).")
    programs = {"release": RELEASE}
    if args.probe or args.workspace:
        build_probe(trace=args.trace > 0)
        programs["probe"] = PROBE
    workspace = None
    if args.workspace:
        work = tempfile.mkdtemp(prefix="startup-bench-project-")
        workspace = prepare_workspace(work)
        shown = []

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Beacon)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page_dir = tempfile.mkdtemp(prefix="minibrowser-page-")
    page = os.path.join(page_dir, "static.html")
    with open(page, "w") as f:
        f.write("<!doctype html><html><head><meta charset='utf-8'><title>Static</title>"
                "</head><body><div id='app'>Quenfall</div><script>new Image().src = "
                f"'http://127.0.0.1:{server.server_address[1]}/loaded';"
                "requestAnimationFrame(() => setTimeout(() => { new Image().src = "
                f"'http://127.0.0.1:{server.server_address[1]}/painted'; }}, 0));</script>"
                "</body></html>")

    results = {name: [] for name in programs}
    results["minibrowser"] = []
    # One warm-up each, so that no program pays alone for a cold file cache.
    for name, binary in programs.items():
        time_quenfall(binary)
    time_minibrowser(minibrowser, "file://" + page)
    for _ in range(args.runs):
        for name, binary in programs.items():
            results[name].append(time_quenfall(binary))
        if workspace:
            shown.append(time_workspace(PROBE, *workspace))
        results["minibrowser"].append(time_minibrowser(minibrowser, "file://" + page))
    server.shutdown()
    shutil.rmtree(page_dir, ignore_errors=True)
    shutil.rmtree(CACHE, ignore_errors=True)

    mini = median(results["minibrowser"])
    print(f"runs: {args.runs}, load average: {os.getloadavg()[0]:.1f}; "
          f"{len(os.sched_getaffinity(0))} CPUs usable; release {RELEASE}, probe {PROBE}")
    print(f"MiniBrowser, static page, exec to its script's beacon: {mini:.0f} ms")
    for name in programs:
        runs = results[name]
        milestones = sorted({m for run in runs for m in run},
                            key=lambda m: median([run.get(m) for run in runs]))
        print(f"quenfall ({name}):")
        for milestone in milestones:
            value = median([run.get(milestone) for run in runs])
            print(f"  {milestone:24s} {value:7.0f} ms")
        final = "first-invoke-answered" if any("first-invoke-answered" in r for r in runs) \
            else "main-page-loaded"
        value = median([run.get(final) for run in runs])
        if value is not None and mini:
            print(f"  ratio ({final} / MiniBrowser): {value / mini:.2f}")
    if workspace:
        painted = median(MINIBROWSER_PAINTED[1:])
        value = median(shown)
        print(f"MiniBrowser, static page, exec to its first painted frame: {painted:.0f} ms")
        print(f"quenfall (probe), exec to the last chapter shown, editable and painted: "
              f"{value:.0f} ms (runs {len([v for v in shown if v is not None])} of {len(shown)})")
        print(f"  ratio (chapter shown / MiniBrowser painted): {value / painted:.2f} "
              f"(goal <= 1.0)")
        for run in range(args.trace):
            print_trace(run, time_workspace(PROBE, *workspace, key=TRACE_KEY))
        shutil.rmtree(work, ignore_errors=True)


def print_trace(run, trace):
    if trace is None:
        print(f"trace {run + 1}: none recorded")
        return
    shown = trace["shown"]
    print(f"trace {run + 1} (ms from exec): chapter shown at "
          f"{'never' if shown is None else f'{shown:.0f}'}")
    events = [(sent, f"{name:24s} sent {sent:6.0f}  answered "
               + ("never" if done is None else f"{done:6.0f} ({done - sent:5.0f} ms)"))
              for name, sent, done in trace["commands"]]
    events += [(a, f"{'frame gap':24s} from {a:6.0f}  to {b:6.0f}  ({b - a:5.0f} ms)")
               for a, b in trace["gaps"]]
    for _, line in sorted(events):
        print("  " + line)


if __name__ == "__main__":
    main()
