// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor, JSONContent } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { caretWaiting, focusWithCaretAfterPaint } from "../../web/src/editor/caretAfterPaint";
import { createMainEditor, setEditorEditable, showDocument } from "../../web/src/editor/mainEditor";

const doc = (...paragraphs: string[]): JSONContent => ({
  type: "doc",
  content: paragraphs.map((text) => ({ type: "paragraph", content: [{ type: "text", text }] })),
});

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
  document.body.replaceChildren();
});

/** An editor showing "Old text", the focus in a field beside it, and a frame queue for its wait. */
function setup() {
  const field = document.createElement("input");
  const element = document.createElement("div");
  document.body.append(field, element);
  editor = createMainEditor(element);
  showDocument(editor, doc("Old text"));
  setEditorEditable(editor, true);
  field.focus();
  const frames: Array<() => void> = [];
  const paint = () => {
    for (const work of frames.splice(0)) work();
  };
  return { editor, field, dom: editor.view.dom, frames, paint };
}

// The text of the paragraph the page's selection is in, or null when it is not in the editor.
const caretText = (dom: HTMLElement): string | null => {
  const anchor = document.getSelection()?.anchorNode ?? null;
  if (!anchor || !dom.contains(anchor)) return null;
  const block = anchor.nodeType === Node.TEXT_NODE ? anchor.parentElement : (anchor as Element);
  return block?.closest("p")?.textContent ?? null;
};

// Shows "First" / "Second" with the state's selection inside "Second".
const showNew = (e: Editor): void => {
  showDocument(e, doc("First", "Second"));
  e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, 10)));
};

describe("the focus taken before a document is shown", () => {
  it("is in the editor at once, while the caret goes into the new document only with the painted frame", () => {
    const { editor, dom, frames, paint } = setup();
    focusWithCaretAfterPaint(editor.view, (work) => frames.push(work));
    expect(document.activeElement).toBe(dom);
    expect(caretWaiting(editor.view)).toBe(true);
    showNew(editor);
    expect(caretText(dom)).not.toBe("Second");
    paint();
    expect(caretWaiting(editor.view)).toBe(false);
    expect(document.activeElement).toBe(dom);
    expect(caretText(dom)).toBe("Second");
    expect(editor.state.selection.from).toBe(10);
  });

  it.each([
    ["a key places the caret before the key acts", (dom: HTMLElement) => dom.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true })), "Second"],
    ["a request for the focus places it at once", (_dom: HTMLElement, e: Editor) => e.view.focus(), "Second"],
    ["a mouse press in the editor leaves it to the press", (dom: HTMLElement) => dom.querySelector("p")!.dispatchEvent(new MouseEvent("mousedown")), null],
  ] as const)("ends before the frame when %s", (_name, act, caret) => {
    const { editor, dom, frames, paint } = setup();
    focusWithCaretAfterPaint(editor.view, (work) => frames.push(work));
    showNew(editor);
    let seenByKey: string | null | undefined;
    dom.addEventListener("keydown", () => (seenByKey = caretText(dom)));
    act(dom, editor);
    expect(caretWaiting(editor.view)).toBe(false);
    if (caret) expect(caretText(dom)).toBe(caret);
    if (seenByKey !== undefined) expect(seenByKey).toBe("Second");
    if (!caret) {
      // The frame no longer moves the caret the press put elsewhere.
      const before = caretText(dom);
      paint();
      expect(caretText(dom)).toBe(before);
      expect(caretText(dom)).not.toBe("Second");
    }
  });

  it("leaves the focus and the caret alone when the focus went elsewhere before the frame", () => {
    const { editor, field, dom, frames, paint } = setup();
    focusWithCaretAfterPaint(editor.view, (work) => frames.push(work));
    showNew(editor);
    field.focus();
    expect(caretWaiting(editor.view)).toBe(false);
    paint();
    expect(document.activeElement).toBe(field);
    expect(caretText(dom)).toBeNull();
  });
});
