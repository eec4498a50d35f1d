// The rich editor of RTF references: the chapter editor's extensions, its own label.
import { Editor, type AnyExtension } from "@tiptap/core";
import { editorExtensions } from "../editor/extensions";
import { isShellShortcut } from "../editor/shellKeys";

/** Builds the reference rich editor on `element`: empty, read-only, calling `onEdit` on every change. */
export function createReferenceRichEditor(
  element: HTMLElement,
  options: { onEdit: () => void; onRefresh?: () => void; autoformat?: AnyExtension | null },
): Editor {
  const editor = new Editor({
    element,
    extensions: editorExtensions({ autoformat: options.autoformat ?? null }),
    content: "",
    editable: false,
    editorProps: {
      attributes: { "aria-label": "Reference rich text editor", spellcheck: "true" },
      handleKeyDown: (_view, event) => isShellShortcut(event),
    },
  });
  editor.on("update", () => options.onEdit());
  if (options.onRefresh) {
    const refresh = options.onRefresh;
    editor.on("transaction", () => refresh());
  }
  return editor;
}
