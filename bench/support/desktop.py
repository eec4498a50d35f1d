"""What the benchmarks of the desktop program share: the synthetic projects (made by
build/bench/bench/synthetic_project, the generator of support/synthetic_project.hpp),
a home folder that remembers a project, the end-to-end harness that drives the real
program through WebKitWebDriver, and the statistics they report."""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GENERATOR = os.path.join(ROOT, "build", "bench", "bench", "synthetic_project")
# QUENFALL_BINARY and QUENFALL_COMMAND_DRIVER (as the end-to-end harness reads them) point
# the benchmarks at another build, so two builds can be measured with the same scripts.
RELEASE = os.environ.get("QUENFALL_BINARY",
                         os.path.join(ROOT, "build", "release", "src", "shell", "quenfall"))
COMMAND_DRIVER = os.environ.get("QUENFALL_COMMAND_DRIVER",
                                os.path.join(ROOT, "build", "release", "src", "quenfall-driver"))
MINIBROWSER_CANDIDATES = [
    "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
    "/usr/libexec/webkit2gtk-4.1/MiniBrowser",
]

# A writer's cache folder keeps the GL shaders Mesa compiled for WebKit's compositor, so
# only the very first start compiles them. The harness gives every program a fresh cache
# folder, which would charge each run with that once-only compile: the benchmarks keep
# one shader cache of their own instead (its first run still fills it).
# Mesa keeps its files in a "mesa_shader_cache" folder inside the one named, which must exist.
os.makedirs(os.environ.setdefault("MESA_SHADER_CACHE_DIR",
                                  os.path.join(ROOT, "build", "bench-cache")), exist_ok=True)
SHADER_CACHE = os.path.join(os.environ["MESA_SHADER_CACHE_DIR"], "mesa_shader_cache")

sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402  (the end-to-end harness, shared with the tests)


# -- the processes of a program -------------------------------------------------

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


def rollup_kib(pid, *fields):
    """The sum of `fields` ("Pss", "Private_Dirty", …) of /proc/<pid>/smaps_rollup, in KiB."""
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.split(":", 1)[0] in fields:
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def pss_kib(pid):
    return rollup_kib(pid, "Pss")


def private_kib(pid):
    """The memory only this process holds: unlike Pss, it does not move as other programs
    that share its libraries start and end."""
    return rollup_kib(pid, "Private_Clean", "Private_Dirty")


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def started_alone(work, label, run, project_root, minibrowser, page):
    """(command, environment) for one measured run started directly, with a fresh HOME:
    the program reopening `project_root` when `label` is "quenfall", else MiniBrowser
    showing `page`."""
    home = os.path.join(work, f"home-{label}-{run}")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"))
    env.pop("QUENFALL_AUTOMATION", None)
    if label == "quenfall":
        remember_project(home, project_root)
        return [RELEASE], env
    return [minibrowser, "file://" + page], env


class Busy:
    """`count` spinning processes on the cores this script runs on."""

    def __init__(self, count):
        spin = "while True: pass"
        self.hogs = [subprocess.Popen([sys.executable, "-c", spin]) for _ in range(count)]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for hog in self.hogs:
            hog.kill()
            hog.wait()


def cpu_ticks(pid):
    """User plus system time of `pid` in clock ticks (its own, not its children's), or
    None once it has ended."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, ValueError, IndexError):
        return None


def need_display():
    """Runs this script again under xvfb-run when no X display is set."""
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1200x24",
                               sys.executable] + sys.argv)
    if not os.path.isdir(SHADER_CACHE) or not os.listdir(SHADER_CACHE):
        print(f"the GL shader cache {SHADER_CACHE} is empty: this run's first frames "
              "include compiling the compositor's shaders, which a writer's machine does once")


def add_deadline(parser, seconds):
    """Adds `--deadline SECONDS` (default `seconds`) to a benchmark's arguments."""
    parser.add_argument("--deadline", type=int, default=seconds,
                        help="seconds before the benchmark gives up")


def deadline(seconds):
    """Ends the benchmark with a message once it has run `seconds`: a page or a driver
    that never answers cannot keep it waiting forever."""
    def expired(_signum, _frame):
        raise SystemExit(f"the benchmark did not finish within its deadline of {seconds} s")
    signal.signal(signal.SIGALRM, expired)
    signal.alarm(seconds)


def script_timeout(app, seconds):
    """Lets the page's scripts run up to `seconds` (WebDriver's own default is 30 s, too
    short for a long chapter on a loaded machine)."""
    app._call("POST", "/timeouts", {"script": int(seconds * 1000)})


def need_builds():
    missing = [p for p in (GENERATOR, RELEASE) if not os.path.exists(p)]
    if missing:
        sys.exit("Build first: cmake --preset release && cmake --build build/release; "
                 "cmake --preset bench && cmake --build build/bench --target synthetic_project "
                 f"(missing: {', '.join(missing)})")


def minibrowser():
    found = next((p for p in MINIBROWSER_CANDIDATES if os.path.exists(p)), None)
    if not found:
        sys.exit("MiniBrowser is not installed (it comes with the webkit2gtk package).")
    return found


def synthetic_project(root, chapters, words, tags=4, seed=1):
    """Saves `chapters` chapters of about `words` words into the new folder `root`;
    answers {"root", "chapters": [{"id", "title", "revision"}, …]}."""
    done = subprocess.run([GENERATOR, root, str(chapters), str(words), str(tags), str(seed)],
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def remember_project(home, root):
    """Makes the program started with this home open `root`."""
    folder = os.path.join(home, "data", "local.marbelune.editor")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "project.json"), "w") as f:
        f.write(json.dumps(root, ensure_ascii=False))


def scratch(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def remove(folder):
    shutil.rmtree(folder, ignore_errors=True)


def percentile(values, p):
    """The p-th percentile (0..100) by linear interpolation."""
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    k = (len(ordered) - 1) * p / 100
    low = int(k)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (k - low)


def summary(values):
    """"p50 … ms, p95 … ms, max … ms (n …)" of milliseconds."""
    if not values:
        return "no samples"
    return (f"p50 {percentile(values, 50):6.1f} ms, p95 {percentile(values, 95):6.1f} ms, "
            f"max {max(values):6.1f} ms (n {len(values)})")


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


# Runs in a page: the time from now until the next frame the page paints, taken as
# a timer task posted from the frame's animation callback (it runs first after that
# frame's paint). A message posted there instead came back a millisecond or more
# later here, counting whatever the page did after the frame meanwhile. A frame
# loop keeps frames coming while WebDriver sends keys.
FRAME_PROBE = """
if (!window.__benchFrames) {
  window.__benchFrames = true;
  const loop = () => requestAnimationFrame(loop);
  requestAnimationFrame(loop);
  window.__benchAfterPaint = (run) => requestAnimationFrame(() => setTimeout(run, 0));
}
"""


PLAIN_WORDS = ("the rain had not stopped since morning and the harbour lights went out one by "
               "one while she counted the boats").split()


def plain_chapter_project(root, home, words):
    """Makes the folder `root` a project holding one chapter, "Chapter 1", of about
    `words` words in plain 120-word paragraphs, saved by the release build's
    `quenfall-driver` (no bench build needed), and makes the program started with
    `home` open it."""
    import uuid
    driver = COMMAND_DRIVER
    os.makedirs(os.path.join(root, "Story"))
    remember_project(home, root)
    paragraphs = []
    for start in range(0, words, 120):
        text = " ".join(PLAIN_WORDS[(start + i) % len(PLAIN_WORDS)]
                        for i in range(min(120, words - start)))
        paragraphs.append({"type": "paragraph", "content": [{"type": "text", "text": text}]})
    chapter = {"version": 1, "id": str(uuid.uuid4()), "title": "Chapter 1",
               "updated": "2030-01-01T00:00:00.000Z",
               "content": {"type": "doc", "content": paragraphs}}
    line = json.dumps({"command": "save_chapter", "args": {"data": chapter, "revision": None}})
    done = subprocess.run([driver], input=line + "\n", capture_output=True, text=True, check=True,
                          env=dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data")))
    if '"ok"' not in done.stdout:
        sys.exit(f"quenfall-driver did not save the chapter: {done.stdout.strip()}")
