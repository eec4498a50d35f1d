// The manuscript editor as the shell uses it: showing a chapter never becomes an undo
// step, so undo cannot bring another chapter's text into the one shown.
import { Editor, type Extensions } from "@tiptap/core";
import { EditorState } from "@tiptap/pm/state";
import type { EditorNode } from "../records";

/** An editor state kept for a chapter: document, selection and undo history. */
export type KeptState = EditorState;

/** What the shell does with the main editor. */
export interface ManuscriptEditor {
  readonly tiptap: Editor;
  /** Shows `content` with a fresh undo history; not an edit. */
  show(content: EditorNode): void;
  /** Empties the editor with a fresh undo history; not an edit. */
  clear(): void;
  /** The document as JSON. */
  json(): EditorNode;
  /** The plain text, for the word count. */
  text(): string;
  /** The whole state, to be given back by `restore`. */
  keep(): KeptState;
  /** Puts a kept state back; not an edit. */
  restore(state: KeptState): void;
  setEditable(editable: boolean): void;
  isEditable(): boolean;
  focus(): void;
}

const EMPTY_DOC: EditorNode = { type: "doc", content: [{ type: "paragraph" }] };

/** Wraps a Tiptap editor. */
export function manuscriptEditor(editor: Editor): ManuscriptEditor {
  const fresh = (content: EditorNode): void => {
    const doc = editor.schema.nodeFromJSON(content);
    doc.check();
    // A new state with the same plugins: their state (undo history included) starts over.
    const state = EditorState.create({ schema: editor.schema, doc, plugins: editor.state.plugins });
    editor.view.updateState(state);
  };
  return {
    tiptap: editor,
    show: fresh,
    clear: () => fresh(EMPTY_DOC),
    json: () => editor.getJSON() as EditorNode,
    text: () => editor.state.doc.textBetween(0, editor.state.doc.content.size, "\n", "\n"),
    keep: () => editor.state,
    restore: (state) => editor.view.updateState(state),
    setEditable: (editable) => {
      if (editor.isEditable !== editable) editor.setEditable(editable, false);
    },
    isEditable: () => editor.isEditable,
    focus: () => {
      editor.view.focus();
    },
  };
}

/** Options of the main editor's creation. */
export interface MainEditorOptions {
  element: HTMLElement;
  extensions: Extensions;
  onEdit: () => void;
  onSelection: () => void;
}

/** Creates the main editor: empty, read-only, labelled, spell-checked. */
export function createMainEditor(options: MainEditorOptions): ManuscriptEditor {
  const editor = new Editor({
    element: options.element,
    extensions: options.extensions,
    content: null,
    editable: false,
    editorProps: { attributes: { "aria-label": "Manuscript editor", spellcheck: "true" } },
    onUpdate: () => options.onEdit(),
    onSelectionUpdate: () => options.onSelection(),
    onTransaction: () => options.onSelection(),
  });
  return manuscriptEditor(editor);
}
