#!/usr/bin/env python3
"""Opening large RTF references in the real program (release build, WebDriver, Xvfb).

    bench/open_rtf_reference.py [--sizes 1,5,15] [--documents plain,runs,groups] [--runs 1]
                                [--cores 6,7] [--busy 2] [--loads rest,busy]
                                [--typed] [--reload] [--find WORD] [--deadline 3600]

Starts its own X server (xvfb-run) when DISPLAY is not set, and ends at a deadline. The
script, its X server and the program run on the cores of `--cores` only (all when not given).
Each figure is taken once per load of `--loads`: "rest", and "busy" with `--busy` spinning
processes on the same cores, as other work on a loaded machine.

The documents, sized in MB of 1,000,000 bytes:
- "plain": LibreOffice's own RTF of tests/fixtures/foreign/layout.rtf, without the style
  sheet, page settings and languages that would refuse it (kept/layout.rtf) (centred,
  indented, spaced and empty paragraphs, a coloured italic run), its body repeated up to the
  size (a run or two per paragraph);
- "runs": the same head with paragraphs of about 30 short runs each (bold, italic,
  underlined, struck, coloured, larger, in a compact form as small editors write them), about
  320 bytes a paragraph;
- "groups": as a generator or a script writes a long file (`harness.grouped_rtf`, seeded):
  paragraphs `\\pard\\fN PN ` (fonts 0 and 1 in turn, no paragraph starting afresh) of 28 runs
  `{CODE word }` each, CODE drawn among \\b, \\i, \\ul, \\strike, \\cf2, \\fs26, \\b\\i and none;
  15 MB is 40,083 paragraphs (14,951,068 bytes);
- "lo": the same text as "groups" (its first paragraphs, as many as make the size) written by
  LibreOffice: an HTML page of those paragraphs converted with `soffice --headless
  --convert-to rtf` (kept in build/bench-cache/, made again only when missing);
- "own": the same text as "lo" of that size, as this program writes it (its own reader and
  writer run on the "groups" file of those paragraphs: `support/rtf_own.mjs`), the editor's
  copy of the document beside the RTF where it fits.

For each document, size and load, in a fresh program:
- "load": `load_reference_text` of the file alone, from the page through the bridge;
- "preview": the library's click on the file until the preview shows its first screen and
  a frame is painted ("first screen"), and until the whole reference is in, its find
  available, and a frame is painted ("complete"), with the longest stall in between;
- "open": the Edit button's click until the rich editor shows the reference, its status
  reads "Saved" and a frame is painted: the writer can edit from here on ("first editable"),
  while a long document's later paragraphs still go into the editor behind what is shown;
  a file the editor refuses says so here;
- "whole": the click until the editor holds every paragraph the preview showed (its last
  growth, seen when it has not grown for 1.5 s since);
- "stall": the longest time the page did not answer (the largest gap between tasks posted
  one after another, each as soon as the one before ran), during the preview, and from the
  Edit click until the whole is in;
- "clicks": from the open until the whole is in, a click on the library's group menu ("⋯")
  falls due every 2 s or so (a timer, so a page that does not answer runs it late); its
  answer is the time from when it fell due until the menu is shown and a frame is painted;
- "page": the largest resident memory of the page's process (WebKitWebProcess) and the most
  memory mappings it held (the kernel allows vm.max_map_count, 65,530 by default: a page
  that reaches it stops answering while its allocator retries), during the preview, the open
  and each step after, sampled every quarter second;
- "program CPU": the processor time the program and its processes used over the whole run.

With `--typed`, "Typed " is typed at the start of the reference as soon as it is editable
(the caret is there), while the rest fills in; once the whole is in, "saved" is the time from
the key until the file holds the words and the status reads "Saved", with the longest stall
meanwhile (or the save's failure). With `--reload`, once the whole is in and saved, the file
is changed on disk (words added at the end of its first paragraph) and "Reload file" clicked:
"reload" is the click until the editor holds every paragraph again, the first one changed,
with the longest stall. With `--find WORD`, once the preview is complete, WORD is searched in
it: "find" is the input until the count of matches is shown and a frame painted, with the
longest stall.

Not a test: nothing is asserted. The goals: at 15 MB on two loaded cores, the first screen
of the preview and the first editable state within seconds, every document whole within a
minute, and no stall of the page over 1 s.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402
import harness  # noqa: E402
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


LO_PROFILE = os.path.join(desktop.ROOT, "build", "bench-cache", "libreoffice-profile")
# LibreOffice 7.4 writes about 1,097 bytes for a paragraph of "groups" (4,728,267 for 4,310).
LO_BYTES_A_PARAGRAPH = 1_097


def sized(megabytes, document="plain"):
    """The bytes of `document` at about `megabytes` MB (see the module's notes)."""
    if document == "groups":
        return harness.grouped_rtf(round(harness.GROUPED_15MB * megabytes / 15))
    if document in ("lo", "own"):
        return libreoffice_text(megabytes) if document == "lo" else own_text(megabytes)
    with open(FIXTURE, "rb") as f:
        source = f.read()
    start = source.index(b"\\pard\\plain")
    head, body = source[:start], source[start:source.rindex(b"}")]
    if document == "runs":
        body = rich_body()
    repeats = max(1, (int(megabytes * 1_000_000) - len(head) - 1) // len(body))
    return head + body * repeats + b"}"


def libreoffice_paragraphs(megabytes):
    return max(1, round(megabytes * 1_000_000 / LO_BYTES_A_PARAGRAPH))


def grouped_html(paragraphs):
    """An HTML page of the first `paragraphs` paragraphs of "groups", each run in the elements
    of its control words."""
    tags = {r"\b": ("<b>", "</b>"), r"\i": ("<i>", "</i>"), r"\ul": ("<u>", "</u>"), r"\strike": ("<s>", "</s>"),
            r"\cf2": ('<span style="color:#c81e1e">', "</span>"), r"\fs26": ('<span style="font-size:13pt">', "</span>"),
            r"\b\i": ("<b><i>", "</i></b>"), "": ("", "")}
    out = ['<!doctype html><html><head><meta charset="utf-8"></head><body>']
    for n, runs in enumerate(harness.grouped_runs(paragraphs)):
        font = "Times New Roman" if n % 2 == 0 else "Arial"
        text = "".join(tags[code][0] + word + " " + tags[code][1] for code, word in runs)
        out.append(f"<p style=\"font-family:'{font}'; font-size:12pt; margin:0\">P{n} {text}</p>")
    out.append("</body></html>")
    return "\n".join(out).encode("utf-8")


def cached(name, make):
    """The bytes of build/bench-cache/`name`, made by `make(path)` when missing."""
    path = os.path.join(desktop.ROOT, "build", "bench-cache", name)
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        make(path)
    with open(path, "rb") as f:
        return f.read()


def libreoffice_text(megabytes):
    """LibreOffice's RTF of the first paragraphs of "groups" that make about `megabytes` MB."""
    paragraphs = libreoffice_paragraphs(megabytes)

    def make(path):
        with temporary_folder("quenfall-bench-lo-") as work:
            page = write(work, "groups.html", grouped_html(paragraphs))
            # A profile of its own, so that no other LibreOffice running meanwhile is asked instead.
            subprocess.run(["soffice", f"-env:UserInstallation=file://{LO_PROFILE}", "--headless",
                            "--infilter=HTML (StarWriter)", "--convert-to", "rtf", "--outdir", work, page],
                           check=True, capture_output=True, timeout=1800)
            shutil.move(os.path.join(work, "groups.rtf"), path)
    return cached(f"libreoffice-groups-{paragraphs}.rtf", make)


def own_text(megabytes):
    """The RTF this program writes for the text of `libreoffice_text(megabytes)`."""
    paragraphs = libreoffice_paragraphs(megabytes)

    def make(path):
        with temporary_folder("quenfall-bench-own-") as work:
            source = write(work, "groups.rtf", harness.grouped_rtf(paragraphs))
            subprocess.run(["node", os.path.join(desktop.ROOT, "bench", "support", "rtf_own.mjs"), source, path],
                           check=True, timeout=1800)
    return cached(f"own-groups-{paragraphs}.rtf", make)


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

# The preview's find: the word typed into its field until the count is shown and painted.
FIND = desktop.FRAME_PROBE + WATCH + """
const [word] = arguments;
document.getElementById('find-reference').click();
const field = document.querySelector('#reference-search-panel input[type="search"]');
const count = document.querySelector('#reference-search-panel .search-count');
const stop = watch();
const started = performance.now();
field.value = word;
field.dispatchEvent(new Event('input'));
window.__benchAfterPaint(() => {
  done({ms: performance.now() - started, stall: stop(), count: count.textContent});
});
"""

# The Edit click until the editor is editable; the watch goes on, for the fill.
OPEN = desktop.FRAME_PROBE + WATCH + """
const [name] = arguments;
window.__benchStop = watch();
const started = window.__benchStarted = performance.now();
document.getElementById('edit-reference').click();
const poll = () => {
  const rich = document.getElementById('reference-rich-editor');
  const title = document.getElementById('reference-document-title');
  if (rich && !rich.hidden && title.textContent === name && !title.hidden &&
      document.getElementById('save-state').textContent === 'Saved') {
    window.__benchAfterPaint(() => done({ms: performance.now() - started}));
  } else if (document.querySelector('.notice.error')) {
    window.__benchStop();
    done({failure: document.querySelector('.notice.error').textContent});
  } else setTimeout(poll, 5);
};
poll();
"""

# From the open until the editor holds every paragraph: the whole, the longest stall since the
# Edit click, and the menu clicks answered meanwhile.
FILL = desktop.FRAME_PROBE + """
const [expected] = arguments;
const rich = document.getElementById('reference-rich-editor');
const title = document.getElementById('reference-document-title');
const editor = rich.querySelector('.tiptap');
let count = editor.childElementCount;
let grown = performance.now();
// A click on the library's group menu every 2 s: its answer is the time from when the click
// was due until the menu is shown and painted.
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
  done({whole: grown - window.__benchStarted, stall: window.__benchStop(), blocks: count, clicks,
        notice: notice ? notice.textContent : null, title: title.hidden ? null : title.textContent});
};
settle();
"""

# A watch of its own for what follows (a save, a reload), read with STOP.
WATCH_AGAIN = WATCH + "window.__benchStop = watch(); window.__benchStarted = performance.now();"
STOP = "return window.__benchStop();"

# The reload: the click until the editor holds every paragraph again, its first one as changed.
RELOAD = desktop.FRAME_PROBE + WATCH + """
const [expected, first] = arguments;
const editor = document.querySelector('#reference-rich-editor .tiptap');
const stop = watch();
const started = performance.now();
document.getElementById('reload-reference').click();
const poll = () => {
  const blocks = editor.childElementCount;
  const notice = document.querySelector('.notice.error');
  if (notice) return done({failure: notice.textContent, stall: stop()});
  if (blocks >= expected && editor.firstElementChild.textContent.includes(first) &&
      document.getElementById('save-state').textContent === 'Saved') {
    window.__benchAfterPaint(() => done({ms: performance.now() - started, stall: stop()}));
  } else setTimeout(poll, 20);
};
poll();
"""

LOAD = """
const [root, path] = arguments;
const started = performance.now();
window.__QUENFALL__.invoke('load_reference_text', {root, path})
  .then((answer) => done({ms: performance.now() - started, length: answer.text.length}),
        (error) => done({ms: null, failure: String(error)}));
"""

STATE = """
return [document.getElementById('save-state').textContent,
        (document.querySelector('.notice.error') || {}).textContent || null];
"""


def until(check, timeout, step=0.25):
    """The first true answer of `check()` within `timeout` seconds, or None."""
    ends = time.monotonic() + timeout
    while time.monotonic() < ends:
        value = check()
        if value:
            return value
        time.sleep(step)
    return None


def measure(megabytes, document, args):
    data = sized(megabytes, document)
    name = f"letter-{document}-{megabytes:g}mb.rtf"
    result = {"bytes": len(data)}
    with temporary_folder("quenfall-bench-rtf-") as home:
        root = make_project(home)
        path = write(root, f"Notes/{name}", data)
        with Program(home=home) as app, ProgramUse(app.program_pid()) as use:
            app.set_window_size("main", 1400, 900)
            desktop.script_timeout(app, 1800)
            app.wait_for("main", "return !!document.querySelector('#reference-panel [data-folder=\"Notes\"]')",
                         timeout=60)
            app.wait_for_startup(timeout=120)
            use.phase("load")
            result["load"] = app.execute_async("main", LOAD, root, f"Notes/{name}", timeout=900)
            if result["load"].get("failure"):
                result["failure"] = f"load_reference_text refused the file: {result['load']['failure']}"
                return result
            use.phase("preview")
            result["preview"] = preview = app.execute_async("main", PREVIEW, f"Notes/{name}", timeout=900)
            if args.find and not preview["failure"]:
                use.phase("find")
                result["find"] = app.execute_async("main", FIND, args.find, timeout=900)
                app.execute("main", "document.querySelector('#reference-search-panel [data-search=\"close\"]').click();")
            app.wait_for("main", "const b = document.getElementById('edit-reference'); return b && !b.hidden;")
            use.phase("editor")
            opened = result["open"] = app.execute_async("main", OPEN, name, timeout=1800)
            if "failure" in opened:
                return result
            if args.typed:
                typed_at = time.monotonic()
                app.type_text("main", "Typed ")
            result["fill"] = app.execute_async("main", FILL, preview["paragraphs"], timeout=1800)
            if args.typed:
                use.phase("save")
                app.execute("main", WATCH_AGAIN)
                saved = until(lambda: (lambda state: state if state[1] or (
                    state[0] == "Saved" and b"Typed " in open(path, "rb").read()) else None)(app.execute("main", STATE)),
                    timeout=900)
                result["save"] = {"ms": (time.monotonic() - typed_at) * 1000, "stall": app.execute("main", STOP),
                                  "failure": None if saved and not saved[1] else (saved[1] if saved else "not saved")}
            if args.reload and not result.get("save", {}).get("failure"):
                use.phase("reload")
                # Another program's change: words added at the end of the first paragraph.
                with open(path, "rb") as f:
                    changed = re.sub(rb"\\par(?![a-z])", rb" Changed outside\\par", f.read(), count=1)
                harness.overwrite(path, changed)
                result["reload"] = app.execute_async("main", RELOAD, preview["paragraphs"], "Changed outside", timeout=1800)
    result["use"] = use
    return result


class ProgramUse:
    """While in use, sampled every quarter second: the largest resident memory of the
    program's page process in MiB and the most memory mappings it held, per phase
    (`phase(name)` starts one), and the processor time the program and its processes used
    (`cpu_s`)."""

    def __init__(self, program):
        self.program = program
        self.peaks = {}
        self.current = "start"
        self.ticks = {}
        self.running = True
        self.thread = threading.Thread(target=self.sample, daemon=True)

    def phase(self, name):
        self.current = name

    def sample(self):
        while self.running:
            self.sample_once()
            time.sleep(0.25)

    def sample_once(self):
        for pid in [self.program, *desktop.descendants(self.program)]:
            if desktop.name(pid).startswith("WebKitWebProc"):
                mib = desktop.rollup_kib(pid, "Rss") // 1024
                try:
                    with open(f"/proc/{pid}/maps") as f:
                        maps = sum(1 for _ in f)
                except OSError:
                    maps = 0
                peak = self.peaks.setdefault(self.current, [0, 0])
                peak[0], peak[1] = max(peak[0], mib), max(peak[1], maps)
            ticks = desktop.cpu_ticks(pid)
            if ticks is not None:
                self.ticks[pid] = max(self.ticks.get(pid, 0), ticks)

    def peak(self, *phases):
        """(MiB, mappings): the largest over `phases`, or over the whole run."""
        chosen = [v for k, v in self.peaks.items() if not phases or k in phases]
        return (max((v[0] for v in chosen), default=0), max((v[1] for v in chosen), default=0))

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


def seconds(ms):
    return "—" if ms is None else f"{ms / 1000:.1f} s"


def page_text(use, *phases):
    mib, maps = use.peak(*phases)
    return f"page {mib:,} MiB, {maps:,} mappings"


def clicks_text(clicks):
    if not clicks:
        return "no menu click answered during the fill"
    return (f"{len(clicks)} menu clicks answered in median {statistics.median(clicks) / 1000:.2f} s, "
            f"longest {max(clicks) / 1000:.2f} s")


def report(document, megabytes, load, run, r):
    """One line per measured run."""
    head = f"{document} {megabytes:g} MB ({r['bytes']:,} bytes), {load}, run {run}:"
    if r.get("failure"):
        return f"{head} {r['failure']}"
    use, preview = r["use"], r["preview"]
    parts = [f"load_reference_text {seconds(r['load']['ms'])}",
             f"preview first screen {seconds(preview['first'])}, complete {seconds(preview['ms'])}, "
             f"longest stall {seconds(preview['stall'])}, {page_text(use, 'preview')}"
             + (f" ({preview['failure']})" if preview["failure"] else "")]
    if "find" in r:
        parts.append(f"find \"{r['find']['count']}\" after {seconds(r['find']['ms'])}, longest stall {seconds(r['find']['stall'])}")
    opened = r["open"]
    if "failure" in opened:
        parts.append(f"the editor refused it: {opened['failure']}")
    else:
        fill = r["fill"]
        parts.append(f"editable after {seconds(opened['ms'])}, whole after {seconds(fill['whole'])} "
                     f"({fill['blocks']:,} paragraphs), longest stall {seconds(fill['stall'])}, "
                     f"{clicks_text(fill['clicks'])}, {page_text(use, 'editor')}"
                     + (f"; notice: {fill['notice']}" if fill.get("notice") else "")
                     + ("" if fill.get("title") else "; the reference was no longer open at the end"))
    if "save" in r:
        save = r["save"]
        parts.append(f"typed words saved {seconds(save['ms'])} after the key, longest stall {seconds(save['stall'])}, "
                     f"{page_text(use, 'save')}" + (f"; not saved: {save['failure']}" if save["failure"] else ""))
    if "reload" in r:
        reload = r["reload"]
        parts.append(f"reload {seconds(reload.get('ms'))}, longest stall {seconds(reload['stall'])}, "
                     f"{page_text(use, 'reload')}" + (f"; {reload['failure']}" if reload.get("failure") else ""))
    parts.append(f"peak {page_text(use)}; program CPU {use.cpu_s:.1f} s")
    return f"{head} " + "; ".join(parts)


def table(rows):
    """The runs as a Markdown table, a column per document, size and load (medians)."""
    def median(values):
        values = [v for v in values if v is not None]
        return statistics.median(values) if values else None

    def cell(runs, get, format=seconds):
        values = []
        for r in runs:
            try:
                values.append(get(r))
            except (KeyError, TypeError):
                values.append(None)
        found = median(values)
        return "—" if found is None else format(found)

    columns = {}
    for (document, megabytes, load), r in rows:
        columns.setdefault((document, megabytes, load), []).append(r)
    lines = ["| " + " | ".join(["", *[f"{d} {m:g} MB, {l}" for d, m, l in columns]]) + " |",
             "|" + "---|" * (len(columns) + 1)]
    mib = lambda v: f"{v:,.0f} MiB"
    count = lambda v: f"{v:,.0f}"
    items = [("preview first screen", lambda r: r["preview"]["first"], seconds),
             ("preview complete", lambda r: r["preview"]["ms"], seconds),
             ("preview longest stall", lambda r: r["preview"]["stall"], seconds),
             ("first editable", lambda r: r["open"]["ms"], seconds),
             ("whole", lambda r: r["fill"]["whole"], seconds),
             ("longest stall", lambda r: r["fill"]["stall"], seconds),
             ("typed words saved", lambda r: r["save"]["ms"] if not r["save"]["failure"] else None, seconds),
             ("save's longest stall", lambda r: r["save"]["stall"], seconds),
             ("reload", lambda r: r["reload"]["ms"], seconds),
             ("reload's longest stall", lambda r: r["reload"]["stall"], seconds),
             ("page peak", lambda r: r["use"].peak()[0], mib),
             ("page mappings, most", lambda r: r["use"].peak()[1], count)]
    for label, get, format in items:
        row = [cell(runs, get, format) for runs in columns.values()]
        if any(value != "—" for value in row):
            lines.append("| " + " | ".join([label, *row]) + " |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1,5,15", help="sizes in MB, comma-separated")
    parser.add_argument("--documents", default="plain,runs,groups",
                        help="plain, runs, groups, lo, own (see above), comma-separated")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--cores", default=None, help="the cores to run on, comma-separated (all when not given)")
    parser.add_argument("--busy", type=int, default=2, help="spinning processes on those cores for the busy load")
    parser.add_argument("--loads", default="rest,busy", help="rest, busy or both, comma-separated")
    parser.add_argument("--typed", action="store_true", help="type at the start during the fill and time its save")
    parser.add_argument("--reload", action="store_true", help="reload the file after an outside change")
    parser.add_argument("--find", default="", help="a word to find in the preview once it is complete")
    desktop.add_deadline(parser, 3600)
    args = parser.parse_args()
    if args.cores:
        os.sched_setaffinity(0, {int(c) for c in args.cores.split(",")})
    desktop.need_display()
    desktop.deadline(args.deadline)
    rows = []
    for document in args.documents.split(","):
        for megabytes in (float(size) for size in args.sizes.split(",")):
            for load in args.loads.split(","):
                for run in range(1, args.runs + 1):
                    with desktop.Busy(args.busy if load == "busy" else 0):
                        result = measure(megabytes, document, args)
                    rows.append(((document, megabytes, load), result))
                    print(report(document, megabytes, load, run, result), flush=True)
    print(table([row for row in rows if not row[1].get("failure")]))
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores, {len(os.sched_getaffinity(0))} usable, "
          f"{args.busy} busy loops for the busy load")


if __name__ == "__main__":
    main()
