#!/usr/bin/env python3
"""Typing by real X key events (xdotool) in the real program, beside a bare
`contenteditable` holding the same paragraphs in the same page and the same run.

    bench/typing_keys.py [--cases 300,100000,rtf] [--steady 5000,100000] [--cores 6,7]
                         [--busy 2] [--loads rest,busy] [--threads] [--burst-keys 145] [--burst-delay-ms 12]
                         [--steady-keys 60] [--rounds 4]

Needs the release build (cmake --preset release && cmake --build build/release) and xdotool.
Starts its own X server (xvfb-run) when DISPLAY is not set. Not a test: nothing is asserted.

The script, its X server and the program run on the cores of `--cores` only; "busy" runs
add `--busy` spinning processes on the same cores, as other work on a loaded machine.

- burst: `--burst-keys` characters typed by `xdotool type` (`--burst-delay-ms` between
  keys) at the end of a chapter of 300 or 100,000 words, or of a 5 MB RTF reference in the
  rich editor. Timed in the page, from the first key's keydown handler to the frame painted
  after the last key's; with the CPU time the program's processes used meanwhile.
- steady: `--steady-keys` keys at 10 a second; per key, from its keydown handler to the
  next painted frame (p50, p95), with the CPU time a round used.
- `--threads` prints each round's CPU time per process and thread (the page, the program,
  the storage process, the JIT's compiler thread).

The bare editor is a `div contenteditable` with the class and spelling setting of the
editor's content element and deep copies of its paragraphs as they stand after the warm-up
(the typed text in the run autoformat gave it), in a scroller of the same
classes (and the same wrappers) laid over the whole window while it is measured, as the
engine's own cost of a key in this window. Rounds alternate between the two. Goals: burst within 1.5x the bare editor's time; steady p95 within 1.25x.
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402
from harness import Program, find_windows, make_project, write  # noqa: E402
import open_rtf_reference  # noqa: E402  (its sized RTF fixture)

PHRASE = "the rain had not stopped since morning and "

SETUP = desktop.FRAME_PROBE + """
const [selector] = arguments;
const source = document.querySelector(selector);
let scroll = source.parentElement;
while (scroll && !['auto', 'scroll'].includes(getComputedStyle(scroll).overflowY)) scroll = scroll.parentElement;
document.getElementById('bench-bare-scroll')?.remove();
const bareScroll = document.createElement(scroll.tagName);
bareScroll.className = scroll.className;
bareScroll.id = 'bench-bare-scroll';
let inner = bareScroll;
// The wrappers between the scroller and the editor, with their classes (the paper).
const chain = [];
for (let at = source.parentElement; at !== scroll; at = at.parentElement) chain.unshift(at);
for (const wrapper of chain) {
  const copy = document.createElement(wrapper.tagName);
  copy.className = wrapper.className;
  inner.append(copy);
  inner = copy;
}
const bare = document.createElement('div');
bare.id = 'bench-bare';
bare.className = source.className;
bare.contentEditable = 'true';
bare.setAttribute('spellcheck', source.getAttribute('spellcheck') || 'true');
// The editor's paragraphs as they stand, typed text and its marks included (see COPY).
window.__benchCopy = () => bare.replaceChildren(...[...source.children].map((child) => child.cloneNode(true)));
window.__benchCopy();
inner.append(bare);
// Laid over the whole window: nothing else of the page is drawn while it is measured.
bareScroll.style.cssText = 'position: fixed; inset: 0; z-index: 2147483647; display: none';
document.body.append(bareScroll);
window.__benchScroll = scroll;
window.__benchSource = source;
window.__benchKeys = null;
addEventListener('keydown', (event) => {
  const keys = window.__benchKeys;
  if (!keys) return;
  const start = performance.now();
  const stamp = event.timeStamp;
  keys.down.push(start);
  const index = keys.down.length;
  window.__benchAfterPaint(() => {
    const end = performance.now();
    keys.painted.push([end - stamp, end - start]);
    if (index === keys.expected) keys.done = end;
  });
}, true);
return {paragraphs: bare.children.length, characters: bare.textContent.length};
"""

SHOW = """
const bare = arguments[0] === 'bare';
document.getElementById('bench-bare-scroll').style.display = bare ? '' : 'none';
const target = bare ? document.getElementById('bench-bare') : window.__benchSource;
target.focus();
const range = document.createRange();
range.selectNodeContents(target.lastElementChild || target);
range.collapse(false);
const selection = getSelection();
selection.removeAllRanges();
selection.addRange(range);
target.lastElementChild?.scrollIntoView({block: 'end'});
"""

# After the warm-up the bare editor takes the editor's paragraphs again: the text typed into the
# editor carries the marks autoformat gives it (the manuscript font, a run of its own), and the
# engine relays and repaints the whole paragraph for each key typed into such a run, the bare
# editor too. Measured against plain text, the bare editor would type into cheaper paragraphs.
COPY = """
window.__benchCopy();
return document.getElementById('bench-bare').lastElementChild?.lastElementChild?.getAttribute('style') ?? null;
"""

ARM = """
window.__benchKeys = {expected: arguments[0], down: [], painted: [], done: null};
"""

RESULT = """
const keys = window.__benchKeys;
if (keys.done === null) return null;
window.__benchKeys = null;
return {ms: keys.done - keys.down[0], painted: keys.painted, count: keys.down.length};
"""


def runs(results):
    return ", ".join(f"{r['ms']:.0f}" for r in results)


def round_p95(results, skip):
    """Each steady round's p95 in the order typed: whether the editor's tail comes from its
    first rounds (code still being compiled) or from all of them."""
    return " ".join(f"{desktop.percentile([p[1] for p in r['painted'][skip:]], 95):.0f}" for r in results)


def cpu_ms(pids):
    ticks = sum(desktop.cpu_ticks(pid) or 0 for pid in pids)
    return ticks * 1000 / os.sysconf("SC_CLK_TCK")


def x_window(app):
    return find_windows("Quenfall", pid=app.program_pid())[0]


def thread_ticks(pids):
    """CPU ticks of the threads of `pids`, by process and thread name."""
    out = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                pname = f.read().strip()
            for tid in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    raw = f.read()
                name = raw.split("(", 1)[1].rsplit(")", 1)[0]
                fields = raw.rsplit(")", 1)[1].split()
                key = f"{pname}/{name}"
                out[key] = out.get(key, 0) + int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return out


# Set by --threads: each round prints the CPU milliseconds of every process and thread.
THREADS = False


def type_keys(app, window, subject, text, delay_ms, timeout):
    """Types `text` with real X key events into `subject`; answers the page's timings and
    the CPU milliseconds the program's processes used."""
    app.execute("main", SHOW, subject)
    time.sleep(0.5)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    pids = desktop.descendants(app.program_pid())
    app.execute("main", ARM, len(text))
    before = cpu_ms(pids)
    threads_before = thread_ticks(pids)
    subprocess.run(["xdotool", "type", "--delay", str(delay_ms), text], check=True)
    deadline = time.monotonic() + timeout
    result = None
    while time.monotonic() < deadline:
        result = app.execute("main", RESULT)
        if result:
            break
        time.sleep(0.05)
    if not result:
        raise SystemExit(f"{subject}: the page did not take every key within {timeout} s")
    result["cpu"] = cpu_ms(pids) - before
    if THREADS:
        after = thread_ticks(pids)
        tick = 1000 / os.sysconf("SC_CLK_TCK")
        diff = {k: (v - threads_before.get(k, 0)) * tick for k, v in after.items()}
        print(f"    {subject}: " + ", ".join(f"{k} {v:.0f}" for k, v in sorted(diff.items(), key=lambda kv: -kv[1]) if v > 0), flush=True)
    return result


def settle(app, reference):
    if reference:
        time.sleep(1.5)
    app.wait_for("main", "return ['Saved', 'Ready'].includes(document.getElementById('save-state').textContent)",
                 timeout=120, interval=0.1)
    time.sleep(0.3)


def open_case(app, case, root):
    """Shows the case's document; answers the selector of its editable element."""
    if case != "rtf":
        app.wait_for_chapter("Chapter 1", timeout=300)
        return "#editor [contenteditable]"
    app.wait_for("main", "return !!document.querySelector('#reference-panel [data-folder=\"Notes\"]')", timeout=60)
    app.wait_for_startup(timeout=120)
    desktop.script_timeout(app, 900)
    app.execute_async("main", open_rtf_reference.PREVIEW, "Notes/long.rtf", timeout=900)
    app.wait_for("main", "const b = document.getElementById('edit-reference'); return b && !b.hidden;")
    app.execute_async("main", open_rtf_reference.OPEN, "long.rtf", timeout=900)
    return "#reference-rich-editor [contenteditable]"


def run_case(case, args, work):
    home = os.path.join(work, f"home-{case}")
    root = os.path.join(work, f"Novel-{case}")
    if case == "rtf":
        make_project(home, root)
        write(root, "Notes/long.rtf", open_rtf_reference.sized(5))
    else:
        desktop.plain_chapter_project(root, home, int(case))
    label = "5 MB RTF reference" if case == "rtf" else f"{int(case):,}-word chapter"
    burst_text = (PHRASE * (args.burst_keys // len(PHRASE) + 1))[:args.burst_keys]
    steady_text = (PHRASE * (args.steady_keys // len(PHRASE) + 1))[:args.steady_keys]
    results = {}
    with Program(home=home) as app:
        app.set_window_size("main", 1400, 900)
        selector = open_case(app, case, root)
        shape = app.execute("main", SETUP, selector)
        window = x_window(app)
        print(f"{label}: {shape['paragraphs']:,} paragraphs, {shape['characters']:,} characters", flush=True)
        # Warm-up: spelling dictionaries and first layouts of both.
        for subject in ("editor", "bare"):
            type_keys(app, window, subject, PHRASE[:12], 30, 300)
            settle(app, case == "rtf")
        run_style = app.execute("main", COPY)
        if run_style:
            print(f"  the typed text's run: {run_style}", flush=True)
        kinds = []
        if case in args.cases:
            kinds.append("burst")
        if case in args.steady:
            kinds.append("steady")
        for kind in kinds:
            for load in args.loads:
                for round_number in range(args.rounds):
                    order = ("bare", "editor") if round_number % 2 == 0 else ("editor", "bare")
                    for subject in order:
                        with desktop.Busy(args.busy if load == "busy" else 0):
                            if kind == "burst":
                                got = type_keys(app, window, subject, burst_text, args.burst_delay_ms, 600)
                            else:
                                got = type_keys(app, window, subject, steady_text, 100, 600)
                        results.setdefault((kind, load, subject), []).append(got)
                        settle(app, case == "rtf")
        app.execute("main", SHOW, "editor")
    for kind in ("burst", "steady"):
        for load in ("rest", "busy"):
            bare = results.get((kind, load, "bare"))
            editor = results.get((kind, load, "editor"))
            if not bare or not editor:
                continue
            where = f"{label}, {'at rest' if load == 'rest' else f'{args.busy} busy loops'}"
            if kind == "burst":
                b = desktop.median([r["ms"] for r in bare])
                e = desktop.median([r["ms"] for r in editor])
                bc = desktop.median([r["cpu"] for r in bare])
                ec = desktop.median([r["cpu"] for r in editor])
                print(f"  burst of {args.burst_keys} keys {args.burst_delay_ms} ms apart, {where}: "
                      f"editor {e:.0f} ms, bare {b:.0f} ms, ratio {e / b:.2f} (goal <= 1.5); "
                      f"CPU editor {ec:.0f} ms, bare {bc:.0f} ms "
                      f"(medians of {len(editor)}: editor {runs(editor)}, bare {runs(bare)})", flush=True)
            else:
                # The first keys of a round wait for the spelling checker's first look. Timed
                # from the keydown handler: the event's own time stamp is not always on the
                # page's clock here.
                skip = 5
                bs = [p[1] for r in bare for p in r["painted"][skip:]]
                es = [p[1] for r in editor for p in r["painted"][skip:]]
                b95, e95 = desktop.percentile(bs, 95), desktop.percentile(es, 95)
                bc = desktop.median([r["cpu"] for r in bare])
                ec = desktop.median([r["cpu"] for r in editor])
                print(f"  steady, 10 keys/s, keydown to next painted frame, {where}:\n"
                      f"    editor {desktop.summary(es)}\n    bare   {desktop.summary(bs)}\n"
                      f"    CPU a round, medians of {len(editor)}: editor {ec:.0f} ms, bare {bc:.0f} ms\n"
                      f"    p95 of each round in turn: editor {round_p95(editor, skip)}; bare {round_p95(bare, skip)}\n"
                      f"    ratio of p95 {e95 / b95:.2f} (goal <= 1.25)", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cases", default="300,100000,rtf", help="burst cases: word counts or rtf")
    parser.add_argument("--steady", default="5000,100000", help="steady cases: word counts")
    parser.add_argument("--cores", default="6,7")
    parser.add_argument("--busy", type=int, default=2)
    parser.add_argument("--loads", default="rest,busy", help="rest, busy or both")
    parser.add_argument("--threads", action="store_true", help="print each round's CPU per process and thread")
    parser.add_argument("--burst-keys", type=int, default=145)
    parser.add_argument("--burst-delay-ms", type=int, default=12)
    parser.add_argument("--steady-keys", type=int, default=60)
    # Two rounds left the ratio to chance: the bare editor's own bursts in one run took 15.7-22.4 s.
    parser.add_argument("--rounds", type=int, default=4)
    desktop.add_deadline(parser, 3600)
    args = parser.parse_args()
    os.sched_setaffinity(0, {int(c) for c in args.cores.split(",")})
    desktop.need_display()
    desktop.deadline(args.deadline)
    args.cases = [c for c in args.cases.split(",") if c]
    args.steady = [c for c in args.steady.split(",") if c]
    global THREADS
    THREADS = args.threads
    args.loads = [load for load in args.loads.split(",") if load in ("rest", "busy")]
    work = desktop.scratch("quenfall-bench-typing-keys-")
    try:
        for case in dict.fromkeys(args.cases + args.steady):
            try:
                run_case(case, args, work)
            except SystemExit as stop:
                # One case past its time says so; the others are still measured.
                print(f"case {case}: {stop}", flush=True)
        print(f"load average {os.getloadavg()[0]:.1f}; binary {desktop.harness.BINARY}")
    finally:
        desktop.remove(work)


if __name__ == "__main__":
    main()
