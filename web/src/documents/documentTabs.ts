// The strip of document tabs of one window.
//
// Use: `createDocumentTabs({ host, onSelect, onClose, onDrop, notice })` puts the strip first
// inside `host` (the writing area). The shell tells it what is open with `open`, `select`,
// `remove`, `updateTitles`, `remap` and `reset`; the strip calls back when the user clicks
// a tab (`onSelect`), closes one (`onClose`, also the Delete key) or drags one out of the
// window (`onDrop`, with the pointer's screen position). Callbacks run after the event
// that caused them; a failure shows as an error notice. Dragging a tab onto another tab
// of its kind reorders the strip.
import {
  documentKey,
  lastPathSegment,
  UNTITLED_CHAPTER,
  type DocumentRef,
  type ScreenPoint,
} from "./documentRef";
import { isWithin, remapPath } from "../library/tree";
import { revealWithin } from "../reveal";

/** What the shell gives the tab strip. */
export interface DocumentTabsOptions {
  /** The writing area; the strip becomes its first child. */
  host: HTMLElement;
  onSelect(doc: DocumentRef): void | Promise<void>;
  onClose(doc: DocumentRef): void | Promise<void>;
  /** A tab dropped outside the window, with the pointer's position on the screen. */
  onDrop(doc: DocumentRef, point: ScreenPoint): void | Promise<void>;
  notice(text: string, isError?: boolean): void;
  /** Called after the open documents or the active one changed. */
  changed?(): void;
}

/** The tab strip's operations. */
export interface DocumentTabs {
  /** Lists the document (or updates its listed fields) and makes it the active tab. */
  open(doc: DocumentRef): void;
  /** Makes the document the active tab; null leaves no tab active. */
  select(doc: DocumentRef | null): void;
  /** Drops the document's tab. */
  remove(doc: DocumentRef): void;
  /** Gives each chapter tab the title its chapter has in `chapters`. */
  updateTitles(chapters: readonly { id: string; title: string }[]): void;
  /** Moves the reference tabs at or under `oldPath` to the same place under `newPath`. */
  remap(oldPath: string, newPath: string): void;
  /** A copy of the open documents in strip order. */
  list(): DocumentRef[];
  /** The active document, or null. */
  active(): DocumentRef | null;
  /** Closes every tab, without callbacks. */
  reset(): void;
}

/** How far the pointer must travel before a press on a tab becomes a drag. */
export const DRAG_THRESHOLD_PX = 8;
/** Where the drag ghost sits, right of and below the pointer. */
export const GHOST_OFFSET_PX = 14;
/** The strip's text while no document is open. */
export const EMPTY_TABS_TEXT = "Open a chapter or choose Edit in a reference preview";

// WheelEvent.deltaMode's units other than pixels, and how far a line of the wheel scrolls the strip.
const WHEEL_DELTA_LINE = 1;
const WHEEL_DELTA_PAGE = 2;
const WHEEL_LINE_PX = 40;

interface Drag {
  doc: DocumentRef;
  tab: HTMLElement;
  pointerId: number;
  startX: number;
  startY: number;
  moved: boolean;
  ghost: HTMLElement | null;
  cover: HTMLElement | null;
}

const kindOrder = (doc: DocumentRef): number => (doc.kind === "chapter" ? 0 : 1);

/** A stored copy of a document: what a tab shows, without a tag to jump to. */
const stored = (doc: DocumentRef): DocumentRef => ({ kind: doc.kind, id: doc.id, title: doc.title });

/** Makes the tab strip of this window inside `options.host`. */
export function createDocumentTabs(options: DocumentTabsOptions): DocumentTabs {
  const { host, notice } = options;
  const page = host.ownerDocument;
  const strip = page.createElement("div");
  strip.className = "document-tabs";
  strip.setAttribute("role", "tablist");
  strip.setAttribute("aria-label", "Open documents");
  host.prepend(strip);

  let docs: DocumentRef[] = [];
  let activeKey: string | null = null;
  let drag: Drag | null = null;
  let swallowClick = false;
  let renderSkipped = false;
  // Set when a document is opened or selected: the next drawing scrolls the strip to its tab.
  let revealActive = false;

  /** Runs a callback after the current event; its failure becomes an error notice. */
  const later = (callback: () => void | Promise<void>): void => {
    const report = (error: unknown): void => notice(String(error), true);
    setTimeout(() => {
      try {
        Promise.resolve(callback()).catch(report);
      } catch (error) {
        report(error);
      }
    }, 0);
  };

  const tabOf = (element: EventTarget | Element | null): HTMLElement | null =>
    (element as Element | null)?.closest?.<HTMLElement>(".document-tab") ?? null;

  const docOfTab = (tab: HTMLElement): DocumentRef | undefined =>
    docs.find((doc) => documentKey(doc) === tab.dataset.documentKey);

  const tabElements = (): HTMLElement[] => Array.from(strip.querySelectorAll<HTMLElement>(".document-tab"));

  // The first drawing, of an empty strip, changes nothing.
  const render = (notify = true): void => {
    if (notify) options.changed?.();
    if (drag) {
      renderSkipped = true;
      return;
    }
    renderSkipped = false;
    // A rebuilt strip keeps the keyboard focus on the tab that had it.
    const focused = tabOf(page.activeElement);
    const focusedKey = focused && strip.contains(focused) ? (focused.dataset.documentKey ?? null) : null;

    if (docs.length === 0) {
      const empty = page.createElement("span");
      empty.className = "tabs-empty";
      empty.textContent = EMPTY_TABS_TEXT;
      strip.replaceChildren(empty);
      return;
    }
    // With no active tab the first one stays reachable by the Tab key.
    const focusable = docs.some((doc) => documentKey(doc) === activeKey) ? activeKey : documentKey(docs[0]!);
    strip.replaceChildren(
      ...docs.map((doc) => {
        const key = documentKey(doc);
        const tab = page.createElement("div");
        tab.className = "document-tab";
        tab.dataset.documentKey = key;
        tab.setAttribute("role", "tab");
        tab.setAttribute("aria-selected", String(key === activeKey));
        tab.tabIndex = key === focusable ? 0 : -1;
        tab.title = doc.title;
        tab.draggable = false;

        const title = page.createElement("span");
        title.textContent = doc.title;

        const close = page.createElement("button");
        close.type = "button";
        close.className = "quiet document-tab-close";
        close.textContent = "×";
        close.tabIndex = -1;
        close.setAttribute("aria-label", `Close ${doc.title}`);

        tab.append(title, close);
        return tab;
      }),
    );
    if (focusedKey !== null) {
      // A closed tab hands the focus to the tab that the Tab key would reach.
      const tabs = tabElements();
      const same = tabs.find((tab) => tab.dataset.documentKey === focusedKey);
      (same ?? tabs.find((tab) => tab.tabIndex === 0))?.focus();
    }
    watchActiveSize();
    if (revealActive) {
      const shown = tabElements().find((tab) => tab.dataset.documentKey === activeKey);
      // The strip's own padding stays in view beside the tab, so the first tab shows as at rest.
      const margin = parseFloat(page.defaultView?.getComputedStyle(strip).paddingLeft ?? "") || 0;
      if (!shown || revealWithin(strip, shown, "x", margin)) revealActive = false;
    }
  };

  // The active tab's width also changes without a new title (its font arrives, the page's
  // text grows): whenever it does, it is brought into view again. Redrawn tabs keep the
  // width last seen for their document, so a redrawing alone reveals nothing.
  const Observer = page.defaultView?.ResizeObserver;
  let seenWidth: { key: string; width: number } | null = null;
  const sizes = Observer
    ? new Observer((entries) => {
        for (const entry of entries) {
          const key = (entry.target as HTMLElement).dataset.documentKey ?? "";
          const width = entry.contentRect.width;
          const grew = seenWidth !== null && seenWidth.key === key && seenWidth.width !== width;
          seenWidth = { key, width };
          if (grew && key === activeKey && !drag) {
            const margin = parseFloat(page.defaultView?.getComputedStyle(strip).paddingLeft ?? "") || 0;
            revealWithin(strip, entry.target as HTMLElement, "x", margin);
          }
        }
      })
    : null;
  function watchActiveSize(): void {
    if (!sizes) return;
    sizes.disconnect();
    const shown = tabElements().find((tab) => tab.dataset.documentKey === activeKey);
    if (shown) sizes.observe(shown);
    else seenWidth = null;
  }

  const endDrag = (): void => {
    if (!drag) return;
    const ended = drag;
    drag = null;
    ended.ghost?.remove();
    ended.cover?.remove();
    ended.tab.classList.remove("dragged-document-tab");
    page.removeEventListener("keydown", onDragKey, true);
    if (ended.tab.hasPointerCapture?.(ended.pointerId)) ended.tab.releasePointerCapture(ended.pointerId);
    // Redrawn after the event, so the click that ends the press still finds its tab.
    if (ended.moved || renderSkipped) setTimeout(() => render(), 0);
  };

  /** Moves `doc` to the place of the document with `targetKey`. */
  const reorder = (doc: DocumentRef, targetKey: string): void => {
    const key = documentKey(doc);
    const from = docs.findIndex((item) => documentKey(item) === key);
    const to = docs.findIndex((item) => documentKey(item) === targetKey);
    if (from < 0 || to < 0 || from === to) return;
    const [moved] = docs.splice(from, 1);
    docs.splice(to, 0, moved!);
  };

  const finishDrop = (event: PointerEvent, dragged: Drag): void => {
    const view = page.defaultView!;
    const { clientX: x, clientY: y } = event;
    const over = tabElements().find((tab) => {
      const box = tab.getBoundingClientRect();
      return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
    });
    if (over) {
      const target = docOfTab(over);
      if (target && target.kind === dragged.doc.kind) reorder(dragged.doc, documentKey(target));
      return;
    }
    if (x < 0 || y < 0 || x > view.innerWidth || y > view.innerHeight) {
      const doc = stored(dragged.doc);
      const point = { x: event.screenX, y: event.screenY };
      later(() => options.onDrop(doc, point));
    }
  };

  function onDragKey(event: KeyboardEvent): void {
    if (event.key !== "Escape" || !drag) return;
    event.preventDefault();
    event.stopPropagation();
    if (drag.moved) swallowClick = true;
    endDrag();
  }

  strip.addEventListener("pointerdown", (event) => {
    swallowClick = false;
    if (event.button !== 0 || drag) return;
    const target = event.target as Element;
    if (target.closest(".document-tab-close")) return;
    const tab = tabOf(target);
    const doc = tab && docOfTab(tab);
    if (!tab || !doc) return;
    const { pointerId, clientX: startX, clientY: startY } = event;
    drag = { doc, tab, pointerId, startX, startY, moved: false, ghost: null, cover: null };
    try {
      tab.setPointerCapture(event.pointerId);
    } catch {
      // Without capture the drag still works while the pointer stays over the page.
    }
    page.addEventListener("keydown", onDragKey, true);
  });

  strip.addEventListener("pointermove", (event) => {
    if (!drag || event.pointerId !== drag.pointerId) return;
    if (!drag.moved) {
      if (Math.hypot(event.clientX - drag.startX, event.clientY - drag.startY) < DRAG_THRESHOLD_PX) return;
      drag.moved = true;
      const ghost = page.createElement("div");
      ghost.className = "document-tab-ghost";
      ghost.textContent = drag.doc.title;
      // One layer over the page shows the grabbing hand wherever the pointer goes and keeps
      // the text under it from being selected; a class on the root with a rule for every
      // element restyled the whole page at both ends of a drag (seconds with a long reference).
      const cover = page.createElement("div");
      cover.className = "document-tab-drag-cover";
      page.body.append(cover, ghost);
      drag.ghost = ghost;
      drag.cover = cover;
      drag.tab.classList.add("dragged-document-tab");
    }
    drag.ghost!.style.left = `${event.clientX + GHOST_OFFSET_PX}px`;
    drag.ghost!.style.top = `${event.clientY + GHOST_OFFSET_PX}px`;
  });

  strip.addEventListener("pointerup", (event) => {
    if (!drag || event.pointerId !== drag.pointerId) return;
    const ended = drag;
    if (ended.moved) {
      swallowClick = true;
      finishDrop(event, ended);
    }
    endDrag();
  });

  const cancel = (event: PointerEvent): void => {
    if (drag && event.pointerId === drag.pointerId) endDrag();
  };
  strip.addEventListener("pointercancel", cancel);
  strip.addEventListener("lostpointercapture", cancel);
  // The browser's own drag of text or elements would fight the tab drag.
  strip.addEventListener("dragstart", (event) => event.preventDefault());

  // A mouse wheel turns only up and down; over the sideways strip that turn scrolls the
  // strip. A sideways or Shift turn scrolls it by itself, and Ctrl with the wheel is zoom.
  strip.addEventListener(
    "wheel",
    (event) => {
      if (event.ctrlKey || Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      if (strip.scrollWidth <= strip.clientWidth) return;
      const unit =
        event.deltaMode === WHEEL_DELTA_LINE ? WHEEL_LINE_PX : event.deltaMode === WHEEL_DELTA_PAGE ? strip.clientWidth : 1;
      strip.scrollLeft += event.deltaY * unit;
      event.preventDefault();
    },
    { passive: false },
  );

  strip.addEventListener("click", (event) => {
    if (swallowClick) {
      swallowClick = false;
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    const tab = tabOf(event.target);
    const doc = tab && docOfTab(tab);
    if (!tab || !doc) return;
    const copy = stored(doc);
    if ((event.target as Element).closest(".document-tab-close")) {
      event.stopPropagation();
      later(() => options.onClose(copy));
      return;
    }
    later(() => options.onSelect(copy));
  });

  strip.addEventListener("keydown", (event) => {
    const tab = event.target as HTMLElement;
    if (!tab.classList?.contains("document-tab")) return;
    const doc = docOfTab(tab);
    if (!doc) return;
    const index = docs.indexOf(doc);
    let next: number;
    switch (event.key) {
      case "ArrowLeft":
        next = (index - 1 + docs.length) % docs.length;
        break;
      case "ArrowRight":
        next = (index + 1) % docs.length;
        break;
      case "Home":
        next = 0;
        break;
      case "End":
        next = docs.length - 1;
        break;
      case "Delete": {
        event.preventDefault();
        const copy = stored(doc);
        later(() => options.onClose(copy));
        return;
      }
      default:
        return;
    }
    event.preventDefault();
    const chosen = docs[next]!;
    const key = documentKey(chosen);
    tabElements()
      .find((element) => element.dataset.documentKey === key)
      ?.focus();
    const copy = stored(chosen);
    later(() => options.onSelect(copy));
  });

  const open = (doc: DocumentRef): void => {
    const key = documentKey(doc);
    const listed = docs.findIndex((item) => documentKey(item) === key);
    if (listed >= 0) {
      docs[listed] = stored(doc);
    } else {
      docs.push(stored(doc));
      // Array sort is stable: chapters first, each kind in the order it was opened or dragged.
      docs.sort((a, b) => kindOrder(a) - kindOrder(b));
    }
    activeKey = key;
    revealActive = true;
    render();
  };

  const select = (doc: DocumentRef | null): void => {
    activeKey = doc ? documentKey(doc) : null;
    revealActive = activeKey !== null;
    render();
  };

  const remove = (doc: DocumentRef): void => {
    const key = documentKey(doc);
    docs = docs.filter((item) => documentKey(item) !== key);
    if (activeKey === key) activeKey = null;
    render();
  };

  // A new title changes the active tab's width: it is brought into view again, so its end
  // and its close button never stay outside the strip.
  const revealIfRetitled = (before: DocumentRef[]): void => {
    const was = before.find((doc) => documentKey(doc) === activeKey);
    const now = docs.find((doc) => documentKey(doc) === activeKey);
    if (now && was?.title !== now.title) revealActive = true;
  };

  const updateTitles = (chapters: readonly { id: string; title: string }[]): void => {
    const titles = new Map(chapters.map((chapter) => [chapter.id, chapter.title]));
    const before = docs;
    docs = docs.map((doc) => {
      const title = doc.kind === "chapter" ? titles.get(doc.id) : undefined;
      return title === undefined ? doc : { ...doc, title: title || UNTITLED_CHAPTER };
    });
    revealIfRetitled(before);
    render();
  };

  const remap = (oldPath: string, newPath: string): void => {
    const activeBefore = docs.find((doc) => documentKey(doc) === activeKey);
    docs = docs.map((doc) => {
      if (doc.kind !== "reference" || !isWithin(doc.id, oldPath)) return doc;
      const path = remapPath(doc.id, oldPath, newPath);
      const moved: DocumentRef = { kind: "reference", id: path, title: lastPathSegment(path) };
      if (activeKey === documentKey(doc)) activeKey = documentKey(moved);
      return moved;
    });
    const activeAfter = docs.find((doc) => documentKey(doc) === activeKey);
    if (activeAfter && activeBefore?.title !== activeAfter.title) revealActive = true;
    render();
  };

  const reset = (): void => {
    docs = [];
    activeKey = null;
    render();
  };

  render(false);
  return {
    open,
    select,
    remove,
    updateTitles,
    remap,
    list: () => docs.map(stored),
    active: () => {
      const found = docs.find((doc) => documentKey(doc) === activeKey);
      return found ? stored(found) : null;
    },
    reset,
  };
}
