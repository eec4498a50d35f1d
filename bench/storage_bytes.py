#!/usr/bin/env python3
"""How local storage counts what it holds, in the real program, and how large the
recovery draft of a 100,000-word chapter is.

    bench/storage_bytes.py [--words 100000]

Needs the release build and the bench build's synthetic_project generator. Starts its
own X server (xvfb-run) when DISPLAY is not set. Not a test: nothing is asserted.

How: in a program with no project, local storage is emptied and, for each kind of
value, the largest value that one key takes is found by bisection (the key is removed
before each try): Latin-1 text, text with one character above U+00FF, text all above
U+00FF, Latin-1 text cut out of a string that held a character above U+00FF, and
Latin-1 text under a key above U+00FF. Then many keys are filled until storage refuses,
and a full key's value is replaced by another as large. Last, a project of two chapters
of `--words` words is opened, the synthetic chapter of the benchmarks and plain prose
with typographic quotes; a key is typed at the end of each and its whole recovery
draft is measured: characters, whether one of them is above U+00FF, and bytes at two
per character in that case.
"""

import argparse
import json
import os
import sys
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402

# The largest n for which `make(n)` is stored under `key` alone, by bisection.
LARGEST = """
const [key, kind] = arguments;
const make = {
  latin1: (n) => 'x'.repeat(n),
  oneWide: (n) => '\\u201c' + 'x'.repeat(n - 1),
  allWide: (n) => '\\u201c'.repeat(n),
  cutFromWide: (n) => ('\\u201c' + 'x'.repeat(n)).slice(1),
}[kind];
localStorage.clear();
let low = 0, high = 6_000_000;
while (low < high) {
  const mid = Math.ceil((low + high) / 2);
  localStorage.removeItem(key);
  try { localStorage.setItem(key, make(mid)); low = mid; } catch { high = mid - 1; }
}
localStorage.clear();
return low;
"""

# Keys of 100,000 characters (and a last shorter one) until storage refuses one more
# character: answers the keys and values' characters stored.
MANY_KEYS = """
localStorage.clear();
let total = 0;
for (let i = 0; ; i++) {
  const key = 'key-' + String(i).padStart(4, '0');
  let low = 0, high = 100_000;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    localStorage.removeItem(key);
    try { localStorage.setItem(key, 'x'.repeat(mid)); low = mid; } catch { high = mid - 1; }
  }
  localStorage.removeItem(key);
  if (low === 0) break;
  localStorage.setItem(key, 'x'.repeat(low));
  total += key.length + low;
  if (low < 100_000) break;
}
const count = localStorage.length;
localStorage.clear();
return [count, total];
"""

# A key holding 3,000,000 characters is given another value of 3,000,000 characters:
# whether storage takes it (it would not if the old and new value had to fit together).
REPLACE = """
localStorage.clear();
localStorage.setItem('k', 'x'.repeat(3_000_000));
let answer;
try { localStorage.setItem('k', 'y'.repeat(3_000_000)); answer = localStorage.getItem('k')[0] === 'y'; }
catch { answer = false; }
localStorage.clear();
return answer;
"""

# The whole draft of the chapter shown: characters, and whether one is above U+00FF.
DRAFT = """
for (let i = 0; i < localStorage.length; i++) {
  const key = localStorage.key(i);
  if (key.startsWith('marbe-lune-recovery:') && key.endsWith(arguments[0])) {
    const value = localStorage.getItem(key);
    return [key.length, value.length, /[^\\u0000-\\u00ff]/.test(value)];
  }
}
return null;
"""

PROSE = ("\u201cWe should have left before the tide turned,\u201d she said, and the harbour "
         "lights went out one by one while Mara counted the boats that never came back. "
         "It wasn\u2019t the first time \u2014 nor the last.").split()


def prose_chapter(words):
    """A chapter of plain 80-word paragraphs of dialogue and narration with typographic
    quotes, apostrophes and dashes, as autoformat writes them."""
    paragraphs = []
    for start in range(0, words, 80):
        text = " ".join(PROSE[(start + i) % len(PROSE)] for i in range(min(80, words - start)))
        paragraphs.append({"type": "paragraph", "content": [{"type": "text", "text": text}]})
    return {"version": 1, "id": str(uuid.uuid4()), "title": "Prose",
            "updated": "2030-01-01T00:00:00.000Z", "content": {"type": "doc", "content": paragraphs}}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--words", type=int, default=100_000)
    args = parser.parse_args()
    desktop.need_display()
    desktop.need_builds()
    desktop.deadline(900)

    work = desktop.scratch("quenfall-bench-storage-")
    try:
        with desktop.harness.Program(home=os.path.join(work, "empty")) as app:
            app.wait_for_startup()
            desktop.script_timeout(app, 300)
            print("largest value under a one-character Latin-1 key ('k'):")
            for kind in ("latin1", "oneWide", "allWide", "cutFromWide"):
                print(f"  {kind:12s} {app.execute('main', LARGEST, 'k', kind):>10,} characters")
            print(f"  latin1 under the key '\u2014': "
                  f"{app.execute('main', LARGEST, chr(0x2014), 'latin1'):,} characters")
            count, total = app.execute("main", MANY_KEYS)
            print(f"many keys: {count} keys, {total:,} characters of keys and values")
            print(f"a 3,000,000-character value replaced by another: "
                  f"{'taken' if app.execute('main', REPLACE) else 'refused'}")

        home = os.path.join(work, "home")
        root = os.path.join(work, "Novel")
        made = desktop.synthetic_project(root, 1, args.words)
        synthetic = made["chapters"][0]["id"]
        prose = prose_chapter(args.words)
        lines = [{"dialog": root}, {"command": "choose_project"},
                 {"command": "save_chapter", "args": {"data": prose, "revision": None}}]
        desktop.harness.run_commands(os.path.join(home, "data"), lines)
        desktop.remember_project(home, root)
        with desktop.harness.Program(home=home) as app:
            desktop.script_timeout(app, 300)
            for title, chapter_id in (("Chapter 1", synthetic), ("Prose", prose["id"])):
                if title != "Chapter 1":
                    app.click("main", f'.chapter-item[data-id="{chapter_id}"]')
                app.wait_for_chapter(title, timeout=300)
                app.focus_editor_end()
                app.type_text("main", "x")
                deadline = time.monotonic() + 60
                found = None
                while found is None and time.monotonic() < deadline:
                    time.sleep(0.5)
                    found = app.execute("main", DRAFT, chapter_id)
                if found is None:
                    print(f"{title}: no draft written")
                    continue
                key, chars, wide = found
                cost = (key + chars) * (2 if wide else 1)
                print(f"{title} ({args.words:,} words) draft: {chars:,} characters, "
                      f"{'a character above U+00FF' if wide else 'Latin-1 only'}; "
                      f"key and value at {2 if wide else 1} byte(s) a character: {cost:,} bytes")
                app.wait_for_text("main", "#save-state", "Saved", timeout=120)
    finally:
        desktop.remove(work)


if __name__ == "__main__":
    main()
