#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the main page's first answered `invoke`,
against WebKitGTK's own MiniBrowser loading a static page, on the same machine.

    bench/startup.py [--runs N] [--probe]

Quenfall reports its milestones on standard error with QUENFALL_TRACE_STARTUP=1
(CLOCK_MONOTONIC, the clock of Python's time.monotonic_ns). MiniBrowser's static
page sends a beacon to a local HTTP server from a script at the end of its body.

The release build (build/release) is measured as it is: its figure is the first
`invoke` that the main page makes, if it makes one within 15 seconds, and the page
load otherwise. With --probe, a copy of the program is built (build/bench-startup)
whose pages make one `invoke` ("focus_editor") as soon as the page's first module
runs: the shell's own share of start-up, with a page as small as MiniBrowser's.

Each run starts with a fresh HOME and data folder; the cache folder (font and
media registries, the web cache) is shared by all runs, as it is between two
starts on a user's machine. Runs alternate between the programs; medians are
reported. Needs xvfb-run; the script starts its own X server when DISPLAY is
not set. Not a test: nothing is asserted.
"""

import argparse
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RELEASE = os.path.join(ROOT, "build", "release", "src", "shell", "quenfall")
PROBE_BUILD = os.path.join(ROOT, "build", "bench-startup")
PROBE = os.path.join(PROBE_BUILD, "src", "shell", "quenfall")
MINIBROWSER_CANDIDATES = [
    "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
    "/usr/libexec/webkit2gtk-4.1/MiniBrowser",
]
TIMEOUT = 15
CACHE = None  # made in main, shared by every run


def build_probe():
    """Builds the program with pages that make one invoke at once."""
    dist = os.path.join(ROOT, "web", "dist")
    pages = os.path.join(PROBE_BUILD, "pages")
    shutil.rmtree(pages, ignore_errors=True)
    shutil.copytree(dist, pages)
    with open(os.path.join(pages, "assets", "startup-probe.js"), "w") as f:
        f.write('window.__QUENFALL__.invoke("focus_editor", {});\n')
    index = os.path.join(pages, "index.html")
    with open(index) as f:
        html = f.read()
    probe = '<script type="module" src="/assets/startup-probe.js"></script>\n'
    html = html.replace("<head>", "<head>\n    " + probe, 1)
    with open(index, "w") as f:
        f.write(html)
    subprocess.run(["cmake", "-S", ROOT, "-B", PROBE_BUILD, "-G", "Ninja",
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

    def do_GET(self):
        Beacon.arrived.append(time.monotonic_ns())
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def time_minibrowser(binary, page_uri):
    home = tempfile.mkdtemp(prefix="minibrowser-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=CACHE)
    Beacon.arrived = []
    start = time.monotonic_ns()
    process = subprocess.Popen([binary, page_uri], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + TIMEOUT
    try:
        while not Beacon.arrived and time.monotonic() < deadline:
            time.sleep(0.002)
    finally:
        stop(process)
        shutil.rmtree(home, ignore_errors=True)
    return (Beacon.arrived[0] - start) / 1e6 if Beacon.arrived else None


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--probe", action="store_true")
    args = parser.parse_args()

    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1200x24",
                               sys.executable] + sys.argv)
    global CACHE
    CACHE = tempfile.mkdtemp(prefix="startup-bench-cache-")
    minibrowser = next((p for p in MINIBROWSER_CANDIDATES if os.path.exists(p)), None)
    if not minibrowser:
        sys.exit("MiniBrowser is not installed (it comes with the webkit2gtk package).")
    programs = {"release": RELEASE}
    if args.probe:
        build_probe()
        programs["probe"] = PROBE

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Beacon)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page_dir = tempfile.mkdtemp(prefix="minibrowser-page-")
    page = os.path.join(page_dir, "static.html")
    with open(page, "w") as f:
        f.write("<!doctype html><html><head><meta charset='utf-8'><title>Static</title>"
                "</head><body><div id='app'>Quenfall</div><script>new Image().src = "
                f"'http://127.0.0.1:{server.server_address[1]}/loaded';</script>"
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
        results["minibrowser"].append(time_minibrowser(minibrowser, "file://" + page))
    server.shutdown()
    shutil.rmtree(page_dir, ignore_errors=True)
    shutil.rmtree(CACHE, ignore_errors=True)

    mini = median(results["minibrowser"])
    print(f"runs: {args.runs}, load average: {os.getloadavg()[0]:.1f}")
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


if __name__ == "__main__":
    main()
