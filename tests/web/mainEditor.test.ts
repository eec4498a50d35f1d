// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Editor, JSONContent } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { autoformatExtension } from "../../web/src/autoformat/autoformat";
import { DEFAULT_AUTOFORMAT } from "../../web/src/autoformat/autoformatSettings";
import { createMainEditor, holdEditorInput, keepState, setEditorEditable, showDocument, showDocumentInSlices, FILL_BLOCKS, FILL_NODES, SLICE_BLOCKS, SLICE_NODES } from "../../web/src/editor/mainEditor";
import { drawnNodes } from "../../web/src/editor/farBlocks";
import { isInsertTagShortcut, isShellShortcut } from "../../web/src/editor/shellKeys";
import { editorTagTarget, htmlWithoutTags } from "../../web/src/editor/tagTarget";
import { documentWords } from "../../web/src/editor/wordCount";
import { documentTags, isTagId } from "../../web/src/editor/writingTag";
import { countWords } from "../../web/src/chapterHelpers";

const ID_A = "11111111-1111-4111-8111-111111111111";
const doc = (...paragraphs: string[]): JSONContent => ({
  type: "doc",
  content: paragraphs.map((text) => ({ type: "paragraph", content: text ? [{ type: "text", text }] : [] })),
});

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
  document.body.replaceChildren();
});

function make(): { editor: Editor; onEdit: ReturnType<typeof vi.fn>; onRefresh: ReturnType<typeof vi.fn> } {
  const element = document.createElement("div");
  element.id = "editor";
  document.body.append(element);
  const onEdit = vi.fn();
  const onRefresh = vi.fn();
  editor = createMainEditor(element, { onEdit, onRefresh });
  return { editor, onEdit, onRefresh };
}

const typeText = (e: Editor, text: string): void => {
  e.view.dispatch(e.state.tr.insertText(text, e.state.selection.from));
};

describe("the main editor", () => {
  it("starts empty and read-only, labelled, with spell checking", () => {
    const { editor } = make();
    expect(editor.isEditable).toBe(false);
    expect(editor.getText()).toBe("");
    const dom = editor.view.dom;
    expect(dom.getAttribute("aria-label")).toBe("Manuscript editor");
    expect(dom.getAttribute("spellcheck")).toBe("true");
    expect(dom.getAttribute("contenteditable")).toBe("false");
    expect(document.getElementById("editor")!.contains(dom)).toBe(true);
  });

  it("reports edits and selection changes, but not showing a document or unlocking it", () => {
    const { editor, onEdit, onRefresh } = make();
    showDocument(editor, doc("Alpha"));
    setEditorEditable(editor, true);
    expect(onEdit).not.toHaveBeenCalled();
    expect(onRefresh).toHaveBeenCalledTimes(1);
    expect(editor.isEditable).toBe(true);
    editor.commands.setTextSelection(3);
    expect(onEdit).not.toHaveBeenCalled();
    expect(onRefresh).toHaveBeenCalledTimes(2);
    typeText(editor, "!");
    expect(onEdit).toHaveBeenCalledTimes(1);
    expect(onEdit).toHaveBeenCalledWith(editor);
  });

  // The kit keeps an empty paragraph after a last block that is not one; that must not
  // make a document that was only opened count as edited.
  it.each([
    ["a heading", { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "End" }] }],
    ["a list", { type: "bulletList", content: [{ type: "listItem", content: [{ type: "paragraph", content: [{ type: "text", text: "End" }] }] }] }],
    ["a quotation", { type: "blockquote", content: [{ type: "paragraph", content: [{ type: "text", text: "End" }] }] }],
    ["a code block", { type: "codeBlock", content: [{ type: "text", text: "End" }] }],
    ["a rule", { type: "horizontalRule" }],
  ])("shows a document ending in %s and focuses it without an edit", (_name, last) => {
    const { editor, onEdit } = make();
    showDocument(editor, { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Start" }] }, last] });
    setEditorEditable(editor, true);
    editor.commands.focus("end");
    editor.commands.setTextSelection(2);
    editor.commands.focus("start");
    expect(onEdit).not.toHaveBeenCalled();
    expect(editor.can().undo()).toBe(false);
    typeText(editor, "x");
    expect(onEdit).toHaveBeenCalledTimes(1);
  });

  it("never undoes back into the document shown before", () => {
    const { editor } = make();
    setEditorEditable(editor, true);
    showDocument(editor, doc("Text of A"));
    typeText(editor, "typed in A ");
    showDocument(editor, doc("Text of B"));
    expect(editor.can().undo()).toBe(false);
    for (let i = 0; i < 5; i += 1) editor.commands.undo();
    expect(editor.getText()).toBe("Text of B");
    typeText(editor, "x");
    editor.commands.undo();
    editor.commands.undo();
    expect(editor.getText()).toBe("Text of B");
  });

  it("brings back a kept state with its selection and undo history", () => {
    const { editor } = make();
    showDocument(editor, doc("First"));
    editor.commands.setTextSelection(6);
    typeText(editor, " edit");
    const kept = keepState(editor);
    showDocument(editor, doc("Other"));
    showDocument(editor, null, kept);
    expect(editor.getText()).toBe("First edit");
    expect(editor.state.selection.from).toBe(11);
    editor.commands.undo();
    expect(editor.getText()).toBe("First");
    editor.commands.undo();
    expect(editor.getText()).toBe("First");
  });

  it("refuses content that does not fit the document and keeps the one shown", () => {
    const { editor } = make();
    showDocument(editor, doc("Kept"));
    expect(() => showDocument(editor, { type: "doc", content: [{ type: "table" }] })).toThrow();
    expect(editor.getText()).toBe("Kept");
  });

  it("mends repeated tag ids of a shown document outside the undo history", () => {
    const { editor } = make();
    showDocument(editor, {
      type: "doc",
      content: [{ type: "paragraph", content: [{ type: "writingTag", attrs: { id: ID_A, remark: "" } }, { type: "writingTag", attrs: { id: ID_A, remark: "" } }] }],
    });
    const ids: string[] = [];
    editor.state.doc.descendants((node) => {
      if (node.type.name === "writingTag") ids.push(node.attrs.id);
    });
    expect(ids[0]).toBe(ID_A);
    expect(ids[1]).not.toBe(ID_A);
    expect(editor.can().undo()).toBe(false);
  });
});

describe("holding input", () => {
  // Each event as the page receives it on the editor; `changes` says whether a key binding
  // would change the text (Enter splits the paragraph).
  const events: Array<[string, () => Event]> = [
    ["beforeinput", () => new InputEvent("beforeinput", { inputType: "insertText", data: "x", bubbles: true, cancelable: true })],
    ["paste", () => new Event("paste", { bubbles: true, cancelable: true })],
    ["cut", () => new Event("cut", { bubbles: true, cancelable: true })],
    ["drop", () => new Event("drop", { bubbles: true, cancelable: true })],
  ];

  it.each(events)("refuses %s while held and lets it through once released, staying editable", (_name, make_) => {
    const { editor } = make();
    showDocument(editor, doc("Line"));
    setEditorEditable(editor, true);
    holdEditorInput(editor, true);
    const held = make_();
    editor.view.dom.dispatchEvent(held);
    expect(held.defaultPrevented).toBe(true);
    expect(editor.isEditable).toBe(true);
    expect(editor.view.dom.getAttribute("contenteditable")).toBe("true");
    holdEditorInput(editor, false);
    const released = make_();
    editor.view.dom.dispatchEvent(released);
    // Released, the hold no longer refuses it (the editor's own handlers may still act).
    if (_name === "beforeinput") expect(released.defaultPrevented).toBe(false);
  });

  it("skips the key bindings while held without taking the key from the window", () => {
    const { editor, onEdit } = make();
    showDocument(editor, doc("Line"));
    setEditorEditable(editor, true);
    editor.commands.setTextSelection(3);
    const enter = (): KeyboardEvent => new KeyboardEvent("keydown", { key: "Enter", code: "Enter", keyCode: 13, bubbles: true, cancelable: true });
    holdEditorInput(editor, true);
    const held = enter();
    editor.view.dom.dispatchEvent(held);
    expect(held.defaultPrevented).toBe(false);
    expect(editor.getText()).toBe("Line");
    expect(onEdit).not.toHaveBeenCalled();
    holdEditorInput(editor, false);
    editor.view.dom.dispatchEvent(enter());
    expect(editor.state.doc.childCount).toBe(2);
    expect(onEdit).toHaveBeenCalledTimes(1);
  });
});

describe("shell keys", () => {
  const key = (init: KeyboardEventInit): KeyboardEvent => new KeyboardEvent("keydown", init);
  it.each([
    [{ key: "s", ctrlKey: true }, true, false],
    [{ key: "S", ctrlKey: true, shiftKey: true }, true, false],
    [{ key: "B", ctrlKey: true, shiftKey: true }, true, false],
    [{ key: "b", ctrlKey: true }, false, false],
    [{ key: "t", ctrlKey: true, altKey: true }, true, true],
    [{ key: "T", metaKey: true, altKey: true, shiftKey: true }, true, true],
    [{ key: "t", ctrlKey: true }, false, false],
    [{ key: "z", ctrlKey: true }, false, false],
    [{ key: "s" }, false, false],
  ])("%j: shell %s, tag %s", (init, shell, insertTag) => {
    expect(isShellShortcut(key(init))).toBe(shell);
    expect(isInsertTagShortcut(key(init))).toBe(insertTag);
  });

  it("leaves Ctrl+Shift+B and Ctrl+Shift+S to the shell instead of changing the text", () => {
    const { editor } = make();
    showDocument(editor, doc("Line"));
    setEditorEditable(editor, true);
    editor.commands.setTextSelection({ from: 1, to: 5 });
    const before = JSON.stringify(editor.getJSON());
    for (const init of [{ key: "B", code: "KeyB", keyCode: 66, ctrlKey: true, shiftKey: true }, { key: "S", code: "KeyS", keyCode: 83, ctrlKey: true, shiftKey: true }]) {
      const event = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
      editor.view.someProp("handleKeyDown", (f) => f(editor.view, event));
    }
    expect(JSON.stringify(editor.getJSON())).toBe(before);
    // Ctrl+B is the editor's own.
    const bold = new KeyboardEvent("keydown", { key: "b", code: "KeyB", keyCode: 66, ctrlKey: true, bubbles: true, cancelable: true });
    editor.view.someProp("handleKeyDown", (f) => f(editor.view, bold));
    expect(editor.isActive("bold")).toBe(true);
  });
});

describe("editorTagTarget", () => {
  it("finds each tag where it stands, in any block, as edits move tags and blocks", () => {
    const { editor } = make();
    const ID_B = "22222222-2222-4222-8222-222222222222";
    const tag = (id: string): JSONContent => ({ type: "writingTag", attrs: { id, remark: id.slice(0, 1) } });
    showDocument(editor, {
      type: "doc",
      content: [
        { type: "paragraph", content: [{ type: "text", text: "No tag here." }] },
        { type: "bulletList", content: [{ type: "listItem", content: [{ type: "paragraph", content: [{ type: "text", text: "In a list" }, tag(ID_A)] }] }] },
        { type: "paragraph", content: [{ type: "text", text: "Plain." }] },
      ],
    });
    setEditorEditable(editor, true);
    const target = editorTagTarget(editor);
    // Where the whole document's own walk finds each tag.
    const placeOf = (id: string): number | null => {
      let found: number | null = null;
      editor.state.doc.descendants((node, pos) => {
        if (node.type.name === "writingTag" && node.attrs.id === id) found = pos;
      });
      return found;
    };
    const check = (): void => {
      for (const id of [ID_A, ID_B]) {
        const found = target.find(id);
        expect(found?.pos ?? null).toBe(placeOf(id));
        if (found) expect(found.node.attrs.id).toBe(id);
      }
    };
    check();
    expect(target.find(ID_A)).not.toBeNull();
    // A paragraph put in ahead moves the tag; a tag put into a block that had none is found there.
    editor.view.dispatch(editor.state.tr.insert(0, editor.schema.nodeFromJSON({ type: "paragraph", content: [{ type: "text", text: "Ahead." }] })));
    check();
    const plainEnd = editor.state.doc.content.size - 1;
    editor.view.dispatch(editor.state.tr.insert(plainEnd, editor.schema.nodeFromJSON(tag(ID_B))));
    check();
    expect(target.find(ID_B)).not.toBeNull();
    target.remove(ID_A);
    check();
    expect(target.find(ID_A)).toBeNull();
  });

  it("inserts, finds, updates, focuses and removes tags", () => {
    const { editor } = make();
    showDocument(editor, doc("Alpha beta"));
    setEditorEditable(editor, true);
    const target = editorTagTarget(editor);
    const changes = vi.fn();
    target.watch(changes);
    expect(target.element).toBe(editor.view.dom);
    expect(target.find(ID_A)).toBeNull();

    editor.commands.setTextSelection({ from: 1, to: 6 });
    target.insert(ID_A);
    expect(target.find(ID_A)).toMatchObject({ pos: 6, node: { attrs: { id: ID_A, remark: "" } } });
    expect(editor.getText()).toBe("Alpha beta");
    expect(target.element.querySelector(`[data-writing-tag="${ID_A}"]`)).not.toBeNull();

    target.update(ID_A, "The storm");
    expect(target.find(ID_A)!.node.attrs.remark).toBe("The storm");
    expect(target.element.querySelector(".writing-tag")!.getAttribute("aria-label")).toBe("Writing tag: The storm");

    target.focus(ID_A);
    expect(editor.state.selection.from).toBe(7);
    expect(editor.state.selection.empty).toBe(true);

    expect(htmlWithoutTags(editor)).toBe("<p>Alpha beta</p>");
    expect(editor.getHTML()).toContain("data-writing-tag");

    target.remove(ID_A);
    expect(target.find(ID_A)).toBeNull();
    expect(editor.getText()).toBe("Alpha beta");
    // insert, update and remove each changed the document once.
    expect(changes).toHaveBeenCalledTimes(3);
    // Unknown ids change nothing.
    target.update("missing", "x");
    target.remove("missing");
    expect(changes).toHaveBeenCalledTimes(3);
  });
});

// Thousands of blocks in this DOM take seconds, more so beside the other test files.
describe("a long document shown in slices", { timeout: 30_000 }, () => {
  // Headings end some slices where they would be cut, and the blocks carry a layout of their
  // own that autoformat would replace on text it took for typed.
  const blocks = (count: number): JSONContent[] =>
    Array.from({ length: count }, (_, i) =>
      i % (SLICE_BLOCKS / 2) === SLICE_BLOCKS / 2 - 1
        ? { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: `Heading ${i}` }] }
        : {
            type: "paragraph",
            attrs: { textAlign: "center", fontFamily: "Liberation Serif", fontSize: "10.5pt", paragraphSpacing: "7.2pt" },
            content: [{ type: "text", text: `Paragraph ${i}`, marks: [{ type: "textStyle", attrs: { fontFamily: "Liberation Serif", fontSize: "10.5pt" } }] }],
          },
    );

  it("holds the document exactly as given once filled in, with autoformat on and the writer clicking meanwhile", async () => {
    const element = document.body.appendChild(document.createElement("div"));
    editor = createMainEditor(element, {
      autoformat: autoformatExtension({ getSettings: () => ({ ...DEFAULT_AUTOFORMAT, enabled: true }), canApply: () => true }),
    });
    setEditorEditable(editor, true);
    const source = { type: "doc", content: blocks(SLICE_BLOCKS + FILL_BLOCKS * 2 + 11) };
    const turns: Array<() => void> = [];
    const shown = showDocumentInSlices(editor, source, () => new Promise((resolve) => turns.push(resolve)), () => true);
    const e = editor;
    const expected = e.schema.nodeFromJSON(source).toJSON();
    while (turns.length > 0 || shown.rest().length > 0) {
      // A click in the part shown: a selection step, which every plugin may answer.
      e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, e.state.doc.content.size - 2)));
      expect(e.state.doc.lastChild!.type.name).toBe("paragraph");
      turns.shift()?.();
      await vi.waitFor(() => expect(turns.length > 0 || shown.rest().length === 0).toBe(true));
    }
    expect(await shown.done).toBe(true);
    expect(e.state.doc.toJSON()).toEqual(expected);
  });

  it("answers the whole document's words and tags once filled in, a tag sharing an earlier one's id renamed", async () => {
    editor = createMainEditor(document.body.appendChild(document.createElement("div")));
    const tag = (remark: string): JSONContent => ({ type: "writingTag", attrs: { id: ID_A, remark } });
    const count = SLICE_BLOCKS + FILL_BLOCKS * 2 + 7;
    // One tag in the first slice and its copy in the last: the copy is the one renamed.
    const content: JSONContent[] = Array.from({ length: count }, (_, i) => ({
      type: "paragraph",
      content: [{ type: "text", text: `w${i} x` }, ...(i === 3 ? [tag("first")] : i === count - 2 ? [tag("copy")] : [])],
    }));
    const turns: Array<() => void> = [];
    const shown = showDocumentInSlices(editor, { type: "doc", content }, () => new Promise((resolve) => turns.push(resolve)), () => true);
    const e = editor;
    while (turns.length > 0 || shown.rest().length > 0) {
      turns.shift()?.();
      await vi.waitFor(() => expect(turns.length > 0 || shown.rest().length === 0).toBe(true));
    }
    expect(await shown.done).toBe(true);
    expect(documentWords(e.state.doc)).toBe(countWords(e.getText()));
    expect(documentWords(e.state.doc)).toBe(count * 2);
    const tags = documentTags(e.state.doc).map((node) => node.attrs);
    expect(tags.map((attrs) => attrs.remark)).toEqual(["first", "copy"]);
    expect(tags[0]!.id).toBe(ID_A);
    expect(tags[1]!.id).not.toBe(ID_A);
    expect(isTagId(tags[1]!.id)).toBe(true);
  });

  it("puts paragraphs of many runs in by the nodes the view draws, not by their count", async () => {
    editor = createMainEditor(document.body.appendChild(document.createElement("div")));
    const run = (i: number): JSONContent => ({ type: "text", text: `w${i} `, marks: i % 2 ? [{ type: "bold" }, { type: "italic" }] : [] });
    const rich = (n: number): JSONContent => ({ type: "paragraph", content: Array.from({ length: 30 }, (_, i) => run(n + i)) });
    // A run of plain paragraphs among them: those still go in by the block limit.
    const plain = { type: "paragraph", content: [{ type: "text", text: "plain" }] };
    const richCount = 112;
    const source = { type: "doc", content: [...Array.from({ length: richCount }, (_, n) => rich(n)), ...Array(FILL_BLOCKS + 100).fill(plain), rich(0)] };
    const turns: Array<() => void> = [];
    const shown = showDocumentInSlices(editor, source, () => new Promise((resolve) => turns.push(resolve)), () => true);
    const e = editor;
    const slices: number[][] = [];
    let before = 0;
    for (;;) {
      const now: number[] = [];
      e.state.doc.forEach((block, _, i) => {
        if (i >= before) now.push(drawnNodes(block));
      });
      slices.push(now);
      before = e.state.doc.childCount;
      if (!turns.length) break;
      turns.shift()!();
      await vi.waitFor(() => expect(turns.length > 0 || shown.rest().length === 0).toBe(true));
    }
    expect(await shown.done).toBe(true);
    expect(e.state.doc.toJSON()).toEqual(e.schema.nodeFromJSON(source).toJSON());
    const sum = (slice: number[]): number => slice.reduce((a, b) => a + b, 0);
    expect(sum(slices[0]!)).toBeLessThanOrEqual(SLICE_NODES);
    for (const slice of slices.slice(1)) {
      expect(slice.length).toBeLessThanOrEqual(FILL_BLOCKS);
      expect(sum(slice)).toBeLessThanOrEqual(FILL_NODES);
    }
    // Each slice is as full as the limits allow.
    expect(slices[0]!.length).toBe(Math.floor(SLICE_NODES / drawnNodes(e.state.doc.firstChild!)));
    expect(slices.some((slice) => slice.length === FILL_BLOCKS)).toBe(true);
    expect(slices.flat()).toHaveLength(richCount + FILL_BLOCKS + 100 + 1);
  });
});
