// The rich editor of RTF references: the chapter editor with its own label.
import type { AnyExtension, Editor } from "@tiptap/core";
import { keepCarriedOnPaste } from "../editor/carriedAttributes";
import { createMainEditor } from "../editor/mainEditor";
import { keepTextLook } from "./keptLook";

/** Builds the reference rich editor on `element`: empty, read-only, calling `onEdit` on every change. */
export function createReferenceRichEditor(
  element: HTMLElement,
  options: { onEdit: () => void; onRefresh?: () => void; autoformat?: AnyExtension | null },
): Editor {
  const { onEdit, onRefresh } = options;
  const editor = createMainEditor(element, {
    label: "Reference rich text editor",
    onEdit: () => onEdit(),
    onRefresh: onRefresh ? () => onRefresh() : undefined,
    autoformat: options.autoformat ?? null,
    rtfHead: true,
    // The editor sheet lays out every block of a reference (see editor.css).
    layoutNearView: false,
    drawFarPlain: true,
  });
  // What the reference carries from its word processor stays with text moved inside it.
  keepCarriedOnPaste(editor);
  keepTextLook(editor);
  return editor;
}
