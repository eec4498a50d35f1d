// A long document's editor nodes built from its JSON a part at a time, with the page answering
// between parts: a reference of tens of thousands of paragraphs, each of many short runs,
// holds over a million text nodes, and building and checking them in one task held the page
// for seconds.
import { Fragment, type Mark, type Node as ProseMirrorNode, type Schema } from "@tiptap/pm/model";
import type { EditorNode } from "../records";

/** Nodes built between pauses. */
export const BUILD_NODES = 20_000;

/**
 * The checked node of `json`, as `schema.nodeFromJSON(json)` followed by `check()` gives it,
 * built with a pause for `turn` after every BUILD_NODES nodes or so. Text nodes that share one
 * marks array in the JSON share their marks. Throws as `nodeFromJSON` and `check` do.
 */
export async function documentFromJSON(schema: Schema, json: EditorNode, turn: () => Promise<void>): Promise<ProseMirrorNode> {
  const markSets = new Map<unknown, Mark[]>();
  let built = 0;
  const build = (node: EditorNode): ProseMirrorNode => {
    built += 1;
    if (node.type === "text" && Array.isArray(node.marks) && typeof node.text === "string") {
      let marks = markSets.get(node.marks);
      if (!marks) {
        marks = node.marks.map((mark) => schema.markFromJSON(mark));
        markSets.set(node.marks, marks);
      }
      return schema.text(node.text, marks);
    }
    if (!Array.isArray(node.content)) return schema.nodeFromJSON(node);
    // The node itself (type, attributes and marks read and checked) with its content built here.
    return schema.nodeFromJSON({ ...node, content: [] }).copy(Fragment.fromArray(node.content.map(build)));
  };
  if (!Array.isArray(json.content) || json.content.length === 0) {
    const whole = schema.nodeFromJSON(json);
    whole.check();
    return whole;
  }
  const top = schema.nodeFromJSON({ ...json, content: [] });
  const blocks: ProseMirrorNode[] = [];
  let pause = BUILD_NODES;
  for (const child of json.content) {
    const block = build(child);
    block.check();
    blocks.push(block);
    if (built >= pause) {
      pause = built + BUILD_NODES;
      await turn();
    }
  }
  // The blocks are checked already: what is left is the document's own attributes and marks
  // (checked on it holding its first block alone) and its content.
  top.copy(Fragment.from(blocks[0])).check();
  const whole = top.copy(Fragment.fromArray(blocks));
  if (!whole.type.validContent(whole.content)) throw new RangeError(`Invalid content for node ${whole.type.name}`);
  return whole;
}
