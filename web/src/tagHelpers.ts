// Helpers over plain editor document trees, used without an editor.
import type { Chapter, EditorNode, TagEntry } from "./records";

// The tag jump's messages, the same for a chapter and a reference.
export const WAIT_TAG = "Wait for the current chapter to finish opening, then try the tag again.";
export const OTHER_PROJECT_TAG = "This tag belongs to a different project.";
export const TAG_REMOVED = "This tag has been removed from the document.";

/**
 * The writing tags of a chapter in document order (depth first, each node before its
 * children). `ordinal` counts every tag met, so tags without a text id, which are left
 * out, still use up their number.
 */
export function collectChapterTags(chapter: Chapter): TagEntry[] {
  const found: Record<string, unknown>[] = [];
  const visit = (node: EditorNode | undefined): void => {
    if (!node || typeof node !== "object") return;
    if (node.type === "writingTag") found.push(node.attrs ?? {});
    if (Array.isArray(node.content)) node.content.forEach(visit);
  };
  visit(chapter.content);
  return chapterTagEntries(chapter.id, chapter.title, found);
}

/**
 * The tag entries of a chapter from the attributes of all its tags in document order;
 * `ordinal` counts every tag, so tags without a text id, which are left out, use up their number.
 */
export function chapterTagEntries(
  chapterId: string,
  chapterTitle: string,
  tags: readonly { readonly id?: unknown; readonly remark?: unknown }[],
): TagEntry[] {
  const entries: TagEntry[] = [];
  tags.forEach(({ id, remark }, at) => {
    if (typeof id !== "string") return;
    entries.push({ id, remark: typeof remark === "string" ? remark : "", chapterId, chapterTitle, ordinal: at + 1 });
  });
  return entries;
}

/** A tag of an RTF reference: where it stands among the blocks of the tag-free document. */
export interface RichAnchor {
  kind: "rich";
  id: string;
  remark: string;
  /** Child indexes from the root to the tag's block, counted without tags. */
  path: number[];
  /** How many of that block's children, tags not counted, stand before the tag. */
  index: number;
}

/** A tag of a plain text reference: its offset in the text, in UTF-16 code units. */
export interface PlainAnchor {
  kind: "plain";
  id: string;
  remark: string;
  offset: number;
}

/** One tag of a reference, as the core stores it. */
export type Anchor = RichAnchor | PlainAnchor;

const isTag = (node: EditorNode): boolean => node.type === "writingTag";
const remarkOf = (node: EditorNode): string => {
  const remark = node.attrs?.remark;
  return typeof remark === "string" ? remark : "";
};

/** A copy of the tree without its writingTag nodes (null when the node itself is one). */
export function stripWritingTags(node: EditorNode): EditorNode | null {
  if (!node || typeof node !== "object" || isTag(node)) return null;
  const copy: EditorNode = { ...node };
  if (Array.isArray(node.content)) {
    copy.content = node.content.map(stripWritingTags).filter((child): child is EditorNode => child !== null);
  }
  return copy;
}

/** The writing tags of an RTF reference's document, titled with the reference's path. */
export function collectReferenceTags(path: string, document: EditorNode): TagEntry[] {
  return collectChapterTags({ version: 1, id: null as unknown as string, title: path, updated: "", content: document }).map(asReferenceEntry(path));
}

/** The tag entries of a reference from the attributes of all its tags in document order. */
export function referenceTagEntries(path: string, tags: readonly { readonly id?: unknown; readonly remark?: unknown }[]): TagEntry[] {
  return chapterTagEntries(null as unknown as string, path, tags).map(asReferenceEntry(path));
}

const asReferenceEntry =
  (path: string) =>
  ({ chapterId: _id, chapterTitle: _title, ...entry }: TagEntry): TagEntry => ({ ...entry, referencePath: path, referenceTitle: path });

/** The tag-free document and its tags as rich anchors, in document order. */
export function splitRichTags(document: EditorNode): { content: EditorNode; tags: RichAnchor[] } {
  const tags: RichAnchor[] = [];
  const copy = (node: EditorNode, path: number[]): EditorNode => {
    const result: EditorNode = { ...node };
    if (!Array.isArray(node.content)) return result;
    const kept: EditorNode[] = [];
    for (const child of node.content) {
      if (child && typeof child === "object" && isTag(child)) {
        const id = child.attrs?.id;
        tags.push({ kind: "rich", id: typeof id === "string" ? id : "", remark: remarkOf(child), path: [...path], index: kept.length });
      } else {
        kept.push(copy(child, [...path, kept.length]));
      }
    }
    result.content = kept;
    return result;
  };
  return { content: copy(document, []), tags };
}

const TAG_BLOCKS = new Set(["paragraph", "heading", "codeBlock"]);

/** Whether the tree holds a writingTag node, itself included. */
const holdsWritingTag = (node: EditorNode): boolean =>
  isTag(node) || (Array.isArray(node.content) && node.content.some((child) => !!child && typeof child === "object" && holdsWritingTag(child)));

/** The document with the rich anchors put back as writingTag nodes. */
export function insertRichTags(document: EditorNode, anchors: readonly Anchor[]): EditorNode {
  const rich = anchors.filter((anchor): anchor is RichAnchor => anchor?.kind === "rich");
  // With nothing to take out or put in, the document is the answer: a copy of a long one took
  // a second or more in one task.
  if (rich.length === 0 && document && typeof document === "object" && !holdsWritingTag(document)) return document;
  // The stripped copy holds new nodes and arrays wherever a node has content, which is all a
  // tag is put into: the document given is left as it was without a deep copy.
  const root = stripWritingTags(document) ?? { type: "doc", content: [] };
  const fallback = (): EditorNode => {
    root.content ??= [];
    const found = root.content.find((node) => node.type === "paragraph" || node.type === "heading");
    if (found) return found;
    const added: EditorNode = { type: "paragraph", content: [] };
    root.content.push(added);
    return added;
  };
  for (const anchor of [...rich].reverse()) {
    let target: EditorNode | undefined = root;
    for (const step of Array.isArray(anchor.path) ? anchor.path : [null]) {
      target = typeof step === "number" ? target?.content?.[step] : undefined;
      if (!target) break;
    }
    if (!target || !TAG_BLOCKS.has(target.type)) target = fallback();
    target.content ??= [];
    const index = typeof anchor.index === "number" && anchor.index >= 0 ? Math.min(anchor.index, target.content.length) : 0;
    target.content.splice(index, 0, { type: "writingTag", attrs: { id: anchor.id, remark: anchor.remark ?? "" } });
  }
  return root;
}

/** The plain anchors with their offsets moved to follow one edit from `before` to `after`. */
export function remapPlainTags(anchors: readonly PlainAnchor[], before: string, after: string): PlainAnchor[] {
  const limit = Math.min(before.length, after.length);
  let prefix = 0;
  while (prefix < limit && before.charCodeAt(prefix) === after.charCodeAt(prefix)) prefix += 1;
  let suffix = 0;
  while (
    suffix < limit - prefix &&
    before.charCodeAt(before.length - 1 - suffix) === after.charCodeAt(after.length - 1 - suffix)
  ) {
    suffix += 1;
  }
  const oldEnd = before.length - suffix;
  const newEnd = after.length - suffix;
  return anchors.map((anchor) => {
    const offset = anchor.offset;
    if (offset <= prefix) return { ...anchor };
    if (offset >= oldEnd) return { ...anchor, offset: offset + newEnd - oldEnd };
    return { ...anchor, offset: prefix };
  });
}
