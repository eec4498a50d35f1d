// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { dockedPanelMarkup, windowPanelMarkup } from "../../web/src/library/panelMarkup";
import { referenceLibrary } from "../../web/src/library/referenceLibrary";
import type { ProjectOverview } from "../../web/src/records";

const files: Record<string, string | Uint8Array> = {
  "Notes/a.txt": "river and River\nno match here\nriver's end",
  "Notes/b.md": "# The river\n\nA *riv*er split by emphasis is found; a paragraph per block.",
  "Notes/c.png": new Uint8Array([0x89, 0x50]),
  "Notes/d.txt": "nothing",
};

function overview(root = "/p"): ProjectOverview {
  const paths = Object.keys(files);
  return {
    root,
    chapters: [],
    references: paths.map((path) => ({ path, name: path.slice(6), category: "Notes" })),
    categories: ["Notes"],
    folders: ["Notes"],
    warnings: [],
  };
}

/** A library over `files`; `withWriting` adds the main window's writing area beside it. */
function setup(withWriting: boolean) {
  document.body.replaceChildren();
  if (!withWriting) document.body.classList.add("reference-window");
  else document.body.classList.remove("reference-window");
  const writing = document.createElement("div");
  writing.className = "writing";
  if (withWriting) document.body.append(writing);
  const panel = document.createElement("aside");
  panel.id = "reference-panel";
  document.body.append(panel);
  panel.insertAdjacentHTML("afterbegin", withWriting ? dockedPanelMarkup : windowPanelMarkup);
  const library = referenceLibrary(panel, {
    call: (async (_command: string, args: Record<string, unknown> = {}) => {
      const body = files[String(args.path)];
      return typeof body === "string" ? new TextEncoder().encode(body) : body;
    }) as never,
    onEdit: () => Promise.resolve(),
    onChange: () => {},
    onTagSelect: () => {},
  });
  library.update(overview());
  const q = <T extends HTMLElement>(selector: string): T => document.querySelector<T>(selector)!;
  const findPanel = q<HTMLElement>("#reference-search-panel");
  const field = findPanel.querySelector<HTMLInputElement>('input[type="search"]')!;
  const type = (text: string): void => {
    field.value = text;
    field.dispatchEvent(new Event("input"));
  };
  const count = (): string => findPanel.querySelector(".search-count")!.textContent ?? "";
  const key = (target: EventTarget, init: KeyboardEventInit): KeyboardEvent => {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
  };
  return { panel, library, findPanel, field, type, count, key, writing, button: q<HTMLButtonElement>("#find-reference"), preview: q("#preview") };
}

describe("find in a previewed reference", () => {
  it("is offered only while the preview holds searchable text", async () => {
    const t = setup(true);
    expect(t.findPanel.nextElementSibling).toBe(t.preview);
    expect(t.button.previousElementSibling?.id).toBe("edit-reference");
    const cases: Array<[string, boolean]> = [
      ["Notes/a.txt", true],
      ["Notes/c.png", false],
      ["Notes/b.md", true],
      ["Notes/missing.txt", true], // not a reference: nothing changes
    ];
    expect(t.button.disabled).toBe(true);
    for (const [path, enabled] of cases) {
      await t.library.show(path);
      expect([path, t.button.disabled]).toEqual([path, !enabled]);
    }
    t.library.update(overview("/other"));
    expect(t.button.disabled).toBe(true);
  });

  it("counts matches of the preview's text, within blocks, and restarts for another reference", async () => {
    const t = setup(true);
    await t.library.show("Notes/a.txt");
    t.button.click();
    expect(t.findPanel.hidden).toBe(false);
    expect(document.activeElement).toBe(t.field);
    expect(t.count()).toBe("Enter search text");
    t.type("river");
    expect(t.count()).toBe("1 of 3");
    t.key(t.field, { key: "Enter" });
    t.key(t.field, { key: "Enter" });
    expect(t.count()).toBe("3 of 3");
    t.findPanel.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click();
    expect(t.count()).toBe("1 of 2");

    await t.library.show("Notes/b.md");
    // Another reference: the key changed, the first match is current; emphasis does not split a match.
    expect(t.count()).toBe("1 of 2");
    t.key(t.field, { key: "Enter", shiftKey: true });
    expect(t.count()).toBe("2 of 2");

    await t.library.show("Notes/c.png");
    expect(t.count()).toBe("No matches");
    await t.library.show("Notes/d.txt");
    expect(t.count()).toBe("No matches");
  });

  it("closes on Escape from the panel or the preview, and leaves the document's Escape alone", async () => {
    const t = setup(true);
    await t.library.show("Notes/a.txt");
    t.button.click();
    const fromField = t.key(t.field, { key: "Escape" });
    expect(t.findPanel.hidden).toBe(true);
    expect(fromField.defaultPrevented).toBe(true);
    t.button.click();
    t.key(t.preview, { key: "Escape" });
    expect(t.findPanel.hidden).toBe(true);
    t.button.click();
    const outside = t.key(t.writing, { key: "Escape" });
    expect(t.findPanel.hidden).toBe(false);
    expect(outside.defaultPrevented).toBe(false);
  });

  it("takes Ctrl+F from inside the panel in the main window and from anywhere in the references window", async () => {
    const main = setup(true);
    await main.library.show("Notes/a.txt");
    expect(main.key(main.writing, { key: "f", ctrlKey: true }).defaultPrevented).toBe(false);
    expect(main.findPanel.hidden).toBe(true);
    main.key(main.preview, { key: "f", ctrlKey: true });
    expect(main.findPanel.hidden).toBe(false);

    const window = setup(false);
    await window.library.show("Notes/a.txt");
    window.key(document.body, { key: "F3" });
    expect(window.findPanel.hidden).toBe(false);
    window.type("river");
    window.key(document.body, { key: "F3" });
    expect(window.count()).toBe("2 of 3");
  });
});
