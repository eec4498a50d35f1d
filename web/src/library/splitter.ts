// The handle between the docked library list and the preview: a preferred height,
// laid out within what the panel leaves, stored across sessions.

/** The storage key of the preferred library height. */
export const LIBRARY_HEIGHT_KEY = "quenfall-reference-library-height";

/** The stored preferred height, or 200 when nothing usable is stored. */
export function storedLibraryHeight(storage: Pick<Storage, "getItem">): number {
  let text: string | null = null;
  try {
    text = storage.getItem(LIBRARY_HEIGHT_KEY);
  } catch {
    return 200;
  }
  const value = text === null || text.trim() === "" ? NaN : Number(text);
  return Number.isFinite(value) && value > 0 ? value : 200;
}

/** The bounds and height of the library for a panel height and its fixed parts. */
export function libraryBounds(panelHeight: number, fixed: number, preferred: number): { min: number; max: number; height: number } {
  const max = Math.max(0, Math.floor(panelHeight - fixed - 120));
  const min = Math.min(80, max);
  return { min, max, height: Math.min(max, Math.max(min, preferred)) };
}

/** Makes the splitter after `list` in a docked panel; a references window gets none. */
export function librarySplitter(panel: HTMLElement, list: HTMLElement, storage: Storage = localStorage): void {
  if (document.body.classList.contains("reference-window")) return;
  const handle = document.createElement("div");
  handle.id = "reference-preview-handle";
  handle.tabIndex = 0;
  handle.setAttribute("role", "separator");
  handle.setAttribute("aria-label", "Resize reference library and preview");
  handle.setAttribute("aria-orientation", "horizontal");
  handle.setAttribute("aria-controls", "reference-list preview");
  list.after(handle);
  let preferred = storedLibraryHeight(storage);
  let bounds = { min: 0, max: 0, height: 0 };
  const parts = (): HTMLElement[] =>
    [".reference-heading", ".ref-controls", ".preview-header", "#reference-search-panel", "#kept-drafts"]
      .map((selector) => panel.querySelector<HTMLElement>(selector))
      .filter((part): part is HTMLElement => part !== null);
  const layout = (): void => {
    const height = panel.getBoundingClientRect().height;
    if (height === 0 || panel.dataset.mode === "tags") return;
    const fixed = parts().reduce((sum, part) => sum + part.getBoundingClientRect().height, 0) + handle.getBoundingClientRect().height;
    bounds = libraryBounds(height, fixed, preferred);
    // On the list, which alone uses it: set on the panel, it restyled every element of the
    // preview beside the list too.
    list.style.setProperty("--reference-library-height", `${bounds.height}px`);
    handle.setAttribute("aria-valuemin", String(bounds.min));
    handle.setAttribute("aria-valuemax", String(bounds.max));
    handle.setAttribute("aria-valuenow", String(bounds.height));
    handle.setAttribute("aria-valuetext", `${Math.round(bounds.height)} pixels for the library`);
  };
  const setHeight = (value: number): void => {
    preferred = Math.min(bounds.max, Math.max(bounds.min, value));
    layout();
    try {
      storage.setItem(LIBRARY_HEIGHT_KEY, String(preferred));
    } catch {
      // A full or refused storage only loses the preference.
    }
  };
  let drag: { y: number; height: number; pointer: number } | null = null;
  handle.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    drag = { y: event.clientY, height: bounds.height, pointer: event.pointerId };
    handle.setPointerCapture(event.pointerId);
    handle.focus();
  });
  handle.addEventListener("pointermove", (event) => {
    if (drag && event.pointerId === drag.pointer) setHeight(drag.height + event.clientY - drag.y);
  });
  for (const name of ["pointerup", "pointercancel", "lostpointercapture"]) handle.addEventListener(name, () => (drag = null));
  handle.addEventListener("keydown", (event) => {
    const next =
      event.key === "ArrowUp" ? bounds.height - 20
      : event.key === "ArrowDown" ? bounds.height + 20
      : event.key === "Home" ? bounds.min
      : event.key === "End" ? bounds.max
      : null;
    if (next === null) return;
    event.preventDefault();
    setHeight(next);
  });
  const observer = new ResizeObserver(layout);
  observer.observe(panel);
  const watchParts = (): void => {
    for (const part of parts()) observer.observe(part);
    layout();
  };
  watchParts();
  new MutationObserver(layout).observe(panel, { attributes: true, attributeFilter: ["data-mode"] });
  // The workspace puts the card of kept drafts at the top of the panel, and may take it out again.
  new MutationObserver(watchParts).observe(panel, { childList: true });
}
