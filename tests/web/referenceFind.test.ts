// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { documentFindKey, documentFindTarget, onReferenceFindChange, setReferenceFindSource } from "../../web/src/main/referenceFind";
import { textSearch } from "../../web/src/main/textSearch";

afterEach(() => {
  setReferenceFindSource(null);
  document.body.replaceChildren();
});

/** The writing area's find panel over a chapter element and whatever reference is registered. */
function documentPanel() {
  const paper = document.createElement("div");
  paper.className = "paper";
  const chapter = document.createElement("div");
  chapter.textContent = "chapter words: lamp lamp";
  const area = document.createElement("textarea");
  area.value = "plain lamp";
  const rich = document.createElement("div");
  rich.append(Object.assign(document.createElement("p"), { textContent: "rich lamp, lamp and lamp" }));
  paper.append(chapter, area, rich);
  document.body.append(paper);
  let chapterId: string | null = "c1";
  const search = textSearch({
    id: "document",
    label: "Document",
    scope: paper,
    before: chapter,
    observe: paper,
    getTarget: () => documentFindTarget(() => chapter),
    getKey: () => documentFindKey("/p", chapterId),
  });
  const off = onReferenceFindChange(() => search.refresh());
  const field = search.panel.querySelector<HTMLInputElement>('input[type="search"]')!;
  field.value = "lamp";
  search.open();
  const count = (): string => search.panel.querySelector(".search-count")!.textContent ?? "";
  return { search, area, rich, count, off, setChapter: (id: string | null) => (chapterId = id) };
}

describe("find over the reference open in the writing area", () => {
  it("searches the active reference before the chapter and the chapter again once none is active", () => {
    const t = documentPanel();
    expect(t.count()).toBe("1 of 2");
    let active: HTMLElement | null = t.area;
    setReferenceFindSource({ target: () => active, path: () => (active ? "Notes/a.txt" : null) });
    expect(t.count()).toBe("1 of 1");
    active = t.rich;
    t.search.refresh();
    expect(t.count()).toBe("1 of 3");
    active = null;
    t.search.refresh();
    expect(t.count()).toBe("1 of 2");
    t.off();
  });

  it("keys on the reference path while one is active, on the chapter otherwise", () => {
    let path: string | null = "World/b.rtf";
    const rich = document.createElement("div");
    setReferenceFindSource({ target: () => (path ? rich : null), path: () => path });
    expect(documentFindKey("/p", "c1")).toBe(JSON.stringify(["/p", "World/b.rtf"]));
    path = null;
    expect(documentFindKey("/p", "c1")).toBe(JSON.stringify(["/p", "c1"]));
    expect(documentFindTarget(() => null)).toBeNull();
  });

  it("follows programmatic changes of the plain text through search-content-change", async () => {
    const t = documentPanel();
    setReferenceFindSource({ target: () => t.area, path: () => "Notes/a.txt" });
    t.area.value = "lamp lamp lamp plain";
    t.area.dispatchEvent(new Event("search-content-change", { bubbles: true }));
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    expect(t.count()).toBe("1 of 3");
    t.off();
  });
});
