// The library list as rows: the sizes of the passing groups, and the rows that fall in
// a band of the list's height, so that only the rows near the view need drawing. The
// work is per group, not per file: a broad query over thousands of files stays cheap.
import type { ReferenceEntry } from "../records";
import type { GroupNode } from "./tree";

/** One drawn row; `parent` is the index of the enclosing group's row in the same list, -1 at the top. */
export type Row =
  | { kind: "group"; group: GroupNode; depth: number; open: boolean; parent: number }
  | { kind: "file"; entry: ReferenceEntry; depth: number; parent: number }
  | { kind: "empty"; depth: number; parent: number };

/** Heights of the drawn parts, measured from the page. */
export interface RowHeights {
  summary: number;
  nestedSummary: number;
  file: number;
  empty: number;
}

/** Vertical chrome of a group box; library.css draws exactly these. */
export const GROUP_CHROME = { border: 1, contentsBottom: 8, gap: 6 } as const;

/** The height of a group's header: its top border and summary. */
export function headerHeight(depth: number, heights: RowHeights): number {
  return GROUP_CHROME.border + (depth === 0 ? heights.summary : heights.nestedSummary);
}

/** The height a group adds after its last row: its contents' padding when open, its border and gap. */
export function closingHeight(open: boolean): number {
  return (open ? GROUP_CHROME.contentsBottom : 0) + GROUP_CHROME.border + GROUP_CHROME.gap;
}

/** The passing tree's sizes: each group's height and row count (header included), and the whole list's. */
export interface TreeSizes {
  groups: Map<GroupNode, { height: number; rows: number; open: boolean }>;
  height: number;
  rows: number;
}

/** Sizes every group of `groups` as drawn with `heights`; a group's rows count only when `isOpen` says so. */
export function sizeTree(groups: readonly GroupNode[], isOpen: (path: string) => boolean, heights: RowHeights): TreeSizes {
  const sized: TreeSizes["groups"] = new Map();
  const visit = (group: GroupNode, depth: number): { height: number; rows: number } => {
    const open = isOpen(group.path);
    let height = headerHeight(depth, heights) + closingHeight(open);
    let rows = 1;
    if (open) {
      for (const sub of group.groups) {
        const inner = visit(sub, depth + 1);
        height += inner.height;
        rows += inner.rows;
      }
      height += group.files.length * heights.file;
      rows += group.files.length;
      if (group.groups.length === 0 && group.files.length === 0) {
        height += heights.empty;
        rows += 1;
      }
    }
    sized.set(group, { height, rows, open });
    return { height, rows };
  };
  let height = 0;
  let rows = 0;
  for (const group of groups) {
    const size = visit(group, 0);
    height += size.height;
    rows += size.rows;
  }
  return { groups: sized, height, rows };
}

/** The rows to draw for the band from `top` to `bottom`: every row that reaches into it, after the
 * headers of the groups enclosing the first; `above` is the height left out before them and `drawn`
 * the height they take, the closings of the groups they cut included. */
export function rowsInBand(
  groups: readonly GroupNode[],
  sizes: TreeSizes,
  heights: RowHeights,
  top: number,
  bottom: number,
): { rows: Row[]; above: number; drawn: number } {
  const rows: Row[] = [];
  let y = 0;
  let above = 0;
  let drawn = 0;
  let stopped = false;
  const walk = (list: readonly GroupNode[], depth: number, parent: number): void => {
    for (const group of list) {
      if (stopped) return;
      const size = sizes.groups.get(group)!;
      if (y + size.height <= top) {
        y += size.height;
        above += size.height;
        continue;
      }
      if (y >= bottom) {
        stopped = true;
        return;
      }
      const index = rows.length;
      rows.push({ kind: "group", group, depth, open: size.open, parent });
      drawn += headerHeight(depth, heights) + closingHeight(size.open);
      y += headerHeight(depth, heights);
      if (size.open) {
        walk(group.groups, depth + 1, index);
        if (stopped) return;
        const count = group.files.length;
        // Files wholly above the band are skipped by arithmetic, not one by one.
        const skip = y < top ? Math.min(count, Math.floor((top - y) / heights.file)) : 0;
        y += skip * heights.file;
        above += skip * heights.file;
        for (let at = skip; at < count; at++) {
          if (y >= bottom) {
            stopped = true;
            return;
          }
          rows.push({ kind: "file", entry: group.files[at]!, depth: depth + 1, parent: index });
          drawn += heights.file;
          y += heights.file;
        }
        if (count === 0 && group.groups.length === 0) {
          if (y + heights.empty <= top) above += heights.empty;
          else if (y >= bottom) {
            stopped = true;
            return;
          } else {
            rows.push({ kind: "empty", depth: depth + 1, parent: index });
            drawn += heights.empty;
          }
          y += heights.empty;
        }
      }
      y += closingHeight(size.open);
    }
  };
  walk(groups, 0, -1);
  return { rows, above, drawn };
}
