// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FOLLOW_PAUSE_MS } from "../../web/src/pageTurn";
import { AUTOSAVE_MS, RECOVERED_NOTICE, RESOLVE_BEFORE_SAVE, chapterEditing, type ChapterEditingDeps } from "../../web/src/main/chapterEditing";
import { createDocumentTabs } from "../../web/src/documents/documentTabs";
import { emptyDocumentState, type ChapterStatus } from "../../web/src/main/documentState";
import { createManuscriptEditor } from "../../web/src/main/editorPort";
import {
  STORAGE_FULL,
  UNREADABLE_CHANGES,
  UNREADABLE_DRAFT,
  UNREADABLE_PREFIX,
  changesKey,
  draftKey,
  draftStamp,
  readDraft,
  type RecoveryDraft,
} from "../../web/src/main/recoveryDraft";
import type { Chapter, ProjectOverview } from "../../web/src/records";
import { heldDrafts, keptDraftsOf } from "../../web/src/main/keptDrafts";
import { MemoryStorage, QuotaStorage } from "./memoryStorage";
import { editingArea } from "./shellFakes";

const ROOT = "/home/w/Novel";

const para = (text: string) => ({ type: "paragraph", content: text ? [{ type: "text", text }] : undefined });
const chapter = (id: string, text: string, title = id): Chapter => ({
  version: 1,
  id,
  title,
  updated: "2030-01-01T00:00:00.000Z",
  content: { type: "doc", content: [para(text)] },
});

/** A core that keeps chapters and revisions and refuses stale saves, as the real one does. */
class FakeCore {
  files = new Map<string, { data: Chapter; revision: string }>();
  calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  next = 1;
  hold: Array<() => void> = [];
  holdSaves = false;
  call = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.calls.push({ command, args });
    if (command === "load_chapter") {
      const file = this.files.get(args.id as string);
      if (!file) throw "The chapter file is missing.";
      return structuredClone(file) as T;
    }
    if (command === "save_chapter") {
      if (this.holdSaves) await new Promise<void>((resolve) => this.hold.push(resolve));
      const data = args.data as Chapter;
      const file = this.files.get(data.id);
      if ((file?.revision ?? null) !== args.revision) throw "The chapter changed on disk since it was opened.";
      const revision = `r${this.next++}`;
      this.files.set(data.id, { data: structuredClone(data), revision });
      return revision as T;
    }
    if (command === "create_checkpoint") return null as T;
    throw `Command ${command} not found`;
  };
  put(data: Chapter): string {
    const revision = `r${this.next++}`;
    this.files.set(data.id, { data, revision });
    return revision;
  }
  saves() {
    return this.calls.filter((c) => c.command === "save_chapter");
  }
}

let core: FakeCore;
let storage: MemoryStorage;
let notices: Array<[string, boolean]>;
let statusLine: [string, boolean];
let outside: ChapterStatus[];

function setup(
  extra: Partial<Pick<ChapterEditingDeps, "scroller" | "beforeFrame" | "findTag" | "focusTag" | "held" | "wordCount" | "pushTags">> = {},
) {
  const area = editingArea({
    ...extra,
    root: ROOT,
    call: core.call,
    storage,
    notice: (text, isError = false) => notices.push([text, isError]),
    status: (text, isError = false) => (statusLine = [text, isError]),
    showResolve: () => {},
    outsideChange: async (entry) => {
      outside.push(entry);
      area.state.pendingExternal = entry;
    },
  });
  return { ...area, overview: area.state.overview! };
}

beforeEach(() => {
  vi.useFakeTimers();
  core = new FakeCore();
  storage = new MemoryStorage();
  notices = [];
  statusLine = ["", false];
  outside = [];
});

afterEach(() => {
  vi.useRealTimers();
});

const draftOf = (id: string) => JSON.parse(storage.getItem(draftKey(ROOT, id)) ?? "null");

describe("editing and saving", () => {
  it("brings the word count and the tag lists up to date once the writer pauses, not on every key", async () => {
    core.put(chapter("a", "Start"));
    const counts: string[] = [];
    let pushes = 0;
    const { editing, type } = setup({ wordCount: (text) => counts.push(text), pushTags: () => (pushes += 1) });
    await editing.openChapter("a");
    const shown = [counts.at(-1), pushes];
    expect(shown).toEqual(["1 words", 1]);
    for (const word of [" one", " two", " three"]) {
      type(word);
      await vi.advanceTimersByTimeAsync(FOLLOW_PAUSE_MS - 1);
    }
    expect([counts.at(-1), pushes]).toEqual(shown);
    await vi.advanceTimersByTimeAsync(1);
    expect([counts.at(-1), pushes]).toEqual(["4 words", 2]);
    // The draft still follows every key.
    expect(draftOf("a").data.content.content[0].content[0].text).toBe("Start one two three");
  });

  it("keeps a draft of every edit and saves 850 ms after the last one", async () => {
    core.put(chapter("a", "Start"));
    const { editing, type } = setup();
    await editing.openChapter("a");
    type(" one");
    expect(statusLine).toEqual(["Unsaved", false]);
    expect(draftOf("a").data.content.content[0].content[0].text).toBe("Start one");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS - 100);
    type(" two");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS - 1);
    expect(core.saves()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.saves()).toHaveLength(1);
    expect(statusLine).toEqual(["Saved", false]);
    expect(core.files.get("a")!.data.content.content![0]!.content![0]!.text).toBe("Start one two");
    expect(draftOf("a")).toBeNull();
  });

  it("an edit during a save ends it Unsaved, keeps a draft on the new revision and saves again", async () => {
    core.put(chapter("a", "Start"));
    const { editing, type } = setup();
    await editing.openChapter("a");
    type(" one");
    core.holdSaves = true;
    const saving = editing.saveOpenChapter();
    await vi.advanceTimersByTimeAsync(0);
    type(" two");
    core.hold.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    // The first save is done; the second waits in the core.
    expect(statusLine).toEqual(["Saving…", false]);
    expect(draftOf("a").revision).toBe("r2");
    expect(draftOf("a").data.content.content[0].content[0].text).toBe("Start one two");
    expect(core.saves().map((save) => save.args.revision)).toEqual(["r1", "r2"]);
    core.hold.shift()!();
    await saving;
    expect(core.files.get("a")!.data.content.content![0]!.content![0]!.text).toBe("Start one two");
    expect(statusLine).toEqual(["Saved", false]);
    expect(draftOf("a")).toBeNull();
  });

  it("edits made while the autosave runs wait for the next pause, not a save straight after it", async () => {
    core.put(chapter("a", "Start"));
    const { editing, type } = setup();
    await editing.openChapter("a");
    type(" one");
    core.holdSaves = true;
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(core.saves()).toHaveLength(1);
    // The writer goes on typing while the core saves.
    type(" two");
    await vi.advanceTimersByTimeAsync(300);
    type(" three");
    core.hold.shift()!();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS - 1);
    expect(core.saves()).toHaveLength(1);
    expect(statusLine).toEqual(["Unsaved", false]);
    expect(draftOf("a").revision).toBe("r2");
    expect(draftOf("a").data.content.content[0].content[0].text).toBe("Start one two three");
    await vi.advanceTimersByTimeAsync(1);
    expect(core.saves().map((save) => save.args.revision)).toEqual(["r1", "r2"]);
    core.hold.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(core.files.get("a")!.data.content.content![0]!.content![0]!.text).toBe("Start one two three");
    expect(statusLine).toEqual(["Saved", false]);
    expect(draftOf("a")).toBeNull();
  });

  it("a save that returns after the project changed leaves no stale draft of its chapter", async () => {
    const cases = [
      { typedDuringSave: "", draft: null },
      { typedDuringSave: " two", draft: { revision: "r2", text: "Start one two" } },
    ];
    for (const { typedDuringSave, draft } of cases) {
      core = new FakeCore();
      storage = new MemoryStorage();
      core.put(chapter("a", "Start"));
      const { editing, type, state } = setup();
      await editing.openChapter("a");
      type(" one");
      core.holdSaves = true;
      const saving = editing.saveOpenChapter();
      await vi.advanceTimersByTimeAsync(0);
      if (typedDuringSave) type(typedDuringSave);
      // Another project opens while the core saves.
      editing.resetDocumentState();
      state.overview = { root: "/home/w/Other", chapters: [], references: [], categories: [], warnings: [] };
      core.hold.shift()!();
      await saving;
      expect(core.files.get("a")!.revision).toBe("r2");
      const left = draftOf("a");
      expect(left && { revision: left.revision, text: left.data.content.content[0].content[0].text }).toEqual(draft);

      // Back in the first project the chapter opens without a false outside change.
      state.overview = { root: ROOT, chapters: [], references: [], categories: [], warnings: [] };
      await editing.openChapter("a");
      expect(outside).toEqual([]);
      expect(statusLine[0]).toBe(draft ? "Recovered edits" : "Saved");
    }
  });

  it("a refused save keeps the draft and the dirty flag and reports the core's text", async () => {
    core.put(chapter("a", "Start"));
    const { editing, type, state } = setup();
    await editing.openChapter("a");
    core.put(chapter("a", "Elsewhere"));
    type(" mine");
    await expect(editing.saveOpenChapter()).rejects.toBe("The chapter changed on disk since it was opened.");
    expect(statusLine).toEqual(["Save failed", true]);
    expect(notices.at(-1)).toEqual(["The chapter changed on disk since it was opened.", true]);
    expect(state.dirty).toBe(true);
    expect(draftOf("a").data.content.content[0].content[0].text).toBe("Start mine");
  });

  it("refuses to save or leave the chapter while an outside change waits", async () => {
    core.put(chapter("a", "A"));
    core.put(chapter("b", "B"));
    const { editing, state, type } = setup();
    await editing.openChapter("a");
    type("!");
    state.pendingExternal = { id: "a", status: "external", data: chapter("a", "X"), revision: "r9" };
    await expect(editing.saveOpenChapter()).rejects.toThrow(RESOLVE_BEFORE_SAVE);
    await expect(editing.openChapter("b")).rejects.toThrow(RESOLVE_BEFORE_SAVE);
    expect(state.chapter!.id).toBe("a");
    expect(state.busy).toBe(false);
    expect(draftOf("a").data.content.content[0].content[0].text).toBe("A!");
  });

  it("starts the save at once when storage refuses a draft", async () => {
    core.put(chapter("a", "A"));
    const { editing, type } = setup();
    await editing.openChapter("a");
    storage.setItem = () => {
      throw new DOMException("full", "QuotaExceededError");
    };
    type("!");
    expect(notices).toContainEqual([STORAGE_FULL, true]);
    await vi.advanceTimersByTimeAsync(0);
    expect(core.saves()).toHaveLength(1);
  });

  it("a new chapter takes the next number and is saved at once with no revision", async () => {
    const { editing, overview, state } = setup();
    overview.chapters = [
      { id: "x", title: "Chapter 3", updated: "" },
      { id: "y", title: "Chapter 9: Storm", updated: "" },
    ];
    await editing.newChapter();
    expect(core.saves()).toHaveLength(1);
    expect(core.saves()[0]!.args.revision).toBeNull();
    expect((core.saves()[0]!.args.data as Chapter).title).toBe("Chapter 10");
    expect(overview.chapters.at(-1)!.title).toBe("Chapter 10");
    expect(state.dirty).toBe(false);
  });
});

describe("the stored draft", () => {
  // Enough paragraphs that the draft passes WHOLE_DRAFT_CHARS and later writes store changes.
  const filler = (count: number) =>
    Array.from({ length: count }, (_, i) => para(`Filler paragraph ${i} of a long chapter by the sea. `.repeat(5)));

  it.each([
    ["a short chapter", 0],
    ["a long chapter", 300],
  ])("holds exactly the chapter a save would send, after every kind of edit (%s)", async (_name, extra) => {
    core.put({
      ...chapter("a", ""),
      content: {
        type: "doc",
        content: [
          { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "Storm \"night\"" }] },
          para("First"),
          { type: "paragraph", content: [{ type: "text", text: "bold", marks: [{ type: "bold" }] }] },
          para("Last"),
          ...filler(extra),
        ],
      },
    });
    const { editing, editor, type } = setup();
    await editing.openChapter("a");
    const expectDraftIsChapter = () => {
      const lookup = readDraft(storage, ROOT, "a", () => true);
      if (lookup.kind !== "draft") throw new Error(lookup.kind);
      const built = editing.buildChapter();
      expect({ ...lookup.draft.data, updated: "" }).toEqual({ ...built, updated: "" });
      expect(lookup.draft.revision).toBe("r1");
    };
    type(" end");
    expectDraftIsChapter();
    const whole = storage.getItem(draftKey(ROOT, "a"));
    editor.tiptap.chain().setTextSelection(3).insertContent("<p>split</p>").run();
    expectDraftIsChapter();
    editor.tiptap.commands.undo();
    expectDraftIsChapter();
    (document.getElementById("title") as HTMLInputElement).value = "  A \u2028 title  ";
    editing.recordEdit();
    expectDraftIsChapter();
    expect((readDraft(storage, ROOT, "a", () => true) as { draft: RecoveryDraft }).draft.data.title).toBe("A \u2028 title");
    // A long chapter's edits after the first went to the changes; a short one's are whole.
    expect(storage.getItem(draftKey(ROOT, "a")) === whole).toBe(extra > 0);
    expect(storage.getItem(changesKey(ROOT, "a")) !== null).toBe(extra > 0);
    // Saved, neither is left.
    await editing.saveOpenChapter();
    expect([storage.getItem(draftKey(ROOT, "a")), storage.getItem(changesKey(ROOT, "a"))]).toEqual([null, null]);
  });

  it("starts the save at once when storage refuses a long chapter's changes", async () => {
    core.put({ ...chapter("a", "A"), content: { type: "doc", content: [para("A"), ...filler(300)] } });
    const { editing, type } = setup();
    await editing.openChapter("a");
    type("!");
    const set = storage.setItem.bind(storage);
    storage.setItem = (key, value) => {
      if (key === changesKey(ROOT, "a")) throw new DOMException("full", "QuotaExceededError");
      set(key, value);
    };
    type("?");
    expect(notices).toContainEqual([STORAGE_FULL, true]);
    await vi.advanceTimersByTimeAsync(0);
    expect(core.saves()).toHaveLength(1);
  });
});

describe("undo stays inside the chapter shown", () => {
  it("undo in a chapter opened after another never brings the other's text back", async () => {
    core.put(chapter("a", "Alpha text"));
    core.put(chapter("b", "Beta text"));
    const { editing, editor, text, type } = setup();
    await editing.openChapter("a");
    type(" more");
    await editing.openChapter("b");
    expect(editor.tiptap.can().undo()).toBe(false);
    editor.tiptap.commands.undo();
    editor.tiptap.commands.undo();
    expect(text()).toBe("Beta text");
    type("!");
    editor.tiptap.commands.undo();
    expect(text()).toBe("Beta text");
    expect(editor.tiptap.can().undo()).toBe(false);
  });

  it("a chapter reopened at the same revision gets its undo history back", async () => {
    core.put(chapter("a", "Alpha"));
    core.put(chapter("b", "Beta"));
    const { editing, editor, text, type } = setup();
    await editing.openChapter("a");
    type(" typed");
    await editing.openChapter("b");
    await editing.openChapter("a");
    expect(text()).toBe("Alpha typed");
    editor.tiptap.commands.undo();
    expect(text()).toBe("Alpha");
  });
});

describe("the place in a chapter across a switch", () => {
  it("a chapter switched back to takes its kept position with the frame that shows it, unless a tag jump scrolls first", async () => {
    core.put(chapter("a", "Alpha"));
    core.put(chapter("b", "Beta"));
    const paper = document.createElement("div");
    const frames: Array<() => void> = [];
    const frame = () => {
      for (const work of frames.splice(0)) work();
    };
    const { editing } = setup({
      scroller: () => paper,
      beforeFrame: (work) => frames.push(work),
      findTag: () => true,
      focusTag: () => {
        paper.scrollTop = 40;
      },
    });
    await editing.openChapter("a");
    frame();
    paper.scrollTop = 300;
    await editing.openChapter("b");
    // A chapter not kept starts at the top, at once.
    expect(paper.scrollTop).toBe(0);
    frame();
    await editing.openChapter("a");
    frame();
    expect(paper.scrollTop).toBe(300);

    await editing.openChapter("b");
    frame();
    await editing.jumpToTag({ id: "t", remark: "", chapterId: "a", ordinal: 1, root: ROOT });
    frame();
    expect(paper.scrollTop).toBe(40);
  });
});

describe("the focus across an open", () => {
  // The text of the paragraph holding the page's selection, and the offset in it.
  const caret = (): [string | null, number] => {
    const selection = document.getSelection();
    const node = selection?.anchorNode ?? null;
    const block = node?.nodeType === Node.TEXT_NODE ? node.parentElement : (node as Element | null);
    return [block?.closest("p")?.textContent ?? null, selection?.anchorOffset ?? 0];
  };

  it("is in the editor as soon as the chapter shows, with the chapter's own caret placed once its frame is painted", async () => {
    core.put(chapter("a", "Alpha"));
    core.put(chapter("b", "Beta"));
    const { editing, editor } = setup();
    const list = document.createElement("button");
    document.body.append(list);
    const dom = editor.tiptap.view.dom;
    await editing.openChapter("a");
    await vi.advanceTimersByTimeAsync(50);
    editor.tiptap.commands.setTextSelection(4);
    list.focus();

    await editing.openChapter("b");
    expect(document.activeElement).toBe(dom);
    await vi.advanceTimersByTimeAsync(50);
    expect(caret()).toEqual(["Beta", 0]);

    // Back in the first chapter: its kept caret is placed with the frame, not before.
    list.focus();
    await editing.openChapter("a");
    expect(document.activeElement).toBe(dom);
    expect(caret()).not.toEqual(["Alpha", 3]);
    await vi.advanceTimersByTimeAsync(50);
    expect(caret()).toEqual(["Alpha", 3]);
  });
});

describe("recovery drafts when a chapter opens", () => {
  it("shows a draft on the file's revision as recovered edits, without an autosave", async () => {
    const revision = core.put(chapter("a", "File"));
    storage.setItem(draftKey(ROOT, "a"), JSON.stringify({ data: chapter("a", "Draft"), revision }));
    const { editing, text, state } = setup();
    await editing.openChapter("a");
    expect(text()).toBe("Draft");
    expect(statusLine).toEqual(["Recovered edits", false]);
    expect(notices).toContainEqual([RECOVERED_NOTICE, false]);
    expect(state.dirty).toBe(true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(core.saves()).toHaveLength(0);
    expect(outside).toEqual([]);
  });

  it("a draft on an older revision enters the outside-change choice", async () => {
    core.put(chapter("a", "Old"));
    const current = core.put(chapter("a", "New on disk"));
    storage.setItem(draftKey(ROOT, "a"), JSON.stringify({ data: chapter("a", "Draft"), revision: "r1" }));
    const { editing, text, state } = setup();
    await editing.openChapter("a");
    expect(text()).toBe("Draft");
    expect(outside).toHaveLength(1);
    expect(outside[0]).toMatchObject({ id: "a", status: "external", revision: current });
    expect(state.busy).toBe(false);
  });

  it.each([
    ["damaged", "{\"data\":"],
    ["not a chapter", JSON.stringify({ data: { id: "a" }, revision: null })],
    ["another chapter's", JSON.stringify({ data: chapter("b", "B"), revision: null })],
    // A draft of another version, or from damaged storage: the right shape, but the editor refuses it.
    [
      "refused (unknown node type)",
      JSON.stringify({ data: { ...chapter("a", ""), content: { type: "doc", content: [{ type: "marginNote", content: [{ type: "text", text: "Kept" }] }] } }, revision: null }),
    ],
    [
      "refused (paragraph in a paragraph)",
      JSON.stringify({ data: { ...chapter("a", ""), content: { type: "doc", content: [{ type: "paragraph", content: [para("Nested")] }] } }, revision: null }),
    ],
  ])("ignores a %s draft with an error notice and keeps its text past the next edit", async (_name, raw) => {
    core.put(chapter("a", "File"));
    storage.setItem(draftKey(ROOT, "a"), raw);
    const { editing, text, type } = setup();
    await editing.openChapter("a");
    expect(text()).toBe("File");
    expect(notices).toContainEqual([UNREADABLE_DRAFT, true]);
    expect(statusLine).toEqual(["Saved", false]);
    // The chapter's own draft of the next edit goes under the usual key, beside the kept text.
    type("!");
    editing.flushDraft();
    expect(draftOf("a").data.id).toBe("a");
    const kept = Array.from({ length: storage.length }, (_, i) => storage.key(i)!).filter((key) =>
      key.startsWith(`${UNREADABLE_PREFIX}${ROOT}:a:`),
    );
    expect(kept.map((key) => storage.getItem(key))).toEqual([raw]);
  });
});

describe("discarding a chapter's unsaved words", () => {
  it("shows the file's text again, clean and saved, with no draft left, even after a failed save", async () => {
    const revision = core.put(chapter("a", "File"));
    storage.setItem(draftKey(ROOT, "a"), JSON.stringify({ data: chapter("a", "Draft"), revision }));
    const { editing, text, state, type } = setup();
    await editing.openChapter("a");
    expect(statusLine).toEqual(["Recovered edits", false]);
    // A save the core refuses leaves the words in the editor and the draft.
    core.files.get("a")!.revision = "moved";
    type(" more");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(statusLine).toEqual(["Save failed", true]);
    core.files.get("a")!.revision = revision;

    await editing.discardUnsaved("a");
    expect(text()).toBe("File");
    expect(state.dirty).toBe(false);
    expect(statusLine).toEqual(["Saved", false]);
    expect(storage.getItem(draftKey(ROOT, "a"))).toBeNull();
    // Nothing of the discarded words is saved later, by a timer or by closing.
    await vi.advanceTimersByTimeAsync(5_000);
    await editing.saveOpenChapter();
    expect(core.files.get("a")!.data.content.content![0]!.content![0]!.text).toBe("File");
  });

  it("says why it cannot when the file cannot be read, and keeps the words and the draft", async () => {
    const revision = core.put(chapter("a", "File"));
    storage.setItem(draftKey(ROOT, "a"), JSON.stringify({ data: chapter("a", "Draft"), revision }));
    const { editing, text, state } = setup();
    await editing.openChapter("a");
    core.files.delete("a");
    await expect(editing.discardUnsaved("a")).rejects.toBe("The chapter file is missing.");
    expect(text()).toBe("Draft");
    expect(state.dirty).toBe(true);
    expect(draftOf("a").data.id).toBe("a");
  });
});

describe("changes stored over a recovery draft when a chapter opens", () => {
  const seed = (changes: (base: string) => string) => {
    const revision = core.put(chapter("a", "File"));
    const base = JSON.stringify({ data: { ...chapter("a", "Draft"), content: { type: "doc", content: [para("Draft"), para("Second")] } }, revision });
    storage.setItem(draftKey(ROOT, "a"), base);
    storage.setItem(changesKey(ROOT, "a"), changes(base));
  };

  it("shows the draft with its changes as recovered edits", async () => {
    seed((base) => JSON.stringify({ base: draftStamp(base), data: { ...chapter("a", ""), title: "Renamed" }, blocks: [[1, 2], para("Changed first")] }));
    const { editing, text } = setup();
    await editing.openChapter("a");
    expect(text()).toBe("Second\n\nChanged first");
    expect((document.getElementById("title") as HTMLInputElement).value).toBe("Renamed");
    expect(statusLine).toEqual(["Recovered edits", false]);
  });

  it.each([
    ["opened from the list", (editing: ReturnType<typeof setup>["editing"]) => editing.openChapter("a")],
    [
      "shown as an orphaned draft",
      async (editing: ReturnType<typeof setup>["editing"]) => {
        const lookup = readDraft(storage, ROOT, "a", () => true) as { draft: RecoveryDraft };
        editing.showChapter(lookup.draft.data, lookup.draft.revision, true);
      },
    ],
  ])("shows the draft without unreadable changes, keeps their text aside and writes the next draft whole (%s)", async (_name, show) => {
    const damaged = "{\"base\":";
    seed(() => damaged);
    const { editing, text, type } = setup();
    await show(editing);
    expect(text()).toBe("Draft\n\nSecond");
    expect(statusLine).toEqual(["Recovered edits", false]);
    expect(notices).toContainEqual([UNREADABLE_CHANGES, true]);
    const kept = Array.from({ length: storage.length }, (_, i) => storage.key(i)!).filter((key) =>
      key.startsWith(`${UNREADABLE_PREFIX}${ROOT}:a:`),
    );
    expect(kept.map((key) => storage.getItem(key))).toEqual([damaged]);
    expect(storage.getItem(changesKey(ROOT, "a"))).toBeNull();
    type("!");
    expect(draftOf("a").data.content.content.at(-1).content[0].text).toBe("Second!");
    expect(kept.map((key) => storage.getItem(key))).toEqual([damaged]);
  });
});

describe("a damaged whole draft with changes stored over it", () => {
  // The changes of a long chapter hold its newest blocks; they cannot apply to a draft that
  // cannot be read, and they are the writer's all the same.
  it.each([
    ["with room, both move aside together", 1_000_000],
    ["with storage full, both stay under their keys", 0],
  ])("%s: both are offered and outlive the next edit and its save", async (_name, room) => {
    core.put(chapter("a", "File"));
    const damaged = '{"data":{"version":1,"id":"a","title":"Long","content":{"type":"doc","content":[{"type":"paragraph","con';
    const changes = JSON.stringify({ base: "120:0f", data: { id: "a", title: "Long" }, blocks: [[0, 40], para("The newest words.")] });
    const seeded = new QuotaStorage();
    seeded.setItem(draftKey(ROOT, "a"), damaged);
    seeded.setItem(changesKey(ROOT, "a"), changes);
    storage = new QuotaStorage(seeded.used() + room);
    for (const key of [draftKey(ROOT, "a"), changesKey(ROOT, "a")]) storage.setItem(key, seeded.getItem(key)!);
    const held = heldDrafts();
    const { editing, text, type } = setup({ held });
    const offered = () => keptDraftsOf(storage, ROOT, held).map((draft) => [draft.id, draft.changes, storage.getItem(draft.key)]);

    await editing.openChapter("a");
    expect(text()).toBe("File");
    expect(notices).toContainEqual([UNREADABLE_DRAFT, true]);
    expect(offered()).toEqual([
      ["a", false, damaged],
      ["a", true, changes],
    ]);
    type("!");
    editing.flushDraft();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(core.files.get("a")!.data.content.content![0]!.content![0]!.text).toBe("File!");
    expect(offered()).toEqual([
      ["a", false, damaged],
      ["a", true, changes],
    ]);
  });
});

describe("closing and resetting", () => {
  it("closing the last tab saves, then leaves an empty read-only editor", async () => {
    core.put(chapter("a", "A"));
    const { editing, editor, type, state, text } = setup();
    await editing.openChapter("a");
    type("!");
    await editing.closeDocument(editing.chapterRef("a"));
    expect(core.files.get("a")!.data.content.content![0]!.content![0]!.text).toBe("A!");
    expect(state.chapter).toBeNull();
    expect(editor.isEditable()).toBe(false);
    expect(text()).toBe("");
    expect(statusLine).toEqual(["Ready", false]);
  });
});
