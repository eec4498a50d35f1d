#!/usr/bin/env python3
"""Kills the command driver with SIGKILL at random moments of a loop of chapter
saves, reference saves, checkpoints and restores, and checks what a fresh driver
then finds. Reports how many trials ended in each kind of fault.

    bench/random_kill.py [--driver build/asan/src/quenfall-driver] [--trials 300] [--jobs 4]

Every trial copies a small template project (two chapters with writing tags and
history, one text reference with a tag), runs the loop until the kill, then starts
a new driver that loads everything and polls the history. The chapter and the
reference must hold the last answered version or the one in flight (title, text
and tags together), the poll must report no outside change, and after a minute
(temporary files made older) the next saves must be accepted and leave no
temporary file behind.
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

CHAPTER_A = "67e55044-10b1-426f-9247-bb680e5fe0c8"
CHAPTER_B = "0f8fad5b-d9cb-469f-a165-70867728950e"
REFERENCE = "Notes/plan.md"
TEMPORARY = re.compile(r"^\.tmp[A-Za-z0-9]{6}$")


def chapter(id_, title, text, tag, words=1):
    paragraph = {"type": "paragraph", "content": [
        {"type": "text", "text": text * words},
        {"type": "writingTag", "attrs": {"id": tag, "remark": "remark " + tag}}]}
    return {"version": 1, "id": id_, "title": title, "updated": "2024-05-01T10:00:00.000Z",
            "content": {"type": "doc", "content": [paragraph]}}


def tag_id(n):
    return "00000000-0000-4000-8000-%012d" % n


def key(value):
    return json.dumps(value, sort_keys=True)


class Driver:
    def __init__(self, driver, data):
        env = dict(os.environ, XDG_DATA_HOME=data,
                   ASAN_OPTIONS="detect_leaks=0", UBSAN_OPTIONS="halt_on_error=1")
        self.process = subprocess.Popen([driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env, text=True)

    def call(self, command, args):
        self.process.stdin.write(json.dumps({"command": command, "args": args}) + "\n")
        self.process.stdin.flush()
        while True:
            line = self.process.stdout.readline()
            if not line.endswith("\n"):  # killed, perhaps in the middle of a line
                raise EOFError
            answer = json.loads(line)
            if "ok" in answer or "error" in answer:
                return answer

    def close(self):
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        self.process.wait()


def temporary_files(root):
    return [os.path.join(d, n) for d, _, names in os.walk(root) for n in names
            if TEMPORARY.match(n)]


def make_template(driver, folder):
    project, data = os.path.join(folder, "project"), os.path.join(folder, "data")
    os.makedirs(project)
    write_project_json(data, project)
    d = Driver(driver, data)
    rev_a = d.call("save_chapter", {"data": chapter(CHAPTER_A, "A0", "zero ", "t0", 50),
                                    "revision": None})["ok"]
    d.call("save_chapter", {"data": chapter(CHAPTER_B, "B", "other ", "tb"), "revision": None})
    d.call("create_reference", {"root": project, "parent": "", "name": "Notes", "folder": True})
    d.call("create_reference", {"root": project, "parent": "Notes", "name": "plan.md",
                                "folder": False})
    d.call("save_reference_text", {"root": project, "path": REFERENCE, "text": "text 0",
                                   "revision": d.call("load_reference_text", {
                                       "root": project, "path": REFERENCE})["ok"]["revision"],
                                   "tags": [{"kind": "plain", "id": tag_id(0), "remark": "r0",
                                             "offset": 0}]})
    initial = d.call("list_history", {"id": CHAPTER_A})["ok"][-1]["key"]
    d.close()
    return project, initial


def write_project_json(data, project):
    folder = os.path.join(data, "local.marbelune.editor")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "project.json"), "w") as f:
        json.dump(project, f)


def loaded_chapter(d, id_):
    answer = d.call("load_chapter", {"id": id_})
    return answer.get("ok")


def trial(driver, template, initial, work, rng, max_delay):
    project, data = os.path.join(work, "project"), os.path.join(work, "data")
    shutil.copytree(template, project)
    write_project_json(data, project)
    d = Driver(driver, data)
    first = loaded_chapter(d, CHAPTER_A)
    ref = d.call("load_reference_text", {"root": project, "path": REFERENCE})["ok"]
    a_done, a_flight = key(first["data"]), None
    r_done, r_flight = key([ref["text"], ref["tags"]]), None
    rev_a, rev_r = first["revision"], ref["revision"]
    initial_data = None
    killer = threading.Timer(rng.uniform(0, max_delay), d.process.kill)
    killer.start()
    step = 0
    try:
        while True:
            step += 1
            kind = step % 7
            if kind in (1, 3, 5):
                record = chapter(CHAPTER_A, "A%d" % step, "words %d " % step, "t%d" % step,
                                 rng.randint(1, 4000))
                a_flight = key(record)
                answer = d.call("save_chapter", {"data": record, "revision": rev_a})
                rev_a, a_done, a_flight = answer["ok"], a_flight, None
            elif kind in (2, 4):
                text, tags = "text %d" % step, [{"kind": "plain", "id": tag_id(step),
                                                 "remark": "x", "offset": 1}]
                r_flight = key([text, tags])
                answer = d.call("save_reference_text", {"root": project, "path": REFERENCE,
                                                        "text": text, "revision": rev_r,
                                                        "tags": tags})
                rev_r, r_done, r_flight = answer["ok"]["revision"], r_flight, None
            elif kind == 6:
                d.call("create_checkpoint", {"data": json.loads(a_done), "label": "k"})
            else:
                if initial_data is None:
                    snapshot = [s for s in d.call("list_history", {"id": CHAPTER_A})["ok"]
                                if s["key"] == initial][0]
                    initial_data = key(snapshot["data"])
                a_flight = initial_data
                answer = d.call("restore_history", {"id": CHAPTER_A, "key": initial,
                                                    "current": json.loads(a_done),
                                                    "revision": rev_a})
                rev_a, a_done, a_flight = answer["ok"]["revision"], a_flight, None
    except (EOFError, BrokenPipeError):
        pass
    killer.cancel()
    d.process.wait()
    killed = d.process.returncode == -9

    faults = []
    left_at_restart = len(temporary_files(project))
    pending = os.listdir(os.path.join(project, ".quenfall/intents")) \
        if os.path.isdir(os.path.join(project, ".quenfall/intents")) else []
    d = Driver(driver, data)
    a = loaded_chapter(d, CHAPTER_A)
    b = loaded_chapter(d, CHAPTER_B)
    ref = d.call("load_reference_text", {"root": project, "path": REFERENCE}).get("ok")
    poll = d.call("poll_history", {})
    if a is None or key(a["data"]) not in (a_done, a_flight):
        faults.append("chapter")
    if b is None:
        faults.append("other chapter")
    if ref is None or key([ref["text"], ref["tags"]]) not in (r_done, r_flight) \
            or ref["tagsStale"]:
        faults.append("reference")
    if poll != {"ok": []}:
        faults.append("poll")
    d.close()
    for path in temporary_files(project):
        old = time.time() - 120
        os.utime(path, (old, old))
    d = Driver(driver, data)
    a = loaded_chapter(d, CHAPTER_A)
    ref = d.call("load_reference_text", {"root": project, "path": REFERENCE}).get("ok")
    next_a = d.call("save_chapter", {"data": chapter(CHAPTER_A, "Next", "next ", "tn"),
                                     "revision": a and a["revision"]})
    next_r = d.call("save_reference_text", {"root": project, "path": REFERENCE, "text": "next",
                                            "revision": ref and ref["revision"], "tags": None})
    d.close()
    if "ok" not in next_a or "ok" not in next_r:
        faults.append("next save")
    left = temporary_files(project)
    if left:
        faults.append("temporary files")
    return {"killed": killed, "steps": step, "faults": faults, "left_at_restart": left_at_restart,
            "left_after_next_save": len(left), "pending_record": bool(pending)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", default="build/asan/src/quenfall-driver")
    parser.add_argument("--trials", type=int, default=300)
    parser.add_argument("--max-delay", type=float, default=1.5,
                        help="latest kill, in seconds after the loop starts")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=4, help="trials run at once")
    args = parser.parse_args()
    driver = os.path.abspath(args.driver)
    with tempfile.TemporaryDirectory(prefix="quenfall-kill-") as folder:
        template, initial = make_template(driver, folder)

        def one(i):
            work = os.path.join(folder, "trial%d" % i)
            result = trial(driver, template, initial, work, random.Random(args.seed * 100003 + i),
                           args.max_delay)
            shutil.rmtree(work, ignore_errors=True)
            return result

        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(one, range(args.trials)))
    killed = [r for r in results if r["killed"]]
    print("trials: %d, killed during the loop: %d" % (len(results), len(killed)))
    print("loop steps before the kill: median %d, max %d" % (
        sorted(r["steps"] for r in results)[len(results) // 2], max(r["steps"] for r in results)))
    print("intent record found at restart (finished then): %d" %
          sum(r["pending_record"] for r in results))
    print("temporary files found at restart (younger than a minute, kept): %d trials" %
          sum(1 for r in results if r["left_at_restart"]))
    for fault in ("chapter", "other chapter", "reference", "poll", "next save",
                  "temporary files"):
        print("%-16s %d" % (fault + ":", sum(fault in r["faults"] for r in results)))
    return 1 if any(r["faults"] for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
