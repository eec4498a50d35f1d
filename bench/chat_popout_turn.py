"""The popped-out chat during a turn, with a long conversation: the main window's longest
stall and how long keys typed in the chat window take to reach the main window's
prompt, measured in the real program (WebKitGTK) with the fake Codex app server holding
the turn open.

The chapter's stored conversation holds one reply of 344,000 characters. The chat is
popped out, a request is sent from the chat window and held, and then, while the turn
runs: the main window's longest gap between timer ticks that should come every 10 ms
(over `--seconds`), and the time from the first of 23 keys typed into the chat window
until the main prompt holds all of them (the typing itself, through WebDriver, is given
beside it). Each figure is the median of `--runs` turns, with the worst beside it. The
same stall measured popped out with no turn running, before the turns, is the floor
that the machine and the rest of the page give.

    python3 bench/chat_popout_turn.py [--runs 3] [--seconds 6] [--deadline 600]
    QUENFALL_BINARY=... QUENFALL_COMMAND_DRIVER=... python3 bench/chat_popout_turn.py

(needs the release build, or the build the two variables name). Starts its own X server
when DISPLAY is not set.
"""
import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
import desktop  # noqa: E402
harness = desktop.harness
ROOT = harness.ROOT
FAKE_CODEX = os.path.join(ROOT, "tests", "fixtures", "fake-codex")

REPLY_LENGTH = 344_000
TYPED = "Keep the gulls, please."  # 23 keys
WAITING = "Waiting for ChatGPT…"

# Records the longest gap between ticks of a 10 ms timer, from now on.
STALL_MONITOR = """
  clearInterval(window.__stallTimer);
  window.__stall = 0;
  let last = performance.now();
  window.__stallTimer = setInterval(() => {
    const now = performance.now();
    window.__stall = Math.max(window.__stall, now - last);
    last = now;
  }, 10);
"""


def conversation():
    paragraph = "The tide came in over the flats, grey and slow, and the gulls rose from the water. "
    reply = (paragraph * (REPLY_LENGTH // len(paragraph) + 1))[:REPLY_LENGTH]
    # A line break every few sentences, as a long reply has.
    reply = "\n".join(reply[i:i + 900] for i in range(0, len(reply), 900))
    return {"version": 1, "threadId": "thread-long",
            "messages": [{"author": "You", "text": "Rewrite the whole chapter"},
                         {"author": "ChatGPT", "text": reply}],
            "draft": "", "pending": False}


def idle_stall(app, seconds):
    """The main window's longest stall over `seconds` with no turn running."""
    app.execute("main", STALL_MONITOR)
    time.sleep(seconds)
    return app.execute("main", "clearInterval(window.__stallTimer); return window.__stall;")


def one_turn(app, release, seconds):
    """Sends a held request from the chat window; answers (longest stall in ms, key
    delivery in s, typing in s) measured while it runs, then lets it finish."""
    if os.path.exists(release):
        os.remove(release)
    app.click("chat", "#chat-prompt")
    app.type_text("chat", "Shorter, please\n")
    app.wait_for("main", "return document.getElementById('chat-status').textContent === arguments[0]",
                 WAITING, timeout=30)
    app.execute("main", STALL_MONITOR)
    started = time.monotonic()
    app.click("chat", "#chat-prompt")
    app.type_text("chat", TYPED)
    typed = time.monotonic()
    app.wait_for("main", "return document.getElementById('chat-prompt').value === arguments[0]", TYPED,
                 timeout=120, interval=0.02)
    delivered = time.monotonic()
    remaining = seconds - (delivered - started)
    if remaining > 0:
        time.sleep(remaining)
    stall = app.execute("main", "clearInterval(window.__stallTimer); return window.__stall;")
    with open(release, "w", encoding="utf-8"):
        pass
    app.wait_for("main", "return document.getElementById('chat-stop').hidden", timeout=60)
    # The prompt is emptied for the next turn, in main, where the chat window follows it.
    app.execute("main", "const p = document.getElementById('chat-prompt'); p.value = '';"
                        "p.dispatchEvent(new Event('input', {bubbles: true}));")
    app.wait_for("chat", "return document.getElementById('chat-prompt').value === ''", timeout=60)
    return stall, delivered - started, typed - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=6.0,
                        help="how long each turn is watched for stalls (at least until the keys arrived)")
    desktop.add_deadline(parser, 600)
    args = parser.parse_args()
    desktop.need_display()
    desktop.deadline(args.deadline)
    with harness.temporary_folder("quenfall-bench-popout-") as home:
        release = os.path.join(home, "release-turn")
        settings = os.path.join(home, "fake-codex.json")
        with open(settings, "w", encoding="utf-8") as f:
            json.dump({"account": {"type": "chatgpt"}, "holds": {"turn/start": release}}, f)
        env = {"PATH": FAKE_CODEX + ":" + os.environ["PATH"], "FAKE_CODEX_SETTINGS": settings}
        chapter = harness.chapter_record("Tides", ["It was dark.", "The dark sea."])
        harness.make_project(home, os.path.join(home, "Novel"), [chapter])
        with harness.Program(home=home, env=env) as app:
            app.wait_for_chapter("Tides")
            root = app.execute("main", "return document.getElementById('project-label').title")
            key = f"quenfall-chat:{root}:chapter:{chapter['id']}"
            app.seed_local_storage({key: json.dumps(conversation(), separators=(",", ":"))}, reload=True)
            app.wait_for_chapter("Tides")
            app.wait_for("main", "return document.querySelectorAll('.chat-bar .chat-message').length === 2",
                         timeout=60)
            app.click("main", "#chat-popout")
            app.wait_for_label("chat")
            app.wait_for("chat", "return document.querySelectorAll('.chat-bar .chat-message').length === 2",
                         timeout=60)
            idle = [idle_stall(app, args.seconds) for _ in range(args.runs)]
            results = [one_turn(app, release, args.seconds) for _ in range(args.runs)]
    stalls = [r[0] for r in results]
    deliveries = [r[1] for r in results]
    typing = [r[2] for r in results]
    print(f"binary: {harness.BINARY}")
    print(f"conversation: one reply of {REPLY_LENGTH:,} characters, popped out, a turn held open; {args.runs} turns")
    print(f"main's longest stall popped out, no turn: median {statistics.median(idle):.0f} ms, "
          f"worst {max(idle):.0f} ms")
    print(f"main's longest stall during a turn: median {statistics.median(stalls):.0f} ms, "
          f"worst {max(stalls):.0f} ms (timer every 10 ms)")
    print(f"{len(TYPED)} keys typed in the chat window reach main's prompt: median "
          f"{statistics.median(deliveries):.2f} s, worst {max(deliveries):.2f} s "
          f"(the typing itself: median {statistics.median(typing):.2f} s)")


if __name__ == "__main__":
    main()
