// The word count of an editor document, kept per top-level block (see `blockMemo`).
import { getTextBetween, getTextSerializersFromSchema, type TextSerializer } from "@tiptap/core";
import type { Node as PmNode, Schema } from "@tiptap/pm/model";
import { countWords } from "../chapterHelpers";
import { blockMemo } from "./blockMemo";

const serializers = new WeakMap<Schema, Record<string, TextSerializer>>();

const wordsOfBlocks = blockMemo((block, offset, doc) => {
  const schema = doc.type.schema;
  let textSerializers = serializers.get(schema);
  if (!textSerializers) {
    textSerializers = getTextSerializersFromSchema(schema);
    serializers.set(schema, textSerializers);
  }
  const text = getTextBetween(doc, { from: offset, to: offset + block.nodeSize }, { blockSeparator: "\n\n", textSerializers });
  return countWords(text);
});

/**
 * The words of `doc` as `countWords` finds them in the editor's plain text (blocks apart,
 * tags leaving nothing). Blocks are apart there, so the count is the sum of the blocks'.
 */
export function documentWords(doc: PmNode): number {
  return wordsOfBlocks(doc).reduce((total, words) => total + words, 0);
}
