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

`--breakdown` adds a pass that times, inside the page, where an open's time goes: each
bridge call (when the page interface dispatched it, its size, and when its answer event
arrived), the body read of an answer that came by a one-time address (the `Response`
read, from its start to the parsed value), the time spent in the editor view's state
updates (ProseMirror's `updateStateInner`, which also runs for `setEditable`), the page's
`JSON.parse` calls, when the chapter is first seen shown, the longest stall of the main
thread (gaps between tasks posted back to back), and every call of a DOM member that makes
the engine lay out or restyle at once (`getBoundingClientRect`, `scrollTop`, `focus`,
`Selection.collapse`, …) that took a millisecond or more, with where it was called.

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

# Where an open's time goes, timed in the page (see --breakdown). The shell's page
# interface is frozen and took its `fetch` before any page script ran, so the bridge is
# watched where it is still reachable: the request it dispatches on the document, the
# answer event it listens to, and the `Response` body it reads for a large answer.
# Every call of a DOM member that makes the engine lay out (or at least restyle) now
# is timed too; the ones that took a millisecond or more are kept with where they ran.
BREAKDOWN = desktop.FRAME_PROBE + SHOWN + """
const [id, title, minimum] = arguments;
const view = document.querySelector('#editor [contenteditable]').editor.view;
const began = performance.now();
const at = () => Math.round(performance.now() - began);
const result = {answers: [], bodies: [], updates: [], parse: [0, 0], stall: 0,
                layout: []};
const undo = [];
const replace = (owner, name, wrap) => {
  const own = Object.getOwnPropertyDescriptor(owner, name);
  const got = own || {value: owner[name], configurable: true, writable: true};
  Object.defineProperty(owner, name, {...wrap(got), configurable: true});
  undo.push(() => own ? Object.defineProperty(owner, name, own) : delete owner[name]);
};
const where = () => (new Error().stack || '').split('\\n').slice(2, 6)
  .map((line) => line.replace(/@.*\\//, '@')).join(' < ');
const timed = (name, run) => {
  const start = performance.now();
  try { return run(); }
  finally {
    const took = performance.now() - start;
    if (took >= 1) result.layout.push([name, at(), Math.round(took), where()]);
  }
};
const LAYOUT = [
  [Element.prototype, ['getBoundingClientRect', 'getClientRects', 'scrollIntoView',
    'scrollIntoViewIfNeeded', 'scrollTo', 'scrollBy', 'scrollTop', 'scrollLeft',
    'scrollHeight', 'scrollWidth', 'clientTop', 'clientLeft', 'clientWidth',
    'clientHeight']],
  [HTMLElement.prototype, ['offsetTop', 'offsetLeft', 'offsetWidth', 'offsetHeight',
    'offsetParent', 'innerText', 'focus', 'blur']],
  [Range.prototype, ['getBoundingClientRect', 'getClientRects']],
  [Document.prototype, ['elementFromPoint', 'caretRangeFromPoint', 'hasFocus']],
  [Selection.prototype, ['collapse', 'setBaseAndExtent', 'addRange', 'removeAllRanges',
    'extend', 'modify', 'getRangeAt']],
  [window, ['getComputedStyle', 'scrollTo', 'scrollBy']],
];
for (const [owner, names] of LAYOUT) {
  for (const name of names) {
    const d = Object.getOwnPropertyDescriptor(owner, name);
    if (!d) continue;
    const label = (owner === window ? 'window' : owner.constructor.name) + '.' + name;
    if (typeof d.value === 'function') {
      const f = d.value;
      replace(owner, name, () => ({writable: true, value: function (...args) {
        return timed(label, () => f.apply(this, args)); }}));
    } else if (d.get) {
      replace(owner, name, () => ({
        get() { return timed(label, () => d.get.call(this)); },
        set: d.set && function (v) { timed(label + '=', () => d.set.call(this, v)); },
      }));
    }
  }
}
const asked = new Map();
const dispatch = document.dispatchEvent;
document.dispatchEvent = function (event) {
  if (event.type === 'quenfall:request' && typeof event.detail === 'string') {
    try {
      const head = JSON.parse(event.detail.slice(0, event.detail.indexOf('\\n')));
      asked.set(head.id, [head.name, at(), event.detail.length]);
    } catch (e) {}
  }
  return dispatch.call(this, event);
};
undo.push(() => delete document.dispatchEvent);
const onAnswer = (e) => {
  const text = String(e.detail);
  const call = asked.get(Number(text.slice(0, text.indexOf(' '))));
  if (call) result.answers.push([...call, at(), text.length]);
};
document.addEventListener('quenfall:answer', onAnswer);
undo.push(() => document.removeEventListener('quenfall:answer', onAnswer));
for (const name of ['json', 'arrayBuffer', 'text']) {
  replace(Response.prototype, name, (d) => ({writable: true, value: function (...args) {
    const start = at();
    const body = d.value.apply(this, args);
    body.then(() => result.bodies.push([name, String(this.url).slice(0, 24), start, at()]),
              () => {});
    return body;
  }}));
}
const parse = JSON.parse;
JSON.parse = function (...args) {
  const start = performance.now();
  try { return parse.apply(this, args); }
  finally { result.parse[0] += 1; result.parse[1] += performance.now() - start; }
};
undo.push(() => { JSON.parse = parse; });
const inner = view.updateStateInner;
view.updateStateInner = function (...args) {
  const start = performance.now();
  try { return inner.apply(this, args); }
  finally { result.updates.push([at(), Math.round(performance.now() - start)]); }
};
undo.push(() => { view.updateStateInner = inner; });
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
      for (const back of undo.reverse()) back();
      result.parse[1] = Math.round(result.parse[1]);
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
                  f"{got['shown']}; longest main-thread stall {got['stall']}; JSON.parse "
                  f"[calls, ms] {got['parse']}; view state updates [at, took] "
                  f"{got['updates']}")
            print(f"    bridge answers [name, asked, request chars, answered, answer chars] "
                  f"{got['answers']}; bodies read [kind, address, begun, read] {got['bodies']}")
            for name, when, took, stack in got['layout']:
                print(f"    layout: {name} at {when} took {took} ms  ({stack[:300]})")
        print(f"  binary {desktop.harness.BINARY}")
    finally:
        desktop.remove(work)


if __name__ == "__main__":
    main()
