// How the document's find panel reaches the reference open in the writing area: the
// reference editor registers what it shows, the panel asks for it before the chapter.
import type { SearchTarget } from "./textSearch";

/** What the active reference editor offers the document's find panel. */
export interface ReferenceFindSource {
  /** The plain reference text area or the rich reference editor's element; null when no reference is active. */
  target(): SearchTarget;
  /** The active reference's project-relative path; null when none is active. */
  path(): string | null;
}

let source: ReferenceFindSource | null = null;
const listeners = new Set<() => void>();

/** Registers the window's reference editor (null removes it); the last one registered wins. */
export function setReferenceFindSource(next: ReferenceFindSource | null): void {
  source = next;
  referenceFindChanged();
}

/** Tells the find panels that the reference shown changed in a way the page structure may not show. */
export function referenceFindChanged(): void {
  for (const listener of listeners) listener();
}

/** Calls `listener` whenever the reference source or what it shows changes; answers a remover. */
export function onReferenceFindChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The document panel's target: the active reference when there is one, else the chapter's. */
export function documentFindTarget(chapter: () => SearchTarget): SearchTarget {
  return source?.target() ?? chapter();
}

/** The document panel's key: the project root with the active reference's path, else with the chapter id. */
export function documentFindKey(root: string | null, chapterId: string | null): string {
  const path = source?.target() ? source.path() : null;
  return JSON.stringify([root, path ?? chapterId]);
}
