// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { findInElement, findLiteral, textSearch, type TextSearch } from "../../web/src/main/textSearch";
import { stubHighlights, stubIntersectionObservers } from "./viewFakes";

afterEach(() => {
  document.body.replaceChildren();
  vi.unstubAllGlobals();
});

const at = (text: string, query: string, matchCase?: boolean): string[] =>
  findLiteral(text, query, matchCase).map(({ from, to }) => `${from}-${to}:${text.slice(from, to)}`);

describe("findLiteral", () => {
  it.each([
    ["a literal full stop", "a.b axb a.b", "a.b", undefined, ["0-3:a.b", "8-11:a.b"]],
    ["one opening parenthesis", "f(x) (", "(", undefined, ["1-2:(", "5-6:("]],
    ["every special character as itself", "x.*+?^${}()|[]\\y", ".*+?^${}()|[]\\", undefined, ["1-15:.*+?^${}()|[]\\"]],
    ["no overlap", "aaaa", "aa", undefined, ["0-2:aa", "2-4:aa"]],
    ["case folded without the flag", "Été été", "été", undefined, ["0-3:Été", "4-7:été"]],
    ["accented capital refused with the flag", "Été été", "été", true, ["4-7:été"]],
    ["offsets in UTF-16 units after an astral character", "\u{1F600}cat \u{1F600}cat", "cat", undefined, ["2-5:cat", "8-11:cat"]],
    ["an astral query", "a\u{1F600}b", "\u{1F600}", undefined, ["1-3:\u{1F600}"]],
    ["an empty query", "abc", "", undefined, []],
  ])("%s", (_name, text, query, matchCase, expected) => {
    expect(at(text, query, matchCase)).toEqual(expected);
  });
});

describe("findInElement", () => {
  const element = (html: string): HTMLElement => {
    const div = document.createElement("div");
    // Test fixture markup, not data.
    div.innerHTML = html;
    document.body.append(div);
    return div;
  };
  const texts = (root: HTMLElement, query: string): string[] =>
    findInElement(root, query).map((m) => {
      const range = document.createRange();
      range.setStart(m.startNode, m.startOffset);
      range.setEnd(m.endNode, m.endOffset);
      return range.toString();
    });

  it("finds across marks of one block, never across blocks, line breaks, tags or hidden text", () => {
    const root = element(
      "<p>half<strong>bold</strong> word</p><p>end of</p><p>next</p><p>line<br>break</p>" +
        '<p>flag<span data-writing-tag="x">\u2691flag</span></p><p hidden>hidden</p><ul><li><p>in list</p></li></ul>',
    );
    expect(texts(root, "halfbold")).toEqual(["halfbold"]);
    expect(texts(root, "of next")).toEqual([]);
    expect(texts(root, "ofnext")).toEqual([]);
    expect(texts(root, "linebreak")).toEqual([]);
    expect(texts(root, "flag")).toEqual(["flag"]);
    expect(texts(root, "\u2691")).toEqual([]);
    expect(texts(root, "hidden")).toEqual([]);
    expect(texts(root, "in list")).toEqual(["in list"]);
  });

  it("starts a match in the text node that reaches beyond its start", () => {
    const root = element("<p>ab<em>cd</em>ef</p>");
    const [match] = findInElement(root, "bcde");
    expect([match!.startNode.data, match!.startOffset, match!.endNode.data, match!.endOffset]).toEqual(["ab", 1, "ef", 1]);
    const [edge] = findInElement(root, "cd");
    expect([edge!.startNode.data, edge!.startOffset, edge!.endNode.data, edge!.endOffset]).toEqual(["cd", 0, "cd", 2]);
  });
});

describe("textSearch", () => {
  it("keeps the current match while text changes elsewhere, and resets when the document changes", () => {
    const scope = document.createElement("div");
    const paper = document.createElement("div");
    paper.innerHTML = "<p>one cat</p><p>two cat</p><p>three</p>";
    scope.append(paper);
    document.body.append(scope);
    let key = "a";
    const search = textSearch({ id: "document", label: "Document", scope, before: paper, observe: paper, getTarget: () => paper, getKey: () => key });
    search.open();
    const field = search.panel.querySelector("input[type=search]") as HTMLInputElement;
    const count = search.panel.querySelector(".search-count")!;
    expect(count.textContent).toBe("Enter search text");
    field.value = "cat";
    field.dispatchEvent(new Event("input"));
    expect(count.textContent).toBe("1 of 2");
    (search.panel.querySelector('[data-search="next"]') as HTMLButtonElement).click();
    expect(count.textContent).toBe("2 of 2");
    // Another paragraph gains a match before the current one: the current match stays put.
    paper.firstElementChild!.append(document.createElement("span"));
    paper.querySelector("p")!.lastChild!.textContent = " cat";
    search.refresh();
    expect(count.textContent).toBe("3 of 3");
    key = "b";
    search.refresh();
    expect(count.textContent).toBe("1 of 3");
    field.value = "dog";
    field.dispatchEvent(new Event("input"));
    expect(count.textContent).toBe("No matches");
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(search.panel.hidden).toBe(true);
  });

  // Each step changes the searched element as an editor would; after it the panel's
  // refresh (which searches again only the blocks it saw change) must count what a
  // search of the whole element finds.
  const steps: Array<[string, (paper: HTMLElement) => void]> = [
    ["text typed into a block", (paper) => (paper.children[1]!.firstChild!.textContent += " cat")],
    ["a block's text node replaced", (paper) => paper.children[2]!.replaceChildren("cat and cat")],
    ["a match split by a new bold run", (paper) => {
      const block = paper.children[0]!;
      block.replaceChildren("c", Object.assign(document.createElement("strong"), { textContent: "at" }));
    }],
    ["a block added", (paper) => paper.children[3]!.after(Object.assign(document.createElement("p"), { textContent: "cat cat cat" }))],
    ["a block removed", (paper) => paper.children[1]!.remove()],
    ["a block moved", (paper) => paper.append(paper.children[0]!)],
    ["a block hidden", (paper) => paper.children[2]!.setAttribute("hidden", "")],
    ["a block shown again", (paper) => paper.children[2]!.removeAttribute("hidden")],
    ["a nested list item edited", (paper) => (paper.querySelector("li")!.textContent = "cat")],
    ["every block replaced", (paper) => paper.replaceChildren(...["cat", "no", "cat"].map((text) => Object.assign(document.createElement("p"), { textContent: text })))],
  ];
  it("after each kind of edit, counts what a whole search finds, steps applied in turn", () => {
    const scope = document.createElement("div");
    const paper = document.createElement("div");
    // Fixture markup, not data.
    paper.innerHTML = "<p>a cat</p><p>dog</p><p>cat cat</p><ul><li>catalogue</li><li>x</li></ul><p>end</p>";
    scope.append(paper);
    document.body.append(scope);
    const search = textSearch({ id: "document", label: "Document", scope, before: paper, observe: paper, getTarget: () => paper, getKey: () => "a" });
    search.open();
    const field = search.panel.querySelector("input[type=search]") as HTMLInputElement;
    const count = search.panel.querySelector(".search-count")!;
    field.value = "cat";
    field.dispatchEvent(new Event("input"));
    expect(count.textContent).toBe("1 of 4");
    for (const [name, step] of steps) {
      step(paper);
      search.refresh();
      const whole = findInElement(paper, "cat").length;
      expect(count.textContent, name).toMatch(whole === 0 ? /^No matches$/ : new RegExp(`^\\d+ of ${whole}$`));
    }
  });
  // A find panel over three paragraphs, searching for "cat" (four matches).
  const searchingForCat = (): { paper: HTMLElement; search: TextSearch } => {
    const scope = document.createElement("div");
    const paper = document.createElement("div");
    // Fixture markup, not data.
    paper.innerHTML = "<p>cat one</p><p>two cat</p><p>cat cat</p>";
    scope.append(paper);
    document.body.append(scope);
    const search = textSearch({ id: "document", label: "Document", scope, before: paper, observe: paper, getTarget: () => paper, getKey: () => "a" });
    search.open();
    const field = search.panel.querySelector("input[type=search]") as HTMLInputElement;
    field.value = "cat";
    field.dispatchEvent(new Event("input"));
    return { paper, search };
  };
  it("draws the matches an edit changed and keeps every other drawn match as it was", () => {
    const registry = stubHighlights();
    // Without an observer every block counts as near, and its matches are drawn.
    vi.stubGlobal("IntersectionObserver", undefined);
    const { paper, search } = searchingForCat();
    const text = (range: AbstractRange): string => {
      const live = document.createRange();
      live.setStart(range.startContainer, range.startOffset);
      live.setEnd(range.endContainer, range.endOffset);
      return live.toString();
    };
    const drawn = registry.get("document-matches")!;
    const firstBlock = [...drawn].filter((range) => paper.children[0]!.contains(range.startContainer));
    expect([...drawn].map(text)).toEqual(["cat", "cat", "cat", "cat"]);

    const steps: Array<[string, () => void, number]> = [
      ["a match typed into the second block", () => (paper.children[1]!.firstChild!.textContent += " cat"), 5],
      ["a match removed from the third block", () => (paper.children[2]!.firstChild!.textContent = "cat dog"), 4],
      ["a block of matches added", () => paper.append(Object.assign(document.createElement("p"), { textContent: "cat cat cat" })), 7],
    ];
    for (const [name, step, total] of steps) {
      step();
      search.refresh();
      const now = registry.get("document-matches")!;
      expect(now, name).toBe(drawn);
      expect([...now].map(text), name).toEqual(Array(total).fill("cat"));
      expect(firstBlock.every((range) => now.has(range)), name).toBe(true);
      expect(now.size, name).toBe(findInElement(paper, "cat").length);
      const current = [...registry.get("document-current")!];
      expect(current.length === 1 && now.has(current[0]!), name).toBe(true);
    }
    // Stepping to another match moves the current highlight to it.
    (search.panel.querySelector('[data-search="next"]') as HTMLButtonElement).click();
    const [second] = [...registry.get("document-current")!];
    expect(second && paper.children[1]!.contains(second.startContainer)).toBe(true);
    search.close();
    expect(registry.size).toBe(0);
  });
  it("draws only the matches of blocks in or near view, and draws the others as they come into view", () => {
    const registry = stubHighlights();
    const observers = stubIntersectionObservers();
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
      callback(0);
      return 0;
    });
    const { paper, search } = searchingForCat();
    const [observer] = observers;
    expect([...observer!.watched]).toEqual([...paper.children]);
    const drawnIn = (): number[] =>
      [...registry.get("document-matches")!].map((range) => [...paper.children].findIndex((block) => block.contains(range.startContainer)));
    // Until the observer has said where a block is (at the next frame), its matches are not drawn.
    expect(drawnIn()).toEqual([]);
    const report = (far: number[], near: number[]): void =>
      observer!.callback([
        ...far.map((i) => ({ target: paper.children[i]!, isIntersecting: false })),
        ...near.map((i) => ({ target: paper.children[i]!, isIntersecting: true })),
      ]);
    report([2], [0, 1]);
    expect(drawnIn()).toEqual([0, 1]);
    expect(search.panel.querySelector(".search-count")!.textContent).toBe("1 of 4");
    // An edit in a block out of view still counts, and is drawn once the block comes into view.
    paper.children[2]!.firstChild!.textContent += " cat";
    search.refresh();
    expect(search.panel.querySelector(".search-count")!.textContent).toBe("1 of 5");
    expect(drawnIn()).toEqual([0, 1]);
    report([0], [2]);
    expect(drawnIn().sort()).toEqual([1, 2, 2, 2]);
    // The current match is drawn wherever it is.
    expect([...registry.get("document-current")!].map((range) => paper.children[0]!.contains(range.startContainer))).toEqual([true]);
    // A removed block is no longer watched; closing stops watching.
    paper.children[1]!.remove();
    search.refresh();
    expect(observer!.watched.has(paper.children[0]!) && observer!.watched.size).toBe(2);
    search.close();
    expect(observer!.watched.size).toBe(0);
  });
});
