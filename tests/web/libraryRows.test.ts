// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { rowsInBand, sizeTree, type Row, type RowHeights } from "../../web/src/library/listRows";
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

describe("the list's sizes and the rows of a band", () => {
  // A (open) holds B (open: b1, b2) and a1; C is closed; D is open and empty.
  const tree = filterTree(buildTree(overview(["A/B/b1.txt", "A/B/b2.txt", "A/a1.txt", "C/c.txt"], ["A", "A/B", "C", "D"])), "");
  const sizes = sizeTree(tree, (path) => path !== "C", heights);
  const name = (row: Row): string => (row.kind === "group" ? row.group.path : row.kind === "file" ? row.entry.path : "(empty)");

  it("sizes each group from its header, rows and closing chrome", () => {
    // Header = top border + summary; a group ends with its contents' padding (when open), bottom border and gap.
    // A: 41 + B (37 + 2 × 46 + 15) + 46 + 15 = 246; C: 41 + 7; D: 41 + 26 + 15.
    expect(tree.map((group) => sizes.groups.get(group))).toEqual([
      { height: 246, rows: 5, open: true },
      { height: 48, rows: 1, open: false },
      { height: 82, rows: 2, open: true },
    ]);
    expect([sizes.height, sizes.rows]).toEqual([376, 8]);
  });

  it.each([
    // band, rows drawn, space above them, height they take (enclosing headers and closings of cut groups included)
    [[-Infinity, Infinity], ["A", "A/B", "A/B/b1.txt", "A/B/b2.txt", "A/a1.txt", "C", "D", "(empty)"], 0, 376],
    [[130, 180], ["A", "A/B", "A/B/b2.txt"], 46, 154],
    [[130, 200], ["A", "A/B", "A/B/b2.txt", "A/a1.txt"], 46, 200],
    [[0, 1], ["A"], 0, 56],
    [[250, 260], ["C"], 246, 48],
    [[340, 350], ["D", "(empty)"], 294, 82],
    [[400, 500], [], 376, 0],
  ] as Array<[[number, number], string[], number, number]>)("band %j draws %j", (band, names, above, drawn) => {
    const got = rowsInBand(tree, sizes, heights, band[0], band[1]);
    expect(got.rows.map(name)).toEqual(names);
    expect({ above: got.above, drawn: got.drawn }).toEqual({ above, drawn });
    // Each row's parent is the group row drawn before it that holds it.
    for (const row of got.rows) if (row.parent >= 0 && row.kind !== "empty") expect(name(row).startsWith(`${name(got.rows[row.parent]!)}/`)).toBe(true);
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
