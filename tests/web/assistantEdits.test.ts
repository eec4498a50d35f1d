// @vitest-environment happy-dom
import { Editor, type JSONContent } from "@tiptap/core";
import { undo } from "@tiptap/pm/history";
import { TextSelection } from "@tiptap/pm/state";
import { afterEach, describe, expect, it } from "vitest";
import { editorExtensions } from "../../web/src/editor/extensions";
import { captureBlocks, NO_EDITABLE_TEXT, SELECT_PASSAGE } from "../../web/src/assistant/capture";
import { applyEdits, minimalReplacement, plainResult } from "../../web/src/assistant/editApply";
import {
  checkPlainRanges,
  checkRichRanges,
  checkStoredProposal,
  INVALID_EDIT,
  INVALID_EDITS,
  validateEdits,
} from "../../web/src/assistant/proposals";
import { highlightBlocks, highlightedRanges } from "../../web/src/assistant/selectionHighlight";
import type { EditableBlock, PassageSnapshot } from "../../web/src/assistant/types";
import { fromRTF, toRTF } from "../../web/src/rtf/rtfConverter";
import type { EditorNode } from "../../web/src/records";

const TAG = { type: "writingTag", attrs: { id: "11111111-1111-4111-8111-111111111111", remark: "scene" } };
const text = (value: string, ...marks: string[]): JSONContent =>
  marks.length ? { type: "text", text: value, marks: marks.map((type) => ({ type })) } : { type: "text", text: value };
const para = (...content: JSONContent[]): JSONContent => ({ type: "paragraph", content });
const doc = (...content: JSONContent[]): JSONContent => ({ type: "doc", content });

const editors: Editor[] = [];
afterEach(() => {
  for (const editor of editors.splice(0)) editor.destroy();
});
function make(content: JSONContent): Editor {
  const element = document.createElement("div");
  document.body.append(element);
  const editor = new Editor({ element, extensions: editorExtensions(), content });
  editors.push(editor);
  return editor;
}
/** The position just before the first occurrence of `needle` in the document's text nodes. */
function posOf(editor: Editor, needle: string): number {
  let found = -1;
  editor.state.doc.descendants((node, pos) => {
    if (found < 0 && node.isText && node.text!.includes(needle)) found = pos + node.text!.indexOf(needle);
    return found < 0;
  });
  if (found < 0) throw new Error(`no ${needle}`);
  return found;
}
const summary = (blocks: EditableBlock[]) => blocks.map((b) => [b.blockId, b.text, b.marks]);

describe("captureBlocks", () => {
  it("splits a selection across bold text, a writing tag and a paragraph edge into runs with their marks", () => {
    const editor = make(
      doc(para(text("The "), text("brave", "bold"), text(" knight "), TAG, text("rode on.")), para(text("Next day came."))),
    );
    const from = posOf(editor, "ave");
    const to = posOf(editor, " day");
    const blocks = captureBlocks(editor.state.doc, true, { from, to });
    expect(summary(blocks)).toEqual([
      ["b0", "ave", '[{"type":"bold"}]'],
      ["b1", " knight ", "[]"],
      ["b2", "rode on.", "[]"],
      ["b3", "Next", "[]"],
    ]);
    expect(blocks[0]!.from).toBe(from);
    expect(blocks[3]!.to).toBe(to);
  });

  it("captures the whole document with empty paragraphs as empty blocks without marks", () => {
    const editor = make(doc(para(text("One")), { type: "paragraph" }, { type: "codeBlock", content: [text("x = 1\ny")] }));
    const blocks = captureBlocks(editor.state.doc, false);
    expect(summary(blocks)).toEqual([
      ["b0", "One", "[]"],
      ["b1", "", undefined],
      ["b2", "x = 1\ny", "[]"],
    ]);
    expect(blocks[1]!.from).toBe(blocks[1]!.to);
  });

  it.each([
    ["an empty selection", doc(para(text("Words"))), true, { from: 2, to: 2 }, SELECT_PASSAGE],
    ["a document of only a rule", doc({ type: "horizontalRule" }), false, undefined, NO_EDITABLE_TEXT],
    ["a selection around a tag alone", doc(para(TAG)), true, { from: 1, to: 2 }, NO_EDITABLE_TEXT],
  ])("refuses %s", (_name, content, selectionOnly, range, message) => {
    const editor = make(content);
    expect(() => captureBlocks(editor.state.doc, selectionOnly, range)).toThrow(message);
  });
});

describe("validateEdits", () => {
  const blocks: EditableBlock[] = [
    { blockId: "b0", from: 1, to: 4, text: "One", marks: "[]" },
    { blockId: "b1", from: 6, to: 9, text: "Two", marks: "[]" },
  ];
  it.each<[string, unknown, string]>([
    ["not a list", { blockId: "b0", text: "x" }, INVALID_EDITS],
    ["more edits than blocks", [1, 2, 3].map(() => ({ blockId: "b0", text: "x" })), INVALID_EDITS],
    ["a duplicate id", [{ blockId: "b0", text: "A" }, { blockId: "b0", text: "B" }], INVALID_EDIT],
    ["an unknown id", [{ blockId: "b9", text: "A" }], INVALID_EDIT],
    ["__proto__", [{ blockId: "__proto__", text: "A" }], INVALID_EDIT],
    ["constructor", [{ blockId: "constructor", text: "A" }], INVALID_EDIT],
    ["a NUL character", [{ blockId: "b0", text: "A\0" }], INVALID_EDIT],
    ["text over the length limit", [{ blockId: "b0", text: "x".repeat(500_001) }], INVALID_EDIT],
    ["text that is not text", [{ blockId: "b0", text: 5 }], INVALID_EDIT],
    ["an edit that is not an object", [null], INVALID_EDIT],
  ])("refuses %s", (_name, edits, message) => {
    expect(() => validateEdits(blocks, edits)).toThrow(message);
  });

  it("keeps the reply's order, takes the block's members and drops unchanged blocks", () => {
    const edits = validateEdits(blocks, [
      { blockId: "b1", text: "Three" },
      { blockId: "b0", text: "One" },
    ]);
    expect(edits).toEqual([{ ...blocks[1], replacement: "Three" }]);
    expect(validateEdits(blocks, [{ blockId: "b0", text: "x".repeat(500_000) }])).toHaveLength(1);
  });
});

describe("checkStoredProposal and the live ranges", () => {
  const snapshot: PassageSnapshot = {
    key: "/p:chapter:x",
    title: "T",
    root: "/p",
    chapterId: "x",
    plain: false,
    fingerprint: "",
    blocks: [
      { blockId: "b0", from: 1, to: 4, text: "One", marks: "[]" },
      { blockId: "b1", from: 6, to: 9, text: "Two", marks: "[]" },
    ],
  };
  const edit = (block: EditableBlock, replacement: string) => ({ ...block, replacement });

  it.each<[string, unknown]>([
    ["a block id missing from the snapshot", [{ ...edit(snapshot.blocks[0]!, "A"), blockId: "b7" }]],
    ["__proto__", [{ ...edit(snapshot.blocks[0]!, "A"), blockId: "__proto__" }]],
    ["moved offsets", [{ ...edit(snapshot.blocks[0]!, "A"), to: 7 }]],
    ["a changed original text", [{ ...edit(snapshot.blocks[0]!, "A"), text: "Ono" }]],
    ["changed marks", [{ ...edit(snapshot.blocks[0]!, "A"), marks: '[{"type":"bold"}]' }]],
    ["a block named twice", [edit(snapshot.blocks[0]!, "A"), edit(snapshot.blocks[0]!, "B")]],
    ["a NUL in the replacement", [edit(snapshot.blocks[0]!, "\0")]],
  ])("refuses %s", (_name, edits) => {
    expect(() => checkStoredProposal(snapshot, edits)).toThrow(INVALID_EDIT);
  });

  it("refuses overlapping blocks in a tampered snapshot and gives the rest in descending order", () => {
    const overlapping = { ...snapshot, blocks: [snapshot.blocks[0]!, { ...snapshot.blocks[1]!, from: 3 }] };
    expect(() =>
      checkStoredProposal(overlapping, [edit(overlapping.blocks[0]!, "A"), edit(overlapping.blocks[1]!, "B")]),
    ).toThrow(INVALID_EDIT);
    const ordered = checkStoredProposal(snapshot, [edit(snapshot.blocks[0]!, "A"), edit(snapshot.blocks[1]!, "B")]);
    expect(ordered.map((e) => e.blockId)).toEqual(["b1", "b0"]);
  });

  it("checks ranges against the live document: inside one textblock, text only, same text", () => {
    const editor = make(doc(para(text("One"), TAG, text("Two")), para(text("Three"))));
    const good = { blockId: "b0", from: 1, to: 4, text: "One", marks: "[]", replacement: "1" };
    expect(() => checkRichRanges(editor.state.doc, [good])).not.toThrow();
    for (const bad of [
      { ...good, to: 5, text: "One" }, // takes in the tag
      { ...good, from: 6, to: 11, text: "TwoTh" }, // crosses a paragraph edge
      { ...good, text: "Onx" }, // what it replaces is not there
      { ...good, to: 99 }, // beyond the document
    ]) {
      expect(() => checkRichRanges(editor.state.doc, [bad])).toThrow(INVALID_EDIT);
    }
    expect(() => checkPlainRanges("abc", [{ ...good, from: 1, to: 3, text: "bc" }])).not.toThrow();
    expect(() => checkPlainRanges("abc", [{ ...good, from: 1, to: 3, text: "bd" }])).toThrow(INVALID_EDIT);
  });
});

describe("minimalReplacement", () => {
  it.each([
    ["house", "houses", { prefix: 5, end: 5, insert: "s" }],
    ["same", "same", { prefix: 4, end: 4, insert: "" }],
    ["delete me", "", { prefix: 0, end: 9, insert: "" }],
    ["aaa", "aa", { prefix: 2, end: 3, insert: "" }],
    // Two emoji sharing their high surrogate: the whole pair is replaced.
    ["x\u{1F600}y", "x\u{1F601}y", { prefix: 1, end: 3, insert: "\u{1F601}" }],
    // Two emoji sharing their low surrogate is impossible here, but a shared low unit at the end is not taken.
    ["\u{1F600}", "\u{1F680}", { prefix: 0, end: 2, insert: "\u{1F680}" }],
  ])("%j → %j", (before, after, expected) => {
    const found = minimalReplacement(before, after);
    expect(found).toEqual(expected);
    expect(before.slice(0, found.prefix) + found.insert + before.slice(found.end)).toBe(after);
  });
});

describe("applyEdits", () => {
  const structure = (node: JSONContent): unknown => ({ type: node.type, content: node.content?.map(structure) });

  it.each<[string, JSONContent, (e: Editor) => EditableBlock, string, JSONContent]>([
    [
      "a code block with a line feed",
      doc({ type: "codeBlock", content: [text("let a;")] }, para(text("end"))),
      (e) => captureBlocks(e.state.doc, false)[0]!,
      "let a;\nlet b;",
      doc({ type: "codeBlock", content: [text("let a;\nlet b;")] }, para(text("end"))),
    ],
    [
      "a run beside a writing tag",
      doc(para(text("Before "), TAG, text(" after"))),
      (e) => captureBlocks(e.state.doc, false)[0]!,
      "Earlier ",
      doc(para(text("Earlier "), TAG, text(" after"))),
    ],
    [
      "inside an emoji",
      doc(para(text("Smile \u{1F600} now", "italic"))),
      (e) => captureBlocks(e.state.doc, false)[0]!,
      "Smile \u{1F601} now",
      doc(para(text("Smile \u{1F601} now", "italic"))),
    ],
    [
      "an empty paragraph",
      doc(para(text("One")), { type: "paragraph" }),
      (e) => captureBlocks(e.state.doc, false)[1]!,
      "Filled",
      doc(para(text("One")), para(text("Filled"))),
    ],
    [
      "a\\n\\nb",
      doc(para(text("ab", "bold"))),
      (e) => captureBlocks(e.state.doc, false)[0]!,
      "a\n\nb",
      doc(para(text("a", "bold"), { type: "hardBreak" }, { type: "hardBreak" }, text("b", "bold"))),
    ],
    [
      "an empty replacement",
      doc(para(text("Gone", "bold"), text(" stays"))),
      (e) => captureBlocks(e.state.doc, false)[0]!,
      "",
      doc(para(text(" stays"))),
    ],
  ])("applies %s with the block structure intact and round-trips through the chapter file", async (_n, start, pick, replacement, expected) => {
    const editor = make(start);
    const before = structure(editor.getJSON());
    const block = pick(editor);
    applyEdits(editor, [{ ...block, replacement }]);
    const after = editor.getJSON();
    expect(after).toEqual(make(expected).getJSON());
    // Only the inline content changed: the blocks are the same kinds in the same order.
    expect((after.content ?? []).map((n) => n.type)).toEqual((before as JSONContent).content!.map((n) => n.type));
    const reloaded = await fromRTF(await toRTF(after as EditorNode));
    expect(reloaded).toEqual(after);
  });

  it("changes only the added letter and keeps the marks of the rest", () => {
    const editor = make(doc(para(text("The "), text("house", "bold", "italic"), text(" stood."))));
    const [, bold] = captureBlocks(editor.state.doc, false);
    const steps: number[] = [];
    editor.on("transaction", ({ transaction }) => {
      for (const step of transaction.steps) steps.push((step.toJSON() as { to: number; from: number }).to - (step.toJSON() as { from: number }).from);
    });
    applyEdits(editor, [{ ...bold!, replacement: "houses" }]);
    expect(editor.getJSON()).toEqual(make(doc(para(text("The "), text("houses", "bold", "italic"), text(" stood.")))).getJSON());
    expect(steps).toEqual([0]); // an insertion of one letter, replacing nothing
  });

  it("makes three edits one undo step, apart from typing before and after", () => {
    const editor = make(doc(para(text("one")), para(text("two")), para(text("three"))));
    editor.commands.setTextSelection(4);
    editor.commands.insertContent("!");
    const blocks = captureBlocks(editor.state.doc, false);
    applyEdits(
      editor,
      blocks.map((block) => ({ ...block, replacement: block.text.toUpperCase() })),
    );
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, editor.state.doc.content.size - 1)));
    editor.commands.insertContent("?");
    expect(editor.getText()).toBe("ONE!\n\nTWO\n\nTHREE?");
    undo(editor.state, editor.view.dispatch);
    expect(editor.getText()).toBe("ONE!\n\nTWO\n\nTHREE");
    undo(editor.state, editor.view.dispatch);
    expect(editor.getText()).toBe("one!\n\ntwo\n\nthree");
    undo(editor.state, editor.view.dispatch);
    expect(editor.getText()).toBe("one\n\ntwo\n\nthree");
  });

  it("builds a plain text from edits given in any order", () => {
    const edits = [
      { blockId: "b0", from: 0, to: 3, text: "abc", replacement: "A" },
      { blockId: "b1", from: 5, to: 7, text: "fg", replacement: "FGH" },
    ];
    expect(plainResult("abcdefgh", edits)).toBe("AdeFGHh");
  });
});

describe("highlightBlocks", () => {
  it("marks blocks with text, clears them on a document change and moves to another editor", () => {
    const first = make(doc(para(text("Alpha")), { type: "paragraph" }));
    const second = make(doc(para(text("Beta"))));
    const blocks = captureBlocks(first.state.doc, false);
    highlightBlocks(first, blocks);
    expect(highlightedRanges(first)).toEqual([{ from: 1, to: 6 }]);
    first.view.dispatch(first.state.tr.setSelection(TextSelection.create(first.state.doc, 2)));
    expect(highlightedRanges(first)).toHaveLength(1);
    highlightBlocks(second, captureBlocks(second.state.doc, false));
    expect(highlightedRanges(first)).toEqual([]);
    expect(highlightedRanges(second)).toEqual([{ from: 1, to: 5 }]);
    second.commands.insertContentAt(1, "x");
    expect(highlightedRanges(second)).toEqual([]);
    highlightBlocks(null, null);
    // Highlighting adds nothing to undo.
    expect(first.can().undo()).toBe(false);
  });
});
