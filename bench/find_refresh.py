#!/usr/bin/env python3
"""Find refresh benchmark: one search of the open chapter by the document's find
panel (matching over every block and drawing the custom highlights) in a
100,000-word chapter, in the real program under Xvfb through WebKitWebDriver.

    xvfb-run -a -s "-screen 0 1920x1200x24" bench/find_refresh.py [--runs N]

The chapter is saved through the core before the program opens it (paragraphs of
about 100 words, a bold and an italic run in each). Each run types a new query into
the panel's field, which searches at once, and times that refresh inside the page;
a second figure times a refresh after an edit elsewhere (the panel's own observer),
from the edit to the end of the next animation frame. Reports median and p95 in
milliseconds against the 50 ms budget. Not a test: nothing is asserted.
"""

import argparse
import json
import os
import statistics
import sys
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Program, temporary_folder  # noqa: E402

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


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--words", type=int, default=100_000)
    args = parser.parse_args()
    with temporary_folder("quenfall-bench-find-") as home:
        root = os.path.join(home, "writing", "Bench")
        os.makedirs(os.path.join(root, "Story"))
        data = os.path.join(home, "data", "local.marbelune.editor")
        os.makedirs(data)
        with open(os.path.join(data, "project.json"), "w") as f:
            f.write(json.dumps(root))
        with Program(home=home) as app:
            app.execute("main", "return 1")
            record = {"version": 1, "id": str(uuid.uuid4()), "title": "Long", "updated":
                      "2026-01-01T00:00:00.000Z", "content": chapter(args.words)}
            saved = app.invoke("main", "save_chapter", {"data": record})
            assert "ok" in saved, saved
            app._call("POST", "/timeouts", {"script": 600_000})
            app.execute("main", "setTimeout(() => location.reload(), 10)")
            time.sleep(2)
            deadline = time.monotonic() + 180
            while time.monotonic() < deadline:
                try:
                    listed = app.execute("main", "return !!document.querySelector(arguments[0]) && "
                                         "document.getElementById('save-state').textContent === 'Saved'",
                                         f'.chapter-item[data-id="{record["id"]}"]')
                except Exception:  # the page is still loading
                    listed = False
                if listed:
                    break
                time.sleep(0.5)
            app.click("main", f'.chapter-item[data-id="{record["id"]}"]')
            while app.execute("main", "return document.querySelectorAll('#editor .tiptap p').length") < 900:
                time.sleep(0.5)
            app.execute("main", "document.getElementById('find-document').click()")
            typed = app.execute_async("main", """
                const [runs] = arguments;
                const field = document.querySelector('#document-search-panel input[type=search]');
                const queries = ['lantern', 'salt rope', 'tide', 'gull mast', 'storm'];
                const times = [];
                for (let i = 0; i < runs; i += 1) {
                  field.value = queries[i % queries.length];
                  const start = performance.now();
                  field.dispatchEvent(new Event('input'));
                  times.push(performance.now() - start);
                }
                done({times, count: document.querySelector('#document-search-panel .search-count').textContent});
            """, args.runs, timeout=600)
            edited = app.execute_async("main", """
                const [runs] = arguments;
                const paragraphs = document.querySelectorAll('#editor .tiptap p');
                const times = [];
                const one = (i) => {
                  if (i >= runs) return done(times);
                  const target = paragraphs[(i * 37) % paragraphs.length].lastChild;
                  const start = performance.now();
                  target.textContent += ' x';
                  requestAnimationFrame(() => requestAnimationFrame(() => {
                    times.push(performance.now() - start);
                    setTimeout(() => one(i + 1), 20);
                  }));
                };
                one(0);
            """, args.runs, timeout=600)
    for name, times in (("typed query (refresh)", typed["times"]), ("edit elsewhere (to next frame)", edited)):
        print(f"{name}: median {statistics.median(times):.1f} ms, p95 {percentile(times, 0.95):.1f} ms "
              f"over {len(times)} runs (budget 50 ms)")
    print(f"matches of the last query: {typed['count']}")


if __name__ == "__main__":
    main()
