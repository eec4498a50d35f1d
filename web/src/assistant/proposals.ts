// Checks the edits a reply proposes against the captured blocks, and checks a proposal
// again before it is applied (it may have come back from storage).
import type { Node as PmNode } from "@tiptap/pm/model";
import type { EditableBlock, PassageSnapshot, ProposedEdit } from "./types";

export const INVALID_EDITS = "The suggested edits are invalid. Your document has not changed.";
export const INVALID_EDIT = "The response contains an invalid edit. Your document has not changed.";

/** The most UTF-16 code units one edit's text may hold. */
export const EDIT_TEXT_LIMIT = 500_000;

const acceptableText = (text: unknown): text is string =>
  typeof text === "string" && text.length <= EDIT_TEXT_LIMIT && !text.includes("\0");

// A Map, so that ids such as "__proto__" or "constructor" find nothing.
function blocksById(blocks: readonly EditableBlock[]): Map<string, EditableBlock> {
  return new Map(blocks.map((block) => [block.blockId, block]));
}

/** The reply's `edits` as checked edits in the reply's order; unchanged blocks are dropped. */
export function validateEdits(blocks: readonly EditableBlock[], edits: unknown): ProposedEdit[] {
  if (!Array.isArray(edits) || edits.length > blocks.length) throw new Error(INVALID_EDITS);
  const byId = blocksById(blocks);
  const named = new Set<string>();
  const checked: ProposedEdit[] = [];
  for (const edit of edits as unknown[]) {
    if (typeof edit !== "object" || edit === null) throw new Error(INVALID_EDIT);
    const { blockId, text } = edit as { blockId?: unknown; text?: unknown };
    if (typeof blockId !== "string" || named.has(blockId)) throw new Error(INVALID_EDIT);
    const block = byId.get(blockId);
    if (!block || !acceptableText(text)) throw new Error(INVALID_EDIT);
    named.add(blockId);
    if (text !== block.text) checked.push({ ...block, replacement: text });
  }
  return checked;
}

/**
 * Checks a proposal kept with a conversation against its snapshot: each edit is one of the
 * snapshot's blocks unchanged, named once, with an acceptable replacement, and no two overlap.
 * Gives the edits in descending order of `from`.
 */
export function checkStoredProposal(snapshot: PassageSnapshot, edits: unknown): ProposedEdit[] {
  if (!Array.isArray(edits) || !Array.isArray(snapshot.blocks) || edits.length > snapshot.blocks.length) {
    throw new Error(INVALID_EDITS);
  }
  const byId = blocksById(snapshot.blocks);
  const named = new Set<string>();
  for (const edit of edits as unknown[]) {
    if (typeof edit !== "object" || edit === null) throw new Error(INVALID_EDIT);
    const candidate = edit as Partial<ProposedEdit>;
    const block = typeof candidate.blockId === "string" ? byId.get(candidate.blockId) : undefined;
    if (!block || named.has(block.blockId)) throw new Error(INVALID_EDIT);
    named.add(block.blockId);
    if (
      candidate.from !== block.from ||
      candidate.to !== block.to ||
      candidate.text !== block.text ||
      candidate.marks !== block.marks ||
      !acceptableText(candidate.replacement)
    ) {
      throw new Error(INVALID_EDIT);
    }
  }
  const ordered = (edits as ProposedEdit[]).slice().sort((a, b) => b.from - a.from);
  for (const [i, edit] of ordered.entries()) {
    const ok = Number.isSafeInteger(edit.from) && Number.isSafeInteger(edit.to) && edit.from >= 0 && edit.from <= edit.to;
    const later = ordered[i - 1];
    if (!ok || (later && edit.to > later.from) || (later && edit.from === later.from)) throw new Error(INVALID_EDIT);
  }
  return ordered;
}

/** Throws unless every edit's range is text inside one textblock of `doc` equal to its `text`. */
export function checkRichRanges(doc: PmNode, edits: readonly ProposedEdit[]): void {
  for (const edit of edits) {
    if (edit.to > doc.content.size) throw new Error(INVALID_EDIT);
    const $from = doc.resolve(edit.from);
    const $to = doc.resolve(edit.to);
    if (!$from.parent.isTextblock || !$from.sameParent($to)) throw new Error(INVALID_EDIT);
    let textOnly = true;
    doc.nodesBetween(edit.from, edit.to, (node) => {
      if (node.isInline && !node.isText) textOnly = false;
      return !node.isInline;
    });
    if (!textOnly || doc.textBetween(edit.from, edit.to) !== edit.text) throw new Error(INVALID_EDIT);
  }
}

/** Throws unless every edit's range lies in `text` and holds its `text`. */
export function checkPlainRanges(text: string, edits: readonly ProposedEdit[]): void {
  for (const edit of edits) {
    if (edit.to > text.length || text.slice(edit.from, edit.to) !== edit.text) throw new Error(INVALID_EDIT);
  }
}
