// The autoformat editor extension: new and pasted text takes the configured manuscript
// format, text that already exists keeps its own. Pasted style values are always held to
// the narrow grammar; while autoformat is on, pasted colours and heading sizes go too.
import { Extension, type Editor } from "@tiptap/core";
import type { Fragment, Mark, Node as PmNode, ResolvedPos, Schema, Slice } from "@tiptap/pm/model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "@tiptap/pm/state";
import { Mapping, type Step } from "@tiptap/pm/transform";
import { cleanStyleAttributes } from "../rtf/styleValues";
import { paragraphValues, type AutoformatSettings } from "./autoformatSettings";

/** The meta carried by transactions that autoformat and format selection make. */
export const AUTOFORMAT_META = "quenfall-autoformat";
/** The key of the extension's plugin. */
export const autoformatKey = new PluginKey("quenfallAutoformat");

/** What the extension asks of its editor's window. */
export interface AutoformatOptions {
  getSettings(): AutoformatSettings;
  /** Whether `editor` (the editor of the plugin asking) may be formatted now. */
  canApply(editor?: Editor): boolean;
}

/** A copy of a mark with some attributes replaced, or the mark itself when nothing changes. */
function withAttrs(mark: Mark, changes: Record<string, unknown>): Mark {
  const attrs = { ...mark.attrs, ...changes };
  const same = Object.keys(attrs).every((key) => attrs[key] === mark.attrs[key]);
  return same ? mark : mark.type.create(attrs);
}

/** The pasted slice with style values checked; with `strip`, colours and heading sizes removed. */
export function cleanPastedSlice(slice: Slice, schema: Schema, strip: boolean): Slice {
  const mapFragment = (fragment: Fragment, inHeading: boolean): Fragment => {
    const nodes: PmNode[] = [];
    fragment.forEach((node) => nodes.push(mapNode(node, inHeading || node.type.name === "heading")));
    // Built through the schema, so the fragment is of the same model as the editor's nodes.
    return schema.topNodeType.create(null, nodes).content;
  };
  const mapMarks = (marks: readonly Mark[], inHeading: boolean): Mark[] =>
    marks.map((mark) => {
      let attrs = cleanStyleAttributes(mark.attrs);
      if (mark.type.name === "textStyle" && strip) {
        attrs = { ...attrs, color: null, backgroundColor: null };
        if (inHeading) attrs = { ...attrs, fontSize: null };
      }
      return withAttrs(mark, attrs);
    });
  const mapNode = (node: PmNode, inHeading: boolean): PmNode => {
    const marks = mapMarks(node.marks, inHeading);
    if (node.isText) return schema.text(node.text ?? "", marks);
    let attrs = cleanStyleAttributes(node.attrs);
    if (strip && node.type.name === "heading") attrs = { ...attrs, fontSize: null };
    return node.type.create(attrs, mapFragment(node.content, inHeading), marks);
  };
  const SliceOf = slice.constructor as new (content: Fragment, openStart: number, openEnd: number) => Slice;
  return new SliceOf(mapFragment(slice.content, false), slice.openStart, slice.openEnd);
}

// setNodeMarkup (the toolbar's alignment, spacing and indent) replaces only a node's own
// tokens around an unchanged gap: no new content. The same step that changes the block's
// type, or a heading's level, makes a new block.
function isAttributeOnly(step: Step, before: PmNode): boolean {
  // Read by shape: a ReplaceAroundStep is the only step with a gap.
  if (!("gapFrom" in step)) return false;
  const { from, to, gapFrom, gapTo, insert, structure, slice } = step as unknown as {
    from: number; to: number; gapFrom: number; gapTo: number; insert: number; structure: boolean; slice: Slice;
  };
  if (!(structure && insert === 1 && gapFrom === from + 1 && gapTo === to - 1 && slice.content.childCount === 1 && slice.size === 2)) {
    return false;
  }
  const old = before.nodeAt(from);
  const made = slice.content.firstChild!;
  return old !== null && old.type === made.type && (made.type.name !== "heading" || old.attrs.level === made.attrs.level);
}

/**
 * `doc.nodesBetween(from, to, visit)`, begun at the top-level block around `near` when the
 * range lies inside it: the document's own search adds up the size of every block before the
 * range, a millisecond a key at the end of a long reference.
 */
export function nodesBetweenNear(
  doc: PmNode,
  from: number,
  to: number,
  near: ResolvedPos,
  visit: (node: PmNode, pos: number, parent: PmNode | null, index: number) => boolean | void,
): void {
  if (near.doc === doc && near.depth > 0 && from < to) {
    const start = near.before(1);
    const block = near.node(1);
    if (from >= start && to <= start + block.nodeSize) {
      if (visit(block, start, doc, near.index(0)) !== false && block.content.size > 0) {
        block.nodesBetween(Math.max(0, from - start - 1), Math.min(block.content.size, to - start - 1), visit, start + 1);
      }
      return;
    }
  }
  doc.nodesBetween(from, to, visit);
}

/** The node just after `pos` in `doc`, found from the top-level block around `near` when it lies in it (see `nodesBetweenNear`). */
function nodeAtNear(doc: PmNode, pos: number, near: ResolvedPos): PmNode | null {
  if (near.doc === doc && near.depth > 0) {
    const start = near.before(1);
    const block = near.node(1);
    if (pos === start) return block;
    if (pos > start && pos - start - 1 < block.content.size) return block.nodeAt(pos - start - 1);
  }
  return doc.nodeAt(pos);
}

/** The ranges of new content of a group of transactions, in positions of the new document. */
export function changedRanges(transactions: readonly Transaction[]): Array<[number, number]> {
  const mapping = new Mapping();
  const steps: Array<[Step, PmNode]> = [];
  for (const tr of transactions) {
    for (let i = 0; i < tr.steps.length; i += 1) {
      mapping.appendMap(tr.mapping.maps[i]!);
      steps.push([tr.steps[i]!, tr.docs[i]!]);
    }
  }
  const ranges: Array<[number, number]> = [];
  mapping.maps.forEach((map, index) => {
    const [step, before] = steps[index]!;
    if (isAttributeOnly(step, before)) return;
    const rest = mapping.slice(index + 1);
    map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      if (newEnd <= newStart) return;
      const from = rest.map(newStart, 1);
      const to = rest.map(newEnd, -1);
      if (to > from) ranges.push([from, to]);
    });
  });
  return ranges;
}

/** The transaction that formats the new content of a group, or null when nothing changes. */
export function autoformatTransaction(
  transactions: readonly Transaction[],
  oldState: EditorState,
  newState: EditorState,
  settings: AutoformatSettings,
): Transaction | null {
  const ranges = changedRanges(transactions);
  if (ranges.length === 0) return null;
  const back = new Mapping();
  for (const tr of transactions) for (const map of tr.mapping.maps) back.appendMap(map);
  const inverted = back.invert();
  const oldDoc = oldState.doc;
  const wasThere = (pos: number, test: (old: PmNode) => boolean): boolean => {
    const result = inverted.mapResult(pos, 1);
    if (result.deleted) return false;
    const old = result.pos < oldDoc.content.size ? nodeAtNear(oldDoc, result.pos, oldState.selection.$head) : null;
    return old !== null && test(old);
  };
  const touches = (from: number, to: number): boolean => ranges.some(([start, end]) => start < to && end > from);
  const { schema } = newState;
  const textStyle = schema.marks.textStyle;
  const values = paragraphValues(settings);
  const fontSize = `${settings.fontSize}pt`;
  const tr = newState.tr;

  // Only the nodes around the changes are visited: a key in a long chapter leaves the
  // thousands of blocks elsewhere alone.
  const lowest = ranges.reduce((least, [from]) => Math.min(least, from), Infinity);
  const highest = ranges.reduce((most, [, to]) => Math.max(most, to), 0);
  nodesBetweenNear(newState.doc, lowest, highest, newState.selection.$head, (node, pos, parent) => {
    const end = pos + node.nodeSize;
    // Nothing inside an untouched node is new.
    if (!touches(pos, end)) return false;
    if (node.type.name === "heading") {
      const isNew = !wasThere(pos, (old) => old.type === node.type && old.attrs.level === node.attrs.level);
      if (isNew) {
        const attrs: Record<string, unknown> = { ...node.attrs, fontSize: null, lineHeight: null, textIndent: null, paragraphSpacing: null };
        if (Object.keys(attrs).some((key) => attrs[key] !== node.attrs[key])) tr.setNodeMarkup(pos, undefined, attrs, node.marks);
        if (textStyle) {
          node.descendants((child, offset) => {
            const mark = child.isText ? textStyle.isInSet(child.marks) : undefined;
            if (mark && mark.attrs.fontSize != null) {
              const from = pos + 1 + offset;
              tr.addMark(from, from + child.nodeSize, withAttrs(mark, { fontSize: null }));
            }
            return true;
          });
          const { $from } = newState.selection;
          if ($from.parent === node && newState.storedMarks) {
            tr.setStoredMarks(newState.storedMarks.map((m) => (m.type === textStyle ? withAttrs(m, { fontSize: null }) : m)));
          }
        }
      }
      return false;
    }
    if (node.type.name === "paragraph" && parent === newState.doc) {
      const isNew = !wasThere(pos, (old) => old.type === node.type && old.content.size > 0);
      if (isNew) {
        const attrs = { ...node.attrs, ...values };
        if (Object.keys(values).some((key) => node.attrs[key] !== values[key])) tr.setNodeMarkup(pos, undefined, attrs, node.marks);
      }
      if (textStyle) {
        node.forEach((child, offset) => {
          if (!child.isText) return;
          const start = pos + 1 + offset;
          const stop = start + child.nodeSize;
          for (const [from, to] of ranges) {
            const a = Math.max(from, start);
            const b = Math.min(to, stop);
            if (b <= a) continue;
            const existing = textStyle.isInSet(child.marks);
            if (existing && existing.attrs.fontFamily === settings.fontFamily && existing.attrs.fontSize === fontSize) continue;
            const attrs = { ...(existing?.attrs ?? {}), fontFamily: settings.fontFamily, fontSize };
            tr.addMark(a, b, textStyle.create(attrs));
          }
        });
      }
      return false;
    }
    return true;
  });
  if (!tr.docChanged && !tr.storedMarksSet) return null;
  return tr.setMeta(AUTOFORMAT_META, true);
}

const skipGroup = (transactions: readonly Transaction[]): boolean =>
  transactions.some(
    (tr) => tr.getMeta("preventUpdate") || tr.getMeta(AUTOFORMAT_META) || tr.getMeta("history$") !== undefined,
  );

/** The "autoformat" extension of a writing editor. */
export function autoformatExtension(options: AutoformatOptions): Extension {
  return Extension.create({
    name: "autoformat",
    addProseMirrorPlugins() {
      const schema = this.editor.schema;
      const own = this.editor;
      return [
        new Plugin({
          key: autoformatKey,
          props: {
            transformPasted: (slice) => {
              const settings = options.getSettings();
              return cleanPastedSlice(slice, schema, settings.enabled && options.canApply(own));
            },
          },
          appendTransaction: (transactions, oldState, newState) => {
            const settings = options.getSettings();
            if (!settings.enabled || !options.canApply(own)) return null;
            if (!transactions.some((tr) => tr.docChanged) || skipGroup(transactions)) return null;
            return autoformatTransaction(transactions, oldState, newState, settings);
          },
        }),
      ];
    },
  });
}
