// The reference library docked in the main window: the panel's markup and controller
// with the hooks the workspace gives it.
import type { ProjectOverview, TagEntry } from "../records";
import { dockedPanelMarkup } from "./panelMarkup";
import { referenceLibrary, failureText, type ReferenceLibrary, type ReferencePanelState } from "./referenceLibrary";
import type { MutationAnswer } from "./libraryActions";

/** What the workspace gives the docked library. */
export interface DockedLibraryDeps {
  call: <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;
  /** The workspace takes a new overview of the same project (chapter list, open documents). */
  takeOverview: (overview: ProjectOverview) => void;
  /** Goes to a tag in the manuscript. */
  jumpToTag: (tag: TagEntry & { root: string }) => Promise<void>;
  notice: (text: string, isError?: boolean) => void;
  /** Opens a reference in the editor (the library's Edit). */
  onEdit?: (root: string, path: string) => Promise<void>;
  /** Runs a library mutation through the workspace (saving open work first). */
  manage?: (command: string, args: Record<string, unknown>) => Promise<MutationAnswer>;
  /** The panel's view changed. */
  onChange?: (state: ReferencePanelState) => void;
  /** Refreshes the workspace's tag list, which then comes back through `setTags`. */
  refreshTags?: () => void;
  /** The workspace's own Refresh (saving first), used instead of the panel's when given. */
  refresh?: () => Promise<void>;
}

/** The docked library and the workspace's side of it. */
export interface DockedLibrary {
  library: ReferenceLibrary;
  /** Shows a project's overview, reloading the tag list when the project changed. */
  update(overview: ProjectOverview): void;
  /** Shows the workspace's merged tag list. */
  setTags(list: TagEntry[]): void;
}

/** Fills `panel` with the library and wires it to the workspace. */
export function mountDockedLibrary(panel: HTMLElement, deps: DockedLibraryDeps): DockedLibrary {
  panel.replaceChildren();
  panel.insertAdjacentHTML("afterbegin", dockedPanelMarkup);
  let tags: TagEntry[] = [];
  let shownRoot: string | null = null;

  // Until the reference editor brings its own runner, a mutation is the command followed
  // by a fresh overview. The panel takes it first (remapping its selection); the rest of
  // the workspace takes it right after, and the panel then ignores it as already shown.
  let shownProject: ProjectOverview | null = null;
  const manage = async (command: string, args: Record<string, unknown>): Promise<MutationAnswer> => {
    const path = await deps.call<string | null>(command, args);
    const project = await deps.call<ProjectOverview>("project_overview");
    shownProject = project;
    setTimeout(() => {
      if (project.root === shownRoot) deps.takeOverview(project);
    });
    return { path: path ?? null, project };
  };

  const library = referenceLibrary(panel, {
    call: deps.call,
    manage: deps.manage ?? manage,
    onEdit: deps.onEdit ?? (() => Promise.resolve()),
    onChange: (state) => deps.onChange?.(state),
    onTagSelect: (root, chosen) => {
      const tag = tags.find((entry) => entry.id === chosen.id);
      if (!tag) return;
      deps.jumpToTag({ ...tag, root }).catch((error: unknown) => deps.notice(failureText(error), true));
    },
  });

  const loadTags = (root: string): void => {
    if (deps.refreshTags) {
      deps.refreshTags();
      return;
    }
    deps
      .call<TagEntry[]>("list_tags")
      .then((list) => {
        if (shownRoot !== root) return;
        tags = list;
        library.setTags(list);
      })
      .catch(() => {});
  };

  panel.querySelector("#refresh")?.addEventListener("click", () => {
    if (deps.refresh) {
      deps.refresh().catch((error: unknown) => deps.notice(failureText(error), true));
      return;
    }
    deps
      .call<ProjectOverview | null>("project_overview")
      .then((overview) => {
        if (overview && overview.root === shownRoot) {
          deps.takeOverview(overview);
          loadTags(overview.root);
        }
      })
      .catch((error: unknown) => deps.notice(failureText(error), true));
  });

  return {
    library,
    setTags(list: TagEntry[]): void {
      tags = list;
      library.setTags(list);
    },
    update(overview: ProjectOverview): void {
      if (overview === shownProject) return;
      shownProject = overview;
      const changed = overview.root !== shownRoot;
      shownRoot = overview.root;
      library.update(overview);
      if (changed) loadTags(overview.root);
    },
  };
}
