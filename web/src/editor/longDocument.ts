// What the editors need where a long document lays out only the blocks near the view
// (content-visibility in the editor sheet): the block holding the caret is always laid out,
// so the engine places the caret, types and checks spelling in real text even when the caret
// was put there from afar; and Ctrl+Home / Ctrl+End (with Shift to select) move through the
// document itself, since the engine's own move stops at the start of a block not laid out.
// The caret's block is marked only in an editor whose sheet lays out near the view: a node
// decoration on a top-level block sends ProseMirror's update of every key through its slower
// walk of all top-level blocks, which in a reference of 25,000 paragraphs costs several
// milliseconds a key for nothing.
import { Extension, type Editor } from "@tiptap/core";
import { Plugin, PluginKey, Selection, TextSelection, type EditorState } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import { layoutLiftPlugin, SHOWN } from "./layoutLift";
import { keepCaretInView, scrollerOf } from "./settleScroll";

/** The top-level block holding the selection's head, drawn laid out. */
function caretBlock(state: EditorState): DecorationSet {
  const { doc, selection } = state;
  if (doc.childCount === 0) return DecorationSet.empty;
  const $head = selection.$head;
  const index = Math.min($head.index(0), doc.childCount - 1);
  const from = $head.posAtIndex(index, 0);
  return DecorationSet.create(doc, [Decoration.node(from, from + doc.child(index).nodeSize, SHOWN)]);
}

const caretBlockKey = new PluginKey<DecorationSet>("caretBlock");
const caretBlockShown = new Plugin<DecorationSet>({
  key: caretBlockKey,
  state: {
    init: (_, state) => caretBlock(state),
    apply: (tr, old, _, state) => (tr.docChanged || tr.selectionSet ? caretBlock(state) : old),
  },
  props: { decorations: (state) => caretBlockKey.getState(state) },
});

const moveToEdge = (editor: Editor, end: boolean, select: boolean): boolean => {
  const { state, view } = editor;
  const edge = end ? Selection.atEnd(state.doc) : Selection.atStart(state.doc);
  const selection = select ? TextSelection.between(state.selection.$anchor, edge.$head) : edge;
  view.dispatch(state.tr.setSelection(selection).scrollIntoView());
  // The blocks around the caret take their real height once drawn, which moves it.
  const scroller = scrollerOf(view.dom);
  if (scroller) {
    keepCaretInView(scroller, () => {
      const head = view.state.selection.head;
      const { top, bottom, left } = view.coordsAtPos(head);
      return new DOMRect(left, top, 0, bottom - top);
    });
  }
  return true;
};

/** The caret's block laid out, and the keys that go to the start or the end of the document. */
export const longDocument = Extension.create<{ layoutNearView: boolean }>({
  name: "longDocument",
  addOptions() {
    return { layoutNearView: true };
  },
  addProseMirrorPlugins() {
    return this.options.layoutNearView ? [caretBlockShown, layoutLiftPlugin] : [];
  },
  addKeyboardShortcuts() {
    return {
      "Mod-Home": () => moveToEdge(this.editor, false, false),
      "Mod-End": () => moveToEdge(this.editor, true, false),
      "Mod-Shift-Home": () => moveToEdge(this.editor, false, true),
      "Mod-Shift-End": () => moveToEdge(this.editor, true, true),
    };
  },
});
