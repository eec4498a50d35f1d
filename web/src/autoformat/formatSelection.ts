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

interface Captured {
  editor: Editor;
  from: number;
  to: number;
  doc: Editor["state"]["doc"];
}

/** Wires the toolbar's "Format selection" button and the editors' context menu; answers `update` and `bind`. */
export function formatSelection(deps: FormatSelectionDeps): { update(): void; bind(editor: Editor): void; apply(): void } {
  const qualifies = (editor: Editor | null = deps.getEditor()): Editor | null => {
    if (!editor || editor !== deps.getEditor() || editor.state.selection.empty || !deps.canApply() || !editor.isEditable) return null;
    return editor;
  };
  const capture = (editor: Editor): Captured => ({ editor, from: editor.state.selection.from, to: editor.state.selection.to, doc: editor.state.doc });

  const menu = document.createElement("div");
  menu.id = "editor-format-menu";
  menu.className = "editor-format-menu";
  menu.setAttribute("role", "menu");
  menu.setAttribute("aria-label", "Manuscript editing actions");
  menu.hidden = true;
  const item = document.createElement("button");
  item.type = "button";
  item.setAttribute("role", "menuitem");
  item.textContent = "Apply formatting to selection";
  menu.append(item);
  document.body.append(menu);
  let captured: Captured | null = null;

  const closeMenu = (): void => {
    menu.hidden = true;
    captured = null;
  };
  const update = (): void => {
    const disabled = qualifies() === null;
    if (deps.button.disabled !== disabled) deps.button.disabled = disabled;
    if (captured && (captured.editor !== deps.getEditor() || captured.editor.state.doc !== captured.doc)) closeMenu();
  };
  const applyCaptured = (target: Captured | null): void => {
    closeMenu();
    if (!target) return;
    const { editor } = target;
    if (editor !== deps.getEditor() || editor.state.doc !== target.doc || !deps.canApply() || !editor.isEditable) return;
    const tr = formatSelectionTransaction(editor.state, target.from, target.to, deps.getSettings());
    if (tr) {
      editor.view.dispatch(tr);
      deps.notice(SELECTION_FORMATTED);
    }
    editor.view.focus();
    update();
  };
  const apply = (): void => {
    const editor = qualifies();
    if (editor) applyCaptured(capture(editor));
  };
  const bind = (editor: Editor): void => {
    editor.on("transaction", update);
    editor.on("selectionUpdate", update);
    editor.view.dom.addEventListener("contextmenu", (event) => {
      if (!qualifies(editor)) return;
      event.preventDefault();
      captured = capture(editor);
      menu.hidden = false;
      const width = menu.offsetWidth;
      const height = menu.offsetHeight;
      menu.style.left = `${Math.max(8, Math.min(event.clientX, innerWidth - width - 8))}px`;
      menu.style.top = `${Math.max(8, Math.min(event.clientY, innerHeight - height - 8))}px`;
      item.focus();
    });
  };
  item.addEventListener("click", () => applyCaptured(captured));
  menu.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    const editor = captured?.editor;
    closeMenu();
    editor?.view.focus();
  });
  document.addEventListener("pointerdown", (event) => {
    if (!menu.hidden && !(event.target instanceof Node && menu.contains(event.target))) closeMenu();
  });
  document.querySelector(".paper-scroll")?.addEventListener("scroll", () => {
    if (!menu.hidden) closeMenu();
  });
  // Keeps the editor's selection when the button is pressed.
  deps.button.addEventListener("mousedown", (event) => event.preventDefault());
  deps.button.addEventListener("click", apply);
  return { update, bind, apply };
}
