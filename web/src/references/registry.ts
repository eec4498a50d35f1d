// The window's reference editor, for modules that act on the active document (find, the
// assistant) without being handed it.
import type { ReferenceEditor } from "./referenceEditor";

let current: ReferenceEditor | null = null;

/** Registers the window's reference editor (once, when the workspace starts). */
export function registerReferenceEditor(editor: ReferenceEditor): void {
  current = editor;
}

/** The window's reference editor, or null before the workspace has started. */
export function windowReferenceEditor(): ReferenceEditor | null {
  return current;
}
