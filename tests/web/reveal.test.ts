// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { revealOffset, revealWithin } from "../../web/src/reveal";

describe("revealOffset", () => {
  // The view shows [100, 300) of the content.
  it.each([
    ["inside the view", 150, 250, 100],
    ["filling the view exactly", 100, 300, 100],
    ["before the view", 20, 80, 20],
    ["across the start of the view", 90, 120, 90],
    ["after the view", 350, 400, 200],
    ["across the end of the view", 280, 320, 120],
    ["longer than the view, starting inside it", 150, 500, 150],
    ["longer than the view, around it", 50, 400, 50],
  ])("a span %s", (_, start, end, expected) => {
    expect(revealOffset(100, 200, start, end)).toBe(expected);
  });
});

describe("revealWithin", () => {
  afterEach(() => vi.restoreAllMocks());

  // A list 100 px high at page y 50 (border 2 px) holding 30 px rows that move with its scroll.
  function list(): { scroller: HTMLElement; rows: HTMLElement[] } {
    const scroller = document.createElement("div");
    const rows: HTMLElement[] = Array.from({ length: 10 }, () => scroller.appendChild(document.createElement("div")));
    document.body.replaceChildren(scroller);
    Object.defineProperty(scroller, "clientHeight", { configurable: true, value: 100 });
    Object.defineProperty(scroller, "clientTop", { value: 2 });
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const index = rows.indexOf(this);
      const top = index < 0 ? 50 : 52 + index * 30 - scroller.scrollTop;
      const height = index < 0 ? 104 : 30;
      return { left: 0, right: 100, top, bottom: top + height, x: 0, y: top, width: 100, height, toJSON: () => ({}) } as DOMRect;
    });
    return { scroller, rows };
  }

  it("scrolls the list, in its own coordinates, just far enough to show the row with its margin", () => {
    const { scroller, rows } = list();
    expect(revealWithin(scroller, rows[5]!, "y", 4)).toBe(true);
    expect(scroller.scrollTop).toBe(84);
    expect(revealWithin(scroller, rows[4]!, "y", 4)).toBe(true);
    expect(scroller.scrollTop).toBe(84);
    revealWithin(scroller, rows[0]!, "y", 4);
    expect(scroller.scrollTop).toBe(0);
  });

  it("leaves a list that is not laid out alone and says so", () => {
    const { scroller, rows } = list();
    Object.defineProperty(scroller, "clientHeight", { configurable: true, value: 0 });
    expect(revealWithin(scroller, rows[9]!, "y")).toBe(false);
    expect(scroller.scrollTop).toBe(0);
  });
});
