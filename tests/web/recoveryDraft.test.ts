import { describe, expect, it } from "vitest";
import {
  COALESCE_MS,
  COSTLY_WRITES,
  draftIdOf,
  draftKey,
  draftWriter,
  findOrphanDrafts,
  readDraft,
  writeDraft,
} from "../../web/src/main/recoveryDraft";
import type { Chapter } from "../../web/src/records";
import { MemoryStorage } from "./memoryStorage";

const chapter = (id: string): Chapter => ({
  version: 1,
  id,
  title: "One",
  updated: "2030-01-01T00:00:00.000Z",
  content: { type: "doc", content: [{ type: "paragraph" }] },
});

describe("draft keys", () => {
  it("belong to a project only when its root matches exactly", () => {
    expect(draftKey("/p", "c1")).toBe("marbe-lune-recovery:/p:c1");
    expect(draftIdOf(draftKey("/p", "c1"), "/p")).toBe("c1");
    // A folder named "p:x" beside "p": its drafts are not those of "/p".
    expect(draftIdOf(draftKey("/p:x", "c1"), "/p")).toBeNull();
    expect(draftIdOf(draftKey("/p", "c1"), "/p:x")).toBeNull();
    expect(draftIdOf(draftKey("/p", "c1"), "/")).toBeNull();
    expect(draftIdOf("marbe-lune-recovery:/p:", "/p")).toBeNull();
  });

  it("finds every draft of this root whose chapter is not listed", () => {
    const storage = new MemoryStorage();
    storage.setItem("marbe-lune-layout", "{}");
    writeDraft(storage, "/p:x", { data: chapter("other"), revision: null });
    writeDraft(storage, "/p", { data: chapter("listed"), revision: "r" });
    expect(findOrphanDrafts(storage, "/p", new Set(["listed"]))).toEqual([]);
    writeDraft(storage, "/p", { data: chapter("lost"), revision: null });
    storage.setItem(draftKey("/p", "broken"), "{");
    writeDraft(storage, "/p", { data: chapter("late"), revision: null });
    expect(findOrphanDrafts(storage, "/p", new Set(["listed"]))).toEqual(["lost", "broken", "late"]);
    expect(findOrphanDrafts(storage, "/p:x", new Set())).toEqual(["other"]);
  });
});

describe("reading a draft", () => {
  const stored = (raw: string) => {
    const storage = new MemoryStorage();
    storage.setItem(draftKey("/p", "c1"), raw);
    return readDraft(storage, "/p", "c1", () => true);
  };

  it("answers a sound draft with its revision", () => {
    expect(stored(JSON.stringify({ data: chapter("c1"), revision: "r1" }))).toEqual({
      kind: "draft",
      draft: { data: chapter("c1"), revision: "r1" },
    });
    expect(stored(JSON.stringify({ data: chapter("c1") }))).toEqual({ kind: "draft", draft: { data: chapter("c1"), revision: null } });
  });

  it.each([
    ["not JSON", "{\"data\":"],
    ["not a chapter", JSON.stringify({ data: { ...chapter("c1"), version: "1" }, revision: "r" })],
    ["another chapter's text", JSON.stringify({ data: chapter("c2"), revision: "r" })],
    ["a revision that is not text", JSON.stringify({ data: chapter("c1"), revision: 7 })],
    ["null", "null"],
  ])("calls %s unreadable", (_name, raw) => {
    expect(stored(raw)).toEqual({ kind: "unreadable" });
  });

  it("answers none without a draft and false when storage refuses one", () => {
    const storage = new MemoryStorage();
    expect(readDraft(storage, "/p", "c1", () => true)).toEqual({ kind: "none" });
    storage.setItem = () => {
      throw new DOMException("full", "QuotaExceededError");
    };
    expect(writeDraft(storage, "/p", { data: chapter("c1"), revision: null })).toBe(false);
  });
});

describe("the draft writer", () => {
  // A clock whose writes cost what the test says.
  const setup = (cost: number[], idle?: Array<() => void>) => {
    let now = 0;
    const timers: Array<{ at: number; run: () => void; id: number }> = [];
    let nextId = 0;
    const writes: number[] = [];
    let refusals = 0;
    let refuse = false;
    const clock = {
      now: () => now,
      setTimeout: (run: () => void, ms: number) => {
        const id = nextId++;
        timers.push({ at: now + ms, run, id });
        return id;
      },
      clearTimeout: (id: unknown) => {
        const at = timers.findIndex((t) => t.id === id);
        if (at >= 0) timers.splice(at, 1);
      },
      ...(idle ? { whenIdle: (run: () => void) => idle.push(run) } : {}),
    };
    const writer = draftWriter(
      () => {
        writes.push(now);
        now += cost.shift() ?? 1;
        return !refuse;
      },
      () => {
        refusals += 1;
      },
      clock,
    );
    const advance = (ms: number) => {
      const end = now + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        const next = timers[0];
        if (!next || next.at > end) break;
        timers.shift();
        now = next.at;
        next.run();
      }
      now = end;
    };
    return { writer, writes, advance, refusals: () => refusals, setRefuse: (r: boolean) => (refuse = r) };
  };

  it("writes at once on every edit while writes are cheap", () => {
    const { writer, writes, advance } = setup([1, 1, 1]);
    for (let i = 0; i < 3; i += 1) {
      writer.request();
      advance(16);
    }
    expect(writes).toHaveLength(3);
    expect(writer.pending).toBe(false);
  });

  it("gathers edits into one write per interval once writes are costly, and flushes on demand", () => {
    const { writer, writes, advance } = setup(Array(7).fill(55));
    for (let i = 0; i < COSTLY_WRITES; i += 1) writer.request(); // each costly: 55 ms
    expect(writes).toHaveLength(COSTLY_WRITES);
    for (let i = 0; i < 10; i += 1) {
      writer.request();
      advance(16);
    }
    // 160 ms of typing after a write that ended at 165: the next write waits for 465.
    expect(writes).toHaveLength(COSTLY_WRITES);
    advance(COALESCE_MS);
    expect(writes).toHaveLength(COSTLY_WRITES + 1);
    writer.request();
    expect(writer.pending).toBe(true);
    expect(writer.flush()).toBe(true);
    expect(writes).toHaveLength(COSTLY_WRITES + 2);
    expect(writer.pending).toBe(false);
    writer.request();
    writer.cancel();
    advance(COALESCE_MS * 2);
    expect(writes).toHaveLength(COSTLY_WRITES + 2);
  });

  it("keeps writing at once after one slow write among cheap ones, and again once writes are cheap", () => {
    const { writer, writes, advance } = setup([1, 1, 30, 1, 55, 55, 55, 1, 1]);
    for (let i = 0; i < 5; i += 1) writer.request();
    expect(writes).toHaveLength(5);
    // The last three writes cost 30, 1 and 55: the cheap one keeps writing at once.
    writer.request();
    writer.request();
    expect(writes).toHaveLength(7);
    writer.request();
    expect(writes).toHaveLength(7);
    advance(COALESCE_MS);
    expect(writes).toHaveLength(8);
    // A cheap write makes the next request write at once.
    writer.request();
    expect(writes).toHaveLength(9);
  });

  it("writes a gathered draft only once the page is idle, and never twice for one wait", () => {
    const idle: Array<() => void> = [];
    const { writer, writes, advance } = setup(Array(7).fill(55), idle);
    const runIdle = () => idle.splice(0).forEach((run) => run());
    for (let i = 0; i < COSTLY_WRITES; i += 1) writer.request(); // costly: gathering starts
    writer.request();
    advance(COALESCE_MS + 60);
    expect(writes).toHaveLength(COSTLY_WRITES);
    expect(idle).toHaveLength(1);
    writer.request(); // a key while the write waits for idle time
    advance(20);
    expect(idle).toHaveLength(1);
    runIdle();
    expect(writes).toHaveLength(COSTLY_WRITES + 1);
    expect(writer.pending).toBe(false);

    // A flush while the write waits for idle time writes at once; the wait then writes nothing.
    writer.request();
    advance(COALESCE_MS + 60);
    expect(idle).toHaveLength(1);
    expect(writer.flush()).toBe(true);
    expect(writes).toHaveLength(COSTLY_WRITES + 2);
    runIdle();
    expect(writes).toHaveLength(COSTLY_WRITES + 2);

    // A cancel does the same, and the next request gathers again.
    writer.request();
    advance(COALESCE_MS + 60);
    writer.cancel();
    runIdle();
    expect(writes).toHaveLength(COSTLY_WRITES + 2);
    writer.request();
    expect(writer.pending).toBe(true);
    advance(COALESCE_MS + 60);
    runIdle();
    expect(writes).toHaveLength(COSTLY_WRITES + 3);
  });

  it("reports a refused write", () => {
    const { writer, refusals, setRefuse } = setup([]);
    setRefuse(true);
    writer.request();
    expect(refusals()).toBe(1);
  });
});
