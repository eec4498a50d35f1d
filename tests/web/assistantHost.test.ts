// @vitest-environment happy-dom
import { Editor, type JSONContent } from "@tiptap/core";
import { afterEach, describe, expect, it } from "vitest";
import {
  CHAPTER_CHANGED,
  CHECKPOINT_LABEL,
  createAssistantHost,
  DRAFT_CHANGED,
  FINISH_OPERATION,
  OPEN_ORIGINAL,
  REFERENCE_CHANGED,
  RESOLVE_BEFORE_APPLY,
  type ReferenceEditorPort,
} from "../../web/src/assistant/assistantHost";
import { SELECT_PASSAGE } from "../../web/src/assistant/capture";
import { INVALID_EDIT, validateEdits } from "../../web/src/assistant/proposals";
import type { PassageSnapshot } from "../../web/src/assistant/types";
import { editorExtensions } from "../../web/src/editor/extensions";
import { emptyDocumentState, type DocumentState } from "../../web/src/main/documentState";
import { sha256Hex } from "../../web/src/rtf/rtfConverter";

const CHAPTER = "22222222-2222-4222-8222-222222222222";
const content: JSONContent = {
  type: "doc",
  content: [
    { type: "paragraph", content: [{ type: "text", text: "The " }, { type: "text", text: "house", marks: [{ type: "bold" }] }, { type: "text", text: " stood." }] },
  ],
};

afterEach(() => document.body.replaceChildren());

function workspace(options: { revisionOnDisk?: string; reference?: ReferenceEditorPort | null } = {}) {
  const element = document.createElement("div");
  document.body.append(element);
  const editor = new Editor({ element, extensions: editorExtensions(), content });
  const title = document.createElement("input");
  title.value = "Chapter 1";
  const state: DocumentState = emptyDocumentState();
  state.overview = { root: "/p", chapters: [{ id: CHAPTER, title: "Chapter 1", updated: "" }], references: [], categories: [], warnings: [] };
  state.chapter = { version: 1, id: CHAPTER, title: "Chapter 1", updated: "", content: content as never };
  state.revision = "rev-1";
  const calls: Array<[string, unknown]> = [];
  let runnerTaken = false;
  const host = createAssistantHost({
    state,
    editor,
    title,
    references: () => options.reference ?? null,
    invoke: <T,>(command: string, args: Record<string, unknown> = {}) => {
      calls.push([command, args]);
      if (command === "load_chapter") return Promise.resolve({ revision: options.revisionOnDisk ?? "rev-1" } as T);
      if (command === "load_reference_text") return Promise.resolve({ revision: "ref-disk" } as T);
      return Promise.resolve(null as T);
    },
    notice: () => {},
    runDocumentOperation: async (operation) => {
      if (state.busy || runnerTaken) return undefined;
      state.busy = true;
      try {
        return await operation();
      } finally {
        state.busy = false;
      }
    },
    saveOpenChapter: () => {
      calls.push(["save", editor.getText()]);
      return Promise.resolve();
    },
    buildChapter: () => ({ version: 1, id: CHAPTER, title: title.value, updated: "", content: editor.getJSON() as never }),
    closeTagPopup: () => {},
  });
  return { editor, title, state, calls, host, takeRunner: () => (runnerTaken = true) };
}

function proposal(w: ReturnType<typeof workspace>, replacement = "houses"): { snapshot: PassageSnapshot; edits: ReturnType<typeof validateEdits> } {
  const snapshot = w.host.getDocument()!.capture(false);
  return { snapshot, edits: validateEdits(snapshot.blocks, [{ blockId: "b1", text: replacement }]) };
}

describe("assistantHost apply", () => {
  it("saves, checks the file, writes the checkpoint, applies keeping the marks and saves again", async () => {
    const w = workspace();
    const { snapshot, edits } = proposal(w);
    expect(snapshot).toMatchObject({ key: `/p:chapter:${CHAPTER}`, title: "Chapter 1", root: "/p", chapterId: CHAPTER, plain: false });
    expect(Object.keys(snapshot)).toEqual(["key", "title", "root", "chapterId", "plain", "fingerprint", "blocks"]);
    await w.host.apply(snapshot, edits);
    expect(w.calls.map(([command]) => command)).toEqual(["save", "load_chapter", "create_checkpoint", "save"]);
    expect(w.calls[2]![1]).toMatchObject({ label: CHECKPOINT_LABEL, data: { id: CHAPTER, content } });
    expect(w.editor.getJSON().content![0]!.content).toEqual([
      { type: "text", text: "The " },
      { type: "text", text: "houses", marks: [{ type: "bold" }] },
      { type: "text", text: " stood." },
    ]);
    expect(w.calls.at(-1)![1]).toBe("The houses stood.");
  });

  it("accepts a stored snapshot that keeps only the hash of its fingerprint and the edited block", async () => {
    const w = workspace();
    const { snapshot, edits } = proposal(w);
    const stored = { ...snapshot, fingerprint: `sha256:${await sha256Hex(snapshot.fingerprint)}`, blocks: [snapshot.blocks[1]!] };
    await w.host.apply(stored, edits);
    expect(w.editor.getText()).toBe("The houses stood.");
  });

  it.each<[string, (w: ReturnType<typeof workspace>, p: { snapshot: PassageSnapshot; edits: unknown[] }) => void, string, boolean]>([
    ["a changed title", (w) => (w.title.value = "Renamed"), OPEN_ORIGINAL, false],
    ["typing after the reply", (w) => w.editor.commands.insertContentAt(1, "X"), DRAFT_CHANGED, false],
    ["a pending outside change", (w) => (w.state.pendingExternal = { id: CHAPTER, status: "external", data: null, revision: null }), RESOLVE_BEFORE_APPLY, false],
    ["a running document operation", (w) => (w.state.busy = true), FINISH_OPERATION, false],
    ["a runner taken by another operation meanwhile", (w) => w.takeRunner(), FINISH_OPERATION, false],
    ["a tampered stored proposal", (_w, p) => ((p.edits[0] as { from: number }).from -= 1), INVALID_EDIT, false],
    ["a proposal naming __proto__", (_w, p) => ((p.edits[0] as { blockId: string }).blockId = "__proto__"), INVALID_EDIT, false],
  ])("refuses %s and leaves the document alone", async (_name, change, message, checkpoint) => {
    const w = workspace();
    const p = proposal(w);
    change(w, p);
    const before = JSON.stringify(w.editor.getJSON());
    await expect(w.host.apply(p.snapshot, p.edits as never)).rejects.toThrow(message);
    expect(JSON.stringify(w.editor.getJSON())).toBe(before);
    expect(w.calls.some(([command]) => command === "create_checkpoint")).toBe(checkpoint);
  });

  it("refuses a chapter saved by another program without writing a checkpoint", async () => {
    const w = workspace({ revisionOnDisk: "rev-2" });
    const p = proposal(w);
    await expect(w.host.apply(p.snapshot, p.edits)).rejects.toThrow(CHAPTER_CHANGED);
    expect(w.calls.map(([command]) => command)).toEqual(["save", "load_chapter"]);
    expect(w.editor.getText()).toBe("The house stood.");
  });

  it("refuses to capture while an operation runs or the file is unavailable", () => {
    const w = workspace();
    w.state.unavailable = true;
    expect(() => w.host.getDocument()!.capture(false)).toThrow(FINISH_OPERATION);
    w.state.unavailable = false;
    w.state.busy = true;
    expect(() => w.host.getDocument()!.capture(true)).toThrow(FINISH_OPERATION);
  });
});

describe("assistantHost with a plain-text reference", () => {
  function referenceWorkspace(revision = "ref-disk") {
    const area = document.createElement("textarea");
    area.value = "First line.\nSecond line.";
    document.body.append(area);
    const replaced: string[] = [];
    const port: ReferenceEditorPort = {
      active: () => ({ root: "/p", path: "Notes/a.txt", revision, rtf: false }),
      plainArea: () => area,
      formatEditor: () => null,
      replacePlain: (text) => {
        replaced.push(text);
        area.value = text;
      },
      save: () => Promise.resolve(),
    };
    return { w: workspace({ reference: port }), area, replaced };
  }

  it("captures the selection as one block and applies through the reference editor", async () => {
    const { w, area } = referenceWorkspace();
    expect(w.host.getStory()!.chapterId).toBeNull();
    const handle = w.host.getDocument()!;
    expect(handle.key).toBe("/p:reference:Notes/a.txt");
    expect(() => handle.capture(true)).toThrow(SELECT_PASSAGE);
    area.setSelectionRange(12, 18);
    const snapshot = handle.capture(true);
    expect(snapshot).toMatchObject({ reference: "Notes/a.txt", chapterId: null, plain: true, blocks: [{ blockId: "b0", from: 12, to: 18, text: "Second" }] });
    await w.host.apply(snapshot, validateEdits(snapshot.blocks, [{ blockId: "b0", text: "Third" }]));
    expect(area.value).toBe("First line.\nThird line.");
    expect(w.calls.map(([command]) => command)).toEqual(["load_reference_text"]);
  });

  it("refuses a reference changed on disk", async () => {
    const { w, area, replaced } = referenceWorkspace("ref-held");
    const snapshot = w.host.getDocument()!.capture(false);
    await expect(w.host.apply(snapshot, validateEdits(snapshot.blocks, [{ blockId: "b0", text: "x" }]))).rejects.toThrow(REFERENCE_CHANGED);
    expect(area.value).toBe("First line.\nSecond line.");
    expect(replaced).toEqual([]);
  });
});
