#!/usr/bin/env python3
"""Reference library benchmark in the real program (release build, WebDriver, Xvfb).

    bench/library_panel.py [--runs N] [--only library|preview|transport]

Starts its own X server (xvfb-run) when DISPLAY is not set, and ends at a deadline.

1. A library of 10,000 references in 500 groups (20 text files each, in 25 top-level
   categories of 20 groups). "first draw": the Refresh button's click until the list has
   been replaced and a frame painted, less a `project_overview` alone (the core's scan),
   each the median of N runs. "keystroke": typing "group 12 note 3" one character at a
   time into the search; per character, the input handler's own time (the filter and the
   list rebuilt) and the time to the next painted frame.
2. A 15,000,000-byte text reference previewed end to end: the click until the preview
   holds the text and a frame is painted; and the web process's peak resident memory
   (VmHWM) after it, in a fresh program. Its same-run reference: the same 15,000,000
   characters, made in the page, put into a `pre` in the same place and painted.
3. `--only transport`: `read_reference` of those 15,000,000 bytes alone, from the call
   until the page holds a Uint8Array, and the web process's peak memory. Point
   QUENFALL_BINARY at a build from before the Base64 change to compare.

Not a test: nothing is asserted. The budgets are 200 ms (draw), 16 ms (keystroke) and
1 s (15 MB preview).
"""

import argparse
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402
from harness import Program, make_project, temporary_folder, web_processes, write  # noqa: E402

REFRESH = """
const list = document.getElementById('reference-list');
const before = list.firstElementChild;
const started = performance.now();
const observer = new MutationObserver(() => {
  if (list.firstElementChild === before) return;
  observer.disconnect();
  requestAnimationFrame(() => done(performance.now() - started));
});
observer.observe(list, {childList: true});
document.getElementById('refresh').click();
"""

# The whole tree drawn again, all groups closed: a cleared query, to the next frame.
CLEAR = """
const search = document.getElementById('ref-search');
search.value = 'zzzz';
search.dispatchEvent(new Event('input'));
requestAnimationFrame(() => setTimeout(() => {
  const started = performance.now();
  search.value = '';
  search.dispatchEvent(new Event('input'));
  requestAnimationFrame(() => done(performance.now() - started));
}, 50));
"""

SCAN = """
const started = performance.now();
window.__QUENFALL__.invoke('project_overview', {}).then(() => done(performance.now() - started));
"""

TYPE = """
const [text] = arguments;
const search = document.getElementById('ref-search');
search.value = '';
search.dispatchEvent(new Event('input'));
const handler = [], frame = [];
let i = 0;
const next = () => {
  if (i === text.length) { done({handler, frame}); return; }
  i++;
  search.value = text.slice(0, i);
  const started = performance.now();
  search.dispatchEvent(new Event('input'));
  handler.push(performance.now() - started);
  requestAnimationFrame(() => { frame.push(performance.now() - started); setTimeout(next, 30); });
};
requestAnimationFrame(next);
"""

PREVIEW = """
const [path] = arguments;
const search = document.getElementById('ref-search');
search.value = path;
search.dispatchEvent(new Event('input'));
const item = [...document.querySelectorAll('.ref-item[data-path]')].find((b) => b.dataset.path === path);
const preview = document.getElementById('preview');
const started = performance.now();
item.click();
const poll = () => {
  const pre = preview.querySelector('pre');
  if (pre || preview.textContent.startsWith('Could not')) {
    requestAnimationFrame(() => done({ms: performance.now() - started, length: preview.textContent.length}));
  } else setTimeout(poll, 1);
};
poll();
"""


# The floor of the preview: the same characters, already in the page, shown in a `pre`
# in the same form as the preview's (its chunk elements, when it has them: one text node
# of 15,000,000 characters costs the engine minutes, which is no floor).
PREVIEW_REFERENCE = desktop.FRAME_PROBE + """
const preview = document.getElementById('preview');
const shown = preview.querySelector('pre');
const chunk = shown && shown.firstElementChild;
const text = 'a'.repeat(15000000);
const pre = shown ? shown.cloneNode(false) : document.createElement('pre');
if (chunk) {
  const size = chunk.textContent.length;
  for (let start = 0; start < text.length; start += size) {
    const part = chunk.cloneNode(false);
    part.textContent = text.slice(start, start + size);
    pre.append(part);
  }
} else {
  pre.textContent = text;
}
const started = performance.now();
preview.replaceChildren(pre);
window.__benchAfterPaint(() => done(performance.now() - started));
"""


def vm_hwm(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return None


def wait_for_list(app):
    until = time.monotonic() + 60
    while time.monotonic() < until:
        if app.execute("main", "return document.querySelectorAll('#reference-list [data-folder]').length"):
            return
        time.sleep(0.1)
    raise RuntimeError("the library never drew")


def large_library(runs):
    with temporary_folder("quenfall-bench-library-") as home:
        root = make_project(home)
        for category in range(25):
            for group in range(20):
                number = category * 20 + group
                for note in range(20):
                    write(root, f"Category {category}/group {number}/note {note}.txt", f"Note {note}.\n")
        with Program(home=home) as app:
            app.set_window_size("main", 1400, 900)
            app._call("POST", "/timeouts", {"script": 600_000})
            wait_for_list(app)
            scans, draws = [], []
            for _ in range(runs):
                scans.append(app.execute_async("main", SCAN, timeout=120))
                draws.append(app.execute_async("main", REFRESH, timeout=120))
            scan, draw = statistics.median(scans), statistics.median(draws)
            print(f"10,000 references in 500 groups: refresh {draw:.1f} ms, of which scan {scan:.1f} ms;"
                  f" first draw {draw - scan:.1f} ms (budget 200 ms)")
            clears = [app.execute_async("main", CLEAR, timeout=300) for _ in range(runs)]
            print(f"full redraw of the closed tree (a query cleared): median {statistics.median(clears):.1f} ms")
            typed = app.execute_async("main", TYPE, "group 12 note 3", timeout=600)
            for name in ("handler", "frame"):
                values = sorted(typed[name])
                print(f"keystroke {name}: median {statistics.median(values):.1f} ms,"
                      f" max {values[-1]:.1f} ms, per key {[round(v, 1) for v in typed[name]]}")


def big_preview(runs):
    with temporary_folder("quenfall-bench-preview-") as home:
        root = make_project(home)
        write(root, "Big/exact.txt", b"a" * 15_000_000)
        times, references, peaks_seen = [], [], []
        for run in range(runs):
            with Program(home=home) as app:
                app._call("POST", "/timeouts", {"script": 300_000})
                wait_for_list(app)
                got = app.execute_async("main", PREVIEW, "Big/exact.txt", timeout=120)
                print(f"  preview shown in {got['ms']:.0f} ms", flush=True)
                pids = web_processes(app.program_pid())
                peaks = [vm_hwm(pid) for pid in pids]
                peak = max(p for p in peaks if p is not None)
                reference = app.execute_async("main", PREVIEW_REFERENCE, timeout=300)
                times.append(got["ms"])
                references.append(reference)
                peaks_seen.append(peak)
                print(f"15 MB preview run {run + 1}: {got['ms']:.0f} ms, {got['length']} characters;"
                      f" web process peak {peak} MB; reference (the text shown from the page)"
                      f" {reference:.0f} ms")
        print(f"15 MB preview: median {statistics.median(times):.0f} ms against a reference of"
              f" {statistics.median(references):.0f} ms; web process peak median"
              f" {statistics.median(peaks_seen)} MB (budget 1 s); load average"
              f" {os.getloadavg()[0]:.1f}, {len(os.sched_getaffinity(0))} CPUs usable")


TRANSPORT = """
const started = performance.now();
window.__QUENFALL__.invoke('read_reference', {path: arguments[0]}).then((answer) => {
  const bytes = answer instanceof Uint8Array ? answer : Uint8Array.from(answer);
  done({ms: performance.now() - started, length: bytes.length, kind: answer.constructor.name});
}, (error) => done({error: String(error)}));
"""


def transport(runs):
    """The bridge alone: `read_reference` of 15,000,000 bytes until the page holds them as
    bytes. Run it against a build before and after the Base64 change with QUENFALL_BINARY."""
    with temporary_folder("quenfall-bench-transport-") as home:
        root = make_project(home)
        write(root, "Big/exact.txt", b"a" * 15_000_000)
        for run in range(runs):
            with Program(home=home) as app:
                app.execute_async("main", "setTimeout(() => done(true), 2000)")
                got = app.execute_async("main", TRANSPORT, "Big/exact.txt", timeout=120)
                peaks = [vm_hwm(pid) for pid in web_processes(app.program_pid())]
                print(f"read_reference 15 MB run {run + 1}: {got};"
                      f" web process peak {max(p for p in peaks if p is not None)} MB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", choices=["library", "preview", "transport"])
    parser.add_argument("--deadline", type=int, default=1800, help="seconds before it gives up")
    args = parser.parse_args()
    desktop.need_display()
    desktop.deadline(args.deadline)
    if args.only == "transport":
        transport(min(args.runs, 3))
        return
    if args.only != "preview":
        large_library(args.runs)
    if args.only != "library":
        big_preview(min(args.runs, 3))


if __name__ == "__main__":
    main()
