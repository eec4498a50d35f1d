// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderChapterList } from "../../web/src/main/chapterList";
import type { ChapterEntry } from "../../web/src/records";

const chapters = Array.from({ length: 50 }, (_, index) => ({ id: `c${index + 1}`, title: `Chapter ${index + 1}` }) as ChapterEntry);

let list: HTMLElement;

// A list 200 px high whose 30 px rows move with its scroll.
beforeEach(() => {
  list = document.createElement("div");
  document.body.replaceChildren(list);
  Object.defineProperty(list, "clientHeight", { configurable: true, value: 200 });
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const index = Array.prototype.indexOf.call(list.children, this);
    const top = index < 0 ? 0 : index * 30 - list.scrollTop;
    const height = index < 0 ? 200 : 30;
    return { left: 0, right: 180, top, bottom: top + height, x: 0, y: top, width: 180, height, toJSON: () => ({}) } as DOMRect;
  });
});

afterEach(() => vi.restoreAllMocks());

describe("the chapter list", () => {
  it("scrolls a newly shown chapter into view, and only then", () => {
    renderChapterList(list, chapters, "c40");
    expect(list.querySelector(".selected")?.textContent).toBe("40Chapter 40");
    expect(list.scrollTop).toBe(40 * 30 - 200);
    // The writer scrolls away; a list drawn again for the same chapter stays there.
    list.scrollTop = 0;
    renderChapterList(list, chapters, "c40");
    expect(list.scrollTop).toBe(0);
    renderChapterList(list, chapters, "c12");
    expect(list.scrollTop).toBe(12 * 30 - 200);
  });

  it("scrolls to the chapter once the list is laid out, when it was hidden at first", () => {
    Object.defineProperty(list, "clientHeight", { configurable: true, value: 0 });
    renderChapterList(list, chapters, "c30");
    expect(list.scrollTop).toBe(0);
    Object.defineProperty(list, "clientHeight", { configurable: true, value: 200 });
    renderChapterList(list, chapters, "c30");
    expect(list.scrollTop).toBe(30 * 30 - 200);
  });
});
