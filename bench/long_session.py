#!/usr/bin/env python3
"""A long writing session in the real program: sentences typed at the end of a
20,000-word chapter with pauses that let the autosave run, the memory of every
process of the program sampled as it goes, and crashes counted.

    bench/long_session.py [--words 20000] [--sentences 300] [--every 25] [--pause 1.5]

Needs the release build (the chapter is plain 120-word paragraphs saved by the release
build's `quenfall-driver`); starts its own X server (xvfb-run) when DISPLAY is not set.
Not a test: nothing is asserted. Goal: no crash, and PSS after the last sentence within
30 MiB of PSS after 50 sentences.

How: the program opens the chapter through WebKitWebDriver. Each sentence (eight words
and a full stop) is typed key by key at WebDriver's own pace at the chapter's end, then
the script waits until the page says "Saved" (the autosave ran) and pauses `--pause`
seconds more. Every `--every` sentences it reports the proportional set size (Pss in
/proc/<pid>/smaps_rollup) of the program and of each process it started, their private
memory (which unlike Pss does not change as other programs sharing their libraries come
and go), the lowest Pss read after each sentence since the last report (WebKit's memory
rises and falls by tens of MiB as it collects), and what the page holds: its DOM nodes,
the editor's undo depth, its document size and the bytes in local storage. WebDriver ends
its session when a page crashes; a crash is counted and the program started again on the
same data (the recovery draft brings back what was typed), and the session goes on.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402

harness = desktop.harness

WORDS = ("she walked along the harbour wall while the gulls argued over the nets and "
         "nobody answered the letter that had come with the morning boat").split()

# What the page holds that could grow with every sentence.
PAGE_FACTS = """
const element = document.querySelector('#editor [contenteditable]');
const view = element && element.editor ? element.editor.view : null;
let undo = null;
if (view) {
  const plugin = view.state.plugins.find((p) => String(p.key).startsWith('history$'));
  const history = plugin ? plugin.getState(view.state) : null;
  if (history && history.done) undo = history.done.eventCount;
}
let stored = 0;
for (let i = 0; i < localStorage.length; i += 1) {
  const key = localStorage.key(i);
  stored += key.length + (localStorage.getItem(key) || '').length;
}
return {nodes: document.getElementsByTagName('*').length, undo,
        doc: view ? view.state.doc.nodeSize : null, stored};
"""


def sentence(number):
    """The `number`th sentence: eight words, different each time, and a full stop."""
    words = [WORDS[(number * 7 + i) % len(WORDS)] for i in range(8)]
    return " " + " ".join(words).capitalize() + "."


def memory(program):
    """({process name: Pss in KiB}, private KiB of them all) of the program and every
    process below it."""
    parts, private = {}, 0
    for pid in desktop.descendants(program):
        parts[desktop.name(pid)] = parts.get(desktop.name(pid), 0) + desktop.pss_kib(pid)
        private += desktop.private_kib(pid)
    return parts, private


def crashed(error):
    text = str(error)
    return "page crash" in text or "invalid session id" in text


def saved(app):
    return app.execute("main", "return document.getElementById('save-state').textContent") == "Saved"


class Session:
    """The program on `home`, started again after a crash."""

    def __init__(self, home):
        self.home = home
        self.app = None
        self.crashes = 0

    def start(self):
        self.app = harness.Program(home=self.home)
        self.app.start()
        self.app.wait_for_chapter("Chapter 1", states=("Saved", "Recovered edits"), timeout=180)
        desktop.script_timeout(self.app, 120)
        self.app.focus_editor_end("main")

    def stop(self):
        if self.app:
            self.app.stop()
        self.app = None

    def restart(self):
        self.crashes += 1
        try:
            self.app.stop()
        except Exception:
            pass
        self.start()
        # Recovered edits are saved, as a writer would.
        self.app.press("main", "ctrl+s")


def type_sentence(session, number, pause):
    app = session.app
    text = sentence(number)
    for start in range(0, len(text), 20):
        app.type_text("main", text[start:start + 20])
    deadline = time.monotonic() + 60
    while not saved(app) and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(pause)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--words", type=int, default=20000)
    parser.add_argument("--sentences", type=int, default=300)
    parser.add_argument("--every", type=int, default=25)
    parser.add_argument("--pause", type=float, default=1.0)
    desktop.add_deadline(parser, 3600)
    args = parser.parse_args()
    desktop.need_display()
    desktop.deadline(args.deadline)
    work = desktop.scratch("quenfall-bench-long-session-")
    session = Session(os.path.join(work, "home"))
    rows = []
    number = 0
    try:
        desktop.plain_chapter_project(os.path.join(work, "Novel"), session.home, args.words)
        session.start()
        rendering = os.environ.get("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "(chosen by the program)")
        print(f"{args.words}-word chapter open; WEBKIT_SKIA_ENABLE_CPU_RENDERING={rendering}",
              flush=True)
        started = time.monotonic()
        # Pss after every sentence: WebKit's memory goes up and down by tens of MiB as it
        # collects, so a single reading says little; the lowest of each stretch is its floor.
        stretch = []

        def note():
            program = session.app.program_pid()
            if program:
                stretch.append(sum(memory(program)[0].values()) / 1024)

        def sample():
            program = session.app.program_pid()
            parts, private = memory(program) if program else ({}, 0)
            facts = session.app.execute("main", PAGE_FACTS)
            floor = min(stretch) if stretch else sum(parts.values()) / 1024
            rows.append((number, time.monotonic() - started, parts, facts, floor))
            stretch.clear()
            detail = ", ".join(f"{n} {kib / 1024:.0f}" for n, kib in sorted(parts.items()))
            print(f"{number:4d} sentences {rows[-1][1] / 60:5.1f} min  Pss {sum(parts.values()) / 1024:6.1f} MiB "
                  f"({detail}; private {private / 1024:.0f}; lowest since the last reading {floor:.0f})  "
                  f"page: {facts['nodes']} nodes, undo {facts['undo']}, "
                  f"doc {facts['doc']}, storage {facts['stored']} chars; crashes {session.crashes}; "
                  f"load {os.getloadavg()[0]:.1f}", flush=True)

        sample()
        while number < args.sentences:
            try:
                type_sentence(session, number, args.pause)
                number += 1
                note()
                if number % args.every == 0:
                    sample()
            except harness.WebDriverError as error:
                if not crashed(error):
                    raise
                print(f"crash after {number} sentences: {error}", flush=True)
                session.restart()
        session.app.screenshot("main", "bench-long-session")
    except SystemExit as stop:
        # The deadline: the figures so far still count.
        print(stop, flush=True)
    finally:
        session.stop()
        desktop.remove(work)
    totals = {n: sum(parts.values()) / 1024 for n, _, parts, _, _ in rows}
    floors = {n: floor for n, _, _, _, floor in rows}
    print(f"reached {number} of {args.sentences} sentences; crashes {session.crashes}")
    if 50 in totals:
        last = max(totals)
        print(f"Pss after {last} sentences {totals[last]:.1f} MiB, after 50 {totals[50]:.1f} MiB: "
              f"{totals[last] - totals[50]:+.1f} MiB (goal within 30 MiB); lowest of the stretch "
              f"before each: {floors[last]:.1f} and {floors[50]:.1f} MiB, "
              f"{floors[last] - floors[50]:+.1f} MiB")
    print(f"binary {harness.BINARY}")


if __name__ == "__main__":
    main()
