// The library's actions: the context menu, the add/rename and delete dialogs, and the
// runner that allows one reference mutation at a time.
import type { ProjectOverview } from "../records";

/** What a mutation answers: the entry's path now (null for a removal) and the new project. */
export interface MutationAnswer {
  path: string | null;
  project: ProjectOverview;
  /** Set by the runner when a file was created, so its preview opens. */
  created?: boolean;
}

/** What the actions need from the panel controller. */
export interface ActionHooks {
  call: <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;
  manage?: (command: string, args: Record<string, unknown>) => Promise<MutationAnswer>;
  /** The project root the panel shows, or null before the first update. */
  root: () => string | null;
  show: (path: string) => void;
  previewText: (text: string) => void;
  /** Brings the view up to date after a mutation of `root`. */
  afterMutation: (answer: MutationAnswer, root: string, renamed: { from: string; to: string } | null) => void;
}

/** The actions' face to the controller. */
export interface LibraryActions {
  /** Closes both dialogs and the menu (a project change). */
  closeAll(): void;
  /** Runs one mutation; refuses a second while one runs. */
  mutate(command: string, args: Record<string, unknown>): Promise<void>;
}

interface PendingDeletion {
  root: string;
  path: string;
  revision: string;
}

interface Target {
  root: string;
  path: string;
  folder: boolean;
}

/** The busy refusal of a second mutation. */
export const BUSY_MESSAGE = "Wait for the current reference action to finish.";

/** The name a new file is created with: always an RTF document. */
export function fileNameFor(name: string): string {
  const trimmed = name.trim();
  return /\.rtf$/i.test(trimmed) ? trimmed : `${trimmed}.rtf`;
}

/** Where a menu of `size` goes for a pointer at `x`,`y`, kept 8 px inside the window. */
export function menuPlace(x: number, y: number, size: { width: number; height: number }, view: { width: number; height: number }): { left: number; top: number } {
  return {
    left: Math.max(8, Math.min(x, view.width - size.width - 8)),
    top: Math.max(8, Math.min(y, view.height - size.height - 8)),
  };
}

function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return `Error: ${error.message}`;
  return `Error: ${String(error)}`;
}

/** Wires the actions over the panel markup. */
export function libraryActions(panel: HTMLElement, hooks: ActionHooks): LibraryActions {
  const el = <T extends HTMLElement = HTMLElement>(id: string): T => panel.querySelector<T>(`#${id}`)!;
  const list = el("reference-list");
  const menu = el("reference-context-menu");
  const manageDialog = el<HTMLDialogElement>("reference-manage-dialog");
  const manageForm = el<HTMLFormElement>("reference-manage-form");
  const manageTitle = el("reference-manage-title");
  const manageLocation = el("reference-manage-location");
  const nameField = el<HTMLInputElement>("reference-name");
  const manageHint = el("reference-manage-hint");
  const manageError = el("reference-manage-error");
  const manageSubmit = el<HTMLButtonElement>("reference-manage-submit");
  const manageCancel = el<HTMLButtonElement>("reference-manage-cancel");
  const deleteDialog = el<HTMLDialogElement>("reference-delete-dialog");
  const deleteDescription = el("reference-delete-description");
  const deleteError = el("reference-delete-error");
  const deleteConfirm = el<HTMLButtonElement>("reference-delete-confirm");
  const deleteCancel = el<HTMLButtonElement>("reference-delete-cancel");

  let busy = false;
  let dialog: { kind: "group" | "file" | "rename"; target: Target } | null = null;
  let menuTarget: Target | null = null;
  let generation = 0;
  let opener: HTMLElement | null = null;
  let pending: PendingDeletion | null = null;
  // The deletion the open dialog asks about; a closed dialog (a cancel) confirms nothing.
  let asking: PendingDeletion | null = null;

  // ---- mutation runner ----
  const mutate = async (command: string, args: Record<string, unknown>): Promise<void> => {
    if (busy) throw new Error(BUSY_MESSAGE);
    busy = true;
    try {
      const root = String(args.root);
      let answer: MutationAnswer;
      if (hooks.manage) answer = await hooks.manage(command, args);
      else {
        const path = await hooks.call<string | null>(command, args);
        const project = await hooks.call<ProjectOverview>("project_overview");
        answer = { path: path ?? null, project };
      }
      const renamed = command === "rename_reference" && answer.path ? { from: String(args.path), to: answer.path } : null;
      const created = command === "create_reference" && args.folder === false;
      // A removed entry has no path any more, so no group is opened to show it.
      const path = command === "remove_reference" ? null : answer.path;
      hooks.afterMutation({ ...answer, path, created }, root, renamed);
    } finally {
      busy = false;
    }
  };

  // ---- context menu ----
  const closeMenu = (): void => {
    if (menu.hidden && !menuTarget) return;
    generation++;
    menu.hidden = true;
    menuTarget = null;
    opener?.setAttribute("aria-expanded", "false");
  };
  const items = (): HTMLButtonElement[] => [...menu.querySelectorAll<HTMLButtonElement>("button:not(:disabled)")];
  const openMenu = (target: Target, x: number, y: number, anchor: Element, from: HTMLElement | null): void => {
    if (busy || hooks.root() === null) return;
    closeMenu();
    const number = ++generation;
    menuTarget = target;
    opener = from;
    opener?.setAttribute("aria-expanded", "true");
    const entries: Array<[string, string]> = target.folder
      ? [["Add Group", "group"], ["Add File", "file"], ["Rename", "rename"], ["Remove Group", "remove"]]
      : [["Preview", "edit"], ["Rename", "rename"], ["Delete", "delete"]];
    menu.replaceChildren(
      ...entries.map(([label, action]) => {
        const button = document.createElement("button");
        button.type = "button";
        button.setAttribute("role", "menuitem");
        button.dataset.action = action;
        button.textContent = label;
        if (action === "remove") button.disabled = true;
        return button;
      }),
    );
    menu.hidden = false;
    if (x === 0 && y === 0) {
      const box = anchor.getBoundingClientRect();
      x = box.left;
      y = box.bottom;
    }
    const size = menu.getBoundingClientRect();
    const place = menuPlace(x, y, size, { width: innerWidth, height: innerHeight });
    menu.style.setProperty("left", `${place.left}px`);
    menu.style.setProperty("top", `${place.top}px`);
    items()[0]?.focus();
    if (target.folder) {
      hooks
        .call<boolean>("reference_group_empty", { root: target.root, path: target.path })
        .then((empty) => {
          const remove = menu.querySelector<HTMLButtonElement>('[data-action="remove"]');
          if (number === generation && remove) remove.disabled = empty !== true;
        })
        .catch(() => {});
    }
  };
  list.addEventListener("contextmenu", (event) => {
    if (panel.dataset.mode === "tags") return;
    const root = hooks.root();
    if (root === null) return;
    const target = event.target as Element;
    const file = target.closest<HTMLElement>(".ref-item[data-path]");
    const summary = target.closest("summary");
    if (file?.dataset.path) {
      event.preventDefault();
      openMenu({ root, path: file.dataset.path, folder: false }, event.clientX, event.clientY, file, null);
    } else if (summary) {
      const path = (summary.parentElement as HTMLElement).dataset.folder ?? "";
      event.preventDefault();
      openMenu({ root, path, folder: true }, event.clientX, event.clientY, summary, null);
    }
  });
  list.addEventListener("click", (event) => {
    const target = event.target as Element;
    if (target.closest("#add-root-reference-group")) {
      const root = hooks.root();
      if (root !== null) openDialog("group", { root, path: "", folder: true });
      return;
    }
    const options = target.closest<HTMLElement>(".group-options");
    if (!options) return;
    event.preventDefault();
    event.stopPropagation();
    const root = hooks.root();
    if (root === null) return;
    const box = options.getBoundingClientRect();
    openMenu({ root, path: options.dataset.groupOptions ?? "", folder: true }, box.left, box.bottom, options, options);
  });
  list.addEventListener("scroll", closeMenu);
  document.addEventListener("pointerdown", (event) => {
    if (!menu.hidden && !menu.contains(event.target as Node)) closeMenu();
  });
  menu.addEventListener("keydown", (event) => {
    const enabled = items();
    const at = enabled.indexOf(document.activeElement as HTMLButtonElement);
    let next: HTMLButtonElement | undefined;
    if (event.key === "Escape") {
      event.preventDefault();
      const back = opener;
      closeMenu();
      if (back?.isConnected) back.focus();
      return;
    }
    if (event.key === "ArrowDown") next = enabled[(at + 1) % enabled.length];
    else if (event.key === "ArrowUp") next = enabled[(at - 1 + enabled.length) % enabled.length];
    else if (event.key === "Home") next = enabled[0];
    else if (event.key === "End") next = enabled.at(-1);
    else return;
    event.preventDefault();
    next?.focus();
  });
  menu.addEventListener("click", (event) => {
    const item = (event.target as Element).closest<HTMLButtonElement>("[data-action]");
    const target = menuTarget;
    if (!item || !target) return;
    closeMenu();
    if (target.root !== hooks.root()) return;
    const action = item.dataset.action;
    if (action === "edit") hooks.show(target.path);
    else if (action === "group" || action === "file" || action === "rename") openDialog(action, target);
    else if (action === "remove") {
      mutate("remove_reference", { root: target.root, path: target.path, folder: true, revision: null }).catch(
        (error: unknown) => hooks.previewText(failureText(error)),
      );
    } else if (action === "delete") {
      hooks
        .call<string>("reference_delete_revision", { root: target.root, path: target.path })
        .then((revision) => {
          if (hooks.root() !== target.root) return;
          pending = { root: target.root, path: target.path, revision };
          asking = pending;
          deleteDescription.textContent = `Permanently delete ${target.path}? This removes the file from your project.`;
          deleteError.textContent = "";
          if (!deleteDialog.open) deleteDialog.showModal();
          deleteCancel.focus();
        })
        .catch((error: unknown) => hooks.previewText(failureText(error)));
    }
  });

  // ---- add and rename dialog ----
  const openDialog = (kind: "group" | "file" | "rename", target: Target): void => {
    if (hooks.root() === null || busy || target.root !== hooks.root()) return;
    closeMenu();
    dialog = { kind, target };
    const name = target.path.slice(target.path.lastIndexOf("/") + 1);
    manageTitle.textContent = kind === "group" ? "Add Group" : kind === "file" ? "Add File" : "Rename";
    manageLocation.textContent =
      kind === "rename" ? target.path : `In ${target.path === "" ? "project root" : target.path}`;
    nameField.value = kind === "file" ? "New reference.rtf" : kind === "rename" ? name : "";
    manageHint.textContent =
      kind === "file"
        ? "Creates an RTF document that opens in the main editor with formatting."
        : kind === "rename"
          ? "Keep the file extension when renaming a file."
          : "";
    manageSubmit.textContent = kind === "rename" ? "Rename" : "Create";
    manageDialog.dataset.root = target.root;
    manageError.textContent = "";
    if (!manageDialog.open) manageDialog.showModal();
    nameField.focus();
    nameField.select();
  };
  manageForm.addEventListener("submit", (event) => {
    event.preventDefault();
    if (busy || !dialog || !manageDialog.open || dialog.target.root !== hooks.root()) return;
    const { kind, target } = dialog;
    const name = kind === "file" ? fileNameFor(nameField.value) : nameField.value.trim();
    const run =
      kind === "rename"
        ? mutate("rename_reference", { root: target.root, path: target.path, name })
        : mutate("create_reference", { root: target.root, parent: target.path, name, folder: kind === "group" });
    manageSubmit.disabled = true;
    manageCancel.disabled = true;
    run
      .then(() => manageDialog.close())
      .catch((error: unknown) => {
        manageError.textContent = failureText(error);
      })
      .finally(() => {
        manageSubmit.disabled = false;
        manageCancel.disabled = false;
      });
  });
  manageCancel.addEventListener("click", () => manageDialog.close());
  manageDialog.addEventListener("cancel", (event) => {
    if (busy) event.preventDefault();
  });

  // ---- delete dialog ----
  deleteConfirm.addEventListener("click", () => {
    if (!deleteDialog.open || !pending || asking !== pending || busy) return;
    if (pending.root !== hooks.root()) return;
    const { root, path, revision } = pending;
    deleteConfirm.disabled = true;
    deleteCancel.disabled = true;
    mutate("remove_reference", { root, path, folder: false, revision })
      .then(() => deleteDialog.close())
      .catch((error: unknown) => {
        deleteError.textContent = failureText(error);
      })
      .finally(() => {
        deleteConfirm.disabled = false;
        deleteCancel.disabled = false;
      });
  });
  deleteCancel.addEventListener("click", () => deleteDialog.close());
  deleteDialog.addEventListener("cancel", (event) => {
    if (busy) event.preventDefault();
  });
  deleteDialog.addEventListener("close", () => {
    asking = null;
  });

  return {
    closeAll(): void {
      closeMenu();
      if (manageDialog.open) manageDialog.close();
      if (deleteDialog.open) deleteDialog.close();
    },
    mutate,
  };
}
