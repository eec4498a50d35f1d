// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chapterRef, documentKey, referenceRef, type DocumentRef } from "../../web/src/documents/documentRef";
import {
  createDocumentWindows,
  READY_TIMEOUT_MS,
  REQUEST_TIMEOUT_MS,
  type ReferenceMutation,
} from "../../web/src/documents/documentWindows";
import { browserPlatform, type MessageChannelLike } from "../../web/src/documents/windowPlatform";
import { FakeShell, ROOT, settle, track, type FakeWindow } from "./fakeWindows";

const c1 = chapterRef({ id: "c1", title: "Arrival" });
const c2 = chapterRef({ id: "c2", title: "Storm" });
const notes = referenceRef("Notes/people.md");

const NO_REPLY = "Error: The other editor window did not respond. Your document remains saved.";
const NO_SAVE_REPLY = "Error: The other editor window did not finish saving in time.";
const CLOSED_BEFORE_SAVE = "Error: The other editor window closed before it finished saving.";

let shell: FakeShell;
let main: FakeWindow;

/** A started editor window that has reported ready, as main's transfers make them. */
async function editorWindow(name: string): Promise<FakeWindow> {
  const window = shell.add(`editor-${name}`);
  await vi.advanceTimersByTimeAsync(shell.startMs! + 100);
  return window;
}

/** Raw requests from a window without a coordinator, to see the answers themselves. */
function probe(label = "editor-probe"): { ask(target: string, action: string, data?: unknown): Promise<unknown> } {
  const window = shell.add(label);
  const replies = new Map<string, (reply: Record<string, unknown>) => void>();
  window.listeners.set(
    "document-window-message",
    new Set([(event) => {
      const reply = event.payload as Record<string, unknown>;
      replies.get(reply.reply as string)?.(reply);
    }]),
  );
  let count = 0;
  return {
    ask(target, action, data) {
      const request = `probe-${(count += 1)}`;
      const answered = new Promise<unknown>((resolve) => replies.set(request, resolve));
      void shell.emitTo(target, "document-window-message", { source: label, target, request, action, data });
      return answered;
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeShell();
  main = shell.get("main");
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the owner table", () => {
  it("keeps a document in one window: a claim of a document owned elsewhere focuses it there", async () => {
    const a = await editorWindow("a");
    expect(await settle(main.claimAndOpen(c1))).toEqual({ value: true });
    expect(await settle(a.claimAndOpen(c2))).toEqual({ value: true });

    expect(await settle(a.claimAndOpen(c1))).toEqual({ value: false });
    expect(main.workspace.calls).toEqual(["focus chapter:c1"]);
    expect(main.shown).toBe(1);
    expect(a.workspace.open.has("chapter:c1")).toBe(false);

    const tagged: DocumentRef = { ...c2, tag: { root: ROOT, id: "tag-7", remark: "", chapterId: "c2", ordinal: 1 } };
    expect(await settle(main.coordinator.claim(tagged))).toEqual({ value: false });
    expect(a.workspace.calls).toEqual(["focus chapter:c2 tag tag-7"]);
    expect(a.shown).toBe(1);

    // Claiming again what a window owns already answers true there.
    expect(await settle(a.coordinator.claim(c2))).toEqual({ value: true });
  });

  it("forget frees a document only when its owner forgets it", async () => {
    const a = await editorWindow("a");
    await settle(a.claimAndOpen(notes));
    await settle(main.coordinator.forget(notes));
    expect(await settle(main.coordinator.claim(notes))).toEqual({ value: false });
    await settle(a.coordinator.forget(notes));
    expect(await settle(main.coordinator.claim(notes))).toEqual({ value: true });
  });

  it("a window that goes loses its documents, whether it reports it or the core does", async () => {
    const a = await editorWindow("a");
    const b = await editorWindow("b");
    await settle(a.claimAndOpen(c1));
    await settle(b.claimAndOpen(c2));
    await settle(a.coordinator.closed());
    shell.destroy(b.label);
    await vi.advanceTimersByTimeAsync(10);
    expect(await settle(main.coordinator.claim(c1))).toEqual({ value: true });
    expect(await settle(main.coordinator.claim(c2))).toEqual({ value: true });
    // Neither is relayed to any more.
    await settle(main.coordinator.saveAll());
    expect(a.workspace.calls).toEqual([]);
  });

  it("a window that goes does not wait out the time-out for a main that is gone", async () => {
    const a = await editorWindow("a");
    main.silent = true;
    const going = track(a.coordinator.closed());
    await vi.advanceTimersByTimeAsync(1_000);
    expect(going.settled).toBe(true);
  });

  it("refuses claims and transfers for another project", async () => {
    const a = await editorWindow("a");
    a.workspace.root = "/home/writer/Other";
    expect(await settle(a.coordinator.claim(c1))).toEqual({ error: "Error: This document belongs to a different project." });
    expect(await settle(a.coordinator.transfer(c1, "main"))).toEqual({
      error: "Error: This document belongs to a different project.",
    });
  });

  it("a window whose page was loaded again gets back its documents; a ready after a reset does not", async () => {
    const a = await editorWindow("a");
    const b = await editorWindow("b");
    await settle(a.claimAndOpen(c1));
    await settle(a.claimAndOpen(notes));
    await settle(b.claimAndOpen(c2));
    // A reset makes a window report ready again: it keeps what it was asked to do.
    await settle(a.coordinator.ready());
    expect(a.workspace.calls).toEqual([]);

    const again = shell.add(a.label, true);
    await vi.advanceTimersByTimeAsync(shell.startMs! + 100);
    expect(again.workspace.calls).toEqual(["focus chapter:c1", "focus reference:Notes/people.md"]);
    expect(b.workspace.calls).toEqual([]);
    // Only the first ready of the page loaded again asks for them, and it still owns them.
    await settle(again.coordinator.ready());
    expect(again.workspace.calls).toEqual(["focus chapter:c1", "focus reference:Notes/people.md"]);
    expect(await settle(main.coordinator.claim(c1))).toEqual({ value: false });
    expect(again.workspace.calls.at(-1)).toBe("focus chapter:c1");
  });

  it("main's page loaded again learns from the editor windows what they hold before it decides a claim", async () => {
    const a = await editorWindow("a");
    const b = await editorWindow("b");
    await settle(a.claimAndOpen(c1));
    await settle(a.claimAndOpen(notes));
    await settle(b.claimAndOpen(c2));

    const again = shell.add("main", true);
    // Claimed at once, as the page's start-up does: a's chapter stays with a, which shows it.
    expect(await settle(again.claimAndOpen(c1))).toEqual({ value: false });
    expect(again.workspace.open.has("chapter:c1")).toBe(false);
    expect(a.workspace.calls.at(-1)).toBe("focus chapter:c1");
    expect(await settle(again.claimAndOpen(notes))).toEqual({ value: false });
    expect(await settle(again.claimAndOpen(chapterRef({ id: "c3", title: "" })))).toEqual({ value: true });
    // The relays reach both windows again, and both are destinations again.
    await settle(again.coordinator.saveAll());
    expect(a.workspace.calls).toContain("save done");
    expect(b.workspace.calls).toContain("save done");
    expect(await settle(again.coordinator.transfer(c2, a.label, b.label))).toEqual({ value: true });
    expect(a.workspace.open).toEqual(new Set(["chapter:c1", "reference:Notes/people.md", "chapter:c2"]));
  });

  it("a window loaded again that opened some of its documents itself is handed back only the others", async () => {
    const a = await editorWindow("a");
    await settle(a.claimAndOpen(c1));
    await settle(a.claimAndOpen(notes));
    const again = shell.add(a.label, true);
    again.workspace.open.add(documentKey(notes));
    await vi.advanceTimersByTimeAsync(shell.startMs! + 100);
    expect(again.workspace.calls).toEqual(["focus chapter:c1"]);
  });

  it("what a window loaded again opened itself is its own, also when main's page started over and learned nothing", async () => {
    const a = await editorWindow("a");
    await settle(a.claimAndOpen(notes));
    // Both pages start over; main asks the window while the window's page is still loading.
    a.silent = true;
    const newMain = shell.add("main", true);
    await vi.advanceTimersByTimeAsync(10);
    const again = shell.add(a.label, true);
    again.workspace.open.add(documentKey(notes));
    await vi.advanceTimersByTimeAsync(shell.startMs! + 100);
    expect(await settle(newMain.claimAndOpen(notes), 21_000)).toEqual({ value: false });
    expect(newMain.workspace.open.has(documentKey(notes))).toBe(false);
    expect(again.workspace.calls).toEqual(["focus reference:Notes/people.md"]);
  });

  it("an editor window that does not answer main's page loaded again is still asked to save", async () => {
    const a = await editorWindow("a");
    await settle(a.claimAndOpen(c1));
    a.silent = true;
    const again = shell.add("main", true);
    await vi.advanceTimersByTimeAsync(20_100);
    expect(await settle(again.coordinator.saveAll(), 21_000)).toEqual({ error: NO_SAVE_REPLY });
  });

  it("runs claims one at a time, so two windows cannot both take a document", async () => {
    const a = await editorWindow("a");
    const b = await editorWindow("b");
    const first = settle(a.claimAndOpen(c1));
    const second = settle(b.claimAndOpen(c1));
    expect([await first, await second]).toEqual([{ value: true }, { value: false }]);
    expect(a.workspace.calls).toEqual(["focus chapter:c1"]);
  });
});

describe("moving documents", () => {
  it("transfers to a named window, which takes it; the emptied window closes itself", async () => {
    const a = await editorWindow("a");
    await settle(a.claimAndOpen(c1));
    expect(await settle(a.coordinator.transfer(c1, "main"))).toEqual({ value: true });
    expect(a.workspace.calls).toEqual(["release chapter:c1"]);
    expect(main.workspace.calls).toEqual(["accept chapter:c1"]);
    expect(main.shown).toBe(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(a.destroyed).toBe(true);
    // Main owns it now.
    const b = await editorWindow("b");
    expect(await settle(b.coordinator.claim(c1))).toEqual({ value: false });
    expect(main.workspace.calls).toEqual(["accept chapter:c1", "focus chapter:c1"]);
  });

  it("a window that still holds documents stays open, and main never closes itself", async () => {
    const a = await editorWindow("a");
    await settle(a.claimAndOpen(c1));
    await settle(a.claimAndOpen(c2));
    await settle(a.coordinator.transfer(c1, "main"));
    await settle(main.coordinator.transfer(c1, a.label));
    await settle(a.coordinator.transfer(c2, "main"));
    await settle(main.coordinator.transfer(c2, a.label));
    expect(a.destroyed).toBe(false);
    expect(main.destroyed).toBe(false);
    expect(a.workspace.open).toEqual(new Set(["chapter:c1", "chapter:c2"]));
  });

  it("transfers to a new window once it has reported ready", async () => {
    await settle(main.claimAndOpen(c1));
    const moved = settle(main.coordinator.transfer(c1), 2_000);
    expect(await moved).toEqual({ value: true });
    const [label] = shell.editorLabels();
    expect(shell.commands).toEqual([`main: open_document_window ${label}`]);
    expect(shell.get(label!).workspace.calls).toEqual(["accept chapter:c1"]);
    expect(main.workspace.calls).toEqual(["release chapter:c1"]);
    expect(main.destroyed).toBe(false);
  });

  it("transfers on behalf of another holder with from", async () => {
    const a = await editorWindow("a");
    const b = await editorWindow("b");
    await settle(a.claimAndOpen(c1));
    a.workspace.open.add("chapter:c2");
    await settle(a.claimAndOpen(c2));
    expect(await settle(main.coordinator.transfer(c1, b.label, a.label))).toEqual({ value: true });
    expect(b.workspace.calls).toEqual(["accept chapter:c1"]);
    expect(a.destroyed).toBe(false);
  });

  it.each([
    ["a window that does not hold it", "editor-b", "This tab has moved. Select it in its current window."],
    ["a destination that is not open", "editor-gone", "The destination editor is no longer open."],
  ])("refuses a transfer from %s", async (_case, target, message) => {
    const a = await editorWindow("a");
    const b = await editorWindow("b");
    await settle(a.claimAndOpen(c1));
    const mover = target === "editor-b" ? b : a;
    expect(await settle(mover.coordinator.transfer(c1, target === "editor-b" ? "main" : target))).toEqual({
      error: `Error: ${message}`,
    });
    expect(a.workspace.open.has("chapter:c1")).toBe(true);
    expect(a.workspace.calls).toEqual([]);
  });

  it("a transfer that the destination fails to open leaves the document where it was", async () => {
    const a = await editorWindow("a");
    await settle(a.claimAndOpen(c1));
    main.workspace.failures.accept = "Could not load the chapter.";
    expect(await settle(a.coordinator.transfer(c1, "main"))).toEqual({ error: "Error: Could not load the chapter." });
    expect(a.workspace.calls).toEqual(["release chapter:c1", "accept chapter:c1"]);
    expect(a.workspace.open.has("chapter:c1")).toBe(true);
    expect(a.destroyed).toBe(false);
    // Still a's: main's claim shows it there.
    expect(await settle(main.coordinator.claim(c1))).toEqual({ value: false });

    // When the way back fails too, that failure is the answer.
    a.workspace.failures.accept = "Error The chapter file is missing.";
    expect(await settle(a.coordinator.transfer(c1, "main"))).toEqual({ error: "Error: The chapter file is missing." });
  });

  it("a destination slow to open the document keeps the asker waiting, and takes it", async () => {
    const a = await editorWindow("a");
    const b = await editorWindow("b");
    await settle(a.claimAndOpen(c1));
    await settle(b.claimAndOpen(c2));
    b.workspace.acceptMs = 3 * REQUEST_TIMEOUT_MS;
    expect(await settle(a.coordinator.transfer(c1, b.label), 3 * REQUEST_TIMEOUT_MS + 1_000)).toEqual({ value: true });
    expect(b.workspace.open).toEqual(new Set(["chapter:c1", "chapter:c2"]));
    expect(a.destroyed).toBe(true);
    expect([main, a, b].flatMap((window) => window.workspace.notices)).toEqual([]);
  });

  it("a destination that stops answering and accepts after the time-out lets the document go again, so one window holds it", async () => {
    const a = await editorWindow("a");
    const b = await editorWindow("b");
    await settle(a.claimAndOpen(c1));
    await settle(b.claimAndOpen(c2));
    b.workspace.acceptMs = 25_000;
    b.muted = true;
    expect(await settle(a.coordinator.transfer(c1, b.label), 21_000)).toEqual({ error: NO_REPLY });
    expect(a.workspace.open.has("chapter:c1")).toBe(true);
    b.muted = false;
    await vi.advanceTimersByTimeAsync(5_000);
    expect(b.workspace.calls).toEqual(["accept chapter:c1", "release chapter:c1"]);
    expect(b.workspace.open).toEqual(new Set(["chapter:c2"]));
    expect(a.workspace.open.has("chapter:c1")).toBe(true);
    // Still a's: main's claim shows it there.
    expect(await settle(main.coordinator.claim(c1))).toEqual({ value: false });
    expect(b.destroyed).toBe(false);
  });

  it("a new window whose late accept is let go again closes, empty", async () => {
    await settle(main.claimAndOpen(c1));
    const moving = track(main.coordinator.transfer(c1));
    await vi.advanceTimersByTimeAsync(50);
    const [label] = shell.editorLabels();
    shell.get(label!).workspace.acceptMs = 25_000;
    await vi.advanceTimersByTimeAsync(shell.startMs! + 100);
    shell.get(label!).muted = true;
    await vi.advanceTimersByTimeAsync(21_000);
    expect(await moving.outcome).toEqual({ error: NO_REPLY });
    expect(main.workspace.open.has("chapter:c1")).toBe(true);
    shell.get(label!).muted = false;
    await vi.advanceTimersByTimeAsync(5_000);
    expect(shell.windows.has(label!)).toBe(false);
  });

  it("a holder that cannot save keeps the document and the transfer fails with its reason", async () => {
    const a = await editorWindow("a");
    await settle(a.claimAndOpen(c1));
    a.workspace.failures.release = "Resolve the external file change before saving. Your current draft is preserved.";
    expect(await settle(a.coordinator.transfer(c1, "main"))).toEqual({
      error: "Error: Resolve the external file change before saving. Your current draft is preserved.",
    });
    expect(main.workspace.calls).toEqual([]);
  });

  it("a new window that never reports ready fails in the end and is forgotten; reporting ready after all, it closes", async () => {
    shell.startMs = null;
    await settle(main.claimAndOpen(c1));
    const moved = track(main.coordinator.transfer(c1));
    await vi.advanceTimersByTimeAsync(READY_TIMEOUT_MS - 100);
    expect(moved.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(await moved.outcome).toEqual({ error: "Error: The new editor window could not start." });
    expect(main.workspace.calls).toEqual([]);
    // Main does not wait out the silent window in its relays.
    expect(await settle(main.coordinator.saveAll(), 10)).toEqual({ value: undefined });
    // Its page starts at last: the window is empty, and goes rather than stay as an empty window.
    const [label] = shell.editorLabels();
    shell.startPage(label!);
    await vi.advanceTimersByTimeAsync(100);
    expect(shell.editorLabels()).toEqual([]);
    expect(main.workspace.notices).toEqual([]);
  });

  it("a new window that goes before it is ready fails the transfer at once", async () => {
    shell.startMs = null;
    await settle(main.claimAndOpen(c1));
    const moved = track(main.coordinator.transfer(c1));
    await vi.advanceTimersByTimeAsync(1_000);
    shell.destroy(shell.editorLabels()[0]!);
    await vi.advanceTimersByTimeAsync(100);
    expect(await moved.outcome).toEqual({ error: "Error: The new editor window could not start." });
    expect(main.workspace.open.has("chapter:c1")).toBe(true);
  });

  it("a window that cannot be opened fails the transfer with the shell's message", async () => {
    shell.openFailure = "The main editor is closed";
    await settle(main.claimAndOpen(c1));
    expect(await settle(main.coordinator.transfer(c1))).toEqual({ error: "Error: The main editor is closed" });
    expect(main.workspace.open.has("chapter:c1")).toBe(true);
  });

  it("closeIfEmpty failures become an error notice in main without failing the transfer", async () => {
    const a = await editorWindow("a");
    await settle(a.claimAndOpen(c1));
    a.workspace.hooks.isEmpty = () => {
      throw new Error("The tab strip is gone.");
    };
    expect(await settle(a.coordinator.transfer(c1, "main"))).toEqual({ value: true });
    expect(main.workspace.notices).toEqual([["Error: The tab strip is gone.", true]]);
  });
});

describe("hand-overs that race a slow machine or a window going", () => {
  const notices = (): [string, boolean][] => [...shell.windows.values()].flatMap((window) => window.workspace.notices);

  it("an emptied holder whose answer goes with it ends the transfer at once, without a notice", async () => {
    const a = await editorWindow("a");
    await settle(a.claimAndOpen(c1));
    // The window answers and goes; its answer and its own "closed" are lost with it.
    a.workspace.hooks.isEmpty = () => {
      a.muted = true;
      return true;
    };
    expect(await settle(main.coordinator.transfer(c1, "main", a.label), 1_500)).toEqual({ value: true });
    expect(a.destroyed).toBe(true);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS + 1_000);
    expect(notices()).toEqual([]);
  });

  it("a holder that goes while the destination opens the document is not asked again", async () => {
    const a = await editorWindow("a");
    await settle(a.claimAndOpen(c1));
    main.workspace.acceptMs = 2_000;
    const moving = track(main.coordinator.transfer(c1, "main", a.label));
    await vi.advanceTimersByTimeAsync(500);
    shell.destroy(a.label);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await moving.outcome).toEqual({ value: true });
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS + 1_000);
    expect(notices()).toEqual([]);
    expect(main.workspace.open.has("chapter:c1")).toBe(true);
  });

  it("a destination that goes while it opens the document leaves it with the holder", async () => {
    const a = await editorWindow("a");
    const b = await editorWindow("b");
    await settle(a.claimAndOpen(c1));
    b.workspace.acceptMs = 2_000;
    const moving = track(a.coordinator.transfer(c1, b.label));
    await vi.advanceTimersByTimeAsync(500);
    shell.destroy(b.label);
    await vi.advanceTimersByTimeAsync(100);
    expect(await moving.outcome).toEqual({ error: "Error: The destination editor is no longer open." });
    expect(a.workspace.open.has("chapter:c1")).toBe(true);
    expect(await settle(main.coordinator.claim(c1))).toEqual({ value: false });
  });

  it.each([
    ["main", "main"],
    ["an editor window", "editor-a"],
  ])("a drop from %s waits as long as a slow new window takes to start and open the document", async (_case, from) => {
    const holder = from === "main" ? main : await editorWindow("a");
    await settle(holder.claimAndOpen(c1));
    shell.startMs = 2 * REQUEST_TIMEOUT_MS;
    const moving = track(holder.coordinator.drop(c1, { x: 5_000, y: 5_000 }));
    await vi.advanceTimersByTimeAsync(shell.startMs + 100);
    const [label] = shell.editorLabels().filter((name) => name !== holder.label);
    shell.get(label!).workspace.acceptMs = REQUEST_TIMEOUT_MS + 5_000;
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS + 6_000);
    expect(await moving.outcome).toEqual({ value: true });
    expect(shell.get(label!).workspace.open).toEqual(new Set(["chapter:c1"]));
    expect(holder.workspace.open.has("chapter:c1")).toBe(false);
    expect(notices()).toEqual([]);
  });

  it("relays while a new window starts do not wait on it, and reach it once it is ready", async () => {
    await settle(main.claimAndOpen(c1));
    shell.startMs = 3_000;
    const moving = track(main.coordinator.transfer(c1));
    await vi.advanceTimersByTimeAsync(100);
    // Its page does not listen yet: a message sent to it now would be lost.
    expect(await settle(main.coordinator.history(["s1"]), 100)).toEqual({ value: undefined });
    await vi.advanceTimersByTimeAsync(3_000);
    expect(await moving.outcome).toEqual({ value: true });
    await settle(main.coordinator.history(["s2"]));
    const [label] = shell.editorLabels();
    expect(shell.get(label!).workspace.calls).toEqual(["accept chapter:c1", "history s2"]);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS + 1_000);
    expect(notices()).toEqual([]);
  });
});

describe("drops", () => {
  let a: FakeWindow;
  let b: FakeWindow;

  beforeEach(async () => {
    a = await editorWindow("a");
    b = await editorWindow("b");
    a.origin = { x: 1000, y: 0 };
    b.origin = { x: 2000, y: 400 };
    b.scale = 2;
    // In screen pixels b's strip spans x 2200 to 3600 and y 520 to 588.
    b.strip = { left: 100, top: 60, right: 800, bottom: 94 };
    await settle(a.claimAndOpen(c1));
    a.workspace.open.add("chapter:other");
  });

  it.each([
    ["main's tab strip", { x: 10, y: 60 }, "main"],
    ["a scaled window's tab strip, far corner", { x: 3599, y: 587 }, "editor-b"],
    ["a scaled window's tab strip, near corner", { x: 2200, y: 520 }, "editor-b"],
  ])("moves the document to the window under the pointer: %s", async (_case, pointer, expected) => {
    shell.pointer = pointer;
    // The page's own point is replaced by the shell's pointer position.
    expect(await settle(a.coordinator.drop(c1, { x: -1, y: -1 }))).toEqual({ value: true });
    expect(shell.get(expected).workspace.calls).toEqual(["accept chapter:c1"]);
    expect(shell.editorLabels()).toHaveLength(2);
  });

  it.each([
    ["right of a scaled strip", { x: 3600, y: 550 }],
    ["left of a scaled strip", { x: 2199, y: 550 }],
    ["above a scaled strip", { x: 2500, y: 519 }],
    ["below a strip", { x: 10, y: 94 }],
    ["over the sender's own strip", { x: 1010, y: 70 }],
  ])("opens a new window when the point is %s", async (_case, pointer) => {
    shell.pointer = pointer;
    expect(await settle(a.coordinator.drop(c1, { x: 0, y: 0 }), 2_000)).toEqual({ value: true });
    const labels = shell.editorLabels();
    expect(labels).toHaveLength(3);
    expect(shell.get(labels[2]!).workspace.calls).toEqual(["accept chapter:c1"]);
    expect(main.workspace.calls).toEqual([]);
    expect(b.workspace.calls).toEqual([]);
  });

  it("asks the editor windows before main, so a window over main's strip wins", async () => {
    b.origin = { x: 0, y: 0 };
    b.scale = 1;
    shell.pointer = { x: 150, y: 70 };
    expect(await settle(a.coordinator.drop(c1, { x: 0, y: 0 }))).toEqual({ value: true });
    expect(b.workspace.calls).toEqual(["accept chapter:c1"]);
    expect(main.workspace.calls).toEqual([]);
  });

  it("without positions from the display server, a drop opens a new window", async () => {
    shell.pointer = null;
    for (const window of [main, a, b]) window.origin = null;
    expect(await settle(a.coordinator.drop(c1, { x: 10, y: 70 }), 2_000)).toEqual({ value: true });
    expect(shell.editorLabels()).toHaveLength(3);
    expect(main.workspace.calls).toEqual([]);
  });

  it("uses the page's point when the shell cannot locate the pointer", async () => {
    shell.pointer = null;
    expect(await settle(a.coordinator.drop(c1, { x: 10, y: 70 }))).toEqual({ value: true });
    expect(main.workspace.calls).toEqual(["accept chapter:c1"]);
  });

  it("counts a window whose hit test fails as not under the pointer", async () => {
    Object.defineProperty(b, "strip", {
      get() {
        throw new Error("The page has no tab strip.");
      },
    });
    shell.pointer = { x: 10, y: 70 };
    expect(await settle(a.coordinator.drop(c1, { x: 0, y: 0 }))).toEqual({ value: true });
    expect(main.workspace.calls).toEqual(["accept chapter:c1"]);
  });
});

describe("relays from main", () => {
  let a: FakeWindow;
  let b: FakeWindow;

  beforeEach(async () => {
    a = await editorWindow("a");
    b = await editorWindow("b");
  });

  it("saveAll asks each editor window to save, one after the other", async () => {
    a.workspace.saveMs = 500;
    const order: string[] = [];
    a.workspace.hooks.save = async () => {
      order.push("a started");
      await new Promise((resolve) => setTimeout(resolve, 500));
      order.push("a done");
    };
    b.workspace.hooks.save = async () => {
      order.push("b started");
    };
    expect(await settle(main.coordinator.saveAll())).toEqual({ value: undefined });
    expect(order).toEqual(["a started", "a done", "b started"]);
    expect(main.workspace.calls).toEqual([]);
  });

  it("saveAll and lockAll ask every window and then fail with the first failure", async () => {
    a.workspace.failures.save = "Resolve the external file change before saving. Your current draft is preserved.";
    expect(await settle(main.coordinator.saveAll())).toEqual({
      error: "Error: Resolve the external file change before saving. Your current draft is preserved.",
    });
    expect(b.workspace.calls).toEqual(["save started", "save done"]);

    a.workspace.failures.lock = "Error Saving failed.";
    expect(await settle(main.coordinator.lockAll(true))).toEqual({ error: "Error: Saving failed." });
    expect(await settle(main.coordinator.lockAll(false))).toEqual({ error: "Error: Saving failed." });
    expect(b.workspace.calls.slice(2)).toEqual(["lock true", "lock false"]);
  });

  it("discard reaches the window that holds the document, main too, and brings back its reason", async () => {
    const asked: string[] = [];
    for (const [window, name] of [[main, "main"], [a, "a"], [b, "b"]] as const) {
      window.workspace.hooks.discard = async (doc) => {
        asked.push(`${name} ${documentKey(doc)}`);
        if (name === "b") throw new Error("Wait for the current document operation to finish.");
      };
    }
    for (const [window, doc] of [[a, c1], [b, notes], [main, c2]] as const) expect(await settle(window.claimAndOpen(doc))).toEqual({ value: true });
    expect(await settle(main.coordinator.discard(c1))).toEqual({ value: undefined });
    expect(await settle(main.coordinator.discard(c2))).toEqual({ value: undefined });
    expect(await settle(main.coordinator.discard(notes))).toEqual({ error: "Error: Wait for the current document operation to finish." });
    // A document nobody holds has no words but its draft's.
    expect(await settle(main.coordinator.discard(chapterRef({ id: "c9", title: "Gone" })))).toEqual({ value: undefined });
    expect(asked).toEqual(["a chapter:c1", "main chapter:c2", "b reference:Notes/people.md"]);
  });

  it("history hands the statuses to every window; failures become error notices", async () => {
    a.workspace.failures.history = "Error The chapter could not be read.";
    expect(await settle(main.coordinator.history(["s1", "s2"]))).toEqual({ value: undefined });
    expect(a.workspace.calls).toEqual(["history s1,s2"]);
    expect(b.workspace.calls).toEqual(["history s1,s2"]);
    expect(main.workspace.notices).toEqual([["Error: The chapter could not be read.", true]]);
  });

  const mutation = (command: string, path: string, to: string | null): ReferenceMutation => ({
    command,
    args: { path },
    path: to,
    project: { root: ROOT, chapters: [], references: [], categories: [], warnings: [] },
  });

  it("a group's new name moves the owner entries inside it, and only those", async () => {
    const inside = referenceRef("Notes/people.md");
    const deeper = referenceRef("Notes/old/places.md");
    const sibling = referenceRef("Notesbook/ideas.md");
    await settle(a.claimAndOpen(inside));
    await settle(a.claimAndOpen(deeper));
    await settle(b.claimAndOpen(sibling));
    await settle(main.coordinator.mutation(mutation("rename_reference", "Notes", "Lore/Notes")));
    expect(a.workspace.calls).toEqual(["mutation rename_reference Notes"]);
    expect(b.workspace.calls).toEqual(["mutation rename_reference Notes"]);

    // The moved documents are still a's under their new paths; the old paths are free.
    expect(await settle(main.coordinator.claim(referenceRef("Lore/Notes/people.md")))).toEqual({ value: false });
    expect(await settle(main.coordinator.claim(referenceRef("Lore/Notes/old/places.md")))).toEqual({ value: false });
    expect(await settle(main.coordinator.claim(inside))).toEqual({ value: true });
    expect(await settle(main.coordinator.claim(sibling))).toEqual({ value: false });
    expect(b.workspace.calls).toContain("focus reference:Notesbook/ideas.md");
  });

  it("removing a reference drops its owner entry", async () => {
    await settle(a.claimAndOpen(notes));
    await settle(main.coordinator.mutation(mutation("remove_reference", "Notes/people.md", null)));
    expect(await settle(main.coordinator.claim(notes))).toEqual({ value: true });
    expect(a.workspace.calls).toEqual(["mutation remove_reference Notes/people.md"]);
  });

  it("resetAll resets every window and then nobody owns anything", async () => {
    await settle(a.claimAndOpen(c1));
    b.workspace.failures.reset = "Error The project could not be read.";
    expect(await settle(main.coordinator.resetAll())).toEqual({ value: undefined });
    expect(a.workspace.calls).toEqual(["reset"]);
    expect(main.workspace.notices).toEqual([["Error: The project could not be read.", true]]);
    expect(await settle(main.coordinator.claim(c1))).toEqual({ value: true });
  });

  it("relays nothing from an editor window", async () => {
    await settle(a.coordinator.saveAll());
    await settle(a.coordinator.lockAll(true));
    await settle(a.coordinator.resetAll());
    expect([main, b].flatMap((window) => window.workspace.calls)).toEqual([]);
  });

  it("shutdown closes every editor window through the core", async () => {
    await settle(main.coordinator.shutdown());
    await settle(a.coordinator.shutdown());
    expect(shell.commands).toEqual(["main: close_document_windows"]);
    expect(shell.editorLabels()).toEqual([]);
  });
});

describe("requests", () => {
  it("fail after 20 seconds without a reply", async () => {
    const a = await editorWindow("a");
    await settle(a.claimAndOpen(c1));
    a.silent = true;
    const saving = track(main.coordinator.saveAll());
    await vi.advanceTimersByTimeAsync(19_990);
    expect(saving.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(20);
    expect(await saving.outcome).toEqual({ error: NO_SAVE_REPLY });
    expect(await settle(main.coordinator.lockAll(true), 20_000)).toEqual({ error: NO_SAVE_REPLY });
    expect(await settle(main.coordinator.claim(c1), 20_000)).toEqual({ error: NO_REPLY });
  });

  it("every request waiting on a window that goes ends at once: a save or lock as unfinished, the rest as closed", async () => {
    const a = await editorWindow("a");
    const b = await editorWindow("b");
    await settle(a.claimAndOpen(c1));
    a.silent = true;
    const saving = track(main.coordinator.saveAll());
    const locking = track(main.coordinator.lockAll(true));
    const focusing = track(main.coordinator.claim(c1));
    const news = track(main.coordinator.history(["s1"]));
    await vi.advanceTimersByTimeAsync(1_000);
    // The shell ends the silent window; the core reports it gone.
    shell.destroy(a.label);
    await vi.advanceTimersByTimeAsync(10);
    expect(await saving.outcome).toEqual({ error: CLOSED_BEFORE_SAVE });
    expect(await locking.outcome).toEqual({ error: CLOSED_BEFORE_SAVE });
    // The windows after it were still asked, and the next relay skips the gone window.
    expect(b.workspace.calls).toEqual(expect.arrayContaining(["save done", "lock true"]));
    expect(await settle(main.coordinator.saveAll(), 10)).toEqual({ value: undefined });
    // The document the gone window held is free: main's claim takes it.
    expect(await focusing.outcome).toEqual({ value: true });
    expect(await news.outcome).toEqual({ value: undefined });
    expect(main.workspace.notices).toEqual([]);
  });

  it("fail with the shell's failure when the message cannot be sent", async () => {
    const a = await editorWindow("a");
    shell.emitFailure = "The window is gone.";
    expect(await settle(a.coordinator.claim(c1))).toEqual({ error: "Error: The window is gone." });
  });

  it("main answers the main-only actions; other windows refuse them", async () => {
    await editorWindow("a");
    const raw = probe();
    const doc = { root: ROOT, doc: c1 };
    expect(await settle(raw.ask("editor-a", "claim", doc))).toMatchObject({
      value: { error: "Document ownership belongs to the main editor." },
    });
    for (const action of ["transfer", "drop", "renumber"]) {
      expect(await settle(raw.ask("editor-a", action, doc))).toMatchObject({
        value: { error: "Document ownership belongs to the main editor." },
      });
    }
    expect(await settle(raw.ask("main", "renumber"))).toMatchObject({ value: { error: "Unknown editor window action." } });
    expect(await settle(raw.ask("main", "claim", doc))).toMatchObject({ value: { result: true } });
    expect(await settle(raw.ask("main", "closeIfEmpty"))).toMatchObject({ value: { result: false } });
    expect(await settle(raw.ask("editor-a", "closeIfEmpty"))).toMatchObject({ value: { result: true } });
    await vi.advanceTimersByTimeAsync(100);
    expect(shell.windows.has("editor-a")).toBe(false);
    expect(await settle(raw.ask("main", "claim", { root: ROOT, doc: { kind: "chapter" } }))).toMatchObject({
      value: { error: "The document sent by the other window is not valid." },
    });
  });

  it("a window that is not ready yet is not a destination", async () => {
    shell.startMs = null;
    const late = shell.add("editor-late");
    await settle(main.claimAndOpen(c1));
    expect(await settle(main.coordinator.transfer(c1, late.label))).toEqual({
      error: "Error: The destination editor is no longer open.",
    });
    await settle(late.coordinator.ready());
    expect(await settle(main.coordinator.transfer(c1, late.label))).toEqual({ value: true });
  });

  it("ignores replies to no request and messages for other windows", async () => {
    const a = await editorWindow("a");
    await shell.emitTo("main", "document-window-message", { source: "editor-a", target: "main", reply: "nobody", result: true });
    await shell.emitTo("main", "document-window-message", {
      source: "editor-a",
      target: "editor-b",
      request: "r1",
      action: "save",
    });
    await shell.emitTo("main", "document-window-message", "not a message");
    await vi.advanceTimersByTimeAsync(10);
    expect(main.workspace.calls).toEqual([]);
    expect(a.workspace.calls).toEqual([]);
  });
});

describe("the browser preview", () => {
  /** Every window's channel, as a broadcast channel reaches all but the sender. */
  function channels(): { make(): MessageChannelLike } {
    const all: ((event: MessageEvent) => void)[][] = [];
    return {
      make() {
        const own: ((event: MessageEvent) => void)[] = [];
        all.push(own);
        return {
          postMessage(message) {
            const copy = JSON.parse(JSON.stringify(message));
            for (const other of all) {
              if (other === own) continue;
              setTimeout(() => other.forEach((listener) => listener({ data: copy } as MessageEvent)), 1);
            }
          },
          addEventListener(_type, listener) {
            own.push(listener);
          },
        };
      },
    };
  }

  const page = (popup: unknown) => ({
    open: vi.fn(() => popup),
    close: vi.fn(),
    focus: vi.fn(),
    screenX: 100,
    screenY: 50,
    outerWidth: 1016,
    outerHeight: 860,
    innerWidth: 1000,
    innerHeight: 800,
  });

  it("opens a popup for a new window and fails when the browser refuses it", async () => {
    const refused = page(null);
    const network = channels();
    const coordinator = createDocumentWindows(main.workspace.hooks, browserPlatform(refused, "main", network.make(), () => null));
    await settle(coordinator.claim(c1));
    expect(await settle(coordinator.transfer(c1))).toEqual({ error: "Error: Allow popups to open an editor window." });
    const [url, name, features] = refused.open.mock.calls[0] as unknown as [string, string, string];
    expect(url).toBe(`/?editorWindow=${name}`);
    expect(name).toMatch(/^editor-[0-9a-f-]{36}$/);
    expect(features).toBe("popup,width=1100,height=850");
  });

  it("hit-tests the strip from the window's screen position and its border", async () => {
    const network = channels();
    const mainPage = page({});
    const coordinator = createDocumentWindows(main.workspace.hooks, browserPlatform(mainPage, "main", network.make(), () => null));
    const other = shell.add("editor-x");
    const editorPage = page({});
    const editor = createDocumentWindows(
      other.workspace.hooks,
      browserPlatform(editorPage, "editor-x", network.make(), () => ({ left: 0, top: 60, right: 800, bottom: 94 })),
    );
    await settle(editor.ready());
    await settle(coordinator.claim(c1));
    // Origin: x 100 + 8 = 108, y 50 + 860 - 800 - 8 = 102; the strip spans x 108 to 908, y 162 to 196.
    for (const outside of [{ x: 107, y: 170 }, { x: 908, y: 170 }, { x: 500, y: 161 }, { x: 500, y: 196 }]) {
      expect(await settle(coordinator.drop(c1, outside), READY_TIMEOUT_MS + 1_000)).toEqual({
        error: "Error: The new editor window could not start.",
      });
    }
    expect(mainPage.open).toHaveBeenCalledTimes(4);
    expect(await settle(coordinator.drop(c1, { x: 907, y: 195 }))).toEqual({ value: true });
    expect(other.workspace.calls).toEqual(["accept chapter:c1"]);
    expect(editorPage.focus).toHaveBeenCalled();
  });
});
