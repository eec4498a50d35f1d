// Bringing an item of a scrolling list into view inside that list only. `scrollIntoView`
// would also scroll every other scroll container around it, the page's frame included.

/**
 * The scroll offset at which the span [`start`, `end`) of the content is inside the view
 * [`scroll`, `scroll` + `size`), moving the view as little as possible. A span longer than
 * the view shows its start. Offsets are in the content's coordinates.
 */
export function revealOffset(scroll: number, size: number, start: number, end: number): number {
  if (start < scroll || end - start > size) return start;
  if (end > scroll + size) return end - size;
  return scroll;
}

/**
 * Scrolls `scroller` along one axis so that `item`, inside it, is in view with `margin`
 * pixels of room on either side where the content allows. Nothing moves while the
 * scroller is not laid out (hidden). Answers whether the scroller has a size.
 */
export function revealWithin(scroller: HTMLElement, item: HTMLElement, axis: "x" | "y", margin = 0): boolean {
  const view = scroller.getBoundingClientRect();
  const box = item.getBoundingClientRect();
  if (axis === "x") {
    if (scroller.clientWidth === 0) return false;
    const origin = view.left + scroller.clientLeft - scroller.scrollLeft;
    const offset = revealOffset(scroller.scrollLeft, scroller.clientWidth, box.left - origin - margin, box.right - origin + margin);
    if (offset !== scroller.scrollLeft) scroller.scrollLeft = Math.max(0, offset);
  } else {
    if (scroller.clientHeight === 0) return false;
    const origin = view.top + scroller.clientTop - scroller.scrollTop;
    const offset = revealOffset(scroller.scrollTop, scroller.clientHeight, box.top - origin - margin, box.bottom - origin + margin);
    if (offset !== scroller.scrollTop) scroller.scrollTop = Math.max(0, offset);
  }
  return true;
}
