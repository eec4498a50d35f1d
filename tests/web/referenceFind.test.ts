// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { documentFindKey, documentFindTarget } from "../../web/src/main/referenceFind";
import { textSearch } from "../../web/src/main/textSearch";
import { registerReferenceEditor } from "../../web/src/references/registry";

/** What the find wiring reads of the reference editor: the active reference and its editors. */
let shown: { path: string; plain: HTMLTextAreaElement | null; rich: HTMLElement | null } | null = null;
registerReferenceEditor({
  active: () => (shown ? { root: "/p", path: shown.path, revision: "r", fileRevision: "f", rtf: shown.rich !== null } : null),
  plainArea: () => shown?.plain ?? null,
  formatEditor: () => (shown?.rich ? { view: { dom: shown.rich } } : null),
} as never);

afterEach(() => {
  shown = null;
  document.body.replaceChildren();
});

/** The writing area's find panel over a chapter element and whatever reference is shown. */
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
  const search = textSearch({
    id: "document",
    label: "Document",
    scope: paper,
    before: chapter,
    observe: paper,
    getTarget: () => documentFindTarget(() => chapter),
    getKey: () => documentFindKey("/p", "c1"),
  });
  const field = search.panel.querySelector<HTMLInputElement>('input[type="search"]')!;
  field.value = "lamp";
  search.open();
  const count = (): string => search.panel.querySelector(".search-count")!.textContent ?? "";
  return { search, area, rich, count };
}

describe("find over the reference open in the writing area", () => {
  it("searches the active reference before the chapter, and the chapter once none is active", () => {
    const t = documentPanel();
    expect(t.count()).toBe("1 of 2");
    shown = { path: "Notes/a.txt", plain: t.area, rich: null };
    t.search.refresh();
    expect(t.count()).toBe("1 of 1");
    shown = { path: "World/b.rtf", plain: null, rich: t.rich };
    t.search.refresh();
    expect(t.count()).toBe("1 of 3");
    shown = null;
    t.search.refresh();
    expect(t.count()).toBe("1 of 2");
  });

  it("keys on the reference path while one is active, on the chapter otherwise", () => {
    shown = { path: "World/b.rtf", plain: null, rich: document.createElement("div") };
    expect(documentFindKey("/p", "c1")).toBe(JSON.stringify(["/p", "World/b.rtf"]));
    shown = null;
    expect(documentFindKey("/p", "c1")).toBe(JSON.stringify(["/p", "c1"]));
    expect(documentFindTarget(() => null)).toBeNull();
  });

  it("follows programmatic changes of the plain text through search-content-change", async () => {
    const t = documentPanel();
    shown = { path: "Notes/a.txt", plain: t.area, rich: null };
    t.area.value = "lamp lamp lamp plain";
    t.area.dispatchEvent(new Event("search-content-change", { bubbles: true }));
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    expect(t.count()).toBe("1 of 3");
  });
});
