// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createReferenceRichEditor } from "../../web/src/references/richEditor";
import { undoDepth } from "@tiptap/pm/history";
import { FILL_BLOCKS, SLICE_BLOCKS } from "../../web/src/editor/mainEditor";
import { FOLLOW_PAUSE_MS } from "../../web/src/pageTurn";
import {
  NO_PLAIN_REFERENCE,
  RECOVERED_REFERENCE,
  LONG_REFERENCE_CHARS,
  REFERENCE_AUTOSAVE_MS,
  REFERENCE_CONFLICT,
  REFERENCE_STORAGE_FULL,
  UNREADABLE_REFERENCE_DRAFT,
  draftExportName,
  referenceEditor,
  splitBlocksInSteps,
  type ReferenceEditor,
} from "../../web/src/references/referenceEditor";
import { KEPT_REFERENCE_PREFIX, readReferenceDraft, referenceDraftKey } from "../../web/src/references/referenceDraft";
import { splitRichTags, type Anchor } from "../../web/src/tagHelpers";
import type { EditorNode } from "../../web/src/records";
import { fromRTF } from "../../web/src/rtf/rtfConverter";
import { MemoryStorage } from "./memoryStorage";

const ROOT = "/home/w/Novel";

interface FakeFile {
  text: string;
  tags: Anchor[];
  revision: number;
}

/** A core that keeps reference texts and refuses saves against a stale revision, as the real one does. */
class FakeCore {
  files = new Map<string, FakeFile>();
  saves: Array<Record<string, unknown>> = [];
  hold: Array<() => void> = [];
  holdSaves = false;
  call = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    const path = args.path as string;
    const file = this.files.get(path);
    if (!file) throw "Reference not found";
    const rev = (): string => `r${file.revision}`;
    if (command === "load_reference_text") {
      return { text: file.text, revision: rev(), fileRevision: `f${file.revision}`, tags: file.tags, tagsStale: false } as T;
    }
    if (command === "save_reference_text") {
      this.saves.push(args);
      if (this.holdSaves) await new Promise<void>((resolve) => this.hold.push(resolve));
      if (args.revision !== rev()) throw REFERENCE_CONFLICT;
      file.text = args.text as string;
      file.tags = args.tags as Anchor[];
      file.revision += 1;
      return { revision: rev(), fileRevision: `f${file.revision}` } as T;
    }
    throw `unexpected ${command}`;
  };
  /** Another program rewrites the file. */
  touch(path: string, text: string): void {
    const file = this.files.get(path)!;
    file.text = text;
    file.revision += 100;
  }
}

let core: FakeCore;
let storage: MemoryStorage;
let refs: ReferenceEditor;
let statuses: string[];
let notices: Array<[string, boolean]>;
let modes: Array<string | null>;
let paper: HTMLElement;
let exported: Array<{ name: string; extension: string; content: string }>;
// What the editor awaits between the slices of a long document.
let turnGate: () => Promise<void>;
// Work the editor leaves for the page's idle time, run when a test says.
let deferred: Array<() => void>;
let counts: string[];
let tagPushes: number;

const flush = async (): Promise<void> => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

const type = (text: string, at?: number): void => {
  const area = refs.plainArea()!;
  const position = at ?? area.value.length;
  area.value = area.value.slice(0, position) + text + area.value.slice(position);
  area.dispatchEvent(new Event("input"));
};

beforeEach(() => {
  vi.useFakeTimers();
  document.body.replaceChildren();
  paper = document.createElement("div");
  document.body.append(paper);
  core = new FakeCore();
  storage = new MemoryStorage();
  statuses = [];
  notices = [];
  modes = [];
  exported = [];
  deferred = [];
  counts = [];
  tagPushes = 0;
  turnGate = () => Promise.resolve();
  refs = referenceEditor({
    turn: () => turnGate(),
    call: <T>(command: string, args?: Record<string, unknown>) => core.call<T>(command, args),
    getRoot: () => ROOT,
    status: (text) => statuses.push(text),
    notice: (text, isError = false) => notices.push([text, isError]),
    onMode: (active) => modes.push(active?.path ?? null),
    onSaved: () => {},
    onChanged: () => {
      tagPushes += 1;
    },
    createRichEditor: createReferenceRichEditor,
    paper,
    scroller: () => null,
    wordCount: (text) => counts.push(text),
    defer: (work) => deferred.push(work),
    storage,
    exportFile: async (draft) => {
      exported.push(draft);
      return `/home/w/${draft.name}`;
    },
    // The converter's own tests cover RTF; here a document travels as its JSON.
    rtf: {
      fromRTF: async (text) => {
        if (text.includes("\\pict")) throw new Error("Embedded images cannot be edited safely in Quenfall.");
        // RTF from another program goes through the real converter.
        if (text.startsWith("{\\rtf")) return fromRTF(text);
        return JSON.parse(text) as EditorNode;
      },
      toRTF: async (doc) => JSON.stringify(doc),
    },
  });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("plain references", () => {
  beforeEach(() => {
    core.files.set("World/notes.md", {
      text: "ab0123456789",
      tags: [
        { kind: "plain", id: "t1", remark: "first", offset: 2 },
        { kind: "plain", id: "t2", remark: "second", offset: 10 },
      ],
      revision: 1,
    });
  });

  it("saves once per pause in typing, with the loaded revision, and ends clean", async () => {
    await refs.open("World/notes.md");
    expect(statuses.at(-1)).toBe("Saved");
    type("x");
    vi.advanceTimersByTime(400);
    type("y");
    vi.advanceTimersByTime(400);
    type("z");
    vi.advanceTimersByTime(REFERENCE_AUTOSAVE_MS - 1);
    expect(core.saves).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await flush();
    expect(core.saves).toHaveLength(1);
    expect(core.saves[0]).toMatchObject({ root: ROOT, path: "World/notes.md", text: "ab0123456789xyz", revision: "r1" });
    expect(refs.dirty()).toBe(false);
    expect(statuses.at(-1)).toBe("Saved");
    expect(storage.getItem(referenceDraftKey(ROOT, "World/notes.md"))).toBeNull();
  });

  it("moves tag offsets with the edit: after the span by its length change, inside it to its start", async () => {
    await refs.open("World/notes.md");
    const area = refs.plainArea()!;
    // Offsets 4..6 ("234") become one character "X".
    area.value = "ab01X56789";
    area.dispatchEvent(new Event("input"));
    expect(refs.tags()!.map((tag) => [tag.id, tag.ordinal])).toEqual([
      ["t1", 1],
      ["t2", 2],
    ]);
    await refs.save();
    expect(core.files.get("World/notes.md")!.tags).toEqual([
      { kind: "plain", id: "t1", remark: "first", offset: 2 },
      { kind: "plain", id: "t2", remark: "second", offset: 8 },
    ]);
    // A tag inside a replaced span goes to the span's start.
    area.value = "aQ";
    area.dispatchEvent(new Event("input"));
    await refs.save();
    expect(core.files.get("World/notes.md")!.tags.map((tag) => (tag as { offset: number }).offset)).toEqual([1, 1]);
  });

  it("draws the tag strip in offset order with the line of each tag", async () => {
    core.files.get("World/notes.md")!.text = "one\ntwo\nthree";
    core.files.get("World/notes.md")!.tags = [
      { kind: "plain", id: "late", remark: "", offset: 9 },
      { kind: "plain", id: "early", remark: "look", offset: 1 },
    ];
    await refs.open("World/notes.md");
    const strip = document.getElementById("reference-text-tags")!;
    expect(strip.hidden).toBe(false);
    const buttons = [...strip.querySelectorAll("button")];
    expect(buttons.map((b) => [b.textContent, b.getAttribute("aria-label")])).toEqual([
      ["\u2691 Tag 1 · Line 1", "Writing tag: look"],
      ["\u2691 Tag 2 · Line 3", "Writing tag: Add a remark"],
    ]);
  });

  it("an edit during a save leaves it unsaved and saves again at once", async () => {
    await refs.open("World/notes.md");
    core.holdSaves = true;
    type("a");
    const first = refs.save();
    await flush();
    type("b");
    core.hold.shift()!();
    await flush();
    expect(statuses).toContain("Unsaved");
    expect(core.saves).toHaveLength(2);
    core.holdSaves = false;
    core.hold.shift()!();
    await first;
    expect(core.saves[1]).toMatchObject({ text: "ab0123456789ab", revision: "r2" });
    expect(refs.dirty()).toBe(false);
  });

  it("a file changed elsewhere gives one refused save per pause, never a retry loop, and keeps the draft", async () => {
    await refs.open("World/notes.md");
    core.touch("World/notes.md", "theirs");
    type("mine");
    vi.advanceTimersByTime(REFERENCE_AUTOSAVE_MS);
    await flush();
    vi.advanceTimersByTime(10_000);
    await flush();
    expect(core.saves).toHaveLength(1);
    expect(statuses.at(-1)).toBe("Save failed");
    expect(notices.at(-1)).toEqual([REFERENCE_CONFLICT, true]);
    expect(refs.conflicted()).toBe(true);
    // Typing on keeps every edit in the draft; the next pause saves once more, is refused
    // the same way, and the status says so again instead of staying "Unsaved".
    type("!");
    expect(statuses.at(-1)).toBe("Unsaved");
    const draft = JSON.parse(storage.getItem(referenceDraftKey(ROOT, "World/notes.md"))!);
    expect(draft).toMatchObject({ text: "ab0123456789mine!", revision: "r1" });
    vi.advanceTimersByTime(REFERENCE_AUTOSAVE_MS);
    await flush();
    expect(core.saves).toHaveLength(2);
    expect(core.saves[1]).toMatchObject({ text: "ab0123456789mine!", revision: "r1" });
    expect(statuses.at(-1)).toBe("Save failed");
    vi.advanceTimersByTime(10_000);
    await flush();
    expect(core.saves).toHaveLength(2);
    expect(core.files.get("World/notes.md")!.text).toBe("theirs");
    // An explicit save asks once more and is refused once more.
    await expect(refs.save()).rejects.toBe(REFERENCE_CONFLICT);
    expect(core.saves).toHaveLength(3);
  });

  it("a waiter on a refused save fails with it instead of saving again", async () => {
    await refs.open("World/notes.md");
    core.touch("World/notes.md", "theirs");
    core.holdSaves = true;
    type("x");
    const first = refs.save();
    await flush();
    const second = refs.save();
    core.hold.shift()!();
    await expect(first).rejects.toBe(REFERENCE_CONFLICT);
    await expect(second).rejects.toBe(REFERENCE_CONFLICT);
    expect(core.saves).toHaveLength(1);
  });

  it("reopening recovers the draft and its tags, dirty, with its own revision", async () => {
    storage.setItem(
      referenceDraftKey(ROOT, "World/notes.md"),
      JSON.stringify({ text: "draft text", tags: [{ kind: "plain", id: "d", remark: "", offset: 3 }], revision: "r0" }),
    );
    await refs.open("World/notes.md");
    expect(refs.plainArea()!.value).toBe("draft text");
    expect(refs.dirty()).toBe(true);
    expect(statuses.at(-1)).toBe("Recovered edits");
    expect(notices).toContainEqual([RECOVERED_REFERENCE, false]);
    expect(refs.active()!.revision).toBe("r0");
    expect(refs.tags()!.map((tag) => tag.id)).toEqual(["d"]);
    // Not saved until the writer saves or edits; then refused against the newer file.
    vi.advanceTimersByTime(5_000);
    expect(core.saves).toHaveLength(0);
    await expect(refs.save()).rejects.toBe(REFERENCE_CONFLICT);
    expect(storage.getItem(referenceDraftKey(ROOT, "World/notes.md"))).not.toBeNull();
  });

  it("a damaged draft is reported and kept, and the file opens; with storage full it is never written over", async () => {
    const key = referenceDraftKey(ROOT, "World/notes.md");
    const keptText = () =>
      Array.from({ length: storage.length }, (_, at) => storage.key(at)!)
        .filter((k) => k.startsWith(KEPT_REFERENCE_PREFIX))
        .map((k) => storage.getItem(k));
    storage.setItem(key, "{not json");
    await refs.open("World/notes.md");
    expect(notices).toContainEqual([UNREADABLE_REFERENCE_DRAFT, true]);
    expect(refs.plainArea()!.value).toBe("ab0123456789");
    expect(storage.getItem(key)).toBeNull();
    expect(keptText()).toEqual(["{not json"]);

    // Storage that is full refuses the copy as the engine does.
    refs.close();
    storage.setItem(key, "{second");
    const setItem = storage.setItem.bind(storage);
    storage.setItem = (k: string, v: string) => {
      if (k.startsWith(KEPT_REFERENCE_PREFIX)) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      setItem(k, v);
    };
    await refs.open("World/notes.md");
    expect(notices.at(-1)).toEqual([REFERENCE_STORAGE_FULL, true]);
    type("x");
    expect(storage.getItem(key)).toBe("{second");
    vi.advanceTimersByTime(REFERENCE_AUTOSAVE_MS);
    await flush();
    expect(core.saves.at(-1)).toMatchObject({ text: "ab0123456789x" });
    expect(statuses.at(-1)).toBe("Saved");
    expect(storage.getItem(key)).toBe("{second");
  });

  it("reload with edits asks first; keep editing changes nothing, reload drops the draft", async () => {
    await refs.open("World/notes.md");
    core.touch("World/notes.md", "theirs");
    type("mine");
    await refs.reload();
    const dialog = document.getElementById("reference-reload-dialog") as HTMLDialogElement;
    expect(dialog.open).toBe(true);
    // The writer can keep the draft in a file before it is replaced.
    (document.getElementById("reference-reload-export") as HTMLButtonElement).click();
    await flush();
    expect(exported).toEqual([{ name: "notes-recovered.txt", extension: "txt", content: "ab0123456789mine" }]);
    expect(dialog.open).toBe(true);
    (document.getElementById("reference-reload-cancel") as HTMLButtonElement).click();
    expect(dialog.open).toBe(false);
    expect(refs.plainArea()!.value).toBe("ab0123456789mine");
    // Its confirm, pressed while the dialog is closed (as a label in a preview could), reloads nothing.
    (document.getElementById("reference-reload-confirm") as HTMLButtonElement).click();
    await flush();
    expect(refs.plainArea()!.value).toBe("ab0123456789mine");
    expect(refs.dirty()).toBe(true);
    await refs.reload();
    (document.getElementById("reference-reload-confirm") as HTMLButtonElement).click();
    await flush();
    expect(refs.plainArea()!.value).toBe("theirs");
    expect(refs.dirty()).toBe(false);
    expect(storage.getItem(referenceDraftKey(ROOT, "World/notes.md"))).toBeNull();
  });

  it("follows a rename of its group: draft key, path and fresh revision", async () => {
    await refs.open("World/notes.md");
    core.touch("World/notes.md", "ab0123456789");
    type("!");
    const file = core.files.get("World/notes.md")!;
    core.files.set("Lore/notes.md", file);
    await refs.rename("World", "Lore");
    expect(refs.active()).toMatchObject({ path: "Lore/notes.md", revision: `r${file.revision}` });
    expect(storage.getItem(referenceDraftKey(ROOT, "World/notes.md"))).toBeNull();
    expect(JSON.parse(storage.getItem(referenceDraftKey(ROOT, "Lore/notes.md"))!).text).toBe("ab0123456789!");
    expect(modes.at(-1)).toBe("Lore/notes.md");
    // A path that merely starts with the group's name is not inside it.
    await refs.rename("Lor", "X");
    expect(refs.active()!.path).toBe("Lore/notes.md");
  });

  it("an autosave due while a rename fetches the new revision waits for it instead of a false conflict", async () => {
    await refs.open("World/notes.md");
    const file = core.files.get("World/notes.md")!;
    // The rename changed the revision (the tag record names the path), the bytes did not.
    file.revision += 1;
    core.files.set("Lore/notes.md", file);
    let release!: () => void;
    const call = core.call;
    core.call = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
      if (command === "load_reference_text") await new Promise<void>((resolve) => (release = resolve));
      return call<T>(command, args);
    };
    const renamed = refs.rename("World", "Lore");
    type("!");
    vi.advanceTimersByTime(REFERENCE_AUTOSAVE_MS);
    await flush();
    expect(core.saves).toHaveLength(0);
    release();
    await renamed;
    await flush();
    expect(core.saves.map((save) => [save.path, save.revision])).toEqual([["Lore/notes.md", "r2"]]);
    expect(statuses.at(-1)).toBe("Saved");
    expect(notices).toEqual([]);
  });

  it("replacePlain is an edit of a plain reference only", async () => {
    await refs.open("World/notes.md");
    refs.replacePlain("new");
    expect(refs.dirty()).toBe(true);
    core.files.set("World/letter.rtf", {
      text: JSON.stringify({ type: "doc", content: [{ type: "paragraph" }] }),
      tags: [],
      revision: 1,
    });
    await refs.open("World/letter.rtf");
    expect(() => refs.replacePlain("x")).toThrow(NO_PLAIN_REFERENCE);
    // Leaving the plain reference saved it first.
    expect(core.files.get("World/notes.md")!.text).toBe("new");
  });

  it("a document the editor cannot hold is refused instead of opening damaged", async () => {
    core.files.set("World/odd.rtf", { text: JSON.stringify({ type: "doc", content: [{ type: "madeUp" }] }), tags: [], revision: 1 });
    await expect(refs.open("World/odd.rtf")).rejects.toThrow(/cannot be opened in the editor/);
    expect(refs.active()).toBeNull();
    // The converter's refusal reaches the caller unchanged.
    core.files.set("World/picture.rtf", { text: "{\\rtf1 {\\pict}}", tags: [], revision: 1 });
    await expect(refs.open("World/picture.rtf")).rejects.toThrow("Embedded images cannot be edited safely in Quenfall.");
    expect(refs.active()).toBeNull();
    expect(document.getElementById("reference-rich-editor")!.hidden).toBe(true);
  });
});

describe("RTF references", () => {
  const doc = (text: string): EditorNode => ({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] });

  const TAG = "6f1c2a52-7c1e-4c55-9d0e-2f1f3b0c9a11";

  it("puts rich anchors back as tag nodes and saves them split from the content", async () => {
    core.files.set("World/letter.rtf", {
      text: JSON.stringify(doc("Dear friend")),
      tags: [{ kind: "rich", id: TAG, remark: "opening", path: [0], index: 1 }],
      revision: 1,
    });
    await refs.open("World/letter.rtf");
    expect(document.getElementById("reference-rich-editor")!.hidden).toBe(false);
    expect(document.getElementById("reference-text-editor")!.hidden).toBe(true);
    expect(refs.tags()).toEqual([
      { id: TAG, remark: "opening", referencePath: "World/letter.rtf", referenceTitle: "World/letter.rtf", ordinal: 1 },
    ]);
    const editor = refs.formatEditor()!;
    editor.commands.insertContentAt(1, "Oh ");
    expect(refs.dirty()).toBe(true);
    await refs.save();
    const saved = core.files.get("World/letter.rtf")!;
    expect(refs.formatEditor()!.getText()).toBe("Oh Dear friend");
    expect(JSON.stringify(JSON.parse(saved.text))).not.toContain("writingTag");
    expect(saved.tags).toEqual([{ kind: "rich", id: TAG, remark: "opening", path: [0], index: 1 }]);
  });

  it("opens another program's RTF with its character styles as text style, tags put back", async () => {
    core.files.set("World/letter.rtf", {
      text: "{\\rtf1\\ansi{\\fonttbl{\\f1 Courier New;}}{\\colortbl;\\red255\\green0\\blue0;}\\pard\\qc\\fs24{\\b\\f1\\fs48\\cf1 Red}{\\fs24  plain}\\par}",
      tags: [{ kind: "rich", id: TAG, remark: "opening", path: [0], index: 1 }],
      revision: 1,
    });
    await refs.open("World/letter.rtf");
    const [paragraph] = refs.formatEditor()!.getJSON().content!;
    expect(paragraph!.attrs!.textAlign).toBe("center");
    const [red, tag, plain] = paragraph!.content!;
    expect(red!.marks).toContainEqual({ type: "bold" });
    expect(red!.marks).toContainEqual(expect.objectContaining({ type: "textStyle", attrs: expect.objectContaining({ fontFamily: "Courier New", fontSize: "24pt", color: "rgb(255, 0, 0)" }) }));
    expect(tag).toMatchObject({ type: "writingTag", attrs: { id: TAG } });
    // A run in its paragraph's own size takes it from the paragraph.
    expect(plain).toEqual({ type: "text", text: " plain" });
    expect(paragraph!.attrs!.fontSize).toBe("12pt");
    expect(refs.dirty()).toBe(false);
  });

  it("opens another program's RTF with its tabs and runs of spaces, leading and trailing ones included, as text", async () => {
    core.files.set("World/spaced.rtf", {
      text: "{\\rtf1\\ansi a tab\\tab here and double  spaces\\par  leading and trailing \\par \\tab\\tab two tabs}",
      tags: [],
      revision: 1,
    });
    await refs.open("World/spaced.rtf");
    const texts = refs.formatEditor()!.getJSON().content!.map((block) => block.content!.map((node) => (node as { text?: string }).text ?? "").join(""));
    expect(texts).toEqual(["a tab\there and double  spaces", " leading and trailing ", "\t\ttwo tabs"]);
  });

  it("holds the writer's input while busy without making the document read-only, which would restyle all of it", async () => {
    core.files.set("World/letter.rtf", { text: JSON.stringify(doc("Dear friend")), tags: [], revision: 1 });
    refs.setBusy(true);
    await refs.open("World/letter.rtf");
    const editor = refs.formatEditor()!;
    const dom = editor.view.dom;
    const typed = (): InputEvent => {
      const event = new InputEvent("beforeinput", { inputType: "insertText", data: "x", bubbles: true, cancelable: true });
      dom.dispatchEvent(event);
      return event;
    };
    const switches: Array<string | null> = [];
    new MutationObserver((records) => switches.push(...records.map((r) => (r.target as Element).getAttribute("contenteditable"))))
      .observe(dom, { attributes: true, attributeFilter: ["contenteditable"] });
    expect(dom.getAttribute("contenteditable")).toBe("true");
    expect(typed().defaultPrevented).toBe(true);
    refs.setBusy(false);
    expect(typed().defaultPrevented).toBe(false);
    refs.setBusy(true);
    refs.setBusy(false);
    await Promise.resolve();
    expect(switches).toEqual([]);
  });

  it("makes the rich editor editable while it is hidden, never on the shown document", async () => {
    core.files.set("World/notes.md", { text: "plain", tags: [], revision: 1 });
    core.files.set("World/letter.rtf", { text: JSON.stringify(doc("Dear friend")), tags: [], revision: 1 });
    await refs.open("World/notes.md");
    const host = document.getElementById("reference-rich-editor")!;
    const order: string[] = [];
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        const element = record.target as Element;
        order.push(`${record.attributeName}=${element.getAttribute(record.attributeName!)}`);
      }
    });
    observer.observe(host, { attributes: true, subtree: true, attributeFilter: ["hidden", "contenteditable"] });
    await refs.open("World/letter.rtf");
    await Promise.resolve();
    observer.disconnect();
    expect(order).toEqual(["contenteditable=true", "hidden=null"]);
  });

  it("lets the page run what waited between reading an RTF reference and building its view", async () => {
    core.files.set("World/letter.rtf", { text: JSON.stringify(doc("Dear friend")), tags: [], revision: 1 });
    let seen: string | null = null;
    const reading = core.call.bind(core);
    core.call = (async <T>(command: string, args?: Record<string, unknown>) => {
      const answer = await reading<T>(command, args);
      if (command === "load_reference_text") {
        // A task the page queued while the file was read: it runs before the view is built.
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          channel.port1.close();
          seen = document.querySelector("#reference-rich-editor")!.textContent;
        };
        channel.port2.postMessage(null);
      }
      return answer;
    }) as typeof core.call;
    await refs.open("World/letter.rtf");
    expect(seen).toBe("");
    expect(refs.formatEditor()!.getText()).toBe("Dear friend");
  });

  it("names the draft export after the file", async () => {
    expect(draftExportName("World/notes.md", false)).toBe("notes-recovered.txt");
    expect(draftExportName("World/letter.rtf", true)).toBe("letter-recovered.rtf");
    expect(draftExportName("World/README", false)).toBe("README-recovered.txt");
    core.files.set("World/letter.rtf", {
      text: JSON.stringify(doc("Hi")),
      tags: [{ kind: "rich", id: TAG, remark: "", path: [0], index: 0 }],
      revision: 1,
    });
    await refs.open("World/letter.rtf");
    const exported = (await refs.exportDraft())!;
    expect([exported.name, exported.extension]).toEqual(["letter-recovered.rtf", "rtf"]);
    // The export carries the text without the tag nodes.
    expect(exported.content).toContain('"text":"Hi"');
    expect(exported.content).not.toContain("writingTag");
  });
});

// Thousands of blocks in this DOM take seconds, more so beside the other test files.
describe("the save's split of a rich document, a block at a time", () => {
  it("gives the tag-free document and the tags where splitting the whole puts them, pausing only as long work goes on", async () => {
    const tag = (n: number): EditorNode => ({ type: "writingTag", attrs: { id: `0b7e4b7a-3f4c-4d0e-9a57-8f9c3c1d2e6${n}`, remark: `r${n}` } });
    const text = (value: string): EditorNode => ({ type: "text", text: value });
    const doc: EditorNode = {
      type: "doc",
      content: [
        { type: "paragraph", content: [tag(0), text("first")] },
        { type: "paragraph", content: [text("no tag")] },
        {
          type: "bulletList",
          content: [
            { type: "listItem", content: [{ type: "paragraph", content: [text("item"), tag(1)] }] },
            { type: "listItem", content: [{ type: "paragraph", content: [tag(2), text("two"), tag(3)] }] },
          ],
        },
        { type: "blockquote", content: [{ type: "paragraph", content: [text("quoted"), tag(4)] }] },
        { type: "paragraph", content: [tag(5)] },
      ],
    };
    const node = refs.richEditor().schema.nodeFromJSON(doc);
    let turns = 0;
    const turn = async (): Promise<void> => void (turns += 1);
    const split = await splitBlocksInSteps(node.content.content, node.attrs, turn);
    expect(split.tags).toHaveLength(6);
    expect(split).toEqual(splitRichTags(node.toJSON() as EditorNode));
    // Short work takes no pause.
    expect(turns).toBe(0);
  });
});

describe("a long RTF reference", { timeout: 30_000 }, () => {
  const whole = SLICE_BLOCKS + FILL_BLOCKS * 2 + 7;
  const texts = (): string[] => {
    const found: string[] = [];
    refs.richEditor().state.doc.forEach((block) => found.push(block.textContent));
    return found;
  };
  const expected = Array.from({ length: whole }, (_, i) => `Paragraph ${i + 1}`);
  let turns: Array<() => void>;

  beforeEach(() => {
    turns = [];
    turnGate = () => new Promise((resolve) => turns.push(resolve));
    const content = expected.map((text) => ({ type: "paragraph", content: [{ type: "text", text }] }));
    core.files.set("World/long.rtf", { text: JSON.stringify({ type: "doc", content }), tags: [], revision: 1 });
  });

  const fillIn = async (): Promise<void> => {
    while (refs.richEditor().state.doc.childCount < whole || turns.length > 0) {
      turns.shift()?.();
      await vi.waitFor(() => expect(turns.length > 0 || refs.richEditor().state.doc.childCount === whole).toBe(true));
    }
    await flush();
  };

  it("opens with its first part in and fills in a slice per page turn; the writer edits meanwhile, drafts hold the whole, saves and exports wait for it", async () => {
    await refs.open("World/long.rtf");
    const editor = refs.richEditor();
    expect(turns).toHaveLength(1);
    expect(texts()).toEqual(expected.slice(0, SLICE_BLOCKS));
    expect(statuses.at(-1)).toBe("Saved");
    const typed = new InputEvent("beforeinput", { inputType: "insertText", data: "x", cancelable: true, bubbles: true });
    editor.view.dom.dispatchEvent(typed);
    expect(typed.defaultPrevented).toBe(false);
    editor.commands.insertContentAt(1, "New ");
    expect(refs.dirty()).toBe(true);
    const draft = JSON.parse(storage.getItem(referenceDraftKey(ROOT, "World/long.rtf"))!) as { text: EditorNode };
    expect(draft.text.content).toHaveLength(whole);
    expect(draft.text.content![0]!.content![0]!.text).toBe("New Paragraph 1");
    const saving = refs.save();
    const exporting = refs.exportDraft();
    turns.shift()!();
    await vi.waitFor(() => expect(turns).toHaveLength(1));
    expect(texts()).toEqual(["New Paragraph 1", ...expected.slice(1, SLICE_BLOCKS + FILL_BLOCKS)]);
    expect(core.saves).toHaveLength(0);
    await fillIn();
    await saving;
    expect(texts()).toEqual(["New Paragraph 1", ...expected.slice(1)]);
    expect(undoDepth(editor.state)).toBe(1);
    expect(core.saves).toHaveLength(1);
    const saved = JSON.parse(core.files.get("World/long.rtf")!.text) as EditorNode;
    expect(saved.content).toHaveLength(whole);
    expect((JSON.parse((await exporting)!.content) as EditorNode).content).toHaveLength(whole);
  });

  it("saves a recovered long draft whole when a save is asked while it fills in", async () => {
    const draft = { type: "doc", content: expected.map((text) => ({ type: "paragraph", content: [{ type: "text", text: `${text}.` }] })) };
    storage.setItem(referenceDraftKey(ROOT, "World/long.rtf"), JSON.stringify({ text: draft, tags: [], revision: "r1" }));
    await refs.open("World/long.rtf");
    expect(turns).toHaveLength(1);
    const saving = refs.save();
    await fillIn();
    await saving;
    expect(core.saves).toHaveLength(1);
    expect((JSON.parse(core.files.get("World/long.rtf")!.text) as EditorNode).content).toHaveLength(whole);
    expect(statuses.at(-1)).toBe("Saved");
  });

  it("stops when the editor is closed during the fill and keeps nothing of the part shown", async () => {
    await refs.open("World/long.rtf");
    expect(turns).toHaveLength(1);
    refs.close();
    turns.shift()!();
    await flush();
    expect(turns).toHaveLength(0);
    expect(refs.active()).toBeNull();
    turnGate = () => Promise.resolve();
    await refs.open("World/long.rtf");
    await vi.waitFor(() => expect(texts()).toEqual(expected));
  });

  it("shows a kept state of a long reference whole, with the writer's input held, before it opens again", async () => {
    await refs.open("World/long.rtf");
    await fillIn();
    const editor = refs.richEditor();
    editor.commands.setTextSelection(5);
    refs.close();
    const opening = refs.open("World/long.rtf");
    await vi.waitFor(() => expect(turns).toHaveLength(1));
    const typed = new InputEvent("beforeinput", { inputType: "insertText", data: "x", cancelable: true, bubbles: true });
    editor.view.dom.dispatchEvent(typed);
    expect(typed.defaultPrevented).toBe(true);
    await fillIn();
    await opening;
    expect(texts()).toEqual(expected);
    expect(editor.state.selection.from).toBe(5);
  });
});

describe("a long RTF reference's recovery draft", () => {
  const PATH = "World/atlas.rtf";
  const KEY = referenceDraftKey(ROOT, PATH);
  const TAG = "0b7e4b7a-3f4c-4d0e-9a57-8f9c3c1d2e60";
  // Long enough for a draft of changes, short enough to be shown in one slice.
  const count = 360;
  const line = (i: number): string => `Paragraph ${i + 1} of the atlas notes the harbour wall, the boats that came home and the lanterns hung along the quay before the tide turned, while the gulls argued over the nets and the ferry waited.`;
  const fileDoc = (): EditorNode => ({
    type: "doc",
    content: Array.from({ length: count }, (_, i) => ({ type: "paragraph", content: [{ type: "text", text: line(i) }] })),
  });
  const texts = (): string[] => {
    const found: string[] = [];
    refs.richEditor().state.doc.forEach((block) => found.push(block.textContent));
    return found;
  };
  const typeAt = (block: number, text: string): void => {
    const editor = refs.richEditor();
    let at = 0;
    editor.state.doc.forEach((node, offset, index) => {
      if (index === block) at = offset + 1;
    });
    editor.commands.insertContentAt(at, text);
  };
  const kept = (): string[] =>
    Array.from({ length: storage.length }, (_, at) => storage.key(at)!).filter((key) => key.startsWith(KEPT_REFERENCE_PREFIX));

  beforeEach(() => {
    core.files.set(PATH, { text: JSON.stringify(fileDoc()), tags: [{ kind: "rich", id: TAG, remark: "quay", path: [200], index: 1 }], revision: 1 });
  });

  it("holds only the changed blocks, written on every edit, and a reopening puts them together with the file", async () => {
    await refs.open(PATH);
    expect(refs.richEditor().state.doc.content.size).toBeGreaterThan(LONG_REFERENCE_CHARS);
    typeAt(10, "Alpha ");
    typeAt(250, "Omega ");
    const raw = storage.getItem(KEY)!;
    expect(raw.length).toBeLessThan(1_000);
    const value = JSON.parse(raw) as { text?: unknown; revision: string; tags: unknown[]; blocks: unknown[] };
    expect(value.text).toBeUndefined();
    expect(value.revision).toBe("r1");
    expect(value.tags).toEqual([]);
    expect(value.blocks.filter(Array.isArray)).toEqual([[0, 10], [11, 250], [251, count]]);
    // The page goes away before the autosave: the next open recovers the edits.
    refs.close();
    expect(core.saves).toHaveLength(0);
    await refs.open(PATH);
    const expected = Array.from({ length: count }, (_, i) => line(i));
    expected[10] = `Alpha ${expected[10]}`;
    expected[250] = `Omega ${expected[250]}`;
    expect(texts()).toEqual(expected);
    expect(refs.dirty()).toBe(true);
    expect(statuses.at(-1)).toBe("Recovered edits");
    expect(notices).toContainEqual([RECOVERED_REFERENCE, false]);
    // The tag of the file stands where it stood.
    expect(refs.tags()!.map((tag) => [tag.id, tag.remark])).toEqual([[TAG, "quay"]]);

    // A save makes the document saved the one later changes are made over.
    await refs.save();
    expect(storage.getItem(KEY)).toBeNull();
    typeAt(0, "First ");
    expect((JSON.parse(storage.getItem(KEY)!) as { revision: string; blocks: unknown[] }).revision).toBe("r2");
    refs.close();
    await refs.open(PATH);
    expected[0] = `First ${expected[0]}`;
    expect(texts()).toEqual(expected);
    await refs.save();
    const saved = JSON.parse(core.files.get(PATH)!.text) as EditorNode;
    expect(saved.content![0]!.content![0]!.text).toBe(expected[0]);
    expect(saved.content![250]!.content![0]!.text).toBe(expected[250]);
    expect(core.files.get(PATH)!.tags).toEqual([{ kind: "rich", id: TAG, remark: "quay", path: [200], index: 1 }]);
  });

  it.each([
    ["the file changed since the draft was made", () => core.touch(PATH, JSON.stringify(fileDoc()))],
    [
      "changes made over a document of another shape",
      () => storage.setItem(KEY, storage.getItem(KEY)!.replace(/"base":"[^"]*"/, '"base":"299:1"')),
    ],
    ["a run past the file's end", () => storage.setItem(KEY, storage.getItem(KEY)!.replace(`[11,${count}]`, `[11,${count + 1}]`))],
    ["a block the editor cannot hold", () => storage.setItem(KEY, storage.getItem(KEY)!.replace('"type":"paragraph"', '"type":"figure"'))],
  ])("%s: the file opens and the draft is kept aside, offered, never put together with it", async (_name, spoil) => {
    await refs.open(PATH);
    typeAt(10, "Alpha ");
    refs.close();
    spoil();
    const draft = storage.getItem(KEY);
    await refs.open(PATH);
    expect(notices).toContainEqual([UNREADABLE_REFERENCE_DRAFT, true]);
    expect(texts()[10]).toBe(line(10));
    expect(refs.dirty()).toBe(false);
    expect(storage.getItem(KEY)).toBeNull();
    expect(kept().map((key) => storage.getItem(key))).toEqual([draft]);
    // The next edit's draft is the file's own again.
    typeAt(3, "Beta ");
    expect(readReferenceDraft(storage, ROOT, PATH, true)).toMatchObject({ kind: "changes", changes: { blocks: [[0, 3], {}, [4, count]] } });
  });

  it("saves at once when storage refuses the draft", async () => {
    await refs.open(PATH);
    const setItem = storage.setItem.bind(storage);
    storage.setItem = (key: string, value: string) => {
      if (key === KEY) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      setItem(key, value);
    };
    typeAt(10, "Alpha ");
    expect(notices).toContainEqual([REFERENCE_STORAGE_FULL, true]);
    await flush();
    expect(core.saves).toHaveLength(1);
    expect(statuses.at(-1)).toBe("Saved");
  });

  it("keeps what is typed during an autosave in the document and the draft, and saves it at the next pause, not at once", async () => {
    await refs.open(PATH);
    typeAt(10, "Alpha ");
    core.holdSaves = true;
    vi.advanceTimersByTime(REFERENCE_AUTOSAVE_MS);
    await flush();
    expect(core.saves).toHaveLength(1);
    typeAt(20, "Beta ");
    typeAt(10, "Gamma ");
    core.holdSaves = false;
    core.hold.shift()!();
    await flush();
    // The save wrote the document as it stood when it began.
    const first = JSON.parse(core.files.get(PATH)!.text) as EditorNode;
    expect([first.content![10]!.content![0]!.text, first.content![20]!.content![0]!.text]).toEqual([`Alpha ${line(10)}`, line(20)]);
    expect(texts()[10]).toBe(`Gamma Alpha ${line(10)}`);
    expect(texts()[20]).toBe(`Beta ${line(20)}`);
    expect([refs.dirty(), statuses.at(-1)]).toEqual([true, "Unsaved"]);
    expect(readReferenceDraft(storage, ROOT, PATH, true)).toMatchObject({ kind: "changes", changes: { revision: "r2" } });
    expect(core.saves).toHaveLength(1);
    vi.advanceTimersByTime(REFERENCE_AUTOSAVE_MS);
    await flush();
    expect(core.saves).toHaveLength(2);
    const second = JSON.parse(core.files.get(PATH)!.text) as EditorNode;
    expect([second.content![10]!.content![0]!.text, second.content![20]!.content![0]!.text]).toEqual([`Gamma Alpha ${line(10)}`, `Beta ${line(20)}`]);
    expect([refs.dirty(), statuses.at(-1), storage.getItem(KEY)]).toEqual([false, "Saved", null]);
  });

  it("writes its tags with their places in the saved document, the blocks around them unchanged", async () => {
    await refs.open(PATH);
    typeAt(300, "Late ");
    await refs.save();
    expect(core.files.get(PATH)!.tags).toEqual([{ kind: "rich", id: TAG, remark: "quay", path: [200], index: 1 }]);
    const saved = JSON.parse(core.files.get(PATH)!.text) as EditorNode;
    expect(saved.content).toHaveLength(count);
    expect(saved.content![200]).toMatchObject({ type: "paragraph", content: [{ type: "text", text: line(200) }] });
    expect(saved.content![300]!.content![0]!.text).toBe(`Late ${line(300)}`);
  });

  it("brings the word count and the tag lists up to date once the writer pauses, not on every key", async () => {
    await refs.open(PATH);
    const words = counts.at(-1);
    const pushes = tagPushes;
    for (const word of ["one ", "two ", "three "]) {
      typeAt(5, word);
      vi.advanceTimersByTime(FOLLOW_PAUSE_MS - 1);
    }
    expect([counts.at(-1), tagPushes, deferred.length]).toEqual([words, pushes, 0]);
    vi.advanceTimersByTime(1);
    expect([counts.at(-1), tagPushes]).toEqual([words, pushes]);
    expect(deferred).toHaveLength(1);
    deferred.shift()!();
    expect(counts.at(-1)).toBe(`${Number(words!.split(" ")[0]) + 3} words`);
    expect(tagPushes).toBe(pushes + 1);
  });
});
