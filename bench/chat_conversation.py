"""Drawing a conversation of 300 messages with 30 proposals of 50 edits, and the idle
cost of the popout's mirroring, measured in the real program's page (WebKitGTK).

The measurements (chat/entry.ts) are bundled with web/'s esbuild and run through
WebDriver in the main window. Figures are medians in milliseconds; the reference is
the same texts drawn as flat paragraphs in the same run.

    python3 bench/chat_conversation.py [--deadline 600]   (needs the release build)

Starts its own X server when DISPLAY is not set.
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
import desktop  # noqa: E402
ROOT, Program = desktop.harness.ROOT, desktop.harness.Program


def bundle():
    out = os.path.join(tempfile.mkdtemp(prefix="quenfall-chat-bench-"), "entry.js")
    esbuild = os.path.join(ROOT, "web", "node_modules", ".bin", "esbuild")
    subprocess.run([esbuild, os.path.join(HERE, "chat", "entry.ts"), "--bundle", "--format=iife",
                    f"--outfile={out}", "--log-level=warning"], check=True)
    with open(out, encoding="utf-8") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    desktop.add_deadline(parser, 600)
    args = parser.parse_args()
    desktop.need_display()
    desktop.deadline(args.deadline)
    script = bundle()
    with Program() as app:
        app.wait_for("main", "return document.readyState === 'complete' && !!document.getElementById('app')")
        app.execute("main", script)
        figures = app.execute_async("main", "window.__chatBench().then(done);")
    print(f"conversation: 300 messages, {figures['proposals']} proposals, {figures['edits']} edits")
    print(f"draw 300 messages, 30 proposals x 50 edits: {figures['draw']:.1f} ms "
          f"(flat paragraphs of the same texts: {figures['reference']:.1f} ms, "
          f"ratio {figures['draw'] / figures['reference']:.2f})")
    print(f"popout first view, the whole conversation: {figures['firstViewLength']:,} characters")
    print(f"popout view after the bar changed (copy without the conversation + serialise): "
          f"{figures['changedView']:.2f} ms ({figures['viewLength']:,} characters)")
    print(f"popout view after the last message changed (messages compared, one sent): "
          f"{figures['messageView']:.2f} ms")
    print(f"popout idle tick (unchanged view, every 250 ms): {figures['idleTick']:.3f} ms "
          f"= {figures['idleTick'] / 250 * 100:.2f} % of the interval")


if __name__ == "__main__":
    main()
