// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChapterStatus } from "../../web/src/main/documentState";
import {
  CHANGE_LOADED,
  CHANGE_RECORDED,
  DRAFT_KEPT,
  EXTERNAL_LOADED,
  RESOLVE_BEFORE_RESTORE,
  VALID_AGAIN,
  WAITING_FOR_FILE,
  externalChanges,
  externalDialog,
} from "../../web/src/main/externalChanges";
import { draftKey } from "../../web/src/main/recoveryDraft";
import type { Chapter } from "../../web/src/records";
import { MemoryStorage } from "./memoryStorage";
import { editingArea } from "./shellFakes";

const ROOT = "/home/w/Novel";
const chapter = (id: string, text: string): Chapter => ({
  version: 1,
  id,
  title: id,
  updated: "2030-01-01T00:00:00.000Z",
  content: { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] },
});

type Answer = (args: Record<string, unknown>) => unknown;

let answers: Record<string, Answer>;
let calls: Array<{ command: string; args: Record<string, unknown> }>;
let notices: Array<[string, boolean]>;
let statusLine: [string, boolean];
let storage: MemoryStorage;

function setup(isMain = true) {
  const call = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    calls.push({ command, args });
    const answer = answers[command];
    if (!answer) throw `Command ${command} not found`;
    return answer(args) as T;
  };
  const notice = (text: string, isError = false) => notices.push([text, isError]);
  const status = (text: string, isError = false) => (statusLine = [text, isError]);
  let resolveShown = false;
  const reference = { active: false };
  let changes!: ReturnType<typeof externalChanges>;
  const { state, editing, editor, tabs, type } = editingArea({
    root: ROOT,
    call,
    storage,
    notice,
    status,
    showResolve: (shown) => (resolveShown = shown),
    outsideChange: (entry) => changes.handleChapterStatus(entry),
  });
  const dialog = externalDialog();
  document.body.append(dialog.dialog);
  const relayed: ChapterStatus[][] = [];
  changes = externalChanges({
    state,
    editing,
    call,
    notice,
    status,
    showResolve: (shown) => (resolveShown = shown),
    dialog,
    anyDialogOpen: () => document.querySelector("dialog[open]") !== null,
    isMain,
    relay: async (list) => {
      relayed.push(list);
    },
    takeOverview: (overview) => (state.overview = overview),
    referenceActive: () => reference.active,
  });
  const show = (text: string, revision: string) => editing.showChapter(chapter("a", text), revision);
  return { state, editing, changes, editor, type, show, dialog, relayed, reference, tabs, resolve: () => resolveShown };
}

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  notices = [];
  statusLine = ["", false];
  storage = new MemoryStorage();
  answers = {
    create_checkpoint: () => null,
    project_overview: () => ({ root: ROOT, chapters: [{ id: "a", title: "a", updated: "" }], references: [], categories: [], warnings: [] }),
    save_chapter: () => "r-saved",
  };
});

afterEach(() => {
  vi.useRealTimers();
});

const labels = () => calls.filter((c) => c.command === "create_checkpoint").map((c) => c.args.label);

describe("statuses from the history poll", () => {
  it("a clean chapter takes the outside version without a dialog", async () => {
    const { changes, show, editor, dialog, relayed } = setup();
    show("Mine", "r1");
    answers.poll_history = () => [{ id: "a", status: "external", data: chapter("a", "Theirs"), revision: "r2" }];
    await changes.historyPoll();
    expect(editor.text()).toBe("Theirs");
    expect(notices).toContainEqual([CHANGE_LOADED, false]);
    expect(dialog.dialog.open).toBe(false);
    expect(relayed).toHaveLength(1);
  });

  it("a dirty chapter keeps the draft, records it and asks; Keep my draft saves over the outside version", async () => {
    const { changes, show, type, editor, dialog, state, resolve } = setup();
    show("Mine", "r1");
    type(" more");
    answers.poll_history = () => [{ id: "a", status: "external", data: chapter("a", "Theirs"), revision: "r2" }];
    await changes.historyPoll();
    expect(editor.text()).toBe("Mine more");
    expect(statusLine).toEqual(["External change", true]);
    expect(resolve()).toBe(true);
    expect(dialog.dialog.open).toBe(true);
    expect(labels()).toEqual(["Local draft at external change"]);
    expect(notices).toContainEqual([CHANGE_RECORDED, false]);
    // No autosave while the choice waits, and typing keeps the status.
    type("!");
    await vi.advanceTimersByTimeAsync(3_000);
    expect(calls.filter((c) => c.command === "save_chapter")).toHaveLength(0);
    expect(statusLine).toEqual(["External change", true]);
    expect(JSON.parse(storage.getItem(draftKey(ROOT, "a"))!).data.content.content[0].content[0].text).toBe("Mine more!");

    await changes.keepDraft();
    const save = calls.find((c) => c.command === "save_chapter")!;
    expect(save.args.revision).toBe("r2");
    expect(labels().at(-1)).toBe("Local draft before resolving external change");
    expect(state.pendingExternal).toBeNull();
    expect(dialog.dialog.open).toBe(false);
    expect(notices.at(-1)).toEqual([DRAFT_KEPT, false]);
    expect(statusLine).toEqual(["Saved", false]);
  });

  it("Decide later keeps the change waiting, Resolve change asks again, and an open dialog is not covered", async () => {
    const { changes, show, type, dialog, state } = setup();
    show("Mine", "r1");
    type("!");
    const other = document.createElement("dialog");
    document.body.append(other);
    other.showModal();
    answers.poll_history = () => [{ id: "a", status: "external", data: chapter("a", "Theirs"), revision: "r2" }];
    await changes.historyPoll();
    expect(dialog.dialog.open).toBe(false);
    expect(state.pendingExternal).not.toBeNull();
    other.close();
    changes.resolve();
    expect(dialog.dialog.open).toBe(true);
    dialog.later.click();
    expect(dialog.dialog.open).toBe(false);
    expect(state.pendingExternal).not.toBeNull();
    state.pendingExternal = null;
    state.unavailable = true;
    changes.resolve();
    expect(notices.at(-1)).toEqual([WAITING_FOR_FILE, true]);
  });

  it("Use external version removes the draft and shows the outside text", async () => {
    const { changes, show, type, editor, state } = setup();
    show("Mine", "r1");
    type("!");
    answers.poll_history = () => [{ id: "a", status: "external", data: chapter("a", "Theirs"), revision: "r2" }];
    await changes.historyPoll();
    await changes.useExternal();
    expect(editor.text()).toBe("Theirs");
    expect(state.revision).toBe("r2");
    expect(state.dirty).toBe(false);
    expect(storage.getItem(draftKey(ROOT, "a"))).toBeNull();
    expect(labels().at(-1)).toBe("Local draft before using external version");
  });

  it("shows the same poll failure once until a poll succeeds", async () => {
    const { changes, show } = setup();
    show("Mine", "r1");
    answers.poll_history = () => {
      throw "disk gone";
    };
    await changes.historyPoll();
    await changes.historyPoll();
    answers.poll_history = () => [];
    await changes.historyPoll();
    answers.poll_history = () => {
      throw "disk gone";
    };
    await changes.historyPoll();
    expect(notices.filter(([text]) => text === "History check failed: disk gone")).toHaveLength(2);
  });

  it("a restore is refused while an outside change waits and sends nothing", async () => {
    const { changes, show, state } = setup();
    show("Mine", "r1");
    state.pendingExternal = { id: "a", status: "external", data: chapter("a", "x"), revision: "r2" };
    await expect(changes.restore({ key: "k" })).rejects.toThrow(RESOLVE_BEFORE_RESTORE);
    expect(calls.filter((c) => c.command === "restore_history")).toEqual([]);
  });

  it("a restore answers the title the writer had, typed or not, and the restored version's", async () => {
    const { changes, show, editing } = setup();
    show("Mine", "r1");
    const title = document.getElementById("title") as HTMLInputElement;
    title.value = "Storm at sea";
    title.dispatchEvent(new Event("input", { bubbles: true }));
    answers.restore_history = () => ({ data: { ...chapter("a", "Restored"), title: "Tides" }, revision: "r3" });
    await expect(changes.restore({ key: "k" })).resolves.toEqual({ before: "Storm at sea", after: "Tides" });
    expect(title.value).toBe("Tides");
    expect(editing.buildChapter().title).toBe("Tides");
  });

  it.each([
    ["a clean chapter takes", false],
    ["Use external version takes", true],
  ])("%s an outside version with another title and says the title changed", async (_name, dirty) => {
    const { changes, show, type, editor } = setup();
    show("Mine", "r1");
    if (dirty) type("!");
    answers.poll_history = () => [{ id: "a", status: "external", data: { ...chapter("a", "Theirs"), title: "Renamed" }, revision: "r2" }];
    await changes.historyPoll();
    if (dirty) await changes.useExternal();
    expect(editor.text()).toBe("Theirs");
    const loaded = dirty ? EXTERNAL_LOADED : CHANGE_LOADED;
    expect(notices.at(-1)).toEqual([`${loaded} The title changed from \u201ca\u201d to \u201cRenamed\u201d.`, false]);
  });

  it("a restore shows the restored version clean and removes the draft", async () => {
    const { changes, show, type, editor, state } = setup();
    show("Mine", "r1");
    type("!");
    answers.restore_history = () => ({ data: chapter("a", "Restored"), revision: "r3" });
    await changes.restore({ key: "k" });
    expect(calls.find((c) => c.command === "restore_history")!.args).toMatchObject({ id: "a", key: "k", revision: "r1" });
    expect(editor.text()).toBe("Restored");
    expect(state.dirty).toBe(false);
    expect(storage.getItem(draftKey(ROOT, "a"))).toBeNull();
    expect(editor.tiptap.can().undo()).toBe(false);
  });
});

describe("a restore while an autosave waits", () => {
  it("sends one restore with the typed text and no save, and reports no failure", async () => {
    const { changes, show, type, editor, state } = setup();
    show("Mine", "r1");
    type("!");
    let answer!: () => void;
    answers.restore_history = () =>
      new Promise((resolve) => {
        answer = () => resolve({ data: chapter("a", "Restored"), revision: "r3" });
      });
    const restoring = changes.restore({ key: "k" });
    // The core takes its time; the autosave would have fired meanwhile.
    await vi.advanceTimersByTimeAsync(2000);
    answer();
    await restoring;
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls.map((c) => c.command)).toEqual(["restore_history", "project_overview"]);
    expect(calls[0]!.args.current).toMatchObject({ content: { content: [{ content: [{ text: "Mine!" }] }] } });
    expect(editor.text()).toBe("Restored");
    expect(state.dirty).toBe(false);
    expect(notices.filter(([, isError]) => isError)).toEqual([]);
    expect(statusLine).toEqual(["Saved", false]);
  });
});

describe("statuses that come while a reference is shown", () => {
  const missing: ChapterStatus = { id: "a", status: "missing", message: "Gone.", data: null, revision: null };
  const outside: ChapterStatus = { id: "a", status: "external", message: null, data: chapter("a", "Theirs"), revision: "r2" };

  it("leave the hidden chapter, its tab and the status alone, and take effect on return", async () => {
    const { changes, editing, show, editor, state, reference, tabs, resolve } = setup();
    show("Mine", "r1");
    tabs.open({ kind: "reference", id: "notes.txt", title: "notes.txt" });
    reference.active = true;
    editor.setEditable(false);
    statusLine = ["Reference status", false];
    answers.poll_history = () => [missing];
    await changes.historyPoll();
    answers.poll_history = () => [outside];
    await changes.historyPoll();
    expect(tabs.active()).toMatchObject({ kind: "reference", id: "notes.txt" });
    expect(editor.isEditable()).toBe(false);
    expect(statusLine).toEqual(["Reference status", false]);
    expect(state.unavailable).toBe(false);
    expect(resolve()).toBe(false);
    expect(editor.text()).toBe("Mine");
    expect(notices).toEqual([]);
    // A missing file no longer stands in the way of saving the reference side.
    await expect(editing.saveOpenChapter()).resolves.toBeUndefined();

    reference.active = false;
    changes.replayQueued();
    await vi.advanceTimersByTimeAsync(0);
    // Only the later status of the chapter counts.
    expect(editor.text()).toBe("Theirs");
    expect(state.revision).toBe("r2");
    expect(state.unavailable).toBe(false);
    expect(notices).toEqual([[CHANGE_LOADED, false]]);
  });
});

describe("an unavailable chapter file", () => {
  const missing: ChapterStatus = {
    id: "a",
    status: "missing",
    message: "The chapter file is incomplete, invalid, or missing. Your draft is retained; waiting for a valid file.",
    data: null,
    revision: null,
  };

  it.each([
    ["the main window's poll", true],
    ["a detached window's relayed list", false],
  ])("is left through %s when the same file is back, saving pending edits", async (_name, isMain) => {
    const { changes, show, type, state, resolve } = setup(isMain);
    show("Mine", "r1");
    type("!");
    if (isMain) {
      answers.poll_history = () => [missing];
      answers.load_chapter = () => {
        throw "missing";
      };
      await changes.historyPoll();
    } else {
      answers.load_chapter = () => {
        throw "missing";
      };
      await changes.applyRelayed([missing]);
    }
    expect(state.unavailable).toBe(true);
    expect(statusLine).toEqual(["File unavailable", true]);
    expect(resolve()).toBe(true);

    answers.load_chapter = () => ({ data: chapter("a", "Mine"), revision: "r1" });
    if (isMain) {
      answers.poll_history = () => [];
      await changes.historyPoll();
    } else {
      // The core says nothing more; the next relayed list is empty.
      await changes.applyRelayed([]);
    }
    expect(state.unavailable).toBe(false);
    expect(resolve()).toBe(false);
    expect(notices).toContainEqual([VALID_AGAIN, false]);
    expect(calls.filter((c) => c.command === "save_chapter")).toHaveLength(1);
  });
});
