// "Format selection": the configured manuscript format applied on demand to the selected
// text and paragraphs, as one undo step of its own.
import type { Editor } from "@tiptap/core";
import { closeHistory } from "@tiptap/pm/history";
import type { EditorState, Transaction } from "@tiptap/pm/state";
import { AUTOFORMAT_META } from "./autoformat";
import { paragraphValues, type AutoformatSettings } from "./autoformatSettings";

/** The notice after a selection was formatted. */
export const SELECTION_FORMATTED = "Selection formatted. Paragraph layout applies to the selected paragraphs. Undo is available.";

/** The transaction formatting `from`..`to` of the state's document, or null when nothing changes. */
export function formatSelectionTransaction(state: EditorState, from: number, to: number, settings: AutoformatSettings): Transaction | null {
  const tr = state.tr;
  const values = paragraphValues(settings);
  const { fontFamily, fontSize, ...layout } = values;
  const textStyle = state.schema.marks.textStyle;
  state.doc.nodesBetween(from, to, (node, pos, parent) => {
    if (node.type.name === "paragraph") {
      const whole = from <= pos + 1 && to >= pos + node.nodeSize - 1;
      const wanted: Record<string, string> = whole ? { ...layout, fontFamily: fontFamily!, fontSize: fontSize! } : layout;
      if (Object.keys(wanted).some((key) => node.attrs[key] !== wanted[key])) tr.setNodeMarkup(pos, undefined, { ...node.attrs, ...wanted }, node.marks);
    } else if (node.type.name === "heading" && node.attrs.fontSize != null) {
      tr.setNodeMarkup(pos, undefined, { ...node.attrs, fontSize: null }, node.marks);
    } else if (node.isText && textStyle) {
      const inHeading = parent?.type.name === "heading";
      const start = Math.max(from, pos);
      const end = Math.min(to, pos + node.nodeSize);
      const existing = textStyle.isInSet(node.marks);
      const attrs = { ...(existing?.attrs ?? {}), fontFamily, fontSize: inHeading ? null : fontSize, color: null, backgroundColor: null };
      const same = existing && Object.keys(attrs).every((key) => existing.attrs[key] === (attrs as Record<string, unknown>)[key]);
      if (end > start && !same) tr.addMark(start, end, textStyle.create(attrs));
    }
    return true;
  });
  if (!tr.docChanged) return null;
  return closeHistory(tr).setMeta(AUTOFORMAT_META, true);
}

/** What format selection asks of its window. */
export interface FormatSelectionDeps {
  button: HTMLButtonElement;
  getEditor(): Editor | null;
  getSettings(): AutoformatSettings;
  canApply(): boolean;
  notice(text: string, isError?: boolean): void;
}

/** Wires the toolbar's "Format selection" button; answers `update` (refreshes its state). */
export function formatSelection(deps: FormatSelectionDeps): { update(): void; apply(): void } {
  const qualifies = (): Editor | null => {
    const editor = deps.getEditor();
    if (!editor || editor.state.selection.empty || !deps.canApply() || !editor.isEditable) return null;
    return editor;
  };
  const update = (): void => {
    deps.button.disabled = qualifies() === null;
  };
  const apply = (): void => {
    const editor = qualifies();
    if (!editor) return;
    const { from, to } = editor.state.selection;
    const tr = formatSelectionTransaction(editor.state, from, to, deps.getSettings());
    if (tr) {
      editor.view.dispatch(tr);
      deps.notice(SELECTION_FORMATTED);
    }
    editor.view.focus();
    update();
  };
  // Keeps the editor's selection when the button is pressed.
  deps.button.addEventListener("mousedown", (event) => event.preventDefault());
  deps.button.addEventListener("click", apply);
  return { update, apply };
}
