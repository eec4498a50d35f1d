#!/usr/bin/env python3
"""Keystroke to the next painted frame at the end of a 100,000-word chapter, in the
real program, beside a bare `contenteditable` holding the same paragraphs in the
same window and the same run.

    bench/typing.py [--words 100000] [--rounds 4] [--keys 40] [--pause-ms 150] [--plain]

Needs the release build and the project generator:
    cmake --preset release && cmake --build build/release
    cmake --preset bench && cmake --build build/bench --target synthetic_project
With `--plain` the chapter is plain 120-word paragraphs saved by the release build's
`quenfall-driver`, and the bench build is not needed. Starts its own X server (xvfb-run) when DISPLAY is not set. Not a test: nothing is
asserted.

How: the program opens a generated one-chapter project through WebKitWebDriver.
A script in the page keeps a frame loop running (WebKit stalls animation frames
while WebDriver sends keys otherwise) and, for every key pressed, takes the time
from its keydown handler (and from the event's own time stamp) to a task posted
from the next animation frame, which runs once that frame is painted; that time is
split at the key's input event and at the start of its frame. The bare
editor is a `div contenteditable` with the same class and spelling setting as the
editor's content element and deep copies of its paragraphs, put in place of the
page's paper while it is measured (the real editor is then not displayed, and the
other way round). Rounds alternate between the two; before each round the chapter
is saved, so no autosave falls into a measurement. Keys are sent through
WebDriver's actions with a pause between them, as steady typing; the first keys of
each editor are not counted (WebKit loads its spelling dictionaries then).
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402

SETUP = desktop.FRAME_PROBE + """
const source = document.querySelector('#editor [contenteditable]');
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
if (source.hasAttribute('spellcheck')) bare.setAttribute('spellcheck', source.getAttribute('spellcheck'));
for (const child of source.children) bare.append(child.cloneNode(true));
paper.append(bare);
bareScroll.append(paper);
bareScroll.hidden = true;
scroll.after(bareScroll);
window.__benchSamples = [];
window.__benchRecording = false;
// Where the time goes: the time spent in storage writes and JSON text per key.
window.__benchCost = {};
const wrap = (owner, name, label) => {
  const original = owner[name];
  owner[name] = function (...args) {
    if (!window.__benchRecording) return original.apply(this, args);
    const began = performance.now();
    try { return original.apply(this, args); }
    finally { window.__benchCost[label] = (window.__benchCost[label] || 0) + performance.now() - began; }
  };
};
wrap(Storage.prototype, 'setItem', 'localStorage.setItem');
wrap(JSON, 'stringify', 'JSON.stringify');
// The editor's own share: a transaction dispatched (plugins, state, the DOM updated).
if (source.editor) wrap(source.editor.view, 'dispatch', 'editor dispatch');
addEventListener('keydown', (event) => {
  if (!window.__benchRecording) return;
  const start = performance.now();
  const stamp = event.timeStamp;
  // Where the key's time goes: until its text is in (input), until its frame begins
  // (the page's scripts and the wait for the frame), and that frame's own work.
  let frame = -1, input = -1;
  addEventListener('input', () => { input = performance.now() - start; }, {once: true, capture: true});
  requestAnimationFrame(() => { frame = performance.now() - start; });
  window.__benchAfterPaint(() => {
    const end = performance.now();
    window.__benchSamples.push([end - start, end - stamp, frame, input]);
  });
}, true);
return {paragraphs: bare.children.length, characters: bare.textContent.length,
        spellcheck: source.getAttribute('spellcheck')};
"""

SHOW = """
const bare = arguments[0] === 'bare';
document.querySelector('.paper-scroll:not(#bench-bare-scroll)').style.display = bare ? 'none' : '';
document.getElementById('bench-bare-scroll').hidden = !bare;
"""

PHRASE = "the rain had not stopped since morning and "


def type_round(app, subject, keys, pause_ms, costs=None):
    app.execute("main", "window.__benchSamples = []; window.__benchCost = {}; "
                        "window.__benchRecording = true;")
    text = (PHRASE * (keys // len(PHRASE) + 1))[:keys]
    # A few keys per WebDriver call: a slow editor must not outlast its time-out.
    for start in range(0, len(text), 5):
        if start:
            time.sleep(pause_ms / 1000)
        app.type_text("main", text[start:start + 5], pause_ms=pause_ms)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        samples = app.execute("main", "return window.__benchSamples")
        if len(samples) >= keys:
            break
        time.sleep(0.05)
    app.execute("main", "window.__benchRecording = false;")
    if costs is not None:
        for name, ms in app.execute("main", "return window.__benchCost").items():
            costs[name] = costs.get(name, 0) + ms
    return samples


def place_caret(app, subject):
    app.execute("main", SHOW, subject)
    app.click("main", "#bench-bare" if subject == "bare" else "#editor [contenteditable]")
    app.press("main", "ctrl+end")
    time.sleep(0.3)


def wait_saved(app, timeout=60):
    app.wait_for("main", "return document.getElementById('save-state').textContent === 'Saved'",
                 timeout=timeout, interval=0.1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--words", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--keys", type=int, default=40)
    parser.add_argument("--pause-ms", type=int, default=150)
    parser.add_argument("--plain", action="store_true")
    desktop.add_deadline(parser, 1200)
    args = parser.parse_args()
    desktop.need_display()
    desktop.deadline(args.deadline)
    if not args.plain:
        desktop.need_builds()

    work = desktop.scratch("quenfall-bench-typing-")
    try:
        started = time.monotonic()
        home = os.path.join(work, "home")
        if args.plain:
            desktop.plain_chapter_project(os.path.join(work, "Novel"), home, args.words)
        else:
            project = desktop.synthetic_project(os.path.join(work, "Novel"), 1, args.words, 8, 11)
            desktop.remember_project(home, project["root"])
        print(f"generated a {args.words}-word chapter in {time.monotonic() - started:.1f} s")
        with desktop.harness.Program(home=home) as app:
            started = time.monotonic()
            app.wait_for_chapter("Chapter 1", timeout=180)
            print(f"chapter shown after {time.monotonic() - started:.1f} s")
            shape = app.execute("main", SETUP)
            print(f"bare contenteditable: {shape['paragraphs']} paragraphs, "
                  f"{shape['characters']} characters, spellcheck {shape['spellcheck']!r}")
            # Warm-up: spelling dictionaries, first layouts of both.
            for subject in ("editor", "bare"):
                place_caret(app, subject)
                type_round(app, subject, 12, args.pause_ms)
                wait_saved(app)
            results = {"editor": [], "bare": []}
            costs = {"editor": {}, "bare": {}}
            for round_number in range(args.rounds):
                order = ("bare", "editor") if round_number % 2 == 0 else ("editor", "bare")
                for subject in order:
                    place_caret(app, subject)
                    results[subject] += type_round(app, subject, args.keys, args.pause_ms,
                                                   costs[subject])
                    wait_saved(app)
            app.execute("main", SHOW, "editor")
            app.screenshot("main", "bench-typing")
        print(f"keystroke to the next painted frame, {args.words} words, "
              f"{args.rounds} rounds of {args.keys} keys, {args.pause_ms} ms apart; "
              f"load average {os.getloadavg()[0]:.1f}")
        for subject, label in (("bare", "bare contenteditable"), ("editor", "Quenfall editor")):
            handler = [s[0] for s in results[subject]]
            stamp = [s[1] for s in results[subject] if 0 <= s[1] < 5000]
            print(f"  {label:22s} from keydown handler: {desktop.summary(handler)}")
            print(f"  {'':22s}   keydown to its input event: {desktop.summary([s[3] for s in results[subject]])}")
            print(f"  {'':22s}   keydown to its frame's start: {desktop.summary([s[2] for s in results[subject]])}")
            print(f"  {'':22s}   frame start to painted: {desktop.summary([s[0] - s[2] for s in results[subject]])}")
            print(f"  {'':22s} from event time stamp: {desktop.summary(stamp)}")
            keys = max(1, len(results[subject]))
            spent = ", ".join(f"{name} {ms / keys:.1f} ms" for name, ms in costs[subject].items())
            print(f"  {'':22s} per key, in the page: {spent or 'no storage writes'}")
        bare_p95 = desktop.percentile([s[0] for s in results["bare"]], 95)
        editor_p95 = desktop.percentile([s[0] for s in results["editor"]], 95)
        bare_p50 = desktop.percentile([s[0] for s in results["bare"]], 50)
        editor_p50 = desktop.percentile([s[0] for s in results["editor"]], 50)
        print(f"  ratio of p95 (editor / bare): {editor_p95 / bare_p95:.2f} (goal <= 1.25); "
              f"of p50: {editor_p50 / bare_p50:.2f} (goal <= 1.5)")
        print(f"  binary {desktop.harness.BINARY}")
    finally:
        desktop.remove(work)


if __name__ == "__main__":
    main()
