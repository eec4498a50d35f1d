// The references window's sidebar width: the stored preference and the shown width.

/** The storage key of the preferred width, a decimal string. */
export const SIDEBAR_WIDTH_KEY = "quenfall-reference-sidebar-width";
export const SIDEBAR_MIN = 300;
export const SIDEBAR_MAX = 650;
export const SIDEBAR_DEFAULT = 400;
/** What the preview pane and the handle keep of the panel's width. */
export const PREVIEW_RESERVE = 305;

const clamp = (value: number, low: number, high: number): number => Math.min(Math.max(value, low), high);

/**
 * The preferred width at start: the stored width when it lies within 300..650, else the
 * main window's layout width when it is a finite number, else 400.
 */
export function preferredSidebarWidth(storage: Pick<Storage, "getItem">): number {
  try {
    const stored = storage.getItem(SIDEBAR_WIDTH_KEY);
    const width = stored === null ? NaN : Number(stored);
    if (stored !== null && stored.trim() !== "" && width >= SIDEBAR_MIN && width <= SIDEBAR_MAX) return width;
    const layout = JSON.parse(storage.getItem("marbe-lune-layout") ?? "null") as { width?: unknown } | null;
    const fromLayout = parseFloat(String(layout?.width ?? ""));
    return Number.isFinite(fromLayout) ? fromLayout : SIDEBAR_DEFAULT;
  } catch {
    return SIDEBAR_DEFAULT;
  }
}

/** The handle's limit and the shown width for a preferred width `wanted` in a panel `panelWidth` wide. */
export function sidebarLayout(panelWidth: number, wanted: number): { max: number; width: number } {
  const max = clamp(panelWidth - PREVIEW_RESERVE, SIDEBAR_MIN, SIDEBAR_MAX);
  return { max, width: clamp(wanted, SIDEBAR_MIN, max) };
}

/** The width a drag or key asks for, as stored: kept within 300..650. */
export function storedSidebarWidth(value: number): number {
  return clamp(value, SIDEBAR_MIN, SIDEBAR_MAX);
}
