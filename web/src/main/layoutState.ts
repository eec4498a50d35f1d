// The stored layout of the workspace: reference panel, its width, the chapter last shown.

/** The layout kept between runs under "marbe-lune-layout". */
export interface LayoutState {
  panel?: boolean;
  width?: string;
  chapter?: string;
  root?: string;
}

/** The storage key of the layout. */
export const LAYOUT_KEY = "marbe-lune-layout";

/** Smallest and largest width of the docked reference panel, in pixels. */
export const PANEL_MIN_WIDTH = 300;
export const PANEL_MAX_WIDTH = 650;

// A width is only ever written as a whole or decimal number of pixels; anything else
// could carry arbitrary text into a style property.
const PIXEL_LENGTH = /^\d{1,5}(\.\d{1,4})?px$/;

/**
 * Reads the stored layout. A value that is not JSON, not an object, or whose `width`
 * is not a plain pixel length counts as an empty layout; members of the wrong type
 * are dropped.
 */
export function readLayout(storage: Pick<Storage, "getItem">): LayoutState {
  let raw: string | null;
  try {
    raw = storage.getItem(LAYOUT_KEY);
  } catch {
    return {};
  }
  if (raw === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return {};
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
  const stored = value as Record<string, unknown>;
  if (stored.width !== undefined && !(typeof stored.width === "string" && (stored.width === "" || PIXEL_LENGTH.test(stored.width)))) {
    return {};
  }
  const layout: LayoutState = {};
  if (typeof stored.panel === "boolean") layout.panel = stored.panel;
  if (typeof stored.width === "string") layout.width = stored.width;
  if (typeof stored.chapter === "string") layout.chapter = stored.chapter;
  if (typeof stored.root === "string") layout.root = stored.root;
  return layout;
}

/** Writes the layout whole; a full storage is not worth a message, so it is ignored. */
export function writeLayout(storage: Pick<Storage, "setItem">, layout: LayoutState): void {
  try {
    storage.setItem(LAYOUT_KEY, JSON.stringify(layout));
  } catch {
    // The layout is a convenience; losing it loses no writing.
  }
}

/** The panel width for a wanted width in pixels, kept inside the allowed range. */
export function clampPanelWidth(width: number): string {
  return `${Math.max(PANEL_MIN_WIDTH, Math.min(PANEL_MAX_WIDTH, width))}px`;
}

/** The chapter to open: the stored one when it belongs to this root and is listed, else the first. */
export function chooseChapter(layout: LayoutState, root: string, ids: readonly string[]): string | null {
  if (layout.root === root && layout.chapter !== undefined && ids.includes(layout.chapter)) return layout.chapter;
  return ids[0] ?? null;
}
