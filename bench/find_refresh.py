#!/usr/bin/env python3
"""Find refresh benchmark: one search of the open chapter by the document's find
panel (matching over every block and drawing the custom highlights) in a
100,000-word chapter, in the real program under Xvfb through WebKitWebDriver.

    bench/find_refresh.py [--runs N] [--words N] [--deadline SECONDS]

Needs the release build (its program and `quenfall-driver`); starts its own X server
(xvfb-run) when DISPLAY is not set, and gives up with what it saw last once the
deadline passes. Not a test: nothing is asserted.

The chapter is saved through the core before the program starts (paragraphs of about
100 words, a bold and an italic run in each). Each run types a new query into the
panel's field, which searches at once, and times that refresh inside the page; a
second figure times an edit elsewhere (the panel's own observer refreshes the
matches), from the edit to the end of the next animation frame after the panel's
refresh. References taken in the same run: for a typed query, matching the same
query over the same paragraphs' text with one regular expression each (no ranges,
no highlights); for an edit, the same edits with the panel closed (the editor's own
share), and in a bare `contenteditable` holding copies of the same paragraphs, to the
same frame; rounds alternate between the three. Reports median and p95
in milliseconds, the ratio to the reference, and the 50 ms budget.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402

harness = desktop.harness

WORDS = ["harbour", "lantern", "tide", "salt", "rope", "gull", "mast", "fog", "keel", "storm",
         "anchor", "shore", "wave", "night", "light", "stone", "wind", "sail", "deck", "drift"]


def chapter(words, paragraph_words=100):
    content = []
    for start in range(0, words, paragraph_words):
        run = [WORDS[(start + i * 7) % len(WORDS)] for i in range(paragraph_words)]
        content.append({"type": "paragraph", "content": [
            {"type": "text", "text": " ".join(run[:10]) + " "},
            {"type": "text", "text": " ".join(run[10:20]) + " ", "marks": [{"type": "bold"}]},
            {"type": "text", "text": " ".join(run[20:30]) + " ", "marks": [{"type": "italic"}]},
            {"type": "text", "text": " ".join(run[30:])},
        ]})
    return {"type": "doc", "content": content}


TYPED = """
const [runs] = arguments;
const field = document.querySelector('#document-search-panel input[type=search]');
const blocks = [...document.querySelectorAll('#editor .tiptap > *')];
const queries = ['lantern', 'salt rope', 'tide', 'gull mast', 'storm'];
const times = [];
const reference = [];
for (let i = 0; i < runs; i += 1) {
  const query = queries[i % queries.length];
  field.value = query;
  let start = performance.now();
  field.dispatchEvent(new Event('input'));
  times.push(performance.now() - start);
  // The reference: the same query matched over the same text, one expression per block.
  start = performance.now();
  const pattern = new RegExp(query, 'giu');
  let found = 0;
  for (const block of blocks) for (const _ of block.textContent.matchAll(pattern)) found += 1;
  reference.push(performance.now() - start);
  window.__benchFound = found;
}
done({times, reference, last: field.value,
      count: document.querySelector('#document-search-panel .search-count').textContent});
"""

# Edits a text node of every 37th block in turn and times it to the next frame after the
# find panel's refresh (two frames: the refresh runs in the first frame's callbacks).
EDIT = desktop.FRAME_PROBE + """
const [runs, bare] = arguments;
const root = bare ? document.getElementById('bench-bare') : document.querySelector('#editor .tiptap');
const blocks = root.querySelectorAll('p');
const times = [];
const one = (i) => {
  if (i >= runs) return done(times);
  const target = blocks[(i * 37) % blocks.length].lastChild;
  const start = performance.now();
  target.textContent += ' x';
  requestAnimationFrame(() => window.__benchAfterPaint(() => {
    times.push(performance.now() - start);
    setTimeout(() => one(i + 1), 20);
  }));
};
one(0);
"""

# A bare editable copy of the chapter's paragraphs beside the editor (not observed by
# the find panel), shown in place of the editor while it is measured.
BARE = """
const source = document.querySelector('#editor .tiptap');
const scroll = document.querySelector('.paper-scroll');
const bareScroll = document.createElement('div');
bareScroll.className = scroll.className;
bareScroll.id = 'bench-bare-scroll';
const paper = document.createElement('div');
paper.className = 'paper';
const bare = document.createElement('div');
bare.id = 'bench-bare';
bare.className = source.className;
bare.contentEditable = 'true';
for (const child of source.children) bare.append(child.cloneNode(true));
paper.append(bare);
bareScroll.append(paper);
bareScroll.hidden = true;
document.body.append(bareScroll);
return bare.children.length;
"""

OPEN_PANEL = """
document.getElementById('find-document').click();
const field = document.querySelector('#document-search-panel input[type=search]');
field.value = arguments[0];
field.dispatchEvent(new Event('input'));
return true;
"""

CLOSE_PANEL = """
document.querySelector('#document-search-panel [data-search=close]').click();
return true;
"""

SHOW = """
const bare = arguments[0];
document.querySelector('.paper-scroll:not(#bench-bare-scroll)').style.display = bare ? 'none' : '';
document.getElementById('bench-bare-scroll').hidden = !bare;
return true;
"""


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def line(name, times, reference):
    ratio50 = statistics.median(times) / max(statistics.median(reference), 1e-3)
    ratio95 = percentile(times, 0.95) / max(percentile(reference, 0.95), 1e-3)
    return (f"{name}: median {statistics.median(times):.1f} ms, p95 {percentile(times, 0.95):.1f} ms "
            f"over {len(times)} runs (budget 50 ms); reference median "
            f"{statistics.median(reference):.1f} ms, p95 {percentile(reference, 0.95):.1f} ms; "
            f"ratio p50 {ratio50:.2f}x, p95 {ratio95:.2f}x")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--words", type=int, default=100_000)
    parser.add_argument("--deadline", type=float, default=900,
                        help="seconds for the whole run before it gives up")
    args = parser.parse_args()
    desktop.need_display()
    began = time.monotonic()

    def left():
        remaining = args.deadline - (time.monotonic() - began)
        if remaining <= 0:
            sys.exit(f"gave up after the {args.deadline:.0f} s deadline")
        return remaining

    with harness.temporary_folder("quenfall-bench-find-") as home:
        root = os.path.join(home, "writing", "Bench")
        record = harness.chapter_record("Long", [])
        record["content"] = chapter(args.words)
        harness.make_project(home, root, [record])
        with harness.Program(home=home) as app:
            app._call("POST", "/timeouts", {"script": int(args.deadline * 1000)})
            # The last chapter opens at start; the chapter list may be hidden or not yet
            # drawn, so nothing here is clicked through WebDriver.
            app.wait_for("main", """
                const item = document.querySelector(arguments[0]);
                const title = document.getElementById('chapter-title');
                const state = document.getElementById('save-state');
                if (!title || !state) return false;
                if (item && !window.__benchClicked && title.value !== 'Long') {
                  window.__benchClicked = true;
                  item.click();
                }
                return title.value === 'Long' && state.textContent === 'Saved'
                  && document.querySelectorAll('#editor .tiptap p').length >= arguments[1];
            """, f'.chapter-item[data-id="{record["id"]}"]', args.words // 100, timeout=min(300, left()),
                         interval=0.5)
            app.execute("main", "document.getElementById('find-document').click(); return true")
            app.wait_for("main", "return !document.getElementById('document-search-panel').hidden",
                         timeout=min(60, left()))
            typed = app.execute_async("main", TYPED, args.runs, timeout=left())
            # Rounds alternate: the panel open on the last query, then closed (the same
            # edits in the same editor, nothing refreshed), then a bare copy.
            edited, closed, bare = [], [], []
            paragraphs = app.execute("main", BARE)
            rounds = 4
            per_round = max(1, args.runs // rounds)  # fewer runs than rounds still measure
            for _ in range(rounds):
                app.execute("main", OPEN_PANEL, typed["last"])
                edited += app.execute_async("main", EDIT, per_round, False, timeout=left())
                app.execute("main", CLOSE_PANEL)
                closed += app.execute_async("main", EDIT, per_round, False, timeout=left())
                app.execute("main", SHOW, True)
                bare += app.execute_async("main", EDIT, per_round, True, timeout=left())
                app.execute("main", SHOW, False)
    print(f"{args.words} words, {paragraphs} paragraphs")
    print(line("typed query (refresh)", typed["times"], typed["reference"]))
    print(line("edit elsewhere, panel open (to the frame after the refresh) vs panel closed", edited, closed))
    print(line("edit elsewhere, panel closed vs a bare contenteditable", closed, bare))
    print(f"matches of the last query: {typed['count']}")


if __name__ == "__main__":
    main()
