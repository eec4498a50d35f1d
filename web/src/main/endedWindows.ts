// The documents of editor windows that went while main still counted them as theirs: a
// window ended by the shell (a hung page), given up after crashing, or closed without
// handing its documents back. Their unsaved words live on only in their recovery drafts, so
// main remembers the documents (across starts, in local storage) until those drafts are gone,
// exports their words in the close warning and offers them on the kept-drafts card.
import type { DocumentRef } from "../documents/documentRef";
import { changesKey, draftKey, readDraft, type ContentFits } from "./recoveryDraft";
import { recoveredRtfExport, type ExportRequest } from "./exportBuilders";
import { keptDraftFile, type KeptDraft } from "./keptDrafts";
import { referenceDraftKey } from "../references/referenceDraft";
import type { EditorNode } from "../records";

/** The storage key of the list of documents left by ended windows, of every project. */
export const ENDED_KEY = "quenfall-ended-window-documents";

/** A document an ended window held. */
export interface EndedDocument {
  root: string;
  kind: "chapter" | "reference";
  /** The chapter id or the reference path. */
  id: string;
}

const same = (a: EndedDocument, b: EndedDocument): boolean => a.root === b.root && a.kind === b.kind && a.id === b.id;

/** The storage key of the document's recovery draft. */
export function endedDraftKey(doc: EndedDocument): string {
  return doc.kind === "chapter" ? draftKey(doc.root, doc.id) : referenceDraftKey(doc.root, doc.id);
}

/** Whether storage holds a recovery draft (or a long chapter's changes) of the document. */
function hasDraft(storage: Pick<Storage, "getItem">, doc: EndedDocument): boolean {
  try {
    if (storage.getItem(endedDraftKey(doc)) !== null) return true;
    return doc.kind === "chapter" && storage.getItem(changesKey(doc.root, doc.id)) !== null;
  } catch {
    // Storage that cannot be read: the document stays listed, so it is not forgotten.
    return true;
  }
}

function readList(storage: Pick<Storage, "getItem">): EndedDocument[] {
  try {
    const value = JSON.parse(storage.getItem(ENDED_KEY) ?? "[]") as unknown;
    if (!Array.isArray(value)) return [];
    return value.filter(
      (item): item is EndedDocument =>
        typeof item === "object" &&
        item !== null &&
        typeof item.root === "string" &&
        (item.kind === "chapter" || item.kind === "reference") &&
        typeof item.id === "string" &&
        item.id !== "",
    );
  } catch {
    return [];
  }
}

/** The record of ended windows' documents. */
export interface EndedDocuments {
  /** Remembers the documents a window held when it went. */
  remember(root: string, docs: readonly DocumentRef[]): void;
  /** The remembered documents of `root` that still have a draft. */
  list(root: string): EndedDocument[];
  /**
   * Forgets the documents whose drafts are gone (saved or discarded). Run when a project
   * opens, not at every look: a draft another page wrote just before it went may reach
   * this page's storage a moment after the news of its end.
   */
  prune(): void;
  /** Forgets one document (its draft was discarded). */
  forget(doc: EndedDocument): void;
}

/**
 * The record kept in `storage`. When storage refuses the list, this page still remembers it
 * (and writes it with the next change).
 */
export function endedDocuments(storage: Pick<Storage, "getItem" | "setItem">): EndedDocuments {
  let unstored: EndedDocument[] | null = null;
  const current = (): EndedDocument[] => {
    const stored = readList(storage);
    for (const doc of unstored ?? []) if (!stored.some((item) => same(item, doc))) stored.push(doc);
    return stored;
  };
  const store = (list: EndedDocument[]): void => {
    try {
      storage.setItem(ENDED_KEY, JSON.stringify(list));
      unstored = null;
    } catch {
      unstored = list;
    }
  };
  return {
    remember(root, docs) {
      const list = current();
      let added = false;
      for (const doc of docs) {
        const entry: EndedDocument = { root, kind: doc.kind, id: doc.id };
        if (list.some((item) => same(item, entry))) continue;
        list.push(entry);
        added = true;
      }
      if (added) store(list);
    },
    list(root) {
      return current().filter((doc) => doc.root === root && hasDraft(storage, doc));
    },
    prune() {
      const list = current();
      const kept = list.filter((doc) => hasDraft(storage, doc));
      if (kept.length !== list.length) store(kept);
    },
    forget(doc) {
      const list = current();
      const kept = list.filter((item) => !same(item, doc));
      if (kept.length !== list.length) store(kept);
    },
  };
}

/** The document as the writer knows it: a chapter by its title, a reference by its path. */
export function endedName(doc: EndedDocument, chapterTitle: (id: string) => string | null): string {
  return doc.kind === "chapter" ? (chapterTitle(doc.id) ?? "Untitled chapter") : doc.id;
}

/**
 * The remembered documents of `root` whose words are only in their recovery drafts: those
 * no window holds again (a window that holds one saves it, or says why it cannot).
 */
export function leftBehind(record: EndedDocuments, root: string, held: (doc: EndedDocument) => boolean): EndedDocument[] {
  return record.list(root).filter((doc) => !held(doc));
}

/**
 * The documents whose recovery drafts the close warning exports: those held by windows that
 * did not answer, then those that windows which went left behind, each once.
 */
export function storedToExport(
  unanswered: readonly DocumentRef[],
  root: string,
  record: EndedDocuments,
  held: (doc: EndedDocument) => boolean,
): EndedDocument[] {
  const docs: EndedDocument[] = [];
  for (const doc of [...unanswered.map((ref) => ({ root, kind: ref.kind, id: ref.id })), ...leftBehind(record, root, held)]) {
    if (!docs.some((item) => item.kind === doc.kind && item.id === doc.id)) docs.push(doc);
  }
  return docs;
}

/** A draft export with the document it holds, as the writer knows it. */
export interface StoredExport extends ExportRequest {
  document: string;
}

/** What the exports of stored drafts found: the exports, and the documents that could not be exported. */
export interface StoredExports {
  exports: StoredExport[];
  failed: string[];
}

/**
 * The exports of the recovery drafts of `docs` from storage: a chapter's as RTF when the editor
 * can read it, else its words as text; a reference's as its kept-draft file. A document
 * without a draft gives nothing (it was saved); one whose draft cannot be read or converted
 * is named in `failed`.
 */
export async function storedDraftExports(
  storage: Pick<Storage, "getItem">,
  docs: readonly EndedDocument[],
  chapterTitle: (id: string) => string | null,
  fits: ContentFits,
): Promise<StoredExports> {
  const found: StoredExports = { exports: [], failed: [] };
  for (const doc of docs) {
    const name = endedName(doc, chapterTitle);
    try {
      if (doc.kind === "chapter") {
        const lookup = readDraft(storage, doc.root, doc.id, fits);
        if (lookup.kind === "draft") {
          const title = lookup.draft.data.title;
          found.exports.push({ ...(await recoveredRtfExport(title, lookup.draft.data.content as EditorNode)), document: name });
          continue;
        }
      }
      const raw = storage.getItem(endedDraftKey(doc));
      if (raw === null) continue;
      const kept: KeptDraft = { key: endedDraftKey(doc), kind: doc.kind, id: doc.id, changes: false, missing: true };
      const file = await keptDraftFile(kept, raw, chapterTitle);
      const rtf = file.extension === "rtf";
      found.exports.push({
        name: `${file.name}.${file.extension}`,
        content: file.content,
        extension: file.extension,
        mime: rtf ? "application/rtf" : "text/plain",
        document: name,
      });
    } catch {
      found.failed.push(name);
    }
  }
  return found;
}
