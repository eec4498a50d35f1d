// The docked reference panel: shown or hidden, and its width set by dragging or keys.
import { isInsertTagShortcut, isShellShortcut } from "../editor/shellKeys";
import { clampPanelWidth } from "./layoutState";

/** What the panel controls need. */
export interface PanelDeps {
  panel: HTMLElement;
  handle: HTMLElement;
  toggle: HTMLButtonElement;
  /** Stores the layout after a change. */
  changed: () => void;
}

/** The panel controls. */
export interface PanelControls {
  /** Shows or hides the panel; without a wish, flips it. */
  setShown(shown?: boolean): void;
  isShown(): boolean;
  width(): string;
}

/** Wires the panel's handle for pointer and keys. */
export function panelControls(deps: PanelDeps): PanelControls {
  const { panel, handle, toggle } = deps;
  const setWidth = (pixels: number): void => {
    // On the panel itself: a width inherited from the root restyled every element of the
    // page at each step of a drag (25 s with a long reference open).
    panel.style.width = clampPanelWidth(pixels);
    deps.changed();
  };

  let dragStart: { x: number; width: number; pointer: number } | null = null;
  handle.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    dragStart = { x: event.clientX, width: panel.getBoundingClientRect().width, pointer: event.pointerId };
    handle.setPointerCapture(event.pointerId);
  });
  handle.addEventListener("pointermove", (event) => {
    if (!dragStart || event.pointerId !== dragStart.pointer) return;
    setWidth(dragStart.width + (dragStart.x - event.clientX));
  });
  const endDrag = (): void => {
    dragStart = null;
  };
  handle.addEventListener("pointerup", endDrag);
  handle.addEventListener("pointercancel", endDrag);
  handle.addEventListener("lostpointercapture", endDrag);
  handle.addEventListener("keydown", (event) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    const current = panel.getBoundingClientRect().width;
    setWidth(event.key === "ArrowLeft" ? current + 20 : current - 20);
  });

  const isShown = (): boolean => !panel.hidden;
  return {
    setShown(shown = !isShown()): void {
      panel.hidden = !shown;
      handle.hidden = !shown;
      toggle.setAttribute("aria-expanded", String(shown));
      deps.changed();
    },
    isShown,
    width: () => panel.style.width.trim(),
  };
}

/** Shortcut actions of the shell. */
export interface ShortcutActions {
  save(): void;
  togglePanel(): void;
  addTag(): void;
}

/** Handles the shell's shortcuts: Ctrl (or Command) with S, Shift+B, Alt+T; other modifiers do not matter. */
export function shellShortcut(event: KeyboardEvent, actions: ShortcutActions): boolean {
  // The editors leave exactly these keys alone, so both sides use one definition.
  if (!isShellShortcut(event)) return false;
  if (isInsertTagShortcut(event)) actions.addTag();
  else if (event.key.toLowerCase() === "s") actions.save();
  else actions.togglePanel();
  event.preventDefault();
  return true;
}
