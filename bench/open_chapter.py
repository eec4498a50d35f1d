#!/usr/bin/env python3
"""Opening a 10,000-word chapter in the real program: from the click on its entry in
the chapter list to the next painted frame that shows it, editable and "Saved".

    bench/open_chapter.py [--chapters 9] [--words 10000] [--breakdown] [--every-block]

Needs the release build and the project generator (see bench/README.md); starts its
own X server (xvfb-run) when DISPLAY is not set. Not a test: nothing is asserted.

A generated project of 10,000-word chapters is opened through WebKitWebDriver; the
first chapter is shown at start. A script in the page clicks each other chapter's
entry in turn and checks at every animation frame (a frame loop keeps them coming)
whether the chapter is shown: title field, editable editor with its paragraphs,
status "Saved"; the time is taken in a task posted from that frame, once it is
painted. The first pass opens each chapter for the first time; the second opens them
again, when the page may reuse what it kept of each (same revision).

The reference, taken after every open in the same run: a bare `contenteditable` with
the editor's class, given copies of the chapter's painted paragraphs in place of the
page's paper, to its next painted frame (the engine's own cost of laying out and
painting that chapter).

`--breakdown` adds a pass that times, inside the page, where an open's time goes: when
the bridge's answers arrive (`window.__QUENFALL__.invoke`), the time spent in the editor
view's state updates (ProseMirror's `updateStateInner`, which also runs for
`setEditable`), the page's `fetch` calls (large answers come by one-time addresses) and
`JSON.parse` calls, when the chapter is first seen shown, and the longest stall of the
main thread (gaps between tasks posted back to back).

The editor lays out only its top-level blocks in or near view (`content-visibility:
auto`). `--every-block` turns that off with a style sheet added once the page has started
(the bare reference is left as it is), to measure what skipping the layout of blocks out
of view saves.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402

# Both opening scripts: the editor once the chapter `title` is shown, editable, with at
# least `minimum` blocks and saved; null before.
SHOWN = """
const shownEditor = (title, minimum) => {
  const field = document.getElementById('chapter-title');
  const editor = document.querySelector('#editor [contenteditable="true"]');
  const state = document.getElementById('save-state').textContent;
  return field.value === title && editor && editor.childElementCount >= minimum
    && state === 'Saved' ? editor : null;
};
"""

OPEN = desktop.FRAME_PROBE + SHOWN + """
const [id, title, minimum] = arguments;
const began = performance.now();
document.querySelector(`.chapter-item[data-id="${id}"]`).click();
const check = () => {
  const editor = shownEditor(title, minimum);
  if (editor) {
    window.__benchAfterPaint(() => done({ms: performance.now() - began,
                                         blocks: editor.childElementCount}));
  } else {
    requestAnimationFrame(check);
  }
};
requestAnimationFrame(check);
"""

# The engine's floor: the shown chapter's paragraphs, copied (before the clock starts)
# into a bare contenteditable that takes the paper's place, to its next painted frame.
BARE = desktop.FRAME_PROBE + """
const source = document.querySelector('#editor [contenteditable]');
const scroll = document.querySelector('.paper-scroll');
const bareScroll = document.createElement('div');
bareScroll.className = scroll.className;
const paper = document.createElement('div');
paper.className = 'paper';
const bare = document.createElement('div');
bare.className = source.className;
bare.contentEditable = 'true';
for (const child of source.children) bare.append(child.cloneNode(true));
paper.append(bare);
bareScroll.append(paper);
const began = performance.now();
scroll.hidden = true;
scroll.after(bareScroll);
bare.focus();
window.__benchAfterPaint(() => {
  const ms = performance.now() - began;
  bareScroll.remove();
  scroll.hidden = false;
  done(ms);
});
"""

# Where an open's time goes, timed in the page (see --breakdown).
BREAKDOWN = desktop.FRAME_PROBE + SHOWN + """
const [id, title, minimum] = arguments;
const view = document.querySelector('#editor [contenteditable]').editor.view;
const began = performance.now();
const at = () => Math.round(performance.now() - began);
const result = {answers: [], updates: [], fetches: [], parse: [0, 0], stall: 0};
const fetch = window.fetch;
window.fetch = function (url, ...rest) {
  const start = at();
  const answer = fetch.call(this, url, ...rest);
  answer.then(() => result.fetches.push([String(url).slice(0, 12), start, at()]), () => {});
  return answer;
};
const parse = JSON.parse;
JSON.parse = function (...args) {
  const start = performance.now();
  try { return parse.apply(this, args); }
  finally { result.parse[0] += 1; result.parse[1] += performance.now() - start; }
};
const inner = view.updateStateInner;
view.updateStateInner = function (...args) {
  const start = performance.now();
  try { return inner.apply(this, args); }
  finally { result.updates.push([at(), Math.round(performance.now() - start)]); }
};
const bridge = window.__QUENFALL__;
const invoke = bridge.invoke;
try {
  bridge.invoke = function (name, ...rest) {
    const start = at();
    const answer = invoke.call(this, name, ...rest);
    Promise.resolve(answer).then(() => result.answers.push([name, start, at()]), () => {});
    return answer;
  };
} catch (e) { result.answers = 'invoke not replaceable'; }
let last = performance.now(), running = true;
const beat = new MessageChannel();
beat.port1.onmessage = () => {
  const now = performance.now();
  result.stall = Math.max(result.stall, Math.round(now - last));
  last = now;
  if (running) beat.port2.postMessage(0);
};
beat.port2.postMessage(0);
document.querySelector(`.chapter-item[data-id="${id}"]`).click();
const check = () => {
  const editor = shownEditor(title, minimum);
  if (editor) {
    result.shown = at();
    window.__benchAfterPaint(() => {
      result.painted = at();
      running = false;
      view.updateStateInner = inner;
      window.fetch = fetch;
      JSON.parse = parse;
      result.parse[1] = Math.round(result.parse[1]);
      try { bridge.invoke = invoke; } catch (e) {}
      done(result);
    });
  } else {
    requestAnimationFrame(check);
  }
};
requestAnimationFrame(check);
"""

EVERY_BLOCK = """
const style = document.createElement('style');
style.textContent = '#editor .tiptap > * { content-visibility: visible !important; ' +
  'contain-intrinsic-size: none !important; }';
document.head.append(style);
"""

# The core's part: one load_chapter answer, timed in the page.
LOAD = """
const [id] = arguments;
const began = performance.now();
window.__QUENFALL__.invoke('load_chapter', {id}).then(
  () => done(performance.now() - began), (e) => done(-1));
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--chapters", type=int, default=9)
    parser.add_argument("--words", type=int, default=10000)
    parser.add_argument("--breakdown", action="store_true",
                        help="also time where each open's time goes, in the page")
    parser.add_argument("--every-block", action="store_true",
                        help="lay out every block of the editor, also those out of view")
    desktop.add_deadline(parser, 900)
    args = parser.parse_args()
    desktop.need_display()
    desktop.deadline(args.deadline)
    desktop.need_builds()
    work = desktop.scratch("quenfall-bench-open-")
    try:
        project = desktop.synthetic_project(os.path.join(work, "Novel"), args.chapters,
                                            args.words, 6, 3)
        home = os.path.join(work, "home")
        desktop.remember_project(home, project["root"])
        chapters = project["chapters"]
        with desktop.harness.Program(home=home) as app:
            desktop.script_timeout(app, 300)
            app.wait_for_chapter(chapters[0]["title"], timeout=120)
            if args.every_block:
                app.execute("main", EVERY_BLOCK)
            time.sleep(1)
            passes = {"first open": [], "opened again": []}
            loads, bare = [], []
            blocks = None
            for name in passes:
                for chapter in chapters[1:] + chapters[:1]:
                    if name == "first open" and chapter is chapters[0]:
                        continue
                    got = app.execute_async("main", OPEN, chapter["id"], chapter["title"],
                                            max(1, args.words // 400), timeout=300)
                    passes[name].append(got["ms"])
                    blocks = got["blocks"]
                    time.sleep(0.3)
                    bare.append(app.execute_async("main", BARE, timeout=300))
                    time.sleep(0.3)
                    loads.append(app.execute_async("main", LOAD, chapter["id"]))
            breakdowns = []
            if args.breakdown:
                for chapter in chapters[1:] + chapters[:1]:
                    breakdowns.append(app.execute_async(
                        "main", BREAKDOWN, chapter["id"], chapter["title"],
                        max(1, args.words // 400), timeout=300))
                    time.sleep(0.3)
            app.screenshot("main", "bench-open-chapter")
        print(f"opening a {args.words}-word chapter ({blocks} blocks), click to the next "
              f"painted frame; load average {os.getloadavg()[0]:.1f}"
              + ("; every block laid out (content-visibility off)"
                 if args.every_block else "; blocks laid out once in or near view"))
        for name, values in passes.items():
            print(f"  {name:13s} {desktop.summary(values)}  (budget: under 100 ms)")
        print(f"  of which the core's load_chapter answer: {desktop.summary(loads)}")
        print(f"  reference, the same paragraphs in a bare contenteditable: "
              f"{desktop.summary(bare)}")
        for name, values in passes.items():
            print(f"  ratio of p50 ({name} / bare): "
                  f"{desktop.percentile(values, 50) / desktop.percentile(bare, 50):.2f}")
        print(f"  {len(os.sched_getaffinity(0))} CPUs usable")
        for got in breakdowns:
            print(f"  breakdown (ms from the click): painted {got['painted']}, first seen shown "
                  f"{got['shown']}; answers [name, asked, answered] {got['answers']}; fetches "
                  f"[address, asked, answered] {got['fetches']}; JSON.parse [calls, ms] "
                  f"{got['parse']}; "
                  f"view state updates [at, took] {got['updates']}; longest main-thread "
                  f"stall {got['stall']}")
        print(f"  binary {desktop.harness.BINARY}")
    finally:
        desktop.remove(work)


if __name__ == "__main__":
    main()
