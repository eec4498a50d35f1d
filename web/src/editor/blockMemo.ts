// Figures kept per top-level block of an editor document. Blocks are immutable and an
// edit replaces only the blocks it touches, so a figure of the whole document read again
// after an edit works out only those blocks; a long chapter is otherwise read whole.
import type { Node as PmNode } from "@tiptap/pm/model";

/** The figures of a document's top-level blocks, each worked out once per block. */
export interface BlockMemo<T> {
  /** The figure of every top-level block of `doc`. */
  (doc: PmNode): T[];
  /** The figure of `block`, a top-level block of `doc`. */
  of(block: PmNode, doc: PmNode): T;
}

/** The figure of every top-level block of a document, worked out once per block. */
export function blockMemo<T>(compute: (block: PmNode, doc: PmNode) => T): BlockMemo<T> {
  const known = new WeakMap<PmNode, T>();
  const of = (block: PmNode, doc: PmNode): T => {
    let figure = known.get(block);
    if (figure === undefined) {
      figure = compute(block, doc);
      known.set(block, figure);
    }
    return figure;
  };
  const figures = (doc: PmNode): T[] => {
    const all: T[] = [];
    doc.forEach((block) => all.push(of(block, doc)));
    return all;
  };
  return Object.assign(figures, { of });
}
