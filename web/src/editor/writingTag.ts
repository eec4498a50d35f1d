// The writing tag: an inline, one-position marker with a private remark that the author
// places in the text to find a scene again.
import { Node } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "@tiptap/pm/state";
import {
  AddMarkStep,
  AddNodeMarkStep,
  Mapping,
  RemoveMarkStep,
  RemoveNodeMarkStep,
  ReplaceAroundStep,
  ReplaceStep,
  type Step,
} from "@tiptap/pm/transform";
import { newUuid } from "../uuid";
import { blockMemo } from "./blockMemo";

/** The longest remark a tag keeps. */
export const MAX_REMARK_LENGTH = 4000;

/** The flag character drawn for every tag. */
export const TAG_FLAG = "\u2691";

const UUID_TEXT = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** True when a tag id is usable: UUID text. Anything else is replaced by a fresh id. */
export function isTagId(value: unknown): value is string {
  return typeof value === "string" && UUID_TEXT.test(value);
}

/** The accessible label of a tag with this remark. */
export function tagLabel(remark: string): string {
  return `Writing tag: ${remark === "" ? "Add a remark" : remark}`;
}

const identityKey = new PluginKey("writingTagIdentity");

// Documents whose tags are known to have distinct, usable ids. A change that brings in no tag
// keeps that true, so typing in a long chapter does not walk the whole document each time.
const checkedDocs = new WeakSet<PmNode>();

/** True when a step can neither bring in a tag nor change a tag's id. */
function addsNoTag(step: Step): boolean {
  if (step instanceof ReplaceStep || step instanceof ReplaceAroundStep) {
    let found = false;
    step.slice.content.descendants((node) => {
      if (node.type.name === "writingTag") found = true;
      return !found;
    });
    return !found;
  }
  return (
    step instanceof AddMarkStep ||
    step instanceof RemoveMarkStep ||
    step instanceof AddNodeMarkStep ||
    step instanceof RemoveNodeMarkStep
  );
}

const tagsOfBlocks = blockMemo((block) => {
  const tags: PmNode[] = [];
  if (block.type.name === "writingTag") tags.push(block);
  block.descendants((node) => {
    if (node.type.name === "writingTag") tags.push(node);
  });
  return tags;
});

/** The tag nodes of `doc` in document order, looking again only into blocks not met before. */
export function documentTags(doc: PmNode): PmNode[] {
  return tagsOfBlocks(doc).flat();
}

/** The tags of `block`, a top-level block of `doc`, kept for the next look at the document. */
export function blockTags(block: PmNode, doc: PmNode): PmNode[] {
  return tagsOfBlocks.of(block, doc);
}

/** Calls `visit` with every tag of `doc` and its place, in order, looking only into blocks that hold one. */
export function eachTag(doc: PmNode, visit: (tag: PmNode, pos: number) => void): void {
  doc.forEach((block, offset) => {
    if (tagsOfBlocks.of(block, doc).length === 0) return;
    if (block.type.name === "writingTag") visit(block, offset);
    block.descendants((node, pos) => {
      if (node.type.name === "writingTag") visit(node, offset + 1 + pos);
    });
  });
}

/**
 * The transaction that gives every tag without a usable id, or with an id met before, a
 * fresh UUID; null when none needs one. Tags that already stood in `before` with their id
 * keep it, so a pasted copy is the one renamed even when it lands ahead of the original.
 */
export function tagIdentityFix(state: EditorState, before?: { doc: PmNode; mapping: Mapping }): Transaction | null {
  const kept = new Set<number>();
  if (before) {
    eachTag(before.doc, (node, pos) => {
      const mapped = before.mapping.mapResult(pos, 1);
      if (mapped.deletedAfter) return;
      const now = state.doc.nodeAt(mapped.pos);
      if (now?.type.name === "writingTag" && now.attrs.id === node.attrs.id) kept.add(mapped.pos);
    });
  }
  // Ids held by a tag that keeps its place win over copies met earlier in the document.
  const claimed = new Set<string>();
  eachTag(state.doc, (node, pos) => {
    if (kept.has(pos) && isTagId(node.attrs.id)) claimed.add(node.attrs.id);
  });
  const seen = new Set<string>();
  let tr: Transaction | null = null;
  eachTag(state.doc, (node, pos) => {
    const id: unknown = node.attrs.id;
    const owner = kept.has(pos);
    if (isTagId(id) && !seen.has(id) && (owner || !claimed.has(id))) {
      seen.add(id);
      return;
    }
    let fresh = newUuid();
    while (seen.has(fresh) || claimed.has(fresh)) fresh = newUuid();
    seen.add(fresh);
    tr ??= state.tr;
    tr.setNodeMarkup(pos, undefined, { ...node.attrs, id: fresh });
  });
  checkedDocs.add(tr ? (tr as Transaction).doc : state.doc);
  return tr;
}

/** The writingTag node: id and remark, read from and written to `span[data-writing-tag]`. */
export const writingTag = Node.create({
  name: "writingTag",
  group: "inline",
  inline: true,
  atom: true,
  selectable: false,

  addAttributes() {
    return {
      id: {
        default: null,
        parseHTML: (element: HTMLElement) => element.getAttribute("data-writing-tag"),
        renderHTML: () => ({}),
      },
      remark: {
        default: "",
        parseHTML: (element: HTMLElement) =>
          (element.getAttribute("data-tag-remark") ?? "").slice(0, MAX_REMARK_LENGTH),
        renderHTML: () => ({}),
      },
    };
  },

  parseHTML() {
    // Ahead of the text-style mark, which also reads spans.
    return [{ tag: "span[data-writing-tag]", priority: 60 }];
  },

  renderHTML({ node }) {
    const remark = typeof node.attrs.remark === "string" ? node.attrs.remark : "";
    return [
      "span",
      {
        "data-writing-tag": typeof node.attrs.id === "string" ? node.attrs.id : "",
        "data-tag-remark": remark,
        class: "writing-tag",
        role: "button",
        tabindex: "0",
        "aria-label": tagLabel(remark),
        contenteditable: "false",
      },
      TAG_FLAG,
    ];
  },

  renderText() {
    return "";
  },

  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: identityKey,
        appendTransaction(transactions, oldState, newState) {
          if (!transactions.some((tr) => tr.docChanged)) return null;
          if (checkedDocs.has(oldState.doc) && transactions.every((tr) => tr.steps.every(addsNoTag))) {
            checkedDocs.add(newState.doc);
            return null;
          }
          const mapping = new Mapping();
          for (const tr of transactions) mapping.appendMapping(tr.mapping);
          return tagIdentityFix(newState, { doc: oldState.doc, mapping });
        },
      }),
    ];
  },
});
