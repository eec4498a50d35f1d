// Marks a captured passage in a rich editor with decorations that last until the document
// changes; only one editor shows a mark at a time.
import type { Editor } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import type { EditableBlock } from "./types";

const chatSelectionKey = new PluginKey<DecorationSet>("chatSelection");
const registered = new WeakSet<Editor>();
let marked: Editor | null = null;

function chatSelectionPlugin(): Plugin<DecorationSet> {
  return new Plugin<DecorationSet>({
    key: chatSelectionKey,
    state: {
      init: () => DecorationSet.empty,
      apply(tr, decorations) {
        const blocks = tr.getMeta(chatSelectionKey) as readonly EditableBlock[] | undefined;
        if (blocks !== undefined) {
          const marks = blocks
            .filter((block) => block.from < block.to && block.to <= tr.doc.content.size)
            .map((block) => Decoration.inline(block.from, block.to, { class: "chat-selection" }));
          return DecorationSet.create(tr.doc, marks);
        }
        return tr.docChanged ? DecorationSet.empty : decorations;
      },
    },
    props: { decorations: (state) => chatSelectionKey.getState(state) },
  });
}

function send(editor: Editor, blocks: readonly EditableBlock[]): void {
  if (editor.isDestroyed || !registered.has(editor)) return;
  editor.view.dispatch(editor.state.tr.setMeta(chatSelectionKey, blocks).setMeta("addToHistory", false));
}

/** Marks `blocks` in `editor` (null: no rich editor, which only clears the previous mark). */
export function highlightBlocks(editor: Editor | null, blocks: readonly EditableBlock[] | null): void {
  const list = blocks ?? [];
  if (marked && marked !== editor) send(marked, []);
  marked = editor && list.length > 0 ? editor : null;
  if (!editor) return;
  if (!registered.has(editor)) {
    if (list.length === 0) return;
    editor.registerPlugin(chatSelectionPlugin());
    registered.add(editor);
  }
  send(editor, list);
}

/** The blocks marked in `editor` now, as decorations (for tests and the popout). */
export function highlightedRanges(editor: Editor): Array<{ from: number; to: number }> {
  const set = chatSelectionKey.getState(editor.state);
  return set ? set.find().map((found) => ({ from: found.from, to: found.to })) : [];
}
