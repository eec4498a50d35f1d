#!/usr/bin/env python3
"""Opening large RTF references in the real program (release build, WebDriver, Xvfb).

    bench/open_rtf_reference.py [--sizes 1,5,15] [--documents plain,runs] [--runs 1] [--deadline 1800]
                                [--cores 4,5] [--busy 2]

Starts its own X server (xvfb-run) when DISPLAY is not set, and ends at a deadline. The
script, its X server and the program run on the cores of `--cores` only (all when not given),
with `--busy` spinning processes on the same cores, as other work on a loaded machine.

Each reference is LibreOffice's own RTF of tests/fixtures/foreign/layout.rtf, without the style
sheet, page settings and languages that would refuse it (kept/layout.rtf) (centred,
indented, spaced and empty paragraphs, a coloured italic run) with its body repeated up to
the size, in MB of 1,000,000 bytes ("plain": a run or two per paragraph). "runs" is the same
head with paragraphs of many short runs instead (about 30 runs of a word or two each, bold,
italic, underlined, struck, coloured, larger, in a compact form as small editors write them),
about 320 bytes a paragraph. For each document and size, in a fresh program:

- "preview": the library's click on the file until the preview shows its first screen and
  a frame is painted ("first screen"), and until the whole reference is in, its find
  available, and a frame is painted ("complete"), with the longest stall in between;
- "open": the Edit button's click until the rich editor shows the reference, its status
  reads "Saved" and a frame is painted: the writer can edit from here on, while a long
  document's later paragraphs still go into the editor behind what is shown;
- "whole": the click until the editor holds every paragraph the preview showed (its last
  growth, seen when it has not grown for 1.5 s since);
- "stall": the longest time the page did not answer during the preview, or from the Edit
  click until the whole is in (the largest gap between tasks posted one after another, each
  as soon as the one before ran);
- "clicks": from the open until the whole is in, a click on the library's group menu ("⋯")
  falls due every 2 s or so (a timer, so a page that does not answer runs it late); its
  answer is the time from when it fell due until the menu is shown and a frame is painted;
- "load": `load_reference_text` of the same file alone, from the page through the bridge;
- "page peak": the largest resident memory of the page's process (WebKitWebProcess) from the
  program's start until the whole is in, sampled every half second;
- "program CPU": the processor time the program and its processes used over the same span.

Not a test: nothing is asserted. The goals: an open that grows with the size and takes a
few seconds at 15 MB; a 15 MB preview whose first screen shows under 1 s; neither stalls
the page for more than a fraction of a second.
"""

import argparse
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402
from harness import Program, make_project, temporary_folder, write  # noqa: E402

FIXTURE = os.path.join(desktop.ROOT, "tests", "fixtures", "foreign", "kept", "layout.rtf")


# Runs of a paragraph of many short runs: (control words, text); each differs from the one before.
RUNS = [(r"", "The "), (r"\b", "rain "), (r"", "had "), (r"\i", "not stopped "), (r"\ul", "since "),
        (r"\cf6", "morning, "), (r"\b\i", "and "), (r"", "the "), (r"\fs28", "harbour "),
        (r"\strike", "lights "), (r"", "went "), (r"\cf9\b", "out "), (r"\i", "one "), (r"", "by "),
        (r"\ul\i", "one "), (r"", "while "), (r"\b", "she "), (r"\cf2", "counted "), (r"", "the "),
        (r"\i", "boats "), (r"\fs20", "still "), (r"", "at "), (r"\b", "sea. "), (r"", "Each "),
        (r"\ul", "light "), (r"", "was "), (r"\i\cf6", "a name "), (r"", "she "), (r"\strike", "knew.")]


def rich_body(paragraphs=8):
    """Paragraphs of many short runs, each a little different from the others."""
    body = []
    for n in range(paragraphs):
        runs = RUNS[n:] + RUNS[:n]
        text = "".join(f"{{{words} {text}}}" if words else text for words, text in runs)
        align = ["\\qj\\fi720", "\\ql", "\\qj\\fi720", "\\qc"][n % 4]
        body.append(f"\\pard\\plain \\s0{align}\\sa144\\f5\\fs24 {text}\n\\par ")
    return "".join(body).encode("ascii")


def sized(megabytes, document="plain"):
    """The fixture's head and a body repeated until the file holds about `megabytes` MB."""
    with open(FIXTURE, "rb") as f:
        source = f.read()
    start = source.index(b"\\pard\\plain")
    head, body = source[:start], source[start:source.rindex(b"}")]
    if document == "runs":
        body = rich_body()
    repeats = max(1, (int(megabytes * 1_000_000) - len(head) - 1) // len(body))
    return head + body * repeats + b"}"


# Ticks: a task posted as soon as the one before ran; the largest gap is the longest time
# the page could not answer anything. `watch()` starts them and returns their stop, which
# answers that gap.
WATCH = """
const watch = () => {
  let longest = 0;
  let on = true;
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (on) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  return () => {
    on = false;
    return Math.max(longest, performance.now() - last);
  };
};
"""

PREVIEW = desktop.FRAME_PROBE + WATCH + """
const [path] = arguments;
const search = document.getElementById('ref-search');
search.value = path;
search.dispatchEvent(new Event('input'));
const item = [...document.querySelectorAll('#reference-panel .ref-item[data-path]')]
  .find((b) => b.dataset.path === path);
const preview = document.getElementById('preview');
const find = document.getElementById('find-reference');
const stop = watch();
const started = performance.now();
let first = null;
// The first screen's frame is asked for in the task that shows it: a poll would wait its
// turn behind the tasks that fill in the rest.
const shows = new MutationObserver(() => {
  if (!preview.querySelector('.preview-rtf') && !preview.textContent.startsWith('Could not')) return;
  shows.disconnect();
  window.__benchAfterPaint(() => { first = performance.now() - started; });
});
shows.observe(preview, {childList: true});
item.click();
const poll = () => {
  const failed = preview.textContent.startsWith('Could not');
  if (typeof first === 'number' && (!find.disabled || failed)) {
    window.__benchAfterPaint(() => {
      const ms = performance.now() - started;
      done({first, ms, stall: stop(), paragraphs: preview.querySelectorAll('.preview-rtf p').length,
            failure: failed ? preview.textContent : null});
    });
  } else setTimeout(poll, 1);
};
poll();
"""

OPEN = desktop.FRAME_PROBE + WATCH + """
const [name, expected] = arguments;
const stop = watch();
const started = performance.now();
document.getElementById('edit-reference').click();
const poll = () => {
  const rich = document.getElementById('reference-rich-editor');
  const title = document.getElementById('reference-document-title');
  if (rich && !rich.hidden && title.textContent === name && !title.hidden &&
      document.getElementById('save-state').textContent === 'Saved') {
    window.__benchAfterPaint(() => {
      const ms = performance.now() - started;
      const editor = rich.querySelector('.tiptap');
      let count = editor.childElementCount;
      let grown = performance.now();
      // While the rest fills in, a click on the library's group menu every 2 s: its answer is
      // the time from when the click was due until the menu is shown and painted.
      const clicks = [];
      let clicking = true;
      const click = () => {
        const due = performance.now() + 1000;
        setTimeout(() => {
          if (!clicking) return;
          document.querySelector('#reference-panel [data-group-options="Notes"]').click();
          const menu = document.getElementById('reference-context-menu');
          const shown = !menu.hidden;
          window.__benchAfterPaint(() => {
            if (shown) clicks.push(performance.now() - due);
            menu.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
            setTimeout(click, 1000);
          });
        }, 1000);
      };
      click();
      const settle = () => {
        if (editor.childElementCount !== count) {
          count = editor.childElementCount;
          grown = performance.now();
        }
        // Whole once it holds the preview's paragraphs: a stall after a slice can outlast the 1.5 s.
        if (count < expected || performance.now() - grown < 1500) return setTimeout(settle, 20);
        clicking = false;
        // A fill that stopped short says why, when the page showed it.
        const notice = document.querySelector('.notice.error');
        done({ms, whole: grown - started, stall: stop(), blocks: count, clicks,
              notice: notice ? notice.textContent : null, title: title.hidden ? null : title.textContent});
      };
      settle();
    });
  } else if (document.querySelector('.notice.error')) {
    stop();
    done({failure: document.querySelector('.notice.error').textContent});
  } else setTimeout(poll, 5);
};
poll();
"""

LOAD = """
const [root, path] = arguments;
const started = performance.now();
window.__QUENFALL__.invoke('load_reference_text', {root, path})
  .then((answer) => done({ms: performance.now() - started, length: answer.text.length}));
"""


def measure(megabytes, document):
    data = sized(megabytes, document)
    name = f"letter-{document}-{megabytes}mb.rtf"
    with temporary_folder("quenfall-bench-rtf-") as home:
        root = make_project(home)
        write(root, f"Notes/{name}", data)
        with Program(home=home) as app, ProgramUse(app.program_pid()) as use:
            app.set_window_size("main", 1400, 900)
            desktop.script_timeout(app, 1800)
            app.wait_for("main", "return !!document.querySelector('#reference-panel [data-folder=\"Notes\"]')",
                         timeout=60)
            app.wait_for_startup(timeout=120)
            load = app.execute_async("main", LOAD, root, f"Notes/{name}", timeout=900)
            preview = app.execute_async("main", PREVIEW, f"Notes/{name}", timeout=900)
            app.wait_for("main", "const b = document.getElementById('edit-reference'); return b && !b.hidden;")
            opened = app.execute_async("main", OPEN, name, preview["paragraphs"], timeout=1800)
    opened["peak_mib"] = use.kib // 1024
    opened["cpu_s"] = use.cpu_s
    return len(data), load, preview, opened


class ProgramUse:
    """While in use, sampled every half second: the largest resident memory of the program's
    page process in KiB (`kib`) and the processor time the program and its processes used
    (`cpu_s`)."""

    def __init__(self, program):
        self.program = program
        self.kib = 0
        self.ticks = {}
        self.running = True
        self.thread = threading.Thread(target=self.sample, daemon=True)

    def sample(self):
        while self.running:
            self.sample_once()
            time.sleep(0.5)

    def sample_once(self):
        for pid in [self.program, *desktop.descendants(self.program)]:
            if desktop.name(pid).startswith("WebKitWebProc"):
                self.kib = max(self.kib, desktop.rollup_kib(pid, "Rss"))
            ticks = desktop.cpu_ticks(pid)
            if ticks is not None:
                self.ticks[pid] = max(self.ticks.get(pid, 0), ticks)

    @property
    def cpu_s(self):
        return sum(self.ticks.values()) / os.sysconf("SC_CLK_TCK")

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.running = False
        self.thread.join()
        self.sample_once()


def clicks_text(clicks):
    if not clicks:
        return "no menu click answered during the fill"
    return (f"{len(clicks)} menu clicks during the fill answered in median {statistics.median(clicks):.0f} ms, "
            f"longest {max(clicks):.0f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1,5,15", help="sizes in MB, comma-separated")
    parser.add_argument("--documents", default="plain,runs",
                        help="plain (LibreOffice's paragraphs), runs (many short runs a paragraph), comma-separated")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--cores", default=None, help="the cores to run on, comma-separated (all when not given)")
    parser.add_argument("--busy", type=int, default=0, help="spinning processes on those cores")
    desktop.add_deadline(parser, 1800)
    args = parser.parse_args()
    if args.cores:
        os.sched_setaffinity(0, {int(c) for c in args.cores.split(",")})
    desktop.need_display()
    desktop.deadline(args.deadline)
    for document, megabytes in [(d, float(s)) for d in args.documents.split(",") for s in args.sizes.split(",")]:
        results = []
        for run in range(args.runs):
            with desktop.Busy(args.busy):
                size, load, preview, opened = measure(megabytes, document)
            name = f"letter-{document}-{megabytes}mb.rtf"
            results.append((load, preview, opened))
            if "failure" in opened and opened.get("failure"):
                print(f"{document}: {size:,} bytes: the open failed: {opened['failure']}")
                continue
            print(f"{document}: {size:,} bytes, {opened['blocks']:,} paragraphs (run {run + 1}): "
                  f"preview first screen {preview['first']:.0f} ms, complete {preview['ms']:.0f} ms "
                  f"({preview['paragraphs']:,} paragraphs), longest stall {preview['stall']:.0f} ms"
                  f"{' (' + preview['failure'] + ')' if preview['failure'] else ''}; "
                  f"open {opened['ms']:.0f} ms, whole {opened['whole']:.0f} ms, longest stall {opened['stall']:.0f} ms, "
                  f"{clicks_text(opened['clicks'])}"
                  f"{'; notice: ' + opened['notice'] if opened.get('notice') else ''}"
                  f"{'' if opened.get('title') == name else '; the reference was no longer open at the end'}; "
                  f"load_reference_text alone {load['ms']:.0f} ms; page peak {opened['peak_mib']:,} MiB; "
                  f"program CPU {opened['cpu_s']:.1f} s", flush=True)
        opens = [o["ms"] for _, _, o in results if "ms" in o]
        if len(opens) > 1:
            print(f"  median open {statistics.median(opens):.0f} ms, median preview first screen "
                  f"{statistics.median(p['first'] for _, p, _ in results):.0f} ms, complete "
                  f"{statistics.median(p['ms'] for _, p, _ in results):.0f} ms")
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores, {len(os.sched_getaffinity(0))} usable, "
          f"{args.busy} busy loops")


if __name__ == "__main__":
    main()
