// Figures kept per top-level block of an editor document. Blocks are immutable and an
// edit replaces only the blocks it touches, so a figure of the whole document read again
// after an edit works out only those blocks; a long chapter is otherwise read whole.
import type { Node as PmNode } from "@tiptap/pm/model";

/** The figure of every top-level block of a document, worked out once per block. */
export function blockMemo<T>(compute: (block: PmNode, offset: number, doc: PmNode) => T): (doc: PmNode) => T[] {
  const known = new WeakMap<PmNode, T>();
  return (doc) => {
    const figures: T[] = [];
    doc.forEach((block, offset) => {
      let figure = known.get(block);
      if (figure === undefined) {
        figure = compute(block, offset, doc);
        known.set(block, figure);
      }
      figures.push(figure);
    });
    return figures;
  };
}
