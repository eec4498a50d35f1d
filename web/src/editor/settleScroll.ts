// The editors lay out a block only once it comes near the view (content-visibility), so a
// place scrolled to moves again as the blocks around it take their real height. These put a
// place where it belongs and follow it for a few frames until it stays there.

const FOLLOW_MS = 2000;
// At least this many frames, so a slow machine gets as many looks as a fast one.
const FOLLOW_MIN_FRAMES = 60;
const SETTLED_FRAMES = 3;
// Closer than this counts as in place: a fraction of a pixel never settles otherwise.
const SLACK_PX = 1;

/** Where a scroller was: its scroll, and the top block shown with its offset from the view's top. */
export interface ScrollPlace {
  scroll: number;
  block: number;
  offset: number;
}

/** The very top. */
export const TOP_PLACE: ScrollPlace = { scroll: 0, block: -1, offset: 0 };

const following = new WeakMap<HTMLElement, () => void>();

/** Whether a place is being followed in `scroller` now. */
export const isFollowing = (scroller: HTMLElement): boolean => following.has(scroller);

/**
 * Scrolls `scroller` each frame by `distance()` (how far the place is from where it belongs;
 * null when there is nothing to follow) until it has stayed in place for a few frames, for
 * at most about two seconds. The writer's own wheel, key or pointer ends it, as does any
 * scroll made by something else meanwhile and a newer follow of the same scroller.
 */
export function followIntoPlace(scroller: HTMLElement, distance: () => number | null): void {
  following.get(scroller)?.();
  const ends = ["wheel", "pointerdown", "keydown", "touchstart"] as const;
  let frame = 0;
  let settled = 0;
  let request = 0;
  let left: number | null = null;
  const until = performance.now() + FOLLOW_MS;
  const stop = (): void => {
    cancelAnimationFrame(request);
    for (const name of ends) scroller.removeEventListener(name, stop, true);
    if (following.get(scroller) === stop) following.delete(scroller);
  };
  const step = (): void => {
    const before = scroller.scrollTop;
    if (left !== null && Math.abs(before - left) > SLACK_PX) return stop();
    const by = scroller.isConnected ? distance() : null;
    if (by === null) return stop();
    if (Math.abs(by) > SLACK_PX) scroller.scrollTop = before + by;
    left = scroller.scrollTop;
    // Already in place, or as far as the scroller goes.
    settled = scroller.scrollTop === before ? settled + 1 : 0;
    frame += 1;
    if (settled >= SETTLED_FRAMES || (performance.now() > until && frame >= FOLLOW_MIN_FRAMES)) return stop();
    request = requestAnimationFrame(step);
  };
  for (const name of ends) scroller.addEventListener(name, stop, { capture: true, passive: true });
  following.set(scroller, stop);
  request = requestAnimationFrame(step);
}

const blocksOf = (root: HTMLElement): Element[] => Array.from(root.children);

/** The place shown in `scroller` now, told by the first of `root`'s blocks in view (by the scroll alone without `root`). */
export function scrollPlace(scroller: HTMLElement | null, root: HTMLElement | null): ScrollPlace {
  if (!scroller) return TOP_PLACE;
  if (!root) return { ...TOP_PLACE, scroll: scroller.scrollTop };
  const top = scroller.getBoundingClientRect().top;
  const blocks = blocksOf(root);
  const block = blocks.findIndex((element) => element.getBoundingClientRect().bottom > top);
  return {
    scroll: scroller.scrollTop,
    block,
    offset: block < 0 ? 0 : blocks[block]!.getBoundingClientRect().top - top,
  };
}

/**
 * Shows `place` again: its scroll at once, then the same block at the same offset once the
 * blocks around it are laid out.
 */
export function restoreScrollPlace(scroller: HTMLElement, root: HTMLElement | null, place: ScrollPlace): void {
  scroller.scrollTop = place.scroll;
  if (!root || place.block < 0) return;
  followIntoPlace(scroller, () => {
    const block = blocksOf(root)[place.block];
    if (!block) return null;
    return block.getBoundingClientRect().top - scroller.getBoundingClientRect().top - place.offset;
  });
}

/** The nearest box around `element` that scrolls, or null. */
export function scrollerOf(element: Element): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll") return at;
  }
  return null;
}

/** Scrolls `element` to the middle of its scroller and keeps it there while the text settles. */
export function centreInView(element: HTMLElement): void {
  element.scrollIntoView({ block: "center" });
  const scroller = scrollerOf(element);
  if (!scroller) return;
  followIntoPlace(scroller, () => {
    if (!element.isConnected) return null;
    const box = scroller.getBoundingClientRect();
    const rect = element.getBoundingClientRect();
    return (rect.top + rect.bottom) / 2 - (box.top + box.bottom) / 2;
  });
}

/**
 * Keeps a caret rectangle (`caret()`, in the window's coordinates) inside the scroller's view
 * with a little room, while the text around it settles.
 */
export function keepCaretInView(scroller: HTMLElement, caret: () => DOMRect | null, room = 24): void {
  followIntoPlace(scroller, () => {
    const rect = caret();
    if (!rect) return null;
    const box = scroller.getBoundingClientRect();
    if (rect.bottom > box.bottom - room) return rect.bottom - box.bottom + room;
    if (rect.top < box.top + room) return rect.top - box.top - room;
    return 0;
  });
}
