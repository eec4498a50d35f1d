// The manuscript editor as the shell uses it: showing a chapter never becomes an undo
// step, so undo cannot bring another chapter's text into the one shown.
import { createDocument, type Content, type Editor } from "@tiptap/core";
import type { EditorState } from "@tiptap/pm/state";
import { caretWaiting, focusWithCaretAfterPaint } from "../editor/caretAfterPaint";
import { createLayoutLift, type LayoutLift } from "../editor/layoutLift";
import { createMainEditor, holdEditorInput, keepState, setEditorEditable, showDocument, type MainEditorOptions } from "../editor/mainEditor";
import { documentWords } from "../editor/wordCount";
import { documentTags } from "../editor/writingTag";
import type { EditorNode } from "../records";

/** An editor state kept for a chapter: document, selection and undo history. */
export type KeptState = EditorState;

/** What the shell does with the main editor. */
export interface ManuscriptEditor {
  readonly tiptap: Editor;
  /** Shows `content` with a fresh undo history; not an edit. */
  show(content: EditorNode): void;
  /** Whether `content` is a document this editor can show (`show` would refuse it otherwise). */
  fits(content: unknown): boolean;
  /** Empties the editor with a fresh undo history; not an edit. */
  clear(): void;
  /** The document as JSON. */
  json(): EditorNode;
  /** The document's top-level blocks, as kept by the editor (unchanged blocks keep their identity). */
  blocks(): readonly { toJSON(): unknown }[];
  /** The plain text (tags leave nothing). */
  text(): string;
  /** The number of words of the plain text, counting again only the blocks changed since the last count. */
  words(): number;
  /** The attributes of the writing tags in document order, looking again only into the blocks changed since the last call. */
  tags(): readonly { readonly id?: unknown; readonly remark?: unknown }[];
  /** The whole state, to be given back by `restore`. */
  keep(): KeptState;
  /** Puts a kept state back; not an edit. */
  restore(state: KeptState): void;
  setEditable(editable: boolean): void;
  isEditable(): boolean;
  /** Refuses or accepts the writer's input without restyling the document (see `holdEditorInput`). */
  holdInput(hold: boolean): void;
  /** Focuses the editor and places the caret; while a caret waits for its frame, keeps that wait. */
  focus(): void;
  /**
   * Focuses the editor before a document is shown in it: the caret goes into the document
   * shown once its first frame is painted (or at the writer's first key), so that showing
   * it lays out nothing ahead of that frame.
   */
  focusBeforeShow(): void;
}

/** Wraps a main editor; `lift`, when given, lays out each document shown behind the view. */
export function manuscriptEditor(editor: Editor, lift?: LayoutLift): ManuscriptEditor {
  // Back to laying out near the view before a document goes in, so it opens at the pace of
  // its first screen; the rest is laid out afterwards.
  const shown = (put: () => void): void => {
    lift?.reset();
    try {
      put();
    } finally {
      lift?.start();
    }
  };
  return {
    tiptap: editor,
    show: (content) => shown(() => showDocument(editor, content as Content)),
    fits: (content) => {
      // The same check `show` makes: a draft of another version or damaged storage may hold
      // node types, marks or a nesting this schema refuses.
      if (typeof content !== "object" || content === null) return false;
      try {
        createDocument(content as Content, editor.schema, editor.options.parseOptions, { errorOnInvalidContent: true }).check();
        return true;
      } catch {
        return false;
      }
    },
    clear: () => shown(() => showDocument(editor, null)),
    json: () => editor.getJSON() as EditorNode,
    blocks: () => editor.state.doc.content.content,
    text: () => editor.getText(),
    words: () => documentWords(editor.state.doc),
    tags: () => documentTags(editor.state.doc).map((tag) => tag.attrs),
    keep: () => keepState(editor),
    restore: (state) => shown(() => showDocument(editor, null, state)),
    setEditable: (editable) => setEditorEditable(editor, editable),
    isEditable: () => editor.isEditable,
    holdInput: (hold) => holdEditorInput(editor, hold),
    focus: () => {
      if (!caretWaiting(editor.view)) editor.view.focus();
    },
    focusBeforeShow: () => focusWithCaretAfterPaint(editor.view),
  };
}

/**
 * Creates the window's main editor on `element`, whose sheet lays out only the blocks near
 * the view until the lift has laid out the rest.
 */
export function createManuscriptEditor(element: HTMLElement, options: MainEditorOptions): ManuscriptEditor {
  const editor = createMainEditor(element, options);
  return manuscriptEditor(editor, createLayoutLift(editor.view, element));
}
