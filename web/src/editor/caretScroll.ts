// ProseMirror brings the caret into view inside every transaction that asks for it, reading
// the layout that transaction has just changed; when keys come faster than frames, each key
// lays the document out again. Here the caret is brought into view once, at the next frame,
// whose layout the engine does anyway, before anything is painted.
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";

const waiting = new WeakSet<EditorView>();
// Set while the deferred scroll runs, so ProseMirror's own scroll goes ahead then.
let scrolling = false;

function scrollAtNextFrame(view: EditorView): boolean {
  if (scrolling) return false;
  if (waiting.has(view)) return true;
  waiting.add(view);
  requestAnimationFrame(() => {
    waiting.delete(view);
    if (view.isDestroyed) return;
    scrolling = true;
    try {
      // ProseMirror's own scroll (the selection's head, its margins, every scroller around it).
      (view as unknown as { scrollToSelection(): void }).scrollToSelection();
    } finally {
      scrolling = false;
    }
  });
  return true;
}

/** Scrolls the caret into view at most once a frame. */
export const caretScroll = Extension.create({
  name: "caretScroll",
  addProseMirrorPlugins() {
    return [new Plugin({ key: new PluginKey("caretScroll"), props: { handleScrollToSelection: scrollAtNextFrame } })];
  },
});
