// The references window: the reference library in a window of its own. It reads previews
// and tags itself; everything that changes the project or the main window it asks of
// `main` through events, and `main` answers through events addressed to this window.
import { emitTo, invokeCommand, isDesktop, listen } from "../bridge";
import { windowPanelMarkup } from "../library/panelMarkup";
import { noticeWidget, WINDOW_RELOADED } from "../notices";
import { pageReloaded } from "../routes";
import { referenceLibrary, failureText, type ReferenceLibrary, type ReferencePanelState } from "../library/referenceLibrary";
import type { MutationAnswer } from "../library/libraryActions";
import type { ProjectOverview, TagEntry } from "../records";
import { THEME_STORAGE_KEY, applyTheme, followStoredTheme, prefersDark, readStoredTheme } from "../themes";
import { newUuid } from "../uuid";
import { mutationRequests, type MutationResult } from "./mutationRequests";
import { preferredSidebarWidth, sidebarLayout, storedSidebarWidth, SIDEBAR_MAX, SIDEBAR_MIN, SIDEBAR_WIDTH_KEY, PREVIEW_RESERVE } from "./sidebarWidth";

const MAIN = "main";

/** The payload of "reference-context". */
export interface ReferenceContext extends Partial<ReferencePanelState> {
  root?: string;
  tags?: TagEntry[];
  project?: Omit<ProjectOverview, "chapters">;
}

/** The last component of a root, split at "/" or "\". */
function rootName(root: string): string {
  return root.split(/[\\/]/).filter((part) => part !== "").at(-1) ?? root;
}

/** Lays the panel out as sidebar, handle and preview pane; answers the sidebar and the handle. */
function arrange(panel: HTMLElement): { sidebar: HTMLElement; handle: HTMLElement } {
  const sidebar = document.createElement("div");
  sidebar.className = "reference-sidebar";
  const pane = document.createElement("section");
  pane.className = "reference-preview-pane";
  pane.setAttribute("aria-label", "Reference preview");
  const handle = document.createElement("div");
  handle.id = "reference-sidebar-handle";
  handle.tabIndex = 0;
  handle.setAttribute("role", "separator");
  handle.setAttribute("aria-label", "Resize reference sidebar");
  handle.setAttribute("aria-orientation", "vertical");
  for (const selector of [".reference-heading", ".ref-controls", "#reference-list"]) {
    const part = panel.querySelector(selector);
    if (part) sidebar.append(part);
  }
  for (const selector of [".preview-header", "#preview"]) {
    const part = panel.querySelector(selector);
    if (part) pane.append(part);
  }
  panel.append(sidebar, handle, pane);
  return { sidebar, handle };
}

/** Wires the sidebar width: stored preference, drag, keys and window resizes. */
function sidebarWidth(panel: HTMLElement, sidebar: HTMLElement, handle: HTMLElement): void {
  let preferred = preferredSidebarWidth(localStorage);
  const layout = (wanted: number): void => {
    const { max, width } = sidebarLayout(panel.getBoundingClientRect().width, wanted);
    // On the sidebar, which alone uses it: set on the panel, it restyled every element of the
    // reference beside it too.
    sidebar.style.setProperty("--reference-sidebar-width", `${width}px`);
    handle.setAttribute("aria-valuemin", String(SIDEBAR_MIN));
    handle.setAttribute("aria-valuemax", String(max));
    handle.setAttribute("aria-valuenow", String(width));
  };
  const set = (value: number): void => {
    preferred = storedSidebarWidth(value);
    try {
      localStorage.setItem(SIDEBAR_WIDTH_KEY, String(preferred));
    } catch {
      // The width is only a preference.
    }
    layout(value);
  };
  let drag: { x: number; width: number; pointer: number } | null = null;
  handle.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    drag = { x: event.clientX, width: sidebar.getBoundingClientRect().width, pointer: event.pointerId };
    handle.setPointerCapture(event.pointerId);
  });
  handle.addEventListener("pointermove", (event) => {
    if (!drag || event.pointerId !== drag.pointer) return;
    set(Math.min(drag.width + event.clientX - drag.x, panel.getBoundingClientRect().width - PREVIEW_RESERVE));
  });
  for (const ending of ["pointerup", "pointercancel", "lostpointercapture"]) {
    handle.addEventListener(ending, () => {
      drag = null;
    });
  }
  handle.addEventListener("keydown", (event) => {
    const current = sidebar.getBoundingClientRect().width;
    const panelWidth = panel.getBoundingClientRect().width;
    const next =
      event.key === "ArrowLeft"
        ? current - 20
        : event.key === "ArrowRight"
          ? current + 20
          : event.key === "Home"
            ? SIDEBAR_MIN
            : event.key === "End"
              ? Math.min(SIDEBAR_MAX, panelWidth - PREVIEW_RESERVE)
              : null;
    if (next === null) return;
    event.preventDefault();
    set(next);
  });
  addEventListener("resize", () => layout(preferred));
  layout(preferred);
}

/** Builds the references window's page in `app`. */
export async function start(app: HTMLElement): Promise<void> {
  document.body.classList.add("reference-window");
  app.replaceChildren();
  const project = document.createElement("div");
  project.id = "reference-project";
  project.className = "reference-project";
  const panel = document.createElement("aside");
  panel.id = "reference-panel";
  panel.className = "reference-panel";
  panel.setAttribute("aria-label", "Reference library");
  panel.insertAdjacentHTML("afterbegin", windowPanelMarkup);
  const noticeLine = document.createElement("div");
  noticeLine.id = "reference-window-notice";
  noticeLine.className = "notice";
  noticeLine.hidden = true;
  app.append(project, panel, noticeLine);
  // Its library and opened reference come back from main, which keeps them; this window
  // holds no edits of its own. It may crash while the author looks elsewhere: the notice stays.
  if (pageReloaded()) noticeWidget(noticeLine).show(WINDOW_RELOADED, false, { stay: true });
  const { sidebar, handle } = arrange(panel);
  sidebarWidth(panel, sidebar, handle);
  followStoredTheme();

  const preview = panel.querySelector<HTMLElement>("#preview")!;
  const showFailure = (error: unknown): void => {
    const p = document.createElement("p");
    p.className = "error-text";
    p.textContent = failureText(error);
    preview.replaceChildren(p);
  };

  const requests = mutationRequests({
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  });
  let shownRoot: string | null = null;

  const manage = async (command: string, args: Record<string, unknown>): Promise<MutationAnswer> => {
    if (!isDesktop) {
      const path = await invokeCommand<string | null>(command, args);
      const overview = await invokeCommand<ProjectOverview>("project_overview");
      return { path: path ?? null, project: overview };
    }
    const id = newUuid();
    return requests.request<MutationAnswer>(id, () => emitTo(MAIN, "reference-mutation", { id, command, args }));
  };

  const library: ReferenceLibrary = referenceLibrary(panel, {
    call: invokeCommand,
    manage,
    onEdit: (root, path) => emitTo(MAIN, "reference-edit", { root, path }),
    onChange: (state) => {
      if (isDesktop) emitTo(MAIN, "reference-view", state).catch((error: unknown) => console.error(error));
    },
    onTagSelect: (root, tag) => {
      const payload: Record<string, unknown> = { root, id: tag.id };
      if (tag.chapterId) payload.chapterId = tag.chapterId;
      if (tag.referencePath) payload.referencePath = tag.referencePath;
      if (isDesktop) emitTo(MAIN, "reference-tag-jump", payload).catch((error: unknown) => console.error(error));
    },
  });

  const applyContext = async (context?: ReferenceContext): Promise<void> => {
    try {
      const given = context?.project;
      const overview: ProjectOverview | null =
        given && context?.root !== undefined && given.root === context.root
          ? { ...given, chapters: [] }
          : await invokeCommand<ProjectOverview | null>("project_overview");
      if (!overview) return;
      shownRoot = overview.root;
      project.textContent = rootName(overview.root);
      project.title = overview.root;
      const restore = context && context.root !== undefined ? (context as ReferencePanelState) : library.state();
      library.update(overview, restore);
      const tags =
        context?.root === overview.root && Array.isArray(context.tags)
          ? context.tags
          : await invokeCommand<TagEntry[]>("list_tags");
      if (shownRoot === overview.root) library.setTags(tags);
    } catch (error) {
      showFailure(error);
    }
  };

  panel.querySelector("#refresh")?.addEventListener("click", () => {
    if (isDesktop) emitTo(MAIN, "reference-ready").catch((error: unknown) => console.error(error));
    else void applyContext(library.state() as ReferenceContext);
  });
  panel.querySelector("#reference-popout")?.addEventListener("click", () => {
    invokeCommand("close_reference_window").catch((error: unknown) => console.error(error));
  });

  try {
    if (!isDesktop) {
      await applyContext();
      return;
    }
    await listen<MutationResult>("reference-mutation-result", (event) => requests.answer(event.payload));
    await listen<ReferenceContext>("reference-context", (event) => void applyContext(event.payload ?? undefined));
    await listen("reference-theme", () => applyTheme(readStoredTheme(), prefersDark()));
    // Main, loaded again after a crash, has lost the view this window reported.
    await listen("reference-view-wanted", () => {
      emitTo(MAIN, "reference-view", library.state()).catch((error: unknown) => console.error(error));
    });
    // Storage reaches this window's process a moment after the main window wrote it, so
    // the event may come first; the change itself brings the theme again.
    addEventListener("storage", (event) => {
      if (event.key === THEME_STORAGE_KEY) applyTheme(readStoredTheme(), prefersDark());
    });
    await listen<{ root: string; tags: TagEntry[] }>("reference-tags", (event) => {
      if (event.payload && event.payload.root === shownRoot && Array.isArray(event.payload.tags)) library.setTags(event.payload.tags);
    });
    await emitTo(MAIN, "reference-ready");
  } catch (error) {
    showFailure(error);
  }
}
