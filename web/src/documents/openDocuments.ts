// The documents a window holds, kept in local storage under the window's label: a page
// that the shell loads again after its process ended opens the same documents, each with
// its recovery draft, since nothing of the page that ended is left to ask.
import { documentKey, MAIN_WINDOW, readDocumentRef, readDocumentRefs, type DocumentRef } from "./documentRef";

/** The prefix of the key that holds a window's documents; the window's label follows. */
const OPEN_DOCUMENTS_PREFIX = "quenfall-window-documents:";

/** What a window held: its project, its tabs in order and the active one. */
export interface OpenDocuments {
  root: string;
  docs: DocumentRef[];
  active: DocumentRef | null;
}

/** The storage key of the documents of the window `label`. */
function openDocumentsKey(label: string): string {
  return `${OPEN_DOCUMENTS_PREFIX}${label}`;
}

/** The stored text of what a window holds; none when it holds nothing. */
function storedText(root: string | null, docs: readonly DocumentRef[], active: DocumentRef | null): string | null {
  if (root === null || docs.length === 0) return null;
  const plain = (doc: DocumentRef): DocumentRef => ({ kind: doc.kind, id: doc.id, title: doc.title });
  return JSON.stringify({ root, docs: docs.map(plain), active: active ? plain(active) : null });
}

/**
 * Keeps what the window `label` holds, writing only when it changed. A window that holds
 * nothing keeps nothing. Storage that refuses costs only the reopening after a crash.
 */
export function openDocumentsKeeper(storage: Pick<Storage, "setItem" | "removeItem">, label: string) {
  let last: string | null | undefined;
  return (root: string | null, docs: readonly DocumentRef[], active: DocumentRef | null): void => {
    const text = storedText(root, docs, active);
    if (text === last) return;
    try {
      if (text === null) storage.removeItem(openDocumentsKey(label));
      else storage.setItem(openDocumentsKey(label), text);
      last = text;
    } catch {
      // Tried again with the next change.
    }
  };
}

/** What the window `label` held, or null when nothing readable is stored. */
export function readOpenDocuments(storage: Pick<Storage, "getItem">, label: string): OpenDocuments | null {
  let value: { root?: unknown; docs?: unknown; active?: unknown } | null;
  try {
    value = JSON.parse(storage.getItem(openDocumentsKey(label)) ?? "null") as typeof value;
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || typeof value.root !== "string" || !Array.isArray(value.docs)) return null;
  const docs = readDocumentRefs(value.docs);
  let active: DocumentRef | null = null;
  try {
    const named = readDocumentRef(value.active);
    active = docs.find((doc) => documentKey(doc) === documentKey(named)) ?? null;
  } catch {
    // None was active.
  }
  return { root: value.root, docs, active };
}

/**
 * Removes what editor windows held: at a fresh start no editor window is open, and the
 * windows of an earlier run never come back under their labels.
 */
export function forgetEditorWindowDocuments(storage: Storage): void {
  try {
    const keys: string[] = [];
    for (let index = 0; index < storage.length; index += 1) {
      const key = storage.key(index);
      if (key?.startsWith(OPEN_DOCUMENTS_PREFIX) && key !== openDocumentsKey(MAIN_WINDOW)) keys.push(key);
    }
    for (const key of keys) storage.removeItem(key);
  } catch {
    // Left for the next start.
  }
}
