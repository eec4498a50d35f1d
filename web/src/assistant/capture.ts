// Turns a rich editor's document, or a span of it, into numbered editable blocks: runs of
// text with one set of marks, never crossing a hard break, a writing tag or a block edge.
import type { Mark, Node as PmNode } from "@tiptap/pm/model";
import type { EditableBlock } from "./types";

export const SELECT_PASSAGE = "Select a passage in the editor first.";
export const NO_EDITABLE_TEXT = "There is no editable text in this passage.";

/** The compact JSON of a list of marks, as the editor serialises them. */
export function marksJson(marks: readonly Mark[]): string {
  return JSON.stringify(marks.map((mark) => mark.toJSON()));
}

interface Run {
  from: number;
  to: number;
  text: string;
  marks: readonly Mark[];
}

/**
 * The editable blocks of `doc` inside `range` (the whole document when absent, or when
 * only the selection counts and the range is empty: that fails).
 */
export function captureBlocks(doc: PmNode, selectionOnly: boolean, range?: { from: number; to: number }): EditableBlock[] {
  if (selectionOnly && (!range || range.from === range.to)) throw new Error(SELECT_PASSAGE);
  const spanFrom = range ? Math.min(range.from, range.to) : 0;
  const spanTo = range ? Math.max(range.from, range.to) : doc.content.size;
  const runs: Run[] = [];
  let run: Run | null = null;
  const end = (): void => {
    if (run) runs.push(run);
    run = null;
  };
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    const start = pos + 1;
    if (node.content.size === 0) {
      if (start >= spanFrom && start <= spanTo) runs.push({ from: start, to: start, text: "", marks: [] });
      return false;
    }
    node.forEach((child, offset) => {
      if (!child.isText) {
        end();
        return;
      }
      const childFrom = start + offset;
      const from = Math.max(childFrom, spanFrom);
      const to = Math.min(childFrom + child.nodeSize, spanTo);
      if (from >= to) return;
      // The text is taken here: reading it back from the document per block would walk
      // the document from its start each time.
      const part = child.text!.slice(from - childFrom, to - childFrom);
      if (run && run.to === from && sameMarks(run.marks, child.marks)) {
        run.to = to;
        run.text += part;
        return;
      }
      end();
      run = { from, to, text: part, marks: child.marks };
    });
    end();
    return false;
  });
  if (runs.length === 0) throw new Error(NO_EDITABLE_TEXT);
  return runs.map((found, index) => {
    const block: EditableBlock = {
      blockId: `b${index}`,
      from: found.from,
      to: found.to,
      text: found.text,
    };
    // An empty paragraph's block carries no marks at all.
    if (found.from !== found.to) block.marks = marksJson(found.marks);
    return block;
  });
}

function sameMarks(a: readonly Mark[], b: readonly Mark[]): boolean {
  return a.length === b.length && a.every((mark, i) => mark.eq(b[i]!));
}
