// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { TextSelection, type Transaction } from "@tiptap/pm/state";
import { EditorView } from "@tiptap/pm/view";
import { createMainEditor, setEditorEditable, showDocument } from "../../web/src/editor/mainEditor";
import { ONE_BLOCK_MIN_CHILDREN, oneBlockUpdates } from "../../web/src/editor/oneBlockUpdate";

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
  document.body.replaceChildren();
});

const paragraph = (i: number) => ({
  type: "paragraph",
  content: i % 3 === 0
    ? [{ type: "text", text: `Block ${i} ` }, { type: "text", text: "bold", marks: [{ type: "bold" }] }]
    : [{ type: "text", text: `Block ${i} of the rain` }],
});

/** An editable editor of `blocks` paragraphs; `layoutNearView` gives the caret's block a decoration. */
function setup(blocks: number, layoutNearView = false): Editor {
  const element = document.createElement("div");
  document.body.append(element);
  editor = createMainEditor(element, { layoutNearView });
  showDocument(editor, { type: "doc", content: Array.from({ length: blocks }, (_, i) => paragraph(i)) });
  setEditorEditable(editor, true);
  return editor;
}

/** Where block `index`'s text ends. */
function endOf(e: Editor, index: number): number {
  let at = 0;
  for (let i = 0; i <= index; i++) at += e.state.doc.child(i).nodeSize;
  return at - 1;
}

/** The editor's drawing matches a drawing made afresh for the same state, block by block. */
function expectDrawnAsNew(e: Editor): void {
  const fresh = new EditorView(document.createElement("div"), { state: e.view.state });
  try {
    expect(e.view.dom.innerHTML).toBe(fresh.dom.innerHTML);
  } finally {
    fresh.destroy();
  }
  const drawing = (e.view as unknown as { docView: { children: { node: unknown }[] } }).docView;
  expect(drawing.children.map((child) => child.node)).toEqual(Array.from({ length: e.state.doc.childCount }, (_, i) => e.state.doc.child(i)));
}

interface Drawing {
  children: Drawing[];
  posBeforeChild(child: Drawing): number;
  parseRange(from: number, to: number): { node: Node; from: number; to: number; fromOffset: number; toOffset: number };
}

/** Each block's start, and the parse of ranges in and across blocks, as walking the blocks finds them. */
function expectFoundAsWalked(e: Editor): void {
  const drawing = (e.view as unknown as { docView: Drawing }).docView;
  // The drawing classes' common base holds the walks themselves.
  const walks = Object.getPrototypeOf(Object.getPrototypeOf(drawing)) as Drawing;
  const starts: number[] = [];
  for (let i = 0, at = 0; i < e.state.doc.childCount; at += e.state.doc.child(i).nodeSize, i++) starts.push(at);
  expect(drawing.children.map((child) => drawing.posBeforeChild(child))).toEqual(starts);
  const last = e.state.doc.childCount - 1;
  const ranges = [[endOf(e, last) - 1, endOf(e, last)], [endOf(e, 4) - 2, endOf(e, 4)], [endOf(e, 2) - 1, endOf(e, 6)],
    [endOf(e, 3) + 1, endOf(e, 3) + 1], [0, 1], [endOf(e, 9), endOf(e, 9) + 2]];
  for (const [from, to] of ranges) {
    const found = drawing.parseRange(from!, to!);
    const walked = walks.parseRange.call(drawing, from!, to!);
    expect(found.node === walked.node).toBe(true);
    expect([found.from, found.to, found.fromOffset, found.toOffset]).toEqual([walked.from, walked.to, walked.fromOffset, walked.toOffset]);
  }
}

type Change = (e: Editor) => Transaction;

const changes: [string, Change, boolean][] = [
  ["types into the last block", (e) => e.state.tr.insertText("x", endOf(e, e.state.doc.childCount - 1)), true],
  ["types into the first block", (e) => e.state.tr.insertText("x", 1), true],
  ["bolds a word of a middle block", (e) => e.state.tr.addMark(endOf(e, 20) - 4, endOf(e, 20), e.schema.marks.bold!.create()), true],
  ["deletes letters of a block", (e) => e.state.tr.delete(endOf(e, 10) - 3, endOf(e, 10)), true],
  ["empties a block", (e) => e.state.tr.delete(endOf(e, 11) - e.state.doc.child(11).content.size, endOf(e, 11)), true],
  ["makes a block a heading", (e) => e.state.tr.setBlockType(endOf(e, 5), endOf(e, 5), e.schema.nodes.heading!, { level: 2 }), false],
  ["aligns a block", (e) => e.state.tr.setNodeMarkup(endOf(e, 5) - e.state.doc.child(5).nodeSize + 1, undefined, { ...e.state.doc.child(5).attrs, textAlign: "center" }), false],
  ["splits a block", (e) => e.state.tr.split(endOf(e, 7) - 2), false],
  ["joins two blocks", (e) => e.state.tr.join(endOf(e, 7) + 1), false],
  ["changes two blocks at once", (e) => e.state.tr.insertText("x", endOf(e, 3)).insertText("y", endOf(e, 30)), false],
];

describe("bringing the drawing up to date after a change, and finding places in it", () => {
  it.each(changes)("%s: drawn as afresh, directly only when one block changed in place", (_name, change, direct) => {
    const e = setup(ONE_BLOCK_MIN_CHILDREN + 8);
    expectFoundAsWalked(e);
    const before = oneBlockUpdates.taken;
    e.view.dispatch(change(e));
    expect(oneBlockUpdates.taken - before).toBe(direct ? 1 : 0);
    expectDrawnAsNew(e);
    expectFoundAsWalked(e);
    // The drawing stays sound for the walk that follows a later change.
    e.view.dispatch(e.state.tr.split(endOf(e, 2) - 1));
    expectDrawnAsNew(e);
    expectFoundAsWalked(e);
  });

  it("takes the walk in a short document and under decorations, drawing the same", () => {
    for (const [blocks, layoutNearView] of [[ONE_BLOCK_MIN_CHILDREN - 1, false], [ONE_BLOCK_MIN_CHILDREN + 8, true]] as const) {
      const e = setup(blocks, layoutNearView);
      e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, endOf(e, 4))));
      const before = oneBlockUpdates.taken;
      e.view.dispatch(e.state.tr.insertText("x", endOf(e, 4)));
      expect(oneBlockUpdates.taken - before).toBe(0);
      expectDrawnAsNew(e);
      editor?.destroy();
      editor = null;
    }
  });

  it("draws a long run of mixed changes as afresh after each", () => {
    const e = setup(ONE_BLOCK_MIN_CHILDREN + 8);
    // A fixed pseudo-random sequence, so a failure can be replayed.
    let seed = 7;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const before = oneBlockUpdates.taken;
    for (let step = 0; step < 150; step++) {
      const block = next(e.state.doc.childCount);
      const end = endOf(e, block);
      const size = e.state.doc.child(block).content.size;
      const kind = next(6);
      const tr = kind === 0 && size > 2 ? e.state.tr.split(end - 1)
        : kind === 1 && block > 0 ? e.state.tr.join(end - size - 1)
        : kind === 2 && size > 3 ? e.state.tr.addMark(end - 3, end, e.schema.marks.italic!.create())
        : kind === 3 && size > 1 ? e.state.tr.delete(end - 1, end)
        : e.state.tr.insertText(String.fromCharCode(97 + next(26)), end - next(size + 1));
      e.view.dispatch(tr);
      expectDrawnAsNew(e);
      expectFoundAsWalked(e);
    }
    expect(oneBlockUpdates.taken - before).toBeGreaterThan(50);
  // A long run by design: on a loaded pair of cores it takes several seconds.
  }, 20_000);
});
