// The word count of an editor document, kept per top-level block (see `blockMemo`).
import { getTextBetween, getTextSerializersFromSchema, type TextSerializer } from "@tiptap/core";
import { Fragment, type Node as PmNode, type Schema } from "@tiptap/pm/model";
import { countWords } from "../chapterHelpers";
import { blockMemo } from "./blockMemo";

const serializers = new WeakMap<Schema, Record<string, TextSerializer>>();

const wordsOfBlocks = blockMemo((block, doc) => {
  const schema = doc.type.schema;
  let textSerializers = serializers.get(schema);
  if (!textSerializers) {
    textSerializers = getTextSerializersFromSchema(schema);
    serializers.set(schema, textSerializers);
  }
  // Read from a document of this block alone: finding a block by its place walks every block
  // before it, which for each block of a long document made the first count take seconds.
  const alone = doc.copy(Fragment.from(block));
  return countWords(getTextBetween(alone, { from: 0, to: block.nodeSize }, { blockSeparator: "\n\n", textSerializers }));
});

/**
 * The words of `doc` as `countWords` finds them in the editor's plain text (blocks apart,
 * tags leaving nothing). Blocks are apart there, so the count is the sum of the blocks'.
 */
export function documentWords(doc: PmNode): number {
  return wordsOfBlocks(doc).reduce((total, words) => total + words, 0);
}

/** The words of `block`, a top-level block of `doc`, kept for the next count of the document. */
export function blockWords(block: PmNode, doc: PmNode): number {
  return wordsOfBlocks.of(block, doc);
}
