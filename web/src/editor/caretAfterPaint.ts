// Placing the caret in a document just put into an editor makes the engine lay that whole
// document out there and then, ahead of the frame that shows it. So an editor can take the
// focus while the document it replaces is still shown, and place the caret in the new one
// once its first frame is painted. Keys still go to the editor at once: the writer's first
// key places the caret before it acts.
import type { EditorView } from "@tiptap/pm/view";

/** Runs `work` in a task after the next frame is painted. */
export function afterNextPaint(work: () => void): void {
  requestAnimationFrame(() => setTimeout(work, 0));
}

// The wait of each view that has one: ends it, placing the caret when `place` is true.
const waiting = new WeakMap<EditorView, (place: boolean) => void>();

/** Whether `view` holds the focus with its caret still to be placed. */
export function caretWaiting(view: EditorView): boolean {
  return waiting.has(view);
}

/**
 * Gives `view` the focus now and places its caret (the state's selection) after the next
 * painted frame. Until then the view writes no selection into the page, whatever its state
 * does, since ProseMirror takes it for unfocused. The wait ends early when the writer
 * presses a key (the caret is placed first), presses the mouse in the view (the press places
 * it), the focus leaves the view, or something asks the view for the focus (`view.focus()`).
 */
export function focusWithCaretAfterPaint(view: EditorView, afterPaint: (work: () => void) => void = afterNextPaint): void {
  if (waiting.has(view)) return;
  const dom = view.dom as HTMLElement;
  const page = dom.ownerDocument;
  const own = view as unknown as { hasFocus?: () => boolean; focus?: () => void };
  const onKey = (): void => {
    if (page.activeElement === dom) end(true);
  };
  const onPress = (event: Event): void => {
    if (event.target instanceof Node && dom.contains(event.target)) end(false);
  };
  const onBlur = (): void => end(false);
  const end = (place: boolean): void => {
    if (waiting.get(view) !== end) return;
    waiting.delete(view);
    delete own.hasFocus;
    delete own.focus;
    page.removeEventListener("keydown", onKey, true);
    page.removeEventListener("mousedown", onPress, true);
    dom.removeEventListener("blur", onBlur);
    if (place && page.activeElement === dom) view.focus();
  };
  waiting.set(view, end);
  own.hasFocus = () => false;
  own.focus = () => {
    end(false);
    view.focus();
  };
  page.addEventListener("keydown", onKey, true);
  page.addEventListener("mousedown", onPress, true);
  // The focus set while the document it replaces is shown: what the engine lays out for it
  // is already laid out.
  if (page.activeElement !== dom) dom.focus({ preventScroll: true });
  if (page.activeElement !== dom) {
    end(false);
    return;
  }
  dom.addEventListener("blur", onBlur);
  afterPaint(() => end(true));
}
