// Recovery drafts of references: every unsaved reference edit kept in local storage until
// a save covers it or the writer reloads the file.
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

/** What reading a stored draft found. */
export type ReferenceDraftLookup =
  | { kind: "none" }
  | { kind: "draft"; draft: ReferenceRecoveryDraft; hasTags: boolean }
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
    const value = JSON.parse(raw) as { text?: unknown; tags?: unknown; revision?: unknown } | null;
    if (typeof value !== "object" || value === null || typeof value.revision !== "string") return { kind: "unreadable" };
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

/** Removes the draft of `path`; a draft that cannot be removed is offered again, which loses nothing. */
export function removeReferenceDraft(storage: Pick<Storage, "removeItem">, root: string, path: string): void {
  try {
    storage.removeItem(referenceDraftKey(root, path));
  } catch {
    // left in storage
  }
}
