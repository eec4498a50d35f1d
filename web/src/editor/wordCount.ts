// The word count of an editor document, kept per top-level block. Blocks are immutable and
// an edit replaces only the blocks it touches, so counting again after an edit reads only
// those; a long chapter is otherwise read whole on every count.
import { getTextBetween, getTextSerializersFromSchema, type TextSerializer } from "@tiptap/core";
import type { Node as PmNode, Schema } from "@tiptap/pm/model";
import { countWords } from "../chapterHelpers";

const counted = new WeakMap<PmNode, number>();
const serializers = new WeakMap<Schema, Record<string, TextSerializer>>();

/**
 * The words of `doc` as `countWords` finds them in the editor's plain text (blocks apart,
 * tags leaving nothing). Blocks are apart there, so the count is the sum of the blocks'.
 */
export function documentWords(doc: PmNode): number {
  const schema = doc.type.schema;
  let textSerializers = serializers.get(schema);
  if (!textSerializers) {
    textSerializers = getTextSerializersFromSchema(schema);
    serializers.set(schema, textSerializers);
  }
  let total = 0;
  doc.forEach((block, offset) => {
    let words = counted.get(block);
    if (words === undefined) {
      const text = getTextBetween(doc, { from: offset, to: offset + block.nodeSize }, { blockSeparator: "\n\n", textSerializers });
      words = countWords(text);
      counted.set(block, words);
    }
    total += words;
  });
  return total;
}
