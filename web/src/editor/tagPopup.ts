// The writing-tag popup: shows and edits the remark of one tag of one editing surface.
import type { Editor } from "@tiptap/core";
import { newUuid } from "../uuid";
import { editorTagTarget, type TagTarget } from "./tagTarget";
import { MAX_REMARK_LENGTH } from "./writingTag";

/** What the shell hands to the popup. */
export interface TagPopupOptions {
  /** The main editor; its target is `manuscript`. */
  editor: Editor;
  /** The target of the active document, or null. */
  getTarget: () => TagTarget | null;
  /** Whether tags may be changed now. */
  canEdit: () => boolean;
  /** The shell's notice line. */
  notice: (text: string, isError?: boolean) => void;
}

/** The popup's operations. */
export interface TagPopup {
  /** Adds a tag at the current target's selection and opens it with the focus in the remark. */
  insert(): void;
  /** Opens the tag with this id of the current target. */
  open(id: string, focusRemark?: boolean): void;
  close(): void;
  /** Lets the popup follow hovers, clicks and content changes of a target (once per target). */
  bind(target: TagTarget): void;
  /** The main editor's target. */
  manuscript: TagTarget;
  /** The popup element. */
  element: HTMLElement;
}

/** Hover delay before the popup opens on a tag. */
export const TAG_HOVER_MS = 180;
const EDGE = 12;
const GAP = 8;

/** Where the popup goes for a tag box: below it, or above when it would come too low. */
export function placePopup(
  tag: { left: number; top: number; bottom: number },
  popup: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(EDGE, Math.min(tag.left, view.width - popup.width - EDGE));
  let top = tag.bottom + GAP;
  if (top + popup.height > view.height - EDGE) top = tag.top - GAP - popup.height;
  return { left, top: Math.max(EDGE, top) };
}

const tagSelector = "[data-writing-tag]";
const tagElementOf = (node: EventTarget | null): HTMLElement | null =>
  node instanceof Element ? (node.closest(tagSelector) as HTMLElement | null) : null;

function build(): { root: HTMLElement; remark: HTMLTextAreaElement; close: HTMLButtonElement; remove: HTMLButtonElement } {
  const root = document.createElement("section");
  root.id = "tag-popup";
  root.hidden = true;
  root.setAttribute("role", "dialog");
  root.setAttribute("aria-labelledby", "tag-popup-title");

  const heading = document.createElement("div");
  heading.className = "tag-popup-heading";
  const title = document.createElement("strong");
  title.id = "tag-popup-title";
  title.textContent = "Writing tag";
  const close = document.createElement("button");
  close.type = "button";
  close.id = "tag-close";
  close.setAttribute("aria-label", "Close tag note");
  close.textContent = "×";
  heading.append(title, close);

  const label = document.createElement("label");
  label.htmlFor = "tag-remark";
  label.textContent = "Remark";
  const remark = document.createElement("textarea");
  remark.id = "tag-remark";
  remark.rows = 4;
  remark.maxLength = MAX_REMARK_LENGTH;
  remark.placeholder = "Describe this scene…";

  const footer = document.createElement("div");
  footer.className = "tag-popup-footer";
  const note = document.createElement("small");
  note.textContent = "Edits autosave · private note";
  const remove = document.createElement("button");
  remove.type = "button";
  remove.id = "tag-remove";
  remove.textContent = "Remove tag";
  footer.append(note, remove);

  root.append(heading, label, remark, footer);
  document.body.append(root);
  return { root, remark, close, remove };
}

/** Creates the window's tag popup (once per window). */
export function tagPopup(options: TagPopupOptions): TagPopup {
  const { root, remark, close: closeButton, remove: removeButton } = build();
  let openId: string | null = null;
  let openTarget: TagTarget | null = null;
  let hoverTimer: ReturnType<typeof setTimeout> | null = null;
  const bound = new Set<TagTarget>();

  const cancelHover = (): void => {
    if (hoverTimer !== null) clearTimeout(hoverTimer);
    hoverTimer = null;
  };

  const close = (): void => {
    cancelHover();
    openId = null;
    openTarget = null;
    root.hidden = true;
  };

  const tagElement = (): HTMLElement | null => {
    if (!openTarget || openId === null) return null;
    for (const element of Array.from(openTarget.element.querySelectorAll<HTMLElement>(tagSelector))) {
      if (element.getAttribute("data-writing-tag") === openId) return element;
    }
    return null;
  };

  const place = (): void => {
    if (root.hidden) return;
    const element = tagElement();
    if (!element) {
      close();
      return;
    }
    const box = element.getBoundingClientRect();
    const size = root.getBoundingClientRect();
    const at = placePopup(box, size, { width: window.innerWidth, height: window.innerHeight });
    const left = `${at.left}px`;
    const top = `${at.top}px`;
    if (root.style.left !== left) root.style.left = left;
    if (root.style.top !== top) root.style.top = top;
  };

  // Typing in the remark changes the document with every key: the popup follows once a
  // frame, when the frame's layout is being done anyway, not after each change.
  let placeFrame: number | null = null;
  const placeSoon = (): void => {
    if (placeFrame !== null) return;
    placeFrame = requestAnimationFrame(() => {
      placeFrame = null;
      place();
    });
  };

  const open = (id: string, focusRemark = false): void => {
    if (!options.canEdit()) return;
    const target = options.getTarget();
    const found = target?.find(id);
    if (!target || !found) return;
    if (root.hidden || id !== openId || target !== openTarget) {
      remark.value = typeof found.node.attrs.remark === "string" ? found.node.attrs.remark : "";
    }
    openId = id;
    openTarget = target;
    root.hidden = false;
    place();
    if (focusRemark && !root.hidden) remark.focus();
  };

  const insert = (): void => {
    if (!options.canEdit()) return;
    close();
    const target = options.getTarget();
    if (!target) return;
    const id = newUuid();
    target.insert(id);
    open(id, true);
  };

  const bind = (target: TagTarget): void => {
    if (bound.has(target)) return;
    bound.add(target);
    const element = target.element;
    element.addEventListener("pointerover", (event) => {
      const tag = tagElementOf(event.target);
      if (!tag) return;
      if (tag.contains(event.relatedTarget as Node | null)) return;
      if (!root.hidden && root.contains(document.activeElement)) return;
      cancelHover();
      const id = tag.getAttribute("data-writing-tag") ?? "";
      hoverTimer = setTimeout(() => {
        hoverTimer = null;
        open(id, false);
      }, TAG_HOVER_MS);
    });
    element.addEventListener("pointerout", (event) => {
      if (tagElementOf(event.target)) cancelHover();
    });
    // Caught on the way down, before the editor's own handlers: a prevented event is one
    // the editor leaves alone, so Enter on a tag does not also split the paragraph.
    element.addEventListener(
      "click",
      (event) => {
        const tag = tagElementOf(event.target);
        if (!tag) return;
        event.preventDefault();
        open(tag.getAttribute("data-writing-tag") ?? "", true);
      },
      true,
    );
    element.addEventListener(
      "keydown",
      (event) => {
        if (event.key !== "Enter" && event.key !== " ") return;
        const tag = tagElementOf(event.target);
        if (!tag) return;
        event.preventDefault();
        open(tag.getAttribute("data-writing-tag") ?? "", true);
      },
      true,
    );
    target.watch(() => {
      if (target !== openTarget || openId === null) return;
      if (!target.find(openId)) close();
      else placeSoon();
    });
  };

  remark.addEventListener("input", () => {
    if (openId === null || !openTarget || !options.canEdit() || openTarget !== options.getTarget()) return;
    openTarget.update(openId, remark.value);
  });

  closeButton.addEventListener("click", () => {
    const target = openTarget;
    const id = openId;
    close();
    target?.focus(id ?? undefined);
  });

  removeButton.addEventListener("click", () => {
    const target = openTarget;
    const id = openId;
    if (!options.canEdit() || !target || id === null || target !== options.getTarget()) return;
    close();
    target.remove(id);
    target.focus();
    options.notice("Tag removed.");
  });

  document.addEventListener(
    "pointerdown",
    (event) => {
      if (root.hidden) return;
      if (event.target instanceof Node && root.contains(event.target)) return;
      if (tagElementOf(event.target)) return;
      close();
    },
    true,
  );

  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || root.hidden) return;
    event.preventDefault();
    const target = openTarget;
    close();
    target?.focus();
  });

  // Scroll events do not bubble; catching them on the way down also covers a writing area
  // that is drawn after the popup.
  document.addEventListener(
    "scroll",
    (event) => {
      if (event.target instanceof Element && event.target.classList.contains("paper-scroll")) placeSoon();
    },
    { capture: true, passive: true },
  );
  window.addEventListener("resize", placeSoon);

  const manuscript = editorTagTarget(options.editor);
  bind(manuscript);

  return { insert, open, close, bind, manuscript, element: root };
}
