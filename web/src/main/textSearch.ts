// Finding literal text in what the author is looking at: the matching rules (offsets in
// UTF-16 code units), the page ranges of an element's visible text, and the find panel
// that marks matches with custom highlights and follows edits.
import { followIntoPlace } from "../editor/settleScroll";

/** One match in a text: `from` inclusive, `to` exclusive, in UTF-16 code units. */
export interface TextMatch {
  from: number;
  to: number;
}

/** A match on the page: from a position in one text node to one in the same or a later text node of the same block. */
export interface PageMatch {
  startNode: Text;
  startOffset: number;
  endNode: Text;
  endOffset: number;
}

const SPECIAL = /[.*+?^${}()|[\]\\]/g;

/** The non-overlapping matches of `query` in `text`, left to right; letters compared by simple case folding unless `matchCase`. */
export function findLiteral(text: string, query: string, matchCase = false): TextMatch[] {
  if (query === "") return [];
  const pattern = new RegExp(query.replace(SPECIAL, "\\$&"), matchCase ? "gu" : "giu");
  const found: TextMatch[] = [];
  for (const match of text.matchAll(pattern)) found.push({ from: match.index, to: match.index + match[0].length });
  return found;
}

const BLOCKS = "p, h1, h2, h3, h4, h5, h6, li, pre, td, th, blockquote";
const SKIPPED = "[data-writing-tag], script, style, [hidden]";

/** The page matches of `query` in the element's visible text, never across blocks or line breaks. */
export function findInElement(element: Element, query: string, matchCase = false): PageMatch[] {
  if (query === "") return [];
  const matches: PageMatch[] = [];
  let nodes: Text[] = [];
  let starts: number[] = [];
  let text = "";
  let block: Element | null = null;
  const owners = new Map<Element, Element>();
  const flush = (): void => {
    if (nodes.length > 0) {
      for (const { from, to } of findLiteral(text, query, matchCase)) {
        let first = 0;
        while (starts[first]! + nodes[first]!.data.length <= from) first += 1;
        let last = first;
        while (starts[last]! + nodes[last]!.data.length < to) last += 1;
        matches.push({ startNode: nodes[first]!, startOffset: from - starts[first]!, endNode: nodes[last]!, endOffset: to - starts[last]! });
      }
    }
    nodes = [];
    starts = [];
    text = "";
  };
  const walker = element.ownerDocument.createTreeWalker(element, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => {
      // A skipped element hides its whole subtree.
      if (node.nodeType === 1) return (node as Element).matches(SKIPPED) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT;
      return NodeFilter.FILTER_ACCEPT;
    },
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === 1) {
      if ((node as Element).tagName === "BR") {
        flush();
        block = null;
      }
      continue;
    }
    const textNode = node as Text;
    const parent = textNode.parentElement ?? element;
    // Sibling runs (bold, italic, plain) share a parent; look its block up once.
    let nearest = owners.get(parent);
    if (nearest === undefined) {
      const owner = parent.closest(BLOCKS);
      nearest = owner && owner !== element && element.contains(owner) ? owner : element;
      owners.set(parent, nearest);
    }
    if (nearest !== block) {
      flush();
      block = nearest;
    }
    nodes.push(textNode);
    starts.push(text.length);
    text += textNode.data;
  }
  flush();
  return matches;
}

/** What a find panel searches. */
export type SearchTarget = HTMLTextAreaElement | HTMLElement | null;

/** How a find panel is made. */
export interface TextSearchOptions {
  id: string;
  label: string;
  scope: HTMLElement;
  before: HTMLElement;
  getTarget(): SearchTarget;
  getKey?(): unknown;
  observe: HTMLElement;
  shortcut?(event: KeyboardEvent): boolean;
}

/** A find panel's operations. */
export interface TextSearch {
  open(): void;
  close(): void;
  refresh(scroll?: boolean, first?: boolean): void;
  readonly panel: HTMLElement;
}

type Match = TextMatch | PageMatch;
const isPage = (match: Match | undefined): match is PageMatch => match !== undefined && "startNode" in match;

function make<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}): HTMLElementTagNameMap[K] {
  return Object.assign(document.createElement(tag), props);
}

/** Builds a find panel before `before` and wires its keys; answers open, close and refresh. */
export function textSearch(options: TextSearchOptions): TextSearch {
  const { id, label } = options;
  const lower = label.toLowerCase();
  const getKey = options.getKey ?? (() => options.getTarget());
  const shortcut = options.shortcut ?? (() => true);
  const panel = make("section", { id: `${id}-search-panel`, className: "text-search-panel", hidden: true });
  panel.setAttribute("aria-label", `${label} search`);
  const field = make("input", { type: "search", placeholder: `Find in ${lower}\u2026` });
  field.setAttribute("aria-label", `Search ${lower} text`);
  const caseBox = make("input", { type: "checkbox" });
  const caseLabel = make("label", { className: "search-case" });
  caseLabel.append(caseBox, " Match case");
  const count = make("span", { className: "search-count" });
  count.setAttribute("role", "status");
  count.setAttribute("aria-live", "polite");
  const button = (text: string, action: string, aria: string, tip?: string): HTMLButtonElement => {
    const made = make("button", { type: "button", className: "quiet", textContent: text });
    made.dataset.search = action;
    made.setAttribute("aria-label", aria);
    if (tip) made.title = tip;
    return made;
  };
  const previous = button("\u2191", "previous", "Previous match", "Previous match (Shift+Enter)");
  const next = button("\u2193", "next", "Next match", "Next match (Enter)");
  const closeButton = button("\u00d7", "close", "Close search");
  panel.append(field, caseLabel, count, previous, next, closeButton);
  options.before.before(panel);

  const allName = `${id}-matches`;
  const currentName = `${id}-current`;
  type Drawn = { add(range: AbstractRange): unknown; delete(range: AbstractRange): boolean; clear(): void };
  const highlights = (globalThis as { CSS?: { highlights?: Map<string, unknown> } }).CSS?.highlights;
  const HighlightClass = (globalThis as { Highlight?: new (...ranges: AbstractRange[]) => Drawn }).Highlight;

  let matches: Match[] = [];
  let current = -1;
  let lastTarget: SearchTarget = null;
  let lastKey: unknown = undefined;
  let pending = false;

  // The matches of the last element search per top-level block of its target, so that a
  // refresh after an edit searches only the blocks the edit touched (a long chapter has
  // thousands). `whole` says something changed that the mutation records cannot place.
  let kept: { target: HTMLElement; query: string; matchCase: boolean; blocks: Map<Node, PageMatch[]> } | null = null;
  const touched = new Set<Node>();
  let whole = true;
  const note = (records: MutationRecord[]): void => {
    for (const record of records) {
      if (whole || !kept) return;
      if (record.type === "attributes") {
        whole = true;
        return;
      }
      let node: Node | null = record.target;
      if (node === kept.target) {
        // Blocks added are searched as new; blocks removed are dropped by the next search.
        for (const added of record.addedNodes) touched.add(added);
        continue;
      }
      while (node && node.parentNode !== kept.target) node = node.parentNode;
      if (node) touched.add(node);
    }
  };
  // Only the matches of blocks in or near view are drawn: after an edit, any change to a
  // highlight makes the engine place every range it holds again, some 200 ms for 5,000, and
  // a minute for the 60,000 matches of a long reference's preview. A block counts as far
  // until the observer, which answers at the next frame, says it is near.
  const far = new WeakSet<Element>();
  let watcher: { target: HTMLElement; observer: IntersectionObserver; seen: Set<Element> } | null = null;
  let redrawPending = false;
  const redraw = (): void => {
    if (redrawPending) return;
    redrawPending = true;
    requestAnimationFrame(() => {
      redrawPending = false;
      if (!panel.hidden && matches.length > 0 && !(lastTarget instanceof HTMLTextAreaElement)) drawMatches();
    });
  };
  const watch = (target: HTMLElement, block: Element): void => {
    if (typeof IntersectionObserver !== "function") return;
    if (watcher?.target !== target) {
      watcher?.observer.disconnect();
      const observer = new IntersectionObserver(
        (entries) => {
          for (const entry of entries) {
            if (entry.isIntersecting) far.delete(entry.target);
            else far.add(entry.target);
          }
          redraw();
        },
        { root: target.closest(".preview, .paper-scroll"), rootMargin: "100% 0px" },
      );
      watcher = { target, observer, seen: new Set() };
    }
    if (watcher.seen.has(block)) return;
    watcher.seen.add(block);
    far.add(block);
    watcher.observer.observe(block);
  };
  const unwatch = (): void => {
    watcher?.observer.disconnect();
    watcher = null;
  };

  const searchElement = (target: HTMLElement, query: string, matchCase: boolean): PageMatch[] => {
    if (query === "") {
      kept = null;
      return [];
    }
    const reuse = kept !== null && !whole && kept.target === target && kept.query === query && kept.matchCase === matchCase;
    const before = reuse ? kept!.blocks : new Map<Node, PageMatch[]>();
    const blocks = new Map<Node, PageMatch[]>();
    const found: PageMatch[] = [];
    let plain = true;
    for (const child of target.childNodes) {
      if (!(child instanceof Element)) {
        plain = false;
        break;
      }
      watch(target, child);
      let inBlock = touched.has(child) ? undefined : before.get(child);
      if (inBlock === undefined) inBlock = child.matches(SKIPPED) ? [] : findInElement(child, query, matchCase);
      blocks.set(child, inBlock);
      for (const match of inBlock) found.push(match);
    }
    touched.clear();
    whole = false;
    if (!plain) {
      // Text straight inside the target may join its neighbours: search it whole, keep nothing.
      kept = null;
      whole = true;
      return findInElement(target, query, matchCase);
    }
    if (watcher?.target === target) {
      for (const block of watcher.seen) {
        if (!blocks.has(block)) {
          watcher.observer.unobserve(block);
          watcher.seen.delete(block);
        }
      }
    }
    kept = { target, query, matchCase, blocks };
    return found;
  };

  // The registered highlights are changed in place, so an edit or a scroll adds and removes
  // only the ranges that came or went.
  let allDrawn: { highlight: Drawn; ranges: Set<AbstractRange> } | null = null;
  let currentDrawn: { highlight: Drawn; range: AbstractRange } | null = null;
  const clearHighlights = (): void => {
    highlights?.delete(allName);
    highlights?.delete(currentName);
    allDrawn = null;
    currentDrawn = null;
  };
  const drawHighlights = (ranges: AbstractRange[], chosen: AbstractRange | null): void => {
    if (!highlights || !HighlightClass) return;
    const next = new Set(ranges);
    let gone: AbstractRange[] = [];
    let added: AbstractRange[] = [];
    if (allDrawn && highlights.get(allName) === allDrawn.highlight) {
      for (const range of allDrawn.ranges) if (!next.has(range)) gone.push(range);
      for (const range of ranges) if (!allDrawn.ranges.has(range)) added.push(range);
    }
    // Past a few dozen changes (a search, another chapter) one new highlight replaces them all.
    if (!allDrawn || highlights.get(allName) !== allDrawn.highlight || gone.length + added.length > 64) {
      allDrawn = { highlight: new HighlightClass(...ranges), ranges: next };
      highlights.set(allName, allDrawn.highlight);
      gone = added = [];
    }
    for (const range of gone) allDrawn.highlight.delete(range);
    for (const range of added) allDrawn.highlight.add(range);
    allDrawn.ranges = next;
    if (!chosen) {
      highlights.delete(currentName);
      currentDrawn = null;
    } else if (!currentDrawn || highlights.get(currentName) !== currentDrawn.highlight) {
      currentDrawn = { highlight: new HighlightClass(chosen), range: chosen };
      highlights.set(currentName, currentDrawn.highlight);
    } else if (currentDrawn.range !== chosen) {
      currentDrawn.highlight.clear();
      currentDrawn.highlight.add(chosen);
      currentDrawn.range = chosen;
    }
  };
  const rangeOf = (match: PageMatch): Range => {
    const range = document.createRange();
    range.setStart(match.startNode, match.startOffset);
    range.setEnd(match.endNode, match.endOffset);
    return range;
  };
  // What the highlights draw: static ranges, which the page need not update on every
  // change of the document as it must live ones (thousands of matches slow typing), kept
  // per match, so unchanged blocks reuse theirs. A match's text nodes are unchanged while
  // it is kept, since an edit makes its block search again.
  const drawn = new WeakMap<PageMatch, AbstractRange>();
  const StaticRangeClass = (globalThis as { StaticRange?: typeof StaticRange }).StaticRange;
  const drawnRange = (match: PageMatch): AbstractRange => {
    let range = drawn.get(match);
    if (!range) {
      range = StaticRangeClass
        ? new StaticRangeClass({ startContainer: match.startNode, startOffset: match.startOffset, endContainer: match.endNode, endOffset: match.endOffset })
        : rangeOf(match);
      drawn.set(match, range);
    }
    return range;
  };

  const scrollTextArea = (area: HTMLTextAreaElement, match: TextMatch): void => {
    area.setSelectionRange(match.from, match.to);
    const style = getComputedStyle(area);
    const copy = make("div");
    for (const property of ["font", "lineHeight", "letterSpacing", "padding", "border", "boxSizing", "tabSize", "wordBreak", "overflowWrap"] as const) {
      (copy.style as unknown as Record<string, string>)[property] = (style as unknown as Record<string, string>)[property] ?? "";
    }
    Object.assign(copy.style, { position: "fixed", visibility: "hidden", whiteSpace: "pre-wrap", width: `${area.clientWidth}px`, top: "0", left: "0" });
    const mark = make("span", { textContent: area.value.slice(match.from, match.to) });
    copy.append(area.value.slice(0, match.from), mark);
    document.body.append(copy);
    area.scrollTop = Math.max(0, mark.offsetTop - area.clientHeight / 2);
    copy.remove();
    area.scrollIntoView({ block: "nearest" });
  };

  // Text laid out only when drawn (content-visibility) measures true only after a frame,
  // and laying out the text near the match can push it out of view again: the match is
  // followed until it stays in view.
  const isEmptyBox = (rect: DOMRect): boolean => rect.width === 0 && rect.height === 0;
  const scrollToPage = (target: HTMLElement, match: PageMatch): void => {
    match.startNode.parentElement?.scrollIntoView({ block: "nearest" });
    const box = target.closest<HTMLElement>(".preview, .paper-scroll");
    if (!box) return;
    followIntoPlace(box, () => {
      // A refresh in between makes new match objects; the same place is still this match.
      const now = matches[current];
      if (panel.hidden || !isPage(now) || now.startNode !== match.startNode || now.startOffset !== match.startOffset) return null;
      const frameBox = box.getBoundingClientRect();
      const rect = rangeOf(now).getBoundingClientRect();
      if (isEmptyBox(rect)) {
        // Not laid out (its chunk is still out of view): an empty box at 0,0 says nothing
        // of where it is, so the nearest element that has a box is brought to the middle
        // and the match measured next frame. Nothing drawn at all: nothing to follow.
        let holder = now.startNode.parentElement;
        while (holder && holder !== box && isEmptyBox(holder.getBoundingClientRect())) holder = holder.parentElement;
        if (!holder || holder === box) return null;
        const held = holder.getBoundingClientRect();
        return (held.top + held.bottom) / 2 - (frameBox.top + frameBox.bottom) / 2;
      }
      if (rect.top < frameBox.top || rect.bottom > frameBox.bottom) return rect.top - frameBox.top - frameBox.height / 2;
      return 0;
    });
  };

  const drawMatches = (): void => {
    const chosen = matches[current];
    const shown = kept ? [...kept.blocks].flatMap(([block, inBlock]) => (block instanceof Element && far.has(block) ? [] : inBlock)) : (matches as PageMatch[]);
    drawHighlights(shown.map(drawnRange), isPage(chosen) ? drawnRange(chosen) : null);
  };

  const show = (scroll: boolean): void => {
    previous.disabled = next.disabled = matches.length === 0;
    count.textContent =
      field.value === "" ? "Enter search text" : matches.length === 0 ? "No matches" : `${current + 1} of ${matches.length}`;
    const target = lastTarget;
    if (matches.length === 0 || target instanceof HTMLTextAreaElement) clearHighlights();
    if (matches.length === 0) return;
    const chosen = matches[current]!;
    if (target instanceof HTMLTextAreaElement) {
      if (scroll && !isPage(chosen)) scrollTextArea(target, chosen);
      return;
    }
    drawMatches();
    if (scroll && target && isPage(chosen)) scrollToPage(target, chosen);
  };

  const refresh = (scroll = false, first = false): void => {
    if (panel.hidden) {
      clearHighlights();
      return;
    }
    const target = options.getTarget();
    const key = getKey();
    const changed = target !== lastTarget || key !== lastKey;
    const old = matches[current];
    lastTarget = target;
    lastKey = key;
    const query = field.value;
    note(observer.takeRecords());
    if (!(target instanceof HTMLElement) || target instanceof HTMLTextAreaElement) kept = null;
    matches = !target
      ? []
      : target instanceof HTMLTextAreaElement
        ? findLiteral(target.value, query, caseBox.checked)
        : searchElement(target, query, caseBox.checked);
    if (matches.length === 0) current = -1;
    else if (first || changed) current = 0;
    else {
      current = Math.min(Math.max(current, 0), matches.length - 1);
      if (isPage(old)) {
        const same = matches.findIndex((m) => isPage(m) && m.startNode === old.startNode && m.startOffset === old.startOffset);
        if (same >= 0) current = same;
      }
    }
    show(scroll);
  };

  const move = (step: number): void => {
    refresh();
    if (matches.length === 0) return;
    current = (current + step + matches.length) % matches.length;
    show(true);
  };
  const open = (): void => {
    panel.hidden = false;
    refresh(true);
    field.focus();
    field.select();
  };
  const close = (): void => {
    panel.hidden = true;
    // Edits while closed are not followed: the next search reads everything again.
    whole = true;
    touched.clear();
    clearHighlights();
    unwatch();
    const target = options.getTarget();
    target?.focus({ preventScroll: true });
  };
  const schedule = (): void => {
    if (panel.hidden || pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      refresh();
    });
  };

  field.addEventListener("input", () => refresh(true, true));
  caseBox.addEventListener("change", () => refresh(true, true));
  previous.addEventListener("click", () => move(-1));
  next.addEventListener("click", () => move(1));
  closeButton.addEventListener("click", close);
  panel.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close();
    } else if (event.key === "Enter" && event.target === field) {
      event.preventDefault();
      move(event.shiftKey ? -1 : 1);
    }
  });
  const observer = new MutationObserver((records) => {
    note(records);
    schedule();
  });
  observer.observe(options.observe, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ["hidden"] });
  const changedOutside = (event: Event): void => {
    // Typing in the searched element arrives as mutations, placed to its blocks; other
    // changes (a text area's value) cannot be placed.
    if (!(kept && event.target instanceof Node && kept.target.contains(event.target))) whole = true;
    schedule();
  };
  options.observe.addEventListener("input", changedOutside);
  options.observe.addEventListener("search-content-change", changedOutside);
  document.addEventListener("keydown", (event) => {
    // A panel no longer on the page (its view was rebuilt) takes no keys.
    if (!panel.isConnected || event.defaultPrevented || document.querySelector("dialog[open]") || !shortcut(event)) return;
    const command = event.ctrlKey || event.metaKey;
    if (command && !event.altKey && event.key.toLowerCase() === "f") {
      event.preventDefault();
      open();
    } else if (event.key === "F3") {
      event.preventDefault();
      if (panel.hidden) open();
      else move(event.shiftKey ? -1 : 1);
    } else if (event.key === "Escape" && !panel.hidden && event.target instanceof Node && options.scope.contains(event.target)) {
      event.preventDefault();
      close();
    }
  });
  return { open, close, refresh, panel };
}
