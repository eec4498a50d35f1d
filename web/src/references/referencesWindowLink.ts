// The main window's side of the references window: popping the library out, answering
// the window's events and keeping it up to date.
import type { ReferenceMutation } from "../documents/documentWindows";
import type { ReferencePanelState } from "../library/referenceLibrary";
import { isWithin, remapPath } from "../library/tree";
import type { ProjectOverview, TagEntry } from "../records";

export const REFERENCES_WINDOW = "references";
export const POPOUT_DESKTOP_ONLY = "Reference popout windows are available in the desktop application.";
export const UNKNOWN_REFERENCE_ACTION = "Unknown reference action.";
const MUTATIONS = new Set(["create_reference", "rename_reference", "remove_reference"]);

/** What the main window gives the link. */
export interface ReferencesWindowDeps {
  isDesktop: boolean;
  call: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  emitTo: (label: string, event: string, payload?: unknown) => Promise<void>;
  listen: <T>(event: string, handler: (event: { payload: T }) => void) => Promise<unknown>;
  notice: (text: string, isError?: boolean) => void;
  overview: () => ProjectOverview | null;
  /** Takes a fresh overview of the same project: chapter list and docked library (without a view). */
  takeOverview: (overview: ProjectOverview) => void;
  /** The docked library's view, and showing it again with a view. */
  dockedState: () => ReferencePanelState | null;
  restoreDocked: (overview: ProjectOverview, view: ReferencePanelState | null) => void;
  /** Shows or hides the docked library and its handle. */
  showDocked: (shown: boolean) => void;
  refreshTags: () => Promise<void>;
  tags: () => TagEntry[];
  pushTags: () => void;
  openDocument: (root: string, path: string) => Promise<void>;
  mutate: (command: string, args: Record<string, unknown>) => Promise<{ path: string | null; project: ProjectOverview }>;
  jumpToTag: (tag: TagEntry & { root: string }) => Promise<void>;
  toggle: HTMLButtonElement;
}

/** The link's operations. */
export interface ReferencesWindowLink {
  isOpen(): boolean;
  popOut(): Promise<void>;
  /** Takes back the window that stayed open while this page was loaded again. */
  resume(): Promise<void>;
  /** The library toggle while the window is open: brings it forward. */
  bringForward(): void;
  sendContext(): void;
  sendTags(tags: TagEntry[]): void;
  sendTheme(): void;
  /** Re-maps the window's last view after a mutation made in main. */
  remapView(record: ReferenceMutation): void;
}

/** The view with `from` (a path or group) moved to `to`. */
export function remapView(view: ReferencePanelState, from: string, to: string): ReferencePanelState {
  const move = (path: string): string => remapPath(path, from, to);
  return {
    ...view,
    selectedRef: view.selectedRef === null ? null : move(view.selectedRef),
    expandedFolders: view.expandedFolders.map(move),
  };
}

/** Wires the main window's side; listeners are in place when `ready` settles. */
export function referencesWindowLink(deps: ReferencesWindowDeps): ReferencesWindowLink & { ready: Promise<void> } {
  let open = false;
  let lastView: ReferencePanelState | null = null;

  const toggleText = (popped: boolean): void => {
    const hint = document.createElement("span");
    hint.className = "key-hint";
    hint.textContent = "Ctrl ⇧ B";
    if (popped) deps.toggle.replaceChildren("Show reference window");
    else deps.toggle.replaceChildren("References ", hint);
    deps.toggle.setAttribute("aria-expanded", String(!popped));
  };

  const sendContext = (): void => {
    const overview = deps.overview();
    if (!open || !overview) return;
    const view = lastView && lastView.root === overview.root ? lastView : deps.dockedState();
    const { chapters: _chapters, ...project } = overview;
    deps
      .emitTo(REFERENCES_WINDOW, "reference-context", { ...view, root: overview.root, tags: deps.tags(), project })
      .catch((error: unknown) => deps.notice(String(error), true));
  };

  const onReady = async (): Promise<void> => {
    const root = deps.overview()?.root;
    if (root === undefined) return;
    const overview = await deps.call<ProjectOverview | null>("project_overview");
    if (!overview || deps.overview()?.root !== root || overview.root !== root) return;
    deps.takeOverview(overview);
    await deps.refreshTags();
    sendContext();
  };

  const report = (error: unknown): void => deps.notice(String(error), true);

  const listening = !deps.isDesktop
    ? Promise.resolve()
    : Promise.all([
        deps.listen("reference-ready", () => {
          onReady().catch(report);
        }),
        deps.listen<{ root: string; path: string }>("reference-edit", (event) => {
          deps.openDocument(event.payload.root, event.payload.path).catch(report);
        }),
        deps.listen<{ id: string; command: string; args: Record<string, unknown> }>("reference-mutation", (event) => {
          const { id, command, args } = event.payload;
          const run = MUTATIONS.has(command)
            ? deps.mutate(command, args ?? {})
            : Promise.reject(new Error(UNKNOWN_REFERENCE_ACTION));
          run
            .then((result) => deps.emitTo(REFERENCES_WINDOW, "reference-mutation-result", { id, result }))
            .catch((error: unknown) =>
              deps.emitTo(REFERENCES_WINDOW, "reference-mutation-result", {
                id,
                error: String(error),
              }),
            )
            .catch((error: unknown) => console.error(error));
        }),
        deps.listen<{ root: string; id: string; chapterId?: string; referencePath?: string }>("reference-tag-jump", (event) => {
          const payload = event.payload;
          const tag = deps.tags().find((entry) => entry.id === payload.id) ?? { id: payload.id, remark: "", ordinal: 0 };
          const target = { ...tag, root: payload.root } as TagEntry & { root: string };
          if (payload.chapterId) target.chapterId = payload.chapterId;
          if (payload.referencePath) target.referencePath = payload.referencePath;
          deps.jumpToTag(target).catch(report);
        }),
        deps.listen<ReferencePanelState>("reference-view", (event) => {
          if (event.payload && event.payload.root === deps.overview()?.root) lastView = event.payload;
        }),
        deps.listen("references-closed", () => {
          open = false;
          toggleText(false);
          const overview = deps.overview();
          if (overview) {
            deps.restoreDocked(overview, lastView && lastView.root === overview.root ? lastView : null);
            deps.pushTags();
          }
          deps.showDocked(true);
        }),
      ]).then(() => undefined);

  const popOut = async (): Promise<void> => {
    if (!deps.isDesktop) {
      deps.notice(POPOUT_DESKTOP_ONLY);
      return;
    }
    await listening;
    lastView = deps.dockedState();
    open = true;
    try {
      deps.showDocked(false);
      toggleText(true);
      await deps.call("open_reference_window");
    } catch (error) {
      open = false;
      toggleText(false);
      deps.showDocked(true);
      deps.notice(String(error), true);
    }
  };

  // The window keeps its own view; it is asked for it, which main will need when the
  // library docks again, instead of being sent the docked library's.
  const resume = async (): Promise<void> => {
    if (!deps.isDesktop || open) return;
    await listening;
    open = true;
    lastView = null;
    deps.showDocked(false);
    toggleText(true);
    await deps.emitTo(REFERENCES_WINDOW, "reference-view-wanted").catch(report);
  };

  return {
    ready: listening,
    isOpen: () => open,
    popOut,
    resume,
    bringForward: () => {
      deps.call("open_reference_window").catch(report);
    },
    sendContext,
    sendTags: (tags) => {
      const root = deps.overview()?.root;
      if (!open || root === undefined) return;
      deps.emitTo(REFERENCES_WINDOW, "reference-tags", { root, tags }).catch((error: unknown) => console.error(error));
    },
    sendTheme: () => {
      if (open) deps.emitTo(REFERENCES_WINDOW, "reference-theme").catch((error: unknown) => console.error(error));
    },
    remapView: (record) => {
      if (!lastView) return;
      const from = typeof record.args.path === "string" ? record.args.path : null;
      if (record.command === "rename_reference" && from && record.path) lastView = remapView(lastView, from, record.path);
      if (record.command === "remove_reference" && from && lastView.selectedRef !== null) {
        const selected = lastView.selectedRef;
        if (isWithin(selected, from)) lastView = { ...lastView, selectedRef: null };
      }
    },
  };
}
