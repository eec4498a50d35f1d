import { describe, expect, it } from "vitest";
import { Fragment, Schema, type Node as PMNode } from "@tiptap/pm/model";
import { Transform } from "@tiptap/pm/transform";
import { LONG_FRAGMENT, longFragmentStarts, searchLongFragments } from "../../web/src/editor/longFragments";

// The model's own search and comparison, taken before the long-list forms go in front of them.
const proto = Fragment.prototype as unknown as {
  findIndex(pos: number): { index: number; offset: number };
  eq(other: Fragment): boolean;
};
const modelFindIndex = proto.findIndex;
const modelEq = proto.eq;
searchLongFragments();
const findIndex = (content: Fragment, pos: number) => (content as unknown as typeof proto).findIndex(pos);

const schema = new Schema({
  nodes: {
    doc: { content: "block+" },
    paragraph: { group: "block", content: "inline*" },
    heading: { group: "block", content: "inline*", attrs: { level: { default: 1 } } },
    rule: { group: "block" },
    text: { group: "inline" },
  },
  marks: { bold: {} },
});

// A fixed pseudo-random sequence, so a failure can be replayed.
function random(seed: number): (n: number) => number {
  return (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
}

function longDoc(blocks: number, next: (n: number) => number): PMNode {
  return schema.node("doc", null, Array.from({ length: blocks }, (_, i) =>
    i % 50 === 7 ? schema.node("rule") : schema.node(i % 40 === 3 ? "heading" : "paragraph", null,
      next(5) === 0 ? [] : [schema.text("word ".repeat(1 + next(12)) + i)])));
}

/** Where each block of `doc` starts. */
function starts(doc: PMNode): number[] {
  const at: number[] = [];
  doc.forEach((_child, offset) => at.push(offset));
  return at;
}

/** Every answer of the long-list search is the model's own: at, around and between block boundaries. */
function expectFoundAsModel(doc: PMNode, next: (n: number) => number): void {
  const content = doc.content;
  const positions = new Set<number>([0, 1, content.size - 1, content.size]);
  const at = starts(doc);
  // Around 60 blocks' boundaries and at 60 places anywhere, chosen afresh for each document.
  for (let i = 0; i < 60; i++) {
    const start = at[next(at.length)]!;
    for (const pos of [start - 1, start, start + 1]) if (pos >= 0 && pos <= content.size) positions.add(pos);
    positions.add(next(content.size + 1));
  }
  const found: [number, number][] = [];
  const model: [number, number][] = [];
  for (const pos of positions) {
    const a = findIndex(content, pos);
    found.push([a.index, a.offset]);
    const b = modelFindIndex.call(content, pos);
    model.push([b.index, b.offset]);
  }
  expect(found).toEqual(model);
}

type Step = (tr: Transform, next: (n: number) => number) => void;

const blockEnd = (doc: PMNode, index: number): number => starts(doc)[index]! + doc.child(index).nodeSize - 1;

// Changes as typing and editing make them: in one block, across a few, and over many at once.
const steps: Step[] = [
  (tr, next) => {
    const index = next(tr.doc.childCount);
    if (tr.doc.child(index).isTextblock) tr.insert(blockEnd(tr.doc, index), schema.text("x"));
  },
  (tr, next) => {
    const index = next(tr.doc.childCount);
    const end = blockEnd(tr.doc, index);
    if (tr.doc.child(index).content.size > 2) tr.delete(end - 2, end);
  },
  (tr, next) => {
    const index = next(tr.doc.childCount);
    if (tr.doc.child(index).content.size > 2) tr.split(blockEnd(tr.doc, index) - 1);
  },
  (tr, next) => {
    const index = 1 + next(tr.doc.childCount - 1);
    if (tr.doc.child(index - 1).isTextblock && tr.doc.child(index).isTextblock) tr.join(starts(tr.doc)[index]!);
  },
  (tr, next) => {
    const index = next(tr.doc.childCount - 4);
    tr.delete(starts(tr.doc)[index]!, starts(tr.doc)[index + 3]!);
  },
  (tr, next) => {
    const index = next(tr.doc.childCount);
    const end = blockEnd(tr.doc, index);
    if (tr.doc.child(index).content.size > 3) tr.addMark(end - 3, end, schema.marks.bold!.create());
  },
  (tr, next) => {
    // The same block, the very node, again after itself: lists may hold one node twice.
    const index = next(tr.doc.childCount);
    tr.insert(starts(tr.doc)[index]! + tr.doc.child(index).nodeSize, tr.doc.child(index));
  },
  (tr, next) => {
    // A paste over many blocks: more than a derived list may differ in.
    const index = next(Math.max(1, tr.doc.childCount - 120));
    tr.replaceWith(starts(tr.doc)[index]!, starts(tr.doc)[index + 100]!, longDoc(90, next).content);
  },
];

describe("searching and comparing long lists of blocks", () => {
  it("finds every position as the model does, through a long run of edits", () => {
    const next = random(11);
    let doc = longDoc(LONG_FRAGMENT * 3, next);
    expectFoundAsModel(doc, next);
    const derivedBefore = longFragmentStarts.derived;
    for (let i = 0; i < 200; i++) {
      const tr = new Transform(doc);
      steps[next(steps.length)]!(tr, next);
      const before = doc;
      doc = tr.doc;
      expectFoundAsModel(doc, next);
      // The list before the change still answers as the model does.
      if (i % 10 === 0) expectFoundAsModel(before, next);
    }
    // Most lists were derived from the one before rather than counted afresh.
    expect(longFragmentStarts.derived - derivedBefore).toBeGreaterThan(100);
  // A long run by design: on a loaded pair of cores it takes several seconds.
  }, 20_000);

  it("refuses a position outside the list as the model does", () => {
    const content = longDoc(LONG_FRAGMENT + 1, random(3)).content;
    for (const pos of [-1, content.size + 1]) {
      expect(() => findIndex(content, pos)).toThrow(RangeError);
      expect(() => modelFindIndex.call(content, pos)).toThrow(RangeError);
    }
  });

  it("compares long documents as the model does", () => {
    const next = random(5);
    const doc = longDoc(LONG_FRAGMENT * 2, next);
    const last = blockEnd(doc, doc.childCount - 1);
    const cases: [string, PMNode][] = [
      ["the same document", doc],
      ["a copy of every block", schema.nodeFromJSON(doc.toJSON())],
      ["a letter typed in the last block", new Transform(doc).insert(last, schema.text("x")).doc],
      ["a letter typed and taken back", new Transform(doc).insert(last, schema.text("x")).delete(last, last + 1).doc],
      ["a block made bold", new Transform(doc).addMark(1, 4, schema.marks.bold!.create()).doc],
      ["a heading's level changed", new Transform(doc).setNodeMarkup(starts(doc)[3]!, undefined, { level: 2 }).doc],
      ["a block more", new Transform(doc).split(last - 1).doc],
    ];
    const found = cases.map(([name, other]) => [name, doc.eq(other), other.eq(doc)]);
    const model = cases.map(([name, other]) => [name, modelEq.call(doc.content, other.content), modelEq.call(other.content, doc.content)]);
    expect(found).toEqual(model);
    // Both answers occur, so neither is given regardless.
    expect(new Set(found.map(([, same]) => same))).toEqual(new Set([true, false]));
  });
});
