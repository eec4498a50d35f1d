// ProseMirror brings the caret into view inside every transaction that asks for it, reading
// the layout that transaction has just changed; when keys come faster than frames, each key
// lays the document out again. Here the caret is brought into view once, at the next frame,
// whose layout the engine does anyway, before anything is painted.
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";
import { typedTextWaits } from "./typedAfterPaint";

const waiting = new WeakSet<EditorView>();

/** The node holding the focused view's caret as drawn (its DOM selection, collapsed), or null. */
export function drawnCaretNode(view: EditorView): Node | null {
  if (!view.hasFocus()) return null;
  const selection = view.dom.ownerDocument.getSelection();
  const node = selection?.rangeCount === 1 && selection.isCollapsed ? selection.focusNode : null;
  return node && node !== view.dom && view.dom.contains(node) ? node : null;
}

/**
 * Whether the focused caret, as drawn, lies inside the inner box of every element around it
 * and inside the window, so ProseMirror's scroll would move nothing. Read from the DOM
 * selection, which ProseMirror keeps on the caret: its own lookup of the caret by position
 * walks every top-level block before it, milliseconds a frame in a long reference.
 */
function drawnCaretInView(view: EditorView): boolean {
  // A letter waiting to be read in was typed at a collapsed caret and leaves it so: reading it
  // in here, for the selection, would put that work back in front of the frame.
  if (!typedTextWaits(view) && !view.state.selection.empty) return false;
  const node = drawnCaretNode(view);
  if (!node || node.nodeType !== 3) return false;
  const doc = view.dom.ownerDocument;
  const rects = doc.getSelection()!.getRangeAt(0).getClientRects();
  const caret = rects.length === 1 ? rects[0] : undefined;
  if (!caret || caret.height <= 0) return false;
  const inside = (left: number, top: number, right: number, bottom: number): boolean =>
    caret.left >= left && caret.right <= right && caret.top >= top && caret.bottom <= bottom;
  const viewport = doc.defaultView?.visualViewport;
  const width = viewport ? viewport.width : doc.documentElement.clientWidth;
  const height = viewport ? viewport.height : doc.documentElement.clientHeight;
  if (!inside(0, 0, width, height)) return false;
  for (let at = node.parentElement; at && at !== doc.body && at !== doc.documentElement; at = at.parentElement) {
    if (!(at instanceof HTMLElement)) continue;
    const box = at.getBoundingClientRect();
    const left = box.left + at.clientLeft;
    const top = box.top + at.clientTop;
    // An inline element's box is its text's; a block's inner box leaves its borders and scroll bars out.
    const inline = at.clientWidth === 0 && at.clientHeight === 0;
    if (inline ? !inside(box.left, box.top, box.right, box.bottom) : !inside(left, top, left + at.clientWidth, top + at.clientHeight)) return false;
  }
  return true;
}

// Set while the deferred scroll runs, so ProseMirror's own scroll goes ahead then.
let scrolling = false;

function scrollAtNextFrame(view: EditorView): boolean {
  if (scrolling) return false;
  if (waiting.has(view)) return true;
  waiting.add(view);
  requestAnimationFrame(() => {
    waiting.delete(view);
    if (view.isDestroyed || drawnCaretInView(view)) return;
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
