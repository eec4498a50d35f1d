#!/usr/bin/env python3
"""Recovery-draft writes per key at the end of a long chapter, in the real program:
characters stored in local storage, storage writes and the time they take.

    bench/draft_writes.py [--words 100000] [--keys 60] [--pause-ms 150]

Needs the release build (its `quenfall-driver` saves the plain chapter). Set
QUENFALL_BINARY to measure another build of the program with the same script. Starts
its own X server (xvfb-run) when DISPLAY is not set and ends at a deadline. Not a
test: nothing is asserted.

How: the program opens a one-chapter project of plain 120-word paragraphs. A script
in the page wraps `Storage.prototype.setItem` and logs, for each write of a draft key
("marbe-lune-recovery:…", the whole draft) or a changes key
("quenfall-recovery-changes:…"), the characters written and the time the call took.
Keys are typed at the end of the chapter through WebDriver's actions, `--pause-ms`
apart; saves are held back from the shell meanwhile (their requests are swallowed in
the page) so that no autosave removes a draft or falls into the figures. The whole
draft's size, written by every version of the program, is the same-run reference.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402

SETUP = """
window.__benchWrites = [];
const original = Storage.prototype.setItem;
Storage.prototype.setItem = function (key, value) {
  const began = performance.now();
  try { return original.call(this, key, value); }
  finally {
    const kind = key.startsWith('marbe-lune-recovery:') ? 'whole'
      : key.startsWith('quenfall-recovery-changes:') ? 'changes' : null;
    if (kind) window.__benchWrites.push([kind, String(value).length, performance.now() - began]);
  }
};
window.addEventListener('quenfall:request', (event) => {
  const header = JSON.parse(event.detail.slice(0, event.detail.indexOf('\\n')));
  if (header.name === 'save_chapter') event.stopImmediatePropagation();
}, true);
"""

PHRASE = "the rain had not stopped since morning and "


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--words", type=int, default=100000)
    parser.add_argument("--keys", type=int, default=60)
    parser.add_argument("--pause-ms", type=int, default=150)
    args = parser.parse_args()
    desktop.need_display()
    desktop.deadline(900)

    work = desktop.scratch("quenfall-bench-drafts-")
    try:
        home = os.path.join(work, "home")
        desktop.plain_chapter_project(os.path.join(work, "Novel"), home, args.words)
        with desktop.harness.Program(home=home) as app:
            app.wait_for_chapter("Chapter 1", timeout=180)
            app.execute("main", SETUP)
            app.focus_editor_end()
            time.sleep(0.5)
            text = (PHRASE * (args.keys // len(PHRASE) + 1))[:args.keys]
            # A few keys per WebDriver call, as steady typing.
            for start in range(0, len(text), 5):
                if start:
                    time.sleep(args.pause_ms / 1000)
                app.type_text("main", text[start:start + 5], pause_ms=args.pause_ms)
            # Gathered writes land at most ~300 ms after the last key.
            time.sleep(1.0)
            writes = app.execute("main", "return window.__benchWrites")
            whole = app.execute("main", """
                for (let i = 0; i < localStorage.length; i++) {
                  const key = localStorage.key(i);
                  if (key.startsWith('marbe-lune-recovery:')) return localStorage.getItem(key).length;
                }
                return 0;""")
        binary = os.environ.get("QUENFALL_BINARY", desktop.RELEASE)
        print(f"{binary}: {args.words} words, {args.keys} keys {args.pause_ms} ms apart; "
              f"load average {os.getloadavg()[0]:.1f}")
        print(f"  whole draft (same-run reference): {whole:,} characters")
        for kind in ("whole", "changes"):
            mine = [w for w in writes if w[0] == kind]
            if not mine:
                print(f"  {kind:8s} writes: none")
                continue
            sizes = [w[1] for w in mine]
            print(f"  {kind:8s} writes: {len(mine)}, characters median {desktop.median(sizes):,.0f}, "
                  f"max {max(sizes):,}; time {desktop.summary([w[2] for w in mine])}")
        total = sum(w[1] for w in writes)
        print(f"  characters written per key: {total / args.keys:,.0f} "
              f"({total / args.keys / max(1, whole):.3f} of the whole draft); "
              f"storage writes per key: {len(writes) / args.keys:.2f}; "
              f"setItem time per key: {sum(w[2] for w in writes) / args.keys:.2f} ms")
    finally:
        desktop.remove(work)


if __name__ == "__main__":
    main()
