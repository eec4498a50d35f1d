/**
 * The main (manuscript) editor of a window and the way documents are put into editors.
 *
 * Usage: `const editor = createMainEditor(element, { onEdit, onRefresh, autoformat })` once per
 * window; it starts empty and read-only. Show a document with `showDocument(editor, json)`
 * (or `showDocument(editor, json, keptState)` to bring back a document's kept state, taken
 * earlier with `keepState(editor)`), then `setEditorEditable(editor, true)`. Neither counts as
 * an edit, and undo never reaches back into the document shown before.
 */
import { createDocument, Editor, Extension, type AnyExtension, type Content } from "@tiptap/core";
import { Fragment, type Node as ProseMirrorNode } from "@tiptap/pm/model";
import { EditorState, Plugin, PluginKey, type Transaction } from "@tiptap/pm/state";
import { editorExtensions } from "./extensions";
import { isShellShortcut } from "./shellKeys";
import { blockTags, tagIdentityFix } from "./writingTag";
import { blockWords } from "./wordCount";
import { typedAfterPaint } from "./typedAfterPaint";
import { oneBlockUpdate } from "./oneBlockUpdate";
import { searchLongFragments } from "./longFragments";
import { drawingFar, drawNearView, drawnNodes, drawnPlain, drawsFarPlain, farBlocks, plainCost } from "./farBlocks";

/** What the shell hands to the main editor. */
export interface MainEditorOptions {
  /** Called on every change of the document (the shell's edit handler). */
  onEdit?: (editor: Editor) => void;
  /** Called after every transaction, selection changes included (the toolbar refresh). */
  onRefresh?: (editor: Editor) => void;
  /** The autoformat extension, when the window has one. */
  autoformat?: AnyExtension | null;
  /** The editor's accessible name; "Manuscript editor" unless given. */
  label?: string;
  /** Whether the document carries the head of an RTF file from another program (RTF references). */
  rtfHead?: boolean;
  /** Whether the editor's sheet lays out only the blocks near the view; true unless told otherwise. */
  layoutNearView?: boolean;
  /** Whether blocks a long document's fill puts in far from the view are drawn plain until they come near it. */
  drawFarPlain?: boolean;
}

// The toolbar refresh of each editor that has one, run after a document is shown.
const refreshHooks = new WeakMap<Editor, () => void>();

// Editors whose input is held (see `holdEditorInput`).
const held = new WeakSet<Editor>();

// Refuses the writer's input while the editor is held. Turning `contenteditable` off and on
// instead restyles and lays out the whole document each time (about 90 ms for 10,000 words).
const inputHold = Extension.create({
  name: "inputHold",
  addProseMirrorPlugins() {
    const editor = this.editor;
    const refuse = (_view: unknown, event: Event): boolean => {
      if (!held.has(editor)) return false;
      event.preventDefault();
      return true;
    };
    // Keys skip the editor's key bindings but keep their default, so the window's shortcuts
    // still see them; what a key would change arrives as `beforeinput` and is refused there.
    const skip = (): boolean => held.has(editor);
    return [
      new Plugin({
        key: new PluginKey("inputHold"),
        props: {
          handleDOMEvents: { beforeinput: refuse, paste: refuse, cut: refuse, drop: refuse, dragstart: refuse, keydown: skip, keypress: skip },
        },
      }),
    ];
  },
});

/** Creates an editor on `element`: empty, read-only, labelled "Manuscript editor" unless told otherwise. */
export function createMainEditor(element: HTMLElement, options: MainEditorOptions = {}): Editor {
  searchLongFragments();
  const editor = new Editor({
    element,
    extensions: [...editorExtensions({
      autoformat: options.autoformat ?? null,
      rtfHead: options.rtfHead ?? false,
      layoutNearView: options.layoutNearView ?? true,
    }), inputHold, typedAfterPaint, oneBlockUpdate, ...(options.drawFarPlain ? [farBlocks] : [])],
    content: "",
    editable: false,
    // Nothing here listens for "delete" events, and working them out after every transaction
    // applies its steps to the document a second time.
    enableCoreExtensions: { delete: false },
    // The kit's rules are in the editing-kit sheet, in a form that a change of focus or of a
    // selected node does not restyle the whole document with.
    injectCSS: false,
    editorProps: {
      attributes: { "aria-label": options.label ?? "Manuscript editor", spellcheck: "true" },
      handleKeyDown: (_view, event) => isShellShortcut(event),
    },
  });
  if (options.onEdit) {
    const onEdit = options.onEdit;
    editor.on("update", () => onEdit(editor));
  }
  if (options.onRefresh) {
    const onRefresh = options.onRefresh;
    // Every selection change arrives as a transaction, so one hook covers both.
    editor.on("transaction", () => onRefresh(editor));
    refreshHooks.set(editor, () => onRefresh(editor));
  }
  return editor;
}

/** Makes an editor editable or read-only without that counting as an edit. */
export function setEditorEditable(editor: Editor, editable: boolean): void {
  if (editor.isEditable !== editable) editor.setEditable(editable, false);
}

/**
 * Holds or releases the writer's input (typing, paste, cut, drop, key bindings) without
 * changing whether the editor is editable, so the document is not restyled.
 */
export function holdEditorInput(editor: Editor, hold: boolean): void {
  if (hold) held.add(editor);
  else held.delete(editor);
}

/** The editor's whole state (document, selection, undo history), to bring back later. */
export function keepState(editor: Editor): EditorState {
  return editor.state;
}

const samePlugins = (a: readonly Plugin[], b: readonly Plugin[]): boolean =>
  a.length === b.length && a.every((plugin, i) => plugin === b[i]);

/**
 * Puts a document into an editor with a fresh undo history, or brings back a kept state.
 * No edit is reported; the editor's refresh hook runs. Throws, leaving the editor as it was, when `content` does not fit
 * the editor's schema.
 */
export function showDocument(editor: Editor, content: Content | null, kept?: EditorState | null): void {
  const plugins = editor.state.plugins;
  let state: EditorState;
  if (kept) {
    state = withPlugins(kept, plugins);
  } else {
    state = freshState(editor, createDocument(content ?? "", editor.schema, editor.options.parseOptions, { errorOnInvalidContent: true }));
  }
  withoutScrollReset(editor.view.dom, () => editor.view.updateState(state));
  refreshHooks.get(editor)?.();
}

/** A kept state with the editor's plugins. */
const withPlugins = (kept: EditorState, plugins: readonly Plugin[]): EditorState =>
  samePlugins(kept.plugins, plugins) ? kept : kept.reconfigure({ plugins: [...plugins] });

/** A state of `doc` with a fresh undo history, its tag ids and the kit's normalisers applied outside the history. */
function freshState(editor: Editor, doc: ProseMirrorNode): EditorState {
  return settled(EditorState.create({ doc, plugins: editor.state.plugins }));
}

/** `state` with its tag ids and the kit's normalisers applied, outside the undo history. */
function settled(state: EditorState): EditorState {
  // Repeated or missing tag ids are mended now, outside the history, so the first undo
  // cannot bring them back.
  const fix = tagIdentityFix(state);
  if (fix) state = state.apply(fix.setMeta("addToHistory", false));
  // The kit's normalisers (the trailing paragraph after a heading, list, quotation, code
  // block or rule) run now, outside the history; on the first focus they would be an edit.
  return state.applyTransaction(state.tr.setMeta("addToHistory", false)).state;
}

/**
 * Top-level blocks put into the view in the first task when a long document is shown in
 * slices, and in each later one, at most. A slice's stall is ProseMirror drawing it and the
 * engine then styling and laying it out in the next frame: for a thousand plain paragraphs on
 * two loaded cores 0.1–0.25 s and 0.4–1.1 s, so a later slice holds half that many.
 */
export const SLICE_BLOCKS = 400;
export const FILL_BLOCKS = 500;
/**
 * And the view's nodes in those slices, at most (see `drawnNodes`): a paragraph of many short
 * runs costs the engine as much as dozens of plain ones. Each slice also carries a cost that
 * grows with the blocks already in (ProseMirror's walk of every top-level block, the
 * engine's of every block box: about 3 µs a block together on an idle core), so slices much
 * smaller than this make the whole of a long document arrive far later.
 */
export const SLICE_NODES = 1000;
export const FILL_NODES = 3000;

/** `state` with `tr` applied to its document and plugin states, without the plugins' own transactions in answer. */
function applyAlone(state: EditorState, tr: Transaction): EditorState {
  return (state as unknown as { applyInner(tr: Transaction): EditorState }).applyInner(tr);
}

/** A document going into an editor in slices. */
export interface SlicedShow {
  /** Settles true once the whole document is in, false when it stopped first (the editor is then empty). */
  done: Promise<boolean>;
  /** The blocks not in the editor yet, in order. */
  rest(): readonly ProseMirrorNode[];
}

/**
 * Shows a document as `showDocument` does, but a long one goes into the view a slice of
 * blocks at a time, each in a task of its own after `turn` settles: styling and laying out
 * tens of thousands of paragraphs takes the engine seconds, and in one task the page could
 * answer nothing meanwhile. The first slice is in when this returns. A new document starts a
 * fresh undo history, and the writer may edit what is in while the rest arrives behind it; a
 * kept state comes back whole at the end, with the writer's input held until then (its undo
 * history speaks of the whole document), and so it is wherever `hold` says. The fill stops, leaving the editor empty, when
 * `wanted` turns false between slices. Throws, leaving the editor as it was, when the
 * document does not fit the editor's schema.
 */
export function showDocumentInSlices(
  editor: Editor,
  shown: Content | ProseMirrorNode | EditorState,
  turn: () => Promise<void>,
  wanted: () => boolean,
  hold?: boolean,
): SlicedShow {
  const kept = shown instanceof EditorState ? shown : null;
  const whole = kept
    ? kept.doc
    : createDocument(shown as Content, editor.schema, editor.options.parseOptions, { errorOnInvalidContent: true });
  const blocks: ProseMirrorNode[] = [];
  whole.forEach((block) => blocks.push(block));
  // A slice holds at least one block, and ends after a paragraph: on a part that ends
  // otherwise, the kit's trailing-node rule would answer the writer's next step with an empty
  // paragraph inside the document.
  const { view } = editor;
  // After the first slice, an editor that draws far blocks plain draws the fill's so.
  const far = drawsFarPlain(view);
  const cost = (block: ProseMirrorNode, later: boolean): number =>
    later && far && drawnPlain(block) ? plainCost(block) : drawnNodes(block);
  const sliceEnd = (from: number, size: number, nodes: number): number => {
    let end = from;
    let drawn = 0;
    while (end < blocks.length && end - from < size) {
      drawn += cost(blocks[end]!, from > 0);
      if (end > from && drawn > nodes) break;
      end += 1;
    }
    while (end < blocks.length && blocks[end - 1]!.type.name !== "paragraph") end += 1;
    return end;
  };
  let next = sliceEnd(0, SLICE_BLOCKS, SLICE_NODES);
  if (next === blocks.length) {
    if (kept) showDocument(editor, null, kept);
    else showDocument(editor, whole as unknown as Content);
    return { done: Promise.resolve(true), rest: () => [] };
  }
  const first = whole.type.create(whole.attrs, blocks.slice(0, next));
  withoutScrollReset(view.dom, () => view.updateState(EditorState.create({ doc: first, plugins: editor.state.plugins })));
  const holding = (hold ?? kept !== null) && !held.has(editor);
  if (holding) held.add(editor);
  const fill = async (): Promise<boolean> => {
    try {
      while (next < blocks.length) {
        await turn();
        if (!wanted()) {
          next = blocks.length;
          showDocument(editor, "");
          return false;
        }
        // The writer may have scrolled to where the slice before went in plain.
        drawNearView(view);
        const end = sliceEnd(next, FILL_BLOCKS, FILL_NODES);
        const state = view.state;
        const slice = blocks.slice(next, end);
        const tr = state.tr.insert(state.doc.content.size, Fragment.fromArray(slice));
        next = end;
        // The document's own blocks, not an edit: the plugins' states follow the step, but none
        // may answer it with a change of its own (autoformat would restyle the blocks as typed
        // text). `apply` would let them; its inner step does only the first part.
        drawingFar(view, slice, () =>
          withoutScrollKeeping(view.dom, () => view.updateState(applyAlone(state, tr.setMeta("addToHistory", false)))),
        );
        // What is read of the whole document once it is in (its words, its tags) is worked
        // out a slice at a time: over all of a long one at once it held the page for seconds.
        for (const block of slice) {
          blockWords(block, tr.doc);
          blockTags(block, tr.doc);
        }
      }
      // The view already holds these very blocks: the final state changes none of its drawing.
      const final = kept ? withPlugins(kept, editor.state.plugins) : settled(view.state);
      withoutScrollReset(view.dom, () => view.updateState(final));
      refreshHooks.get(editor)?.();
      return true;
    } finally {
      if (holding) held.delete(editor);
    }
  };
  return { done: fill(), rest: () => blocks.slice(next) };
}

// Where the engine has no scroll anchoring, ProseMirror keeps the scroll place over an update
// by finding the element at the view's top before it and measuring it after; the search is a
// hit test that walks every block of the document, which came to a few hundred milliseconds a
// slice late in a long one. Blocks put in after all the others move nothing in view, so it is
// skipped: ProseMirror takes an anchoring engine's `overflowAnchor` as its sign to leave it.
function withoutScrollKeeping(dom: HTMLElement, update: () => void): void {
  const { style } = dom;
  if ("overflowAnchor" in style) return update();
  Object.defineProperty(style, "overflowAnchor", { configurable: true, value: "auto" });
  try {
    update();
  } finally {
    delete (style as { overflowAnchor?: string }).overflowAnchor;
  }
}

// Given a state with new plugins, ProseMirror scrolls its own element to the top, and that
// write makes the engine lay out the whole new document at once, before its first frame.
// The editor's element never scrolls (the page around it does), so the write is dropped.
function withoutScrollReset(dom: HTMLElement, update: () => void): void {
  Object.defineProperty(dom, "scrollTop", { configurable: true, get: () => 0, set: () => {} });
  try {
    update();
  } finally {
    delete (dom as { scrollTop?: number }).scrollTop;
  }
}
