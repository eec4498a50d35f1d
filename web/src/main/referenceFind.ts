// How the document's find panel reaches the reference open in the writing area: the
// window's reference editor, when it shows one, is searched before the chapter.
import { windowReferenceEditor } from "../references/registry";
import type { SearchTarget } from "./textSearch";

/** The active reference's searchable element (its text area or rich editor) and path, or null. */
function activeReference(): { target: HTMLElement; path: string } | null {
  const references = windowReferenceEditor();
  const active = references?.active();
  if (!references || !active) return null;
  const target = references.plainArea() ?? (references.formatEditor()?.view.dom as HTMLElement | undefined) ?? null;
  return target ? { target, path: active.path } : null;
}

/** The document panel's target: the active reference when there is one, else the chapter's. */
export function documentFindTarget(chapter: () => SearchTarget): SearchTarget {
  return activeReference()?.target ?? chapter();
}

/** The document panel's key: the project root with the active reference's path, else with the chapter id. */
export function documentFindKey(root: string | null, chapterId: string | null): string {
  return JSON.stringify([root, activeReference()?.path ?? chapterId]);
}
