// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { layoutRows, rowAt, sliceFor, slicePlacement, type RowHeights } from "../../web/src/library/listRows";
import { buildTree, filterTree } from "../../web/src/library/tree";
import { dockedPanelMarkup } from "../../web/src/library/panelMarkup";
import { referenceLibrary } from "../../web/src/library/referenceLibrary";
import type { ProjectOverview } from "../../web/src/records";

function overview(paths: string[], folders: string[]): ProjectOverview {
  return {
    root: "/p",
    chapters: [],
    references: paths.map((path) => ({ path, name: path.slice(path.lastIndexOf("/") + 1), category: path.split("/")[0]! })),
    categories: [...new Set(folders.map((f) => f.split("/")[0]!))],
    folders,
    warnings: [],
  };
}

const heights: RowHeights = { summary: 40, nestedSummary: 36, file: 46, empty: 26 };

describe("the list's rows and their places", () => {
  // A (open) holds B (open: b1, b2) and a1; C is closed; D is open and empty.
  const tree = filterTree(buildTree(overview(["A/B/b1.txt", "A/B/b2.txt", "A/a1.txt", "C/c.txt"], ["A", "A/B", "C", "D"])), "");
  const layout = layoutRows(tree, (path) => path !== "C", heights);

  it("flattens open groups in order and places each row under the chrome of its groups", () => {
    expect(layout.rows.map((row) => (row.kind === "group" ? row.group.path : row.kind === "file" ? row.entry.path : "(empty)"))).toEqual([
      "A", "A/B", "A/B/b1.txt", "A/B/b2.txt", "A/a1.txt", "C", "D", "(empty)",
    ]);
    // Header = top border + summary; a group ends with its contents' padding (when open), bottom border and gap.
    expect(layout.tops).toEqual([0, 41, 78, 124, 185, 246, 294, 335, 376]);
    expect(layout.rows.map((row) => row.parent)).toEqual([-1, 0, 1, 1, 0, -1, -1, 6]);
  });

  it.each([
    // slice, space above, drawn height (enclosing headers and closings of groups cut by the slice included)
    [[0, 8], 0, 376],
    [[3, 5], 46, 200],
    [[2, 3], 0, 154],
    [[5, 6], 246, 48],
    [[7, 8], 294, 82],
  ] as Array<[[number, number], number, number]>)("slice %j sits %d px down and draws %d px", (slice, above, drawn) => {
    expect(slicePlacement(layout, slice, heights)).toEqual({ above, drawn });
  });

  it("finds the rows of a view, with spare rows, or all of them when few", () => {
    expect(rowAt(layout.tops, 0)).toBe(0);
    expect(rowAt(layout.tops, 130)).toBe(3);
    expect(rowAt(layout.tops, 5000)).toBe(7);
    expect(sliceFor(layout, 130, 50, 0, 0)).toEqual([3, 4]);
    expect(sliceFor(layout, 130, 50, 2, 0)).toEqual([1, 6]);
    expect(sliceFor(layout, 130, 50, 0, 100)).toEqual([0, 8]);
  });
});

describe("a large library draws only the rows near the view", () => {
  const paths: string[] = [];
  const folders: string[] = [];
  for (let g = 0; g < 40; g++) {
    folders.push(`Cat/group ${g}`);
    for (let n = 0; n < 20; n++) paths.push(`Cat/group ${g}/note ${n}.txt`);
  }
  folders.push("Cat");

  function setup() {
    document.body.innerHTML = '<aside id="reference-panel"></aside>';
    const panel = document.getElementById("reference-panel")!;
    panel.insertAdjacentHTML("afterbegin", dockedPanelMarkup);
    const library = referenceLibrary(panel, { call: (() => Promise.reject("no")) as never, onEdit: () => Promise.resolve(), onChange: () => {}, onTagSelect: () => {} });
    library.update(overview(paths, folders));
    const list = panel.querySelector<HTMLElement>("#reference-list")!;
    const search = panel.querySelector<HTMLInputElement>("#ref-search")!;
    search.value = "note";
    search.dispatchEvent(new Event("input"));
    return { panel, list };
  }
  const drawnFiles = (list: HTMLElement): string[] => [...list.querySelectorAll<HTMLElement>(".ref-item[data-path]")].map((b) => b.dataset.path!);

  it("keeps each drawn file inside its group's contents, the enclosing groups drawn first", () => {
    const { list } = setup();
    const files = drawnFiles(list);
    expect(files.length).toBeGreaterThan(0);
    expect(files.length).toBeLessThan(paths.length);
    expect(files[0]).toBe("Cat/group 0/note 0.txt");
    for (const button of list.querySelectorAll<HTMLElement>(".ref-item[data-path]")) {
      const group = button.parentElement!.closest<HTMLElement>(".ref-folder")!;
      expect(button.parentElement!.className).toBe("folder-contents");
      expect(button.dataset.path!.startsWith(`${group.dataset.folder}/`)).toBe(true);
    }
    expect(list.querySelectorAll(".list-spacer")).toHaveLength(2);
    expect(list.lastElementChild?.id).toBe("add-root-reference-group");
  });

  it("draws other rows as the list scrolls", () => {
    const { list } = setup();
    const before = drawnFiles(list);
    list.scrollTop = 20_000;
    list.dispatchEvent(new Event("scroll"));
    const after = drawnFiles(list);
    expect(after).not.toContain(before[0]);
    expect(after[0]).not.toBe("Cat/group 0/note 0.txt");
    // The enclosing "Cat" group is drawn above the first drawn row even though its header is far above.
    expect(list.querySelector(":scope > .ref-folder")?.getAttribute("data-folder")).toBe("Cat");
    const spacers = [...list.querySelectorAll<HTMLElement>(".list-spacer")].map((s) => parseFloat(s.style.getPropertyValue("--spacer-height")));
    expect(spacers[0]).toBeGreaterThan(0);
  });
});
