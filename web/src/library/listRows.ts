// The library list as rows: the passing tree flattened in display order with the
// vertical position of each row, so that only the rows near the view need drawing.
import type { ReferenceEntry } from "../records";
import type { GroupNode } from "./tree";

/** One row of the list; `parent` is the index of the enclosing group's row, -1 at the top. */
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

/** The rows and `tops[i]`, the top of row i; `tops[rows.length]` is the height of them all. */
export interface RowLayout {
  rows: Row[];
  tops: number[];
}

/** The height of a group's header: its top border and summary. */
export function headerHeight(depth: number, heights: RowHeights): number {
  return GROUP_CHROME.border + (depth === 0 ? heights.summary : heights.nestedSummary);
}

/** The height a group adds after its last row: its contents' padding when open, its border and gap. */
export function closingHeight(open: boolean): number {
  return (open ? GROUP_CHROME.contentsBottom : 0) + GROUP_CHROME.border + GROUP_CHROME.gap;
}

/** Flattens passing groups (sorted) into rows; a group's rows follow it only when `isOpen` says so. */
export function layoutRows(groups: readonly GroupNode[], isOpen: (path: string) => boolean, heights: RowHeights): RowLayout {
  const rows: Row[] = [];
  const tops: number[] = [];
  let y = 0;
  const visit = (group: GroupNode, depth: number, parent: number): void => {
    const open = isOpen(group.path);
    const index = rows.length;
    rows.push({ kind: "group", group, depth, open, parent });
    tops.push(y);
    y += headerHeight(depth, heights);
    if (open) {
      for (const sub of group.groups) visit(sub, depth + 1, index);
      for (const entry of group.files) {
        rows.push({ kind: "file", entry, depth: depth + 1, parent: index });
        tops.push(y);
        y += heights.file;
      }
      if (group.groups.length === 0 && group.files.length === 0) {
        rows.push({ kind: "empty", depth: depth + 1, parent: index });
        tops.push(y);
        y += heights.empty;
      }
    }
    y += closingHeight(open);
  };
  for (const group of groups) visit(group, 0, -1);
  tops.push(y);
  return { rows, tops };
}

/** The group rows enclosing row `index`, outermost first. */
export function ancestorRows(rows: readonly Row[], index: number): number[] {
  const chain: number[] = [];
  for (let at = rows[index]?.parent ?? -1; at >= 0; at = rows[at]!.parent) chain.unshift(at);
  return chain;
}

/** The first row whose bottom lies below `y` (binary search over the tops). */
export function rowAt(tops: readonly number[], y: number): number {
  let low = 0;
  let high = tops.length - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (tops[middle + 1]! <= y) low = middle + 1;
    else high = middle;
  }
  return Math.min(low, Math.max(0, tops.length - 2));
}

/** The rows to draw for a view from `top` of `height` pixels, with `spare` rows beyond either edge; all of them when there are at most `all`. */
export function sliceFor(layout: RowLayout, top: number, height: number, spare: number, all: number): [number, number] {
  const count = layout.rows.length;
  if (count <= all) return [0, count];
  const first = rowAt(layout.tops, top);
  const last = rowAt(layout.tops, top + height);
  return [Math.max(0, first - spare), Math.min(count, last + 1 + spare)];
}

/** Where a slice sits: the space above its first drawn header and the drawn height, headers of enclosing groups and their closings included. */
export function slicePlacement(layout: RowLayout, [from, to]: [number, number], heights: RowHeights): { above: number; drawn: number } {
  const { rows, tops } = layout;
  if (from >= to) return { above: tops[from] ?? 0, drawn: 0 };
  const enclosing = ancestorRows(rows, from);
  let headers = 0;
  for (const index of enclosing) headers += headerHeight(rows[index]!.depth, heights);
  // Groups still open after the last drawn row are closed in the drawing all the same.
  let closings = 0;
  for (let at = to - 1; at >= 0; ) {
    const row = rows[at]!;
    const group = row.kind === "group" && row.open ? at : row.parent;
    if (group < 0) break;
    if (groupEnd(rows, group) > to) closings += closingHeight(true);
    at = rows[group]!.parent;
  }
  return { above: tops[from]! - headers, drawn: tops[to]! - tops[from]! + headers + closings };
}

/** The index after the last row inside the group at `index`. */
export function groupEnd(rows: readonly Row[], index: number): number {
  const depth = rows[index]!.depth;
  let at = index + 1;
  while (at < rows.length && rows[at]!.depth > depth) at += 1;
  return at;
}
