// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Editor } from "@tiptap/core";
import { createMainEditor, setEditorEditable, showDocument } from "../../web/src/editor/mainEditor";
import { TYPED_READ_LATEST_MS } from "../../web/src/editor/typedAfterPaint";

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
  document.body.replaceChildren();
});

/** An editable editor showing "Rain" with the caret at its end, and the edits it reports. */
function setup(create = createMainEditor): { editor: Editor; edits: () => number } {
  const element = document.createElement("div");
  document.body.append(element);
  let edits = 0;
  editor = create(element, { onEdit: () => (edits += 1) });
  showDocument(editor, { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Rain" }] }] });
  setEditorEditable(editor, true);
  editor.commands.focus("end");
  return { editor, edits: () => edits };
}

/** What the engine does for a typed letter: `beforeinput`, the letter put into the text, `input`. */
async function engineTypes(e: Editor, letter: string, inputType = "insertText"): Promise<void> {
  const dom = e.view.dom;
  const text = dom.querySelector("p")!.firstChild as Text;
  const selection = document.getSelection()!;
  selection.collapse(text, text.length);
  const before = new InputEvent("beforeinput", { inputType, data: letter, bubbles: true, cancelable: true });
  if (!dom.dispatchEvent(before)) return;
  text.insertData(text.length, letter);
  selection.collapse(text, text.length);
  dom.dispatchEvent(new InputEvent("input", { inputType, data: letter, bubbles: true }));
  // The page's mutation records reach ProseMirror.
  await new Promise<void>((resolve) => queueMicrotask(resolve));
  await Promise.resolve();
}

const later = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe("a letter the engine types", () => {
  it("is taken into the document later, unasked, and at once for whatever reads the state first", async () => {
    const { editor, edits } = setup();
    await engineTypes(editor, "s");
    // Nothing has followed the letter yet...
    expect(edits()).toBe(0);
    // ...but a read of the state has it, and the edit is reported then.
    expect(editor.state.doc.textContent).toBe("Rains");
    expect(edits()).toBe(1);

    await engineTypes(editor, "!");
    // The key's release looks the editor's props up, and leaves the letter for later.
    editor.view.dom.dispatchEvent(new KeyboardEvent("keyup", { key: "!", bubbles: true }));
    expect(edits()).toBe(1);
    await later(TYPED_READ_LATEST_MS + 50);
    expect(edits()).toBe(2);
    expect(editor.getText()).toBe("Rains!");
  });

  it("is read before a key or a command acts, so each acts on the text as typed", async () => {
    const { editor, edits } = setup();
    await engineTypes(editor, "s");
    editor.view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "Shift", keyCode: 16, bubbles: true, cancelable: true }));
    expect(edits()).toBe(1);
    // A command made from the state before the letter would draw the paragraph again without it.
    await engineTypes(editor, "y");
    editor.commands.selectAll();
    editor.commands.toggleBold();
    await later(TYPED_READ_LATEST_MS + 50);
    expect(editor.getJSON().content?.[0]?.content).toEqual([{ type: "text", text: "Rainsy", marks: [{ type: "bold" }] }]);
    expect(editor.view.dom.textContent).toBe("Rainsy");
  });

  it.each([
    ["a composition's text", "insertCompositionText"],
    ["a spelling correction", "insertReplacementText"],
  ])("is the only input read later: %s is read at once", async (_name, inputType) => {
    const { editor, edits } = setup();
    await engineTypes(editor, "s", inputType);
    expect(edits()).toBe(1);
    expect(editor.getText()).toBe("Rains");
  });

  it("leaves the editor's state as it was once the editor is gone", async () => {
    const { editor } = setup();
    const view = editor.view;
    await engineTypes(editor, "s");
    expect(view.state.doc.textContent).toBe("Rains");
    editor.destroy();
    expect(Object.getOwnPropertyDescriptor(view, "state")).toMatchObject({ writable: true });
    expect(view.state.doc.textContent).toBe("Rains");
  });

  // The page hiding is the last moment to store a recovery draft: its flush must have the letter.
  it.each([
    ["keydown", "a button"],
    ["pointerdown", "a button"],
    ["mousedown", "a button"],
    ["visibilitychange", "the document"],
  ])("is read before a %s on %s is handled", async (type, where) => {
    const { editor, edits } = setup();
    const button = document.createElement("button");
    document.body.append(button);
    const target = where === "the document" ? document : button;
    let seen = -1;
    target.addEventListener(type, () => (seen = edits()));
    await engineTypes(editor, "s");
    target.dispatchEvent(new Event(type, { bubbles: true }));
    expect(seen).toBe(1);
  });

  it("is read before a command's answer or an event from the program is handled", async () => {
    // The page's tie to the program is fixed when it loads: load it again with one in place.
    vi.resetModules();
    let answer!: (value: unknown) => void;
    let deliver!: (event: unknown) => void;
    window.__QUENFALL__ = {
      invoke: () => new Promise((resolve) => (answer = resolve)),
      listen: (_name: string, handler: (event: unknown) => void) => {
        deliver = handler;
        return Promise.resolve(() => {});
      },
    } as unknown as NonNullable<typeof window.__QUENFALL__>;
    try {
      const bridge = await import("../../web/src/bridge");
      const { createMainEditor: create } = await import("../../web/src/editor/mainEditor");
      const { editor, edits } = setup(create);
      const seen: string[] = [];
      void bridge.invokeCommand("save_chapter").then(() => seen.push(`answer after ${edits()}`));
      await bridge.listen("file-changed", () => seen.push(`event after ${edits()}`));
      await engineTypes(editor, "s");
      answer("rev-2");
      await Promise.resolve();
      await engineTypes(editor, "!");
      deliver({ payload: null });
      await Promise.resolve();
      expect(seen).toEqual(["answer after 1", "event after 2"]);
    } finally {
      delete window.__QUENFALL__;
      vi.resetModules();
    }
  });
});
