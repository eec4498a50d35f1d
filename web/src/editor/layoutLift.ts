// A long chapter opens laying out only the blocks near the view (content-visibility in the
// editor sheet), but WebKit then pays for the blocks left out on every layout: a letter typed
// in a 100,000-word chapter cost it 9-17 ms against 1-2 ms once every block was laid out. So
// once a chapter is shown, its blocks are laid out a few at a time while the page is free,
// outward from the view. Each step marks its blocks through decorations (a change to the
// sheet restyles every block, and ProseMirror would read a class set behind its back as an
// edit). WebKit has no scroll anchoring: a block above the view that takes its real height
// would move the text, so each step puts the scroll back under the block in view.
import type { EditorView } from "@tiptap/pm/view";
import { Plugin, PluginKey, type EditorState } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import { isFollowing, scrollerOf } from "./settleScroll";

/** Time one step may take, about; the step's size follows from the last one's pace. */
const STEP_MS = 24;
const FIRST_STEP_BLOCKS = 16;
const MIN_STEP_BLOCKS = 4;
const MAX_STEP_BLOCKS = 2000;
/** Pause after a chapter is shown (its place is restored and followed meanwhile) or resized. */
const START_MS = 600;
const RETRY_MS = 150;
/** The class the editor's element takes once every block is laid out (see the editor sheet). */
export const LAID_OUT_CLASS = "laid-out";

/** The attributes that lay a block out whatever the sheet says. */
export const SHOWN = { style: "content-visibility: visible" };

/** Blocks `low` to `high` (top-level indices, inclusive) marked laid out, or none. */
type Lifted = { low: number; high: number } | null;

const liftKey = new PluginKey<DecorationSet>("layoutLift");

function liftedBlocks(state: EditorState, lifted: Lifted): DecorationSet {
  if (!lifted) return DecorationSet.empty;
  const { doc } = state;
  const decorations: Decoration[] = [];
  let pos = 0;
  for (let index = 0; index < doc.childCount && index <= lifted.high; index += 1) {
    const size = doc.child(index).nodeSize;
    if (index >= lifted.low) decorations.push(Decoration.node(pos, pos + size, SHOWN));
    pos += size;
  }
  return DecorationSet.create(doc, decorations);
}

/** The decorations of the blocks laid out so far; follows edits, set by the lift's steps. */
export const layoutLiftPlugin = new Plugin<DecorationSet>({
  key: liftKey,
  state: {
    init: () => DecorationSet.empty,
    apply: (tr, old, _, state) => {
      const lifted = tr.getMeta(liftKey) as Lifted | undefined;
      if (lifted !== undefined) return liftedBlocks(state, lifted);
      return tr.docChanged ? old.map(tr.mapping, tr.doc) : old;
    },
  },
  props: { decorations: (state) => liftKey.getState(state) },
});

const mark = (view: EditorView, lifted: Lifted): void => {
  if (!lifted && liftKey.getState(view.state) === DecorationSet.empty) return;
  view.dispatch(view.state.tr.setMeta(liftKey, lifted).setMeta("addToHistory", false));
};

/** What lays a chapter's blocks out behind the view. */
export interface LayoutLift {
  /** Back to laying out only near the view, before a document is put in (no step runs until `start`). */
  reset(): void;
  /** Starts laying out every block of the document shown, a step at a time. */
  start(): void;
}

/** The index of the first of `blocks` (not empty) that starts at or below `top`, by their drawn boxes; the last when none does. */
function firstBelow(blocks: HTMLCollection, top: number): number {
  let low = 0;
  let high = blocks.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (blocks[middle]!.getBoundingClientRect().top >= top) high = middle;
    else low = middle + 1;
  }
  return Math.min(low, blocks.length - 1);
}

/**
 * Lays out, step by step, the top-level blocks of `view` (an editor on `element`, whose sheet
 * lays out only the blocks near the view until `element` has `LAID_OUT_CLASS`). Steps run in
 * tasks of their own, each about `STEP_MS`.
 */
export function createLayoutLift(view: EditorView, element: HTMLElement): LayoutLift {
  const dom = view.dom as HTMLElement;
  let lifted: Lifted = null;
  let stepBlocks = FIRST_STEP_BLOCKS;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let width = 0;
  let windowWidth = innerWidth;

  const cancel = (): void => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const later = (ms: number): void => {
    cancel();
    timer = setTimeout(step, ms);
  };

  const step = (): void => {
    timer = null;
    if (!dom.isConnected || view.isDestroyed) return;
    const scroller = scrollerOf(dom);
    // Not while a place is followed, nor during a composition (a step redraws blocks' marks).
    if ((scroller && isFollowing(scroller)) || view.composing) return later(RETRY_MS);
    const blocks = dom.children;
    const { doc } = view.state;
    const count = doc.childCount;
    if (count === 0 || blocks.length === 0) return;
    const started = performance.now();
    // The first block that starts in the view: whatever moves it is the blocks above taking
    // their real height (the one cut by the view's top edge among them).
    const anchor = blocks[firstBelow(blocks, scroller ? scroller.getBoundingClientRect().top : 0)]!;
    if (!lifted) {
      const at = doc.resolve(Math.min(view.posAtDOM(anchor, 0), doc.content.size)).index(0);
      lifted = { low: at, high: at };
    }
    const before = anchor.getBoundingClientRect().top;
    const { low, high } = lifted;
    if (low <= 0 && high >= count - 1) {
      // Blocks added since are laid out too: the sheet lays out every block now.
      element.classList.add(LAID_OUT_CLASS);
      mark(view, null);
    } else if (high < count - 1) {
      // Below the view first: those blocks move nothing shown.
      lifted = { low, high: Math.min(count - 1, high + stepBlocks) };
      mark(view, lifted);
    } else {
      lifted = { low: Math.max(0, low - stepBlocks), high };
      mark(view, lifted);
    }
    // Reading the box lays the step's blocks out here rather than in the next key's frame.
    const moved = anchor.isConnected ? anchor.getBoundingClientRect().top - before : 0;
    if (scroller && moved !== 0) scroller.scrollTop += moved;
    if (element.classList.contains(LAID_OUT_CLASS)) return;
    const took = performance.now() - started;
    stepBlocks = Math.round(Math.min(MAX_STEP_BLOCKS, Math.max(MIN_STEP_BLOCKS, stepBlocks * (STEP_MS / Math.max(took, 1)))));
    later(0);
  };

  const reset = (): void => {
    cancel();
    lifted = null;
    stepBlocks = FIRST_STEP_BLOCKS;
    element.classList.remove(LAID_OUT_CLASS);
  };
  const start = (): void => {
    reset();
    // A kept state brings back the marks of its last showing: gone before its first frame.
    mark(view, null);
    later(START_MS);
  };

  // A new width lays out every laid-out block again: back to the blocks near the view, then
  // step again. The window's resize comes before its layout; other changes of width (a panel
  // shown) only after it, so those pay one layout of what was laid out.
  const relax = (): void => {
    if (lifted === null && timer === null && !element.classList.contains(LAID_OUT_CLASS)) return;
    start();
  };
  // The window's editor lives as long as its page, so these are never taken away.
  const resized = new ResizeObserver(() => {
    const now = dom.clientWidth;
    // Hidden, or back at the width it was laid out at: nothing to lay out again.
    if (now === 0 || now === width) return;
    const first = width === 0;
    width = now;
    if (!first) relax();
  });
  resized.observe(dom);
  const windowResized = (): void => {
    if (innerWidth === windowWidth) return;
    windowWidth = innerWidth;
    relax();
  };
  addEventListener("resize", windowResized);

  return { reset, start };
}
