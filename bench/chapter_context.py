#!/usr/bin/env python3
"""`chapter_context` over every chapter of a 200-chapter project, called from the page
through the bridge of the real program, as the assistant's context preparation calls it.

    bench/chapter_context.py [--chapters 200] [--words 3000] [--rounds 7]

Needs the release build; starts its own X server (xvfb-run) when DISPLAY is not set
and gives up at a deadline (`--deadline SECONDS`).
The project is made through the command driver (each chapter saved as the program
saves it). The reference, measured in the same run and the same way, is
`project_overview`, which also reads every chapter file. Not a test: nothing is asserted.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import desktop  # noqa: E402
from desktop import harness  # noqa: E402

TIMED = """
const [name, args] = arguments;
const began = performance.now();
window.__QUENFALL__.invoke(name, args).then(
  (answer) => done({ms: performance.now() - began, size: JSON.stringify(answer).length}),
  (error) => done({error: String(error)}));
"""

WORDS = "the river ran cold under a pale sky and Mara said nothing of the storm".split()


def chapter(n, words):
    paragraphs = []
    for p in range(0, words, 100):
        text = " ".join(WORDS[(n + p + i) % len(WORDS)] for i in range(min(100, words - p)))
        paragraphs.append(text.capitalize() + ".")
    return harness.chapter_record(f"Chapter {n + 1}", paragraphs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--chapters", type=int, default=200)
    parser.add_argument("--words", type=int, default=3000)
    parser.add_argument("--rounds", type=int, default=7)
    desktop.add_deadline(parser, 1200)
    args = parser.parse_args()
    desktop.need_display()
    desktop.deadline(args.deadline)
    with harness.temporary_folder("quenfall-bench-context-") as home:
        root = os.path.join(home, "Novel")
        chapters = [chapter(n, args.words) for n in range(args.chapters)]
        began = time.monotonic()
        harness.make_project(home, root, chapters)
        print(f"made {args.chapters} chapters of {args.words} words in {time.monotonic() - began:.0f} s")
        with harness.Program(home=home) as app:
            app.wait_for_chapter(chapters[0]["title"], timeout=120)
            real_root = app.execute("main", "return document.getElementById('project-label').title")
            ids = [c["id"] for c in chapters]
            context, overview, size = [], [], 0
            for _ in range(args.rounds):
                got = app.execute_async("main", TIMED, "chapter_context", {"root": real_root, "ids": ids},
                                        timeout=300)
                if "error" in got:
                    sys.exit(got["error"])
                context.append(got["ms"])
                size = got["size"]
                overview.append(app.execute_async("main", TIMED, "project_overview", {}, timeout=300)["ms"])
        load = os.getloadavg()[0]
        print(f"chapter_context of {args.chapters} chapters ({size / 1e6:.1f} MB of JSON), "
              f"{args.rounds} rounds, load average {load:.1f}:")
        print(f"  chapter_context  median {statistics.median(context):8.1f} ms  best {min(context):8.1f} ms")
        print(f"  project_overview median {statistics.median(overview):8.1f} ms  best {min(overview):8.1f} ms"
              "  (reference: also reads every chapter)")
        print(f"  ratio of medians {statistics.median(context) / statistics.median(overview):.2f}")


if __name__ == "__main__":
    main()
