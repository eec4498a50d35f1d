// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chapterRef, referenceRef, type DocumentRef } from "../../web/src/documents/documentRef";
import { createDocumentTabs, type DocumentTabs } from "../../web/src/documents/documentTabs";

const chapter = (id: string, title = `Chapter ${id}`): DocumentRef => chapterRef({ id, title });
const reference = (path: string): DocumentRef => referenceRef(path);

let host: HTMLElement;
let tabs: DocumentTabs;
let onSelect: ReturnType<typeof vi.fn<(doc: DocumentRef) => void | Promise<void>>>;
let onClose: ReturnType<typeof vi.fn<(doc: DocumentRef) => void | Promise<void>>>;
let onDrop: ReturnType<typeof vi.fn<(doc: DocumentRef, point: { x: number; y: number }) => void>>;
let notice: ReturnType<typeof vi.fn<(text: string, isError?: boolean) => void>>;

const strip = (): HTMLElement => host.querySelector(".document-tabs")!;
const tabElements = (): HTMLElement[] => Array.from(strip().querySelectorAll<HTMLElement>(".document-tab"));
const tab = (key: string): HTMLElement => strip().querySelector<HTMLElement>(`[data-document-key="${key}"]`)!;
const keys = (): string[] => tabElements().map((element) => element.dataset.documentKey!);

// Tabs are laid out side by side, 100 px wide and 30 px high, in strip order.
function layTabsOut(): void {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const index = tabElements().indexOf(this);
    const left = index < 0 ? 0 : index * 100;
    const width = index < 0 ? 0 : 100;
    return { left, right: left + width, top: 0, bottom: 30, x: left, y: 0, width, height: 30, toJSON: () => ({}) } as DOMRect;
  });
}

function pointer(target: Element, type: string, x: number, y: number, extra: PointerEventInit = {}): void {
  target.dispatchEvent(
    new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, button: 0, clientX: x, clientY: y, screenX: x + 1000, screenY: y + 500, ...extra }),
  );
}

/** Presses on `from` at (10, 10), moves to (x, y) and lets go there. */
function dragTo(from: HTMLElement, x: number, y: number): void {
  pointer(from, "pointerdown", 10, 10);
  pointer(from, "pointermove", x, y);
  pointer(from, "pointerup", x, y);
}

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<section class="writing"><div class="document-heading"></div></section>';
  document.documentElement.className = "";
  host = document.querySelector(".writing")!;
  onSelect = vi.fn();
  onClose = vi.fn();
  onDrop = vi.fn();
  notice = vi.fn();
  tabs = createDocumentTabs({ host, onSelect, onClose, onDrop, notice });
  layTabsOut();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("rendering", () => {
  it("puts an empty tab list first in the writing area", () => {
    expect(host.firstElementChild).toBe(strip());
    expect(strip().getAttribute("role")).toBe("tablist");
    expect(strip().getAttribute("aria-label")).toBe("Open documents");
    const empty = strip().querySelector(".tabs-empty")!;
    expect(empty.textContent).toBe("Open a chapter or choose Edit in a reference preview");
    expect(tabElements()).toHaveLength(0);
  });

  it("draws one tab per document, chapters first, the active one selected and in the tab order", () => {
    tabs.open(reference("Notes/places.md"));
    tabs.open(chapter("c1", "Arrival"));
    tabs.open(reference("Notes/people.txt"));
    tabs.open(chapter("c2", "<b>Storm</b> & rain"));
    expect(keys()).toEqual(["chapter:c1", "chapter:c2", "reference:Notes/places.md", "reference:Notes/people.txt"]);
    expect(strip().querySelector(".tabs-empty")).toBeNull();

    const active = tab("chapter:c2");
    expect(active.getAttribute("role")).toBe("tab");
    expect(active.getAttribute("aria-selected")).toBe("true");
    expect(active.tabIndex).toBe(0);
    expect(active.title).toBe("<b>Storm</b> & rain");
    expect(active.querySelector("span")!.textContent).toBe("<b>Storm</b> & rain");
    expect(active.querySelector("b")).toBeNull();
    const close = active.querySelector("button")!;
    expect(close.textContent).toBe("×");
    expect(close.getAttribute("aria-label")).toBe("Close <b>Storm</b> & rain");

    for (const other of ["chapter:c1", "reference:Notes/places.md", "reference:Notes/people.txt"]) {
      expect(tab(other).getAttribute("aria-selected")).toBe("false");
      expect(tab(other).tabIndex).toBe(-1);
    }
    expect(tab("reference:Notes/places.md").querySelector("span")!.textContent).toBe("places.md");
  });

  it("keeps the first tab reachable by the Tab key when none is active", () => {
    tabs.open(chapter("c1"));
    tabs.open(chapter("c2"));
    tabs.select(null);
    expect(tabElements().map((element) => element.tabIndex)).toEqual([0, -1]);
    expect(tabs.active()).toBeNull();
  });
});

describe("the open documents", () => {
  it("open updates a listed document in place and makes it active", () => {
    tabs.open(chapter("c1", "Old"));
    tabs.open(chapter("c2"));
    tabs.open({ ...chapter("c1", "New"), tag: { root: "/p", id: "t", remark: "", chapterId: "c1", ordinal: 1 } });
    expect(keys()).toEqual(["chapter:c1", "chapter:c2"]);
    expect(tabs.active()).toEqual(chapter("c1", "New"));
    expect(tab("chapter:c1").textContent).toContain("New");
  });

  it("select and remove change the active tab", () => {
    tabs.open(chapter("c1"));
    tabs.open(chapter("c2"));
    tabs.select(chapter("c1"));
    expect(tabs.active()?.id).toBe("c1");
    tabs.remove(chapter("c2"));
    expect(tabs.active()?.id).toBe("c1");
    tabs.remove(chapter("c1"));
    expect(tabs.active()).toBeNull();
    expect(strip().querySelector(".tabs-empty")).not.toBeNull();
  });

  it("updateTitles renames listed chapters and keeps the others", () => {
    tabs.open(chapter("c1", "One"));
    tabs.open(chapter("c2", "Two"));
    tabs.open(reference("Notes/c1"));
    tabs.updateTitles([
      { id: "c1", title: "First" },
      { id: "Notes/c1", title: "not a chapter" },
    ]);
    expect(tabs.list().map((doc) => doc.title)).toEqual(["First", "Two", "c1"]);
    expect(tab("chapter:c1").title).toBe("First");
  });

  it("remap moves references at or under a path, on a / boundary, and keeps the active one", () => {
    tabs.open(reference("Notes/a.md"));
    tabs.open(reference("Notes/deep/b.md"));
    tabs.open(reference("Notesbook/c.md"));
    tabs.open(reference("Notes"));
    tabs.select(reference("Notes/deep/b.md"));
    tabs.remap("Notes", "Lore/Notes2");
    expect(tabs.list().map((doc) => [doc.id, doc.title])).toEqual([
      ["Lore/Notes2/a.md", "a.md"],
      ["Lore/Notes2/deep/b.md", "b.md"],
      ["Notesbook/c.md", "c.md"],
      ["Lore/Notes2", "Notes2"],
    ]);
    expect(tabs.active()?.id).toBe("Lore/Notes2/deep/b.md");
    expect(tab("reference:Lore/Notes2/deep/b.md").getAttribute("aria-selected")).toBe("true");
  });

  it("list answers copies and reset empties the strip", () => {
    tabs.open(chapter("c1"));
    tabs.list()[0]!.title = "changed";
    expect(tabs.list()[0]!.title).toBe("Chapter c1");
    tabs.reset();
    expect(tabs.list()).toEqual([]);
    expect(tabs.active()).toBeNull();
    expect(tabElements()).toHaveLength(0);
  });
});

describe("clicks", () => {
  beforeEach(() => {
    tabs.open(chapter("c1"));
    tabs.open(chapter("c2"));
  });

  it("a click on a tab selects it after the click has been handled", () => {
    tab("chapter:c1").querySelector("span")!.click();
    expect(onSelect).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(onSelect).toHaveBeenCalledWith(chapter("c1"));
    expect(onClose).not.toHaveBeenCalled();
  });

  it("the close button closes without selecting", () => {
    tab("chapter:c1").querySelector("button")!.click();
    vi.runAllTimers();
    expect(onClose).toHaveBeenCalledWith(chapter("c1"));
    expect(onSelect).not.toHaveBeenCalled();
  });

  it("a failing callback shows its message as an error notice", async () => {
    onSelect.mockRejectedValueOnce("Wait for the current document operation to finish.");
    onClose.mockImplementationOnce(() => {
      throw new Error("Saving failed.");
    });
    tab("chapter:c1").click();
    tab("chapter:c2").querySelector("button")!.click();
    await vi.runAllTimersAsync();
    expect(notice.mock.calls).toEqual([
      ["Wait for the current document operation to finish.", true],
      ["Error: Saving failed.", true],
    ]);
  });
});

describe("dragging", () => {
  beforeEach(() => {
    tabs.open(chapter("c1"));
    tabs.open(chapter("c2"));
    tabs.open(chapter("c3"));
    tabs.open(reference("Notes/a.md"));
  });

  it("a 7 px movement is a click, an 8 px one a drag with a ghost", () => {
    const first = tab("chapter:c1");
    pointer(first, "pointerdown", 10, 10);
    pointer(first, "pointermove", 17, 10);
    expect(document.querySelector(".document-tab-ghost")).toBeNull();
    pointer(first, "pointerup", 17, 10);
    first.click();
    vi.runAllTimers();
    expect(onSelect).toHaveBeenCalledTimes(1);

    pointer(first, "pointerdown", 10, 10);
    expect(first.hasPointerCapture(1)).toBe(true);
    pointer(first, "pointermove", 10, 18);
    const ghost = document.querySelector<HTMLElement>(".document-tab-ghost")!;
    expect(ghost.textContent).toBe("Chapter c1");
    expect([ghost.style.left, ghost.style.top]).toEqual(["24px", "32px"]);
    expect(document.querySelectorAll(".document-tab-drag-cover").length).toBe(1);
    expect(first.classList.contains("dragged-document-tab")).toBe(true);
    pointer(first, "pointermove", 40, 50);
    expect([ghost.style.left, ghost.style.top]).toEqual(["54px", "64px"]);
    pointer(first, "pointerup", 40, 50);
    expect(document.querySelector(".document-tab-ghost")).toBeNull();
    expect(document.querySelector(".document-tab-drag-cover")).toBeNull();
    expect(document.querySelector(".dragged-document-tab")).toBeNull();
    expect(first.hasPointerCapture(1)).toBe(false);
  });

  it("dropping on a tab of the same kind moves the document to its place and swallows the click", () => {
    const first = tab("chapter:c1");
    dragTo(first, 250, 10);
    first.click();
    vi.runAllTimers();
    expect(keys()).toEqual(["chapter:c2", "chapter:c3", "chapter:c1", "reference:Notes/a.md"]);
    expect(onSelect).not.toHaveBeenCalled();
    expect(onDrop).not.toHaveBeenCalled();

    dragTo(tab("chapter:c1"), 50, 10);
    vi.runAllTimers();
    expect(keys()).toEqual(["chapter:c1", "chapter:c2", "chapter:c3", "reference:Notes/a.md"]);
    expect(tabs.list().map((doc) => doc.id)).toEqual(["c1", "c2", "c3", "Notes/a.md"]);
  });

  it.each([
    ["onto a tab of the other kind", 350, 10],
    ["elsewhere inside the window", 500, 300],
  ])("dropping %s does nothing", (_case, x, y) => {
    dragTo(tab("chapter:c1"), x, y);
    vi.runAllTimers();
    expect(keys()).toEqual(["chapter:c1", "chapter:c2", "chapter:c3", "reference:Notes/a.md"]);
    expect(onDrop).not.toHaveBeenCalled();
    expect(onSelect).not.toHaveBeenCalled();
  });

  it.each([
    ["left", -5, 100],
    ["above", 100, -1],
    ["right", window.innerWidth + 1, 100],
    ["below", 100, window.innerHeight + 1],
  ])("dropping outside the window (%s) hands the document and the screen point to onDrop", (_side, x, y) => {
    dragTo(tab("chapter:c2"), x, y);
    expect(onDrop).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(onDrop).toHaveBeenCalledWith(chapter("c2"), { x: x + 1000, y: y + 500 });
  });

  it("a failing drop shows its message", async () => {
    onDrop.mockRejectedValueOnce(new Error("The destination editor is no longer open."));
    dragTo(tab("chapter:c2"), -50, 10);
    await vi.runAllTimersAsync();
    expect(notice).toHaveBeenCalledWith("Error: The destination editor is no longer open.", true);
  });

  it("Escape, pointer cancel and lost capture end the drag without effect", () => {
    const first = tab("chapter:c1");
    pointer(first, "pointerdown", 10, 10);
    pointer(first, "pointermove", 250, 10);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(document.querySelector(".document-tab-ghost")).toBeNull();
    pointer(first, "pointerup", 250, 10);
    first.click();

    for (const ending of ["pointercancel", "lostpointercapture"]) {
      const again = tab("chapter:c1");
      pointer(again, "pointerdown", 10, 10);
      pointer(again, "pointermove", -100, 10);
      pointer(again, ending, -100, 10);
      expect(document.querySelector(".document-tab-drag-cover")).toBeNull();
      pointer(again, "pointerup", -100, 10);
    }
    vi.runAllTimers();
    expect(keys()).toEqual(["chapter:c1", "chapter:c2", "chapter:c3", "reference:Notes/a.md"]);
    expect(onSelect).not.toHaveBeenCalled();
    expect(onDrop).not.toHaveBeenCalled();
  });

  it("redraws only when the drag ends", () => {
    const first = tab("chapter:c1");
    pointer(first, "pointerdown", 10, 10);
    pointer(first, "pointermove", 10, 40);
    tabs.open(chapter("c4"));
    expect(keys()).not.toContain("chapter:c4");
    pointer(first, "pointerup", 10, 40);
    vi.runAllTimers();
    expect(keys()).toContain("chapter:c4");
  });

  it("ignores other buttons and presses on the close button", () => {
    const first = tab("chapter:c1");
    pointer(first, "pointerdown", 10, 10, { button: 2 });
    pointer(first, "pointermove", -100, 10);
    pointer(first, "pointerup", -100, 10);
    pointer(first.querySelector("button")!, "pointerdown", 10, 10);
    pointer(first, "pointermove", -100, 10);
    pointer(first, "pointerup", -100, 10);
    vi.runAllTimers();
    expect(document.querySelector(".document-tab-ghost")).toBeNull();
    expect(onDrop).not.toHaveBeenCalled();
  });
});

describe("keys", () => {
  const press = (element: HTMLElement, key: string): void => {
    element.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  };

  beforeEach(() => {
    tabs.open(chapter("c1"));
    tabs.open(chapter("c2"));
    tabs.open(reference("Notes/a.md"));
  });

  it.each([
    ["ArrowRight", "chapter:c1", "c2"],
    ["ArrowRight", "reference:Notes/a.md", "c1"],
    ["ArrowLeft", "chapter:c1", "Notes/a.md"],
    ["ArrowLeft", "chapter:c2", "c1"],
    ["Home", "reference:Notes/a.md", "c1"],
    ["End", "chapter:c1", "Notes/a.md"],
  ])("%s on %s selects %s and moves the focus there", (key, from, expected) => {
    tab(from).focus();
    press(tab(from), key);
    vi.runAllTimers();
    expect(onSelect).toHaveBeenCalledTimes(1);
    expect(onSelect.mock.calls[0]![0].id).toBe(expected);
    expect((document.activeElement as HTMLElement).dataset.documentKey).toMatch(new RegExp(`:${expected}$`));
  });

  it("the focus stays on the chosen tab when the shell then opens it", () => {
    tab("chapter:c1").focus();
    press(tab("chapter:c1"), "ArrowRight");
    onSelect.mockImplementation((doc) => tabs.open(doc));
    vi.runAllTimers();
    expect(document.activeElement).toBe(tab("chapter:c2"));
    expect(tab("chapter:c2").tabIndex).toBe(0);
  });

  it("Delete closes the focused tab; keys on the close button do nothing", () => {
    press(tab("chapter:c2"), "Delete");
    press(tab("chapter:c1").querySelector("button")!, "ArrowRight");
    press(tab("chapter:c1").querySelector("button")!, "Delete");
    vi.runAllTimers();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledWith(chapter("c2"));
    expect(onSelect).not.toHaveBeenCalled();
  });

  it("closing the focused tab hands the focus to the active one", () => {
    tabs.select(chapter("c1"));
    tab("chapter:c2").focus();
    tabs.remove(chapter("c2"));
    expect(document.activeElement).toBe(tab("chapter:c1"));
  });
});

describe("scrolling to the active tab", () => {
  // A strip 250 px wide showing 100 px tabs that move with its sideways scroll.
  beforeEach(() => {
    Object.defineProperty(strip(), "clientWidth", { configurable: true, value: 250 });
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const index = tabElements().indexOf(this);
      const left = index < 0 ? 0 : index * 100 - strip().scrollLeft;
      const width = index < 0 ? 250 : 100;
      return { left, right: left + width, top: 0, bottom: 30, x: left, y: 0, width, height: 30, toJSON: () => ({}) } as DOMRect;
    });
    for (const id of ["c1", "c2", "c3", "c4", "c5", "c6"]) tabs.open(chapter(id));
  });

  it("an opened or selected document's tab is scrolled into the strip, both ways", () => {
    expect(strip().scrollLeft).toBe(350);
    tabs.select(chapter("c1"));
    expect(strip().scrollLeft).toBe(0);
    tabs.open(chapter("c4"));
    expect(strip().scrollLeft).toBe(150);
    // A tab already in view leaves the strip where it is.
    tabs.select(chapter("c3"));
    expect(strip().scrollLeft).toBe(150);
  });

  it("a new title on the active tab brings its end into the strip again; one on another tab does not", () => {
    // Titles longer than ten letters widen a tab by 10 px a letter.
    vi.mocked(HTMLElement.prototype.getBoundingClientRect).mockImplementation(function (this: HTMLElement) {
      const tabs = tabElements();
      const index = tabs.indexOf(this);
      const width = (tab: HTMLElement) => Math.max(100, (tab.title.length - 10) * 10 + 100);
      const left = index < 0 ? 0 : tabs.slice(0, index).reduce((sum, tab) => sum + width(tab), 0) - strip().scrollLeft;
      const size = index < 0 ? 250 : width(this);
      return { left, right: left + size, top: 0, bottom: 30, x: left, y: 0, width: size, height: 30, toJSON: () => ({}) } as DOMRect;
    });
    expect(strip().scrollLeft).toBe(350);
    tabs.updateTitles([{ id: "c6", title: "The harbour at night" }]);
    // 200 px wide from 500 px: its end at 700 px is now the strip's right edge.
    expect(strip().scrollLeft).toBe(700 - 250);
    tabs.select(chapter("c1"));
    tabs.updateTitles([{ id: "c6", title: "Short" }]);
    expect(strip().scrollLeft).toBe(0);
  });

  it("drawing the strip again for another reason keeps where the writer scrolled it", () => {
    strip().scrollLeft = 0;
    tabs.updateTitles([{ id: "c2", title: "Storm" }]);
    tabs.remove(chapter("c1"));
    tabs.select(null);
    expect(strip().scrollLeft).toBe(0);
  });
});

describe("the mouse wheel", () => {
  // The strip shows 300 px of its tabs; `room` is how far it can scroll.
  function strip300(room: number): void {
    Object.defineProperty(strip(), "clientWidth", { configurable: true, value: 300 });
    Object.defineProperty(strip(), "scrollWidth", { configurable: true, value: 300 + room });
  }

  function turn(init: WheelEventInit): WheelEvent {
    const event = new WheelEvent("wheel", { bubbles: true, cancelable: true, ...init });
    // happy-dom's wheel events carry no modifier keys.
    Object.defineProperty(event, "ctrlKey", { value: init.ctrlKey === true });
    tab("chapter:c2").dispatchEvent(event);
    return event;
  }

  beforeEach(() => {
    for (const id of ["c1", "c2", "c3"]) tabs.open(chapter(id));
  });

  it.each([
    // case, wheel, scrolled by, taken from the browser
    ["a notch down scrolls to the right", { deltaY: 53 }, 53, true],
    ["a notch up scrolls to the left", { deltaY: -53 }, -53, true],
    ["lines of the wheel count 40 px each", { deltaY: 3, deltaMode: 1 }, 120, true],
    ["a page of the wheel is the strip's width", { deltaY: 1, deltaMode: 2 }, 300, true],
    ["a turn mostly sideways is left to the browser", { deltaX: 30, deltaY: 10 }, 0, false],
    ["Ctrl with the wheel is left to the browser", { deltaY: 53, ctrlKey: true }, 0, false],
  ] as const)("%s", (_case, init, by, taken) => {
    strip300(1000);
    strip().scrollLeft = 100;
    const event = turn(init);
    expect(strip().scrollLeft).toBe(100 + by);
    expect(event.defaultPrevented).toBe(taken);
  });

  it("a strip whose tabs all show leaves the wheel to the page", () => {
    strip300(0);
    const event = turn({ deltaY: 53 });
    expect(strip().scrollLeft).toBe(0);
    expect(event.defaultPrevented).toBe(false);
  });
});
