// Recovery drafts of references: every unsaved reference edit kept in local storage until
// a save covers it or the writer reloads the file.
import type { Node as ProseMirrorNode } from "@tiptap/pm/model";
import { changedBlocks, joinBlocks, type DraftBlock } from "../main/recoveryDraft";
import type { EditorNode } from "../records";
import type { PlainAnchor } from "../tagHelpers";

/** The prefix of every reference draft key. */
export const REFERENCE_DRAFT_PREFIX = "quenfall-reference-recovery:";

/** The text stored for one reference: the rich document or the plain text, its tags and base revision. */
export interface ReferenceRecoveryDraft {
  text: EditorNode | string;
  tags: PlainAnchor[];
  revision: string;
}

/**
 * The draft of a long RTF reference: its blocks changed since the document its file reads as
 * at `revision`, each a block of its own or a run [start, end) of that document's blocks.
 */
export interface ReferenceChanges {
  revision: string;
  /** The shape of the document the changes were made over (see `referenceBase`). */
  base: string;
  blocks: unknown[];
}

/** What reading a stored draft found. */
export type ReferenceDraftLookup =
  | { kind: "none" }
  | { kind: "draft"; draft: ReferenceRecoveryDraft; hasTags: boolean }
  | { kind: "changes"; changes: ReferenceChanges }
  | { kind: "unreadable" };

/** The storage key of the draft of `path` in the project at `root`. */
export function referenceDraftKey(root: string, path: string): string {
  return `${REFERENCE_DRAFT_PREFIX}${root}:${path}`;
}

const isPlainAnchor = (value: unknown): value is PlainAnchor => {
  const anchor = value as Partial<PlainAnchor> | null;
  return (
    typeof anchor === "object" &&
    anchor !== null &&
    anchor.kind === "plain" &&
    typeof anchor.id === "string" &&
    typeof anchor.remark === "string" &&
    typeof anchor.offset === "number" &&
    Number.isInteger(anchor.offset) &&
    anchor.offset >= 0
  );
};

/**
 * Reads the draft of `path`. For an RTF reference `text` must be a document, else a string;
 * anything else, or damaged JSON, is unreadable (and stays in storage).
 */
export function readReferenceDraft(
  storage: Pick<Storage, "getItem">,
  root: string,
  path: string,
  rtf: boolean,
): ReferenceDraftLookup {
  let raw: string | null;
  try {
    raw = storage.getItem(referenceDraftKey(root, path));
  } catch {
    return { kind: "none" };
  }
  if (raw === null) return { kind: "none" };
  try {
    const value = JSON.parse(raw) as { text?: unknown; tags?: unknown; revision?: unknown; base?: unknown; blocks?: unknown } | null;
    if (typeof value !== "object" || value === null || typeof value.revision !== "string") return { kind: "unreadable" };
    if (rtf && value.text === undefined && typeof value.base === "string" && Array.isArray(value.blocks)) {
      return { kind: "changes", changes: { revision: value.revision, base: value.base, blocks: value.blocks } };
    }
    const text = value.text;
    const fits = rtf
      ? typeof text === "object" && text !== null && (text as EditorNode).type === "doc"
      : typeof text === "string";
    if (!fits) return { kind: "unreadable" };
    const hasTags = Array.isArray(value.tags);
    if (hasTags && !(value.tags as unknown[]).every(isPlainAnchor)) return { kind: "unreadable" };
    const tags = hasTags ? (value.tags as PlainAnchor[]) : [];
    return { kind: "draft", draft: { text: text as EditorNode | string, tags, revision: value.revision }, hasTags };
  } catch {
    return { kind: "unreadable" };
  }
}

/** Stores a draft; answers false when storage refuses it. */
export function writeReferenceDraft(
  storage: Pick<Storage, "setItem">,
  root: string,
  path: string,
  draft: ReferenceRecoveryDraft,
): boolean {
  try {
    storage.setItem(referenceDraftKey(root, path), JSON.stringify(draft));
    return true;
  } catch {
    return false;
  }
}

/**
 * The document a long RTF reference's changes are made over: the one its file reads as at the
 * draft's revision. `stamp` names its shape (block count and size), which a reading of the
 * same file gives again, so that changes are never put together with another document.
 */
export interface ReferenceBase {
  readonly stamp: string;
  /** The document's size (in editor positions: its characters, about, and a few per block). */
  readonly size: number;
  readonly blocks: readonly ProseMirrorNode[];
}

// Each base's blocks and their indices, made at its first draft rather than at every open.
const baseIndex = new WeakMap<ReferenceBase, Map<DraftBlock, number>>();

/** The base of changes made over the document of `blocks`. */
export function referenceBase(blocks: readonly ProseMirrorNode[]): ReferenceBase {
  let size = 0;
  for (const block of blocks) size += block.nodeSize;
  return { stamp: `${blocks.length}:${size}`, size, blocks };
}

/**
 * Stores the draft of a long RTF reference as the blocks of `blocks` changed since `base`;
 * answers false when storage refuses it.
 */
export function writeReferenceChanges(
  storage: Pick<Storage, "setItem">,
  root: string,
  path: string,
  revision: string,
  base: ReferenceBase,
  blocks: readonly DraftBlock[],
): boolean {
  let index = baseIndex.get(base);
  if (!index) {
    index = new Map(base.blocks.map((block, at) => [block, at]));
    baseIndex.set(base, index);
  }
  const items = changedBlocks(base.blocks, index, blocks)!;
  const text = `{"revision":${JSON.stringify(revision)},"tags":[],"base":${JSON.stringify(base.stamp)},"blocks":[${items.join(",")}]}`;
  try {
    storage.setItem(referenceDraftKey(root, path), text);
    return true;
  } catch {
    return false;
  }
}

/**
 * The document of stored changes put together with `doc`, the document their file reads as:
 * null when they were made over a document of another shape or cannot be read.
 */
export function recombineReference(doc: ProseMirrorNode, changes: ReferenceChanges): ProseMirrorNode | null {
  const base = referenceBase(doc.content.content);
  if (changes.base !== base.stamp) return null;
  const blocks = joinBlocks(base.blocks, changes.blocks);
  if (blocks === null) return null;
  const own = new Set<unknown>(base.blocks);
  try {
    const schema = doc.type.schema;
    const recombined = doc.type.create(
      doc.attrs,
      blocks.map((block) => (own.has(block) ? (block as ProseMirrorNode) : schema.nodeFromJSON(block))),
    );
    recombined.check();
    return recombined;
  } catch {
    return null;
  }
}

/** Removes the draft of `path`; a draft that cannot be removed is offered again, which loses nothing. */
export function removeReferenceDraft(storage: Pick<Storage, "removeItem">, root: string, path: string): void {
  try {
    storage.removeItem(referenceDraftKey(root, path));
  } catch {
    // left in storage
  }
}

/**
 * The prefix under which unreadable reference drafts are kept. The rest of the key is the
 * JSON list [root, path, time], since roots and paths may both hold ":".
 */
export const KEPT_REFERENCE_PREFIX = "quenfall-unreadable-reference-recovery:";

/** The root and path of a kept reference draft's key, or null for any other key. */
export function keptReferenceOf(key: string): { root: string; path: string } | null {
  if (!key.startsWith(KEPT_REFERENCE_PREFIX)) return null;
  try {
    const value = JSON.parse(key.slice(KEPT_REFERENCE_PREFIX.length)) as unknown;
    if (!Array.isArray(value) || typeof value[0] !== "string" || typeof value[1] !== "string") return null;
    return { root: value[0], path: value[1] };
  } catch {
    return null;
  }
}

/**
 * Copies the unreadable draft of `path` to a key of its own and removes it, so that the next
 * draft of the reference cannot overwrite its text; answers whether the text is safe there.
 */
export function keepUnreadableReferenceDraft(storage: Storage, root: string, path: string): boolean {
  try {
    const raw = storage.getItem(referenceDraftKey(root, path));
    if (raw === null) return true;
    storage.setItem(`${KEPT_REFERENCE_PREFIX}${JSON.stringify([root, path, Date.now()])}`, raw);
    storage.removeItem(referenceDraftKey(root, path));
    return true;
  } catch {
    return false;
  }
}

/** The paths of the project at `root` that have a stored draft. */
export function referenceDraftPaths(storage: Storage, root: string): string[] {
  const prefix = referenceDraftKey(root, "");
  const paths: string[] = [];
  try {
    for (let index = 0; index < storage.length; index += 1) {
      const key = storage.key(index);
      if (key?.startsWith(prefix)) paths.push(key.slice(prefix.length));
    }
  } catch {
    // Storage that cannot be read has no drafts to offer.
  }
  return paths;
}

/**
 * Moves the draft of `from` to `to` as it is stored, with `revision` in place of its own when
 * given; answers false when storage refuses, leaving the draft where it was.
 */
export function moveReferenceDraft(storage: Storage, root: string, from: string, to: string, revision?: string): boolean {
  try {
    const raw = storage.getItem(referenceDraftKey(root, from));
    if (raw === null) return true;
    let text = raw;
    if (revision !== undefined) text = JSON.stringify({ ...(JSON.parse(raw) as object), revision });
    storage.setItem(referenceDraftKey(root, to), text);
    storage.removeItem(referenceDraftKey(root, from));
    return true;
  } catch {
    return false;
  }
}

/**
 * The paths of the project at `root` whose draft has no file any more: the library does not
 * list them (`listed`) and `exists` (asked only for those) does not find them. A path that
 * holds ":" is left alone: a root may hold ":" too, so its draft may be another project's.
 */
export async function missingReferenceDrafts(
  storage: Storage,
  root: string,
  listed: ReadonlySet<string>,
  exists: (path: string) => Promise<boolean>,
): Promise<string[]> {
  const missing: string[] = [];
  for (const path of referenceDraftPaths(storage, root)) {
    if (listed.has(path) || path.includes(":") || path === "") continue;
    if (!(await exists(path))) missing.push(path);
  }
  return missing;
}
