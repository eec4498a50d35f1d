// The workspace's reference side, in the main and detached editor windows: opening a
// reference as a document, the switch between chapter and reference mode, the runner of
// library mutations and the project tag list.
import { referenceRef, type DocumentRef } from "../documents/documentRef";
import type { ReferenceMutation } from "../documents/documentWindows";
import type { ProjectOverview, TagEntry } from "../records";
import { isWithin, remapPath } from "../library/tree";
import { OTHER_PROJECT_TAG, TAG_REMOVED, WAIT_TAG } from "../tagHelpers";
import { moveReferenceDraft, readReferenceDraft, referenceDraftKey, referenceDraftPaths } from "./referenceDraft";
import {
  REFERENCE_STORAGE_FULL,
  referenceEditor,
  type ActiveReference,
  type ReferenceEditor,
  type ReferenceEditorDeps,
} from "./referenceEditor";
import { registerReferenceEditor } from "./registry";
import { mergeProjectTags } from "./projectTags";
import { centreInView } from "../editor/settleScroll";

export const OTHER_PROJECT_REFERENCE = "This reference belongs to a different project.";
export const WAIT_OPENING = "Wait for the current document to finish opening.";
export const PROJECT_CHANGED_SELECT = "The project changed. Select the reference again.";
export const PROJECT_CHANGED_RETRY = "The project changed. Try again.";
export const MUTATION_COMMANDS = new Set(["create_reference", "rename_reference", "remove_reference"]);

/** What the workspace gives its reference side. */
export interface ReferenceWorkspaceDeps {
  call: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  storage: Storage;
  held?: ReferenceEditorDeps["held"];
  status: (text: string, isError?: boolean) => void;
  notice: (text: string, isError?: boolean) => void;
  wordCount: (text: string) => void;
  createRichEditor: ReferenceEditorDeps["createRichEditor"];
  exportFile: ReferenceEditorDeps["exportFile"];
  overview: () => ProjectOverview | null;
  /** Whether a document operation runs. */
  busy: () => boolean;
  runDocumentOperation: <T>(operation: () => Promise<T>) => Promise<T | undefined>;
  /** Saves the chapter shown (the reference editor first). */
  saveOpenChapter: () => Promise<void>;
  rememberSession: () => void;
  /** The chapter shown and its tags as they stand in the editor now, or null. */
  shownChapterTags: () => { id: string; tags: TagEntry[] } | null;
  /** Chapter mode: whether the chapter has an unresolved change, and its dirty/loaded state. */
  chapterMode: () => { resolve: boolean; dirty: boolean; loaded: boolean; editable: boolean };
  /** Puts the chapter's word count in the footer. */
  countChapter: () => void;
  setChapterEditable: (editable: boolean) => void;
  tabs: {
    open(doc: DocumentRef): void;
    remove(doc: DocumentRef): void;
    remap(oldPath: string, newPath: string): void;
    list(): DocumentRef[];
  };
  windows: {
    claim(doc: DocumentRef): Promise<boolean>;
    forget(doc: DocumentRef): Promise<void>;
    saveAll(): Promise<void>;
    mutation(record: ReferenceMutation): Promise<void>;
  };
  /** Closes the tag popup and refreshes the toolbar (and the format-selection state). */
  closeTagPopup: () => void;
  refreshToolbar: () => void;
  /** Gives the merged tag list to the docked library (and the references window). */
  pushTags: (tags: TagEntry[]) => void;
  /**
   * A reference's file was written or read again. With `redraw` the docked library shows it
   * again when it is its selection; without, only what follows the file's revision is told.
   */
  saved: (path: string, redraw: boolean) => void;
  /** Takes the project overview after a mutation (docked library, chapter list). */
  takeOverview: (overview: ProjectOverview, record?: ReferenceMutation) => void;
  showWindow: () => void;
  /** Opens the tag popup on this tag of the active document, the focus in its remark. */
  openTagPopup: (id: string) => void;
  /** Opens the first chapter tab. */
  returnToManuscript: () => Promise<void>;
  /** Called each time the writing area shows the chapter again instead of a reference. */
  backToChapter?: () => void;
}

/** The workspace's reference side. */
export interface ReferenceWorkspace {
  readonly editor: ReferenceEditor;
  /**
   * Opens a reference as a document of this window (claiming it unless `owned`); with `tag`,
   * the window that owns it goes to that tag.
   */
  openDocument(root: string, path: string, owned?: boolean, tag?: TagEntry & { root: string }): Promise<void>;
  /** Runs a library mutation for the library or the references window. */
  mutate(command: string, args: Record<string, unknown>): Promise<{ path: string | null; project: ProjectOverview }>;
  /** Applies a mutation made in main to this window's editor and tabs. */
  applyMutation(record: ReferenceMutation): void;
  /** Saves and leaves reference mode (before a chapter is shown). */
  leave(): Promise<void>;
  /** Refreshes the project tag list from the core, then pushes it. */
  refreshTags(): Promise<void>;
  /** Pushes the merged tag list. */
  pushTags(): void;
  /** Goes to a tag of a reference. */
  jumpToTag(tag: TagEntry & { root: string }): Promise<void>;
  /** Closes the editor and drops kept views (the project changed). */
  reset(): void;
  /** The merged project tag list as last pushed. */
  tags(): TagEntry[];
}

function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

/** Creates the reference side of one workspace window. */
export function referenceWorkspace(deps: ReferenceWorkspaceDeps): ReferenceWorkspace {
  let stored: { root: string; tags: TagEntry[] } | null = null;
  let sequence = 0;
  let merged: TagEntry[] = [];

  const mergedTags = (): TagEntry[] => {
    const overview = deps.overview();
    const active = editor.active();
    const chapter = deps.shownChapterTags();
    const base = stored && overview && stored.root === overview.root ? stored.tags : [];
    return mergeProjectTags({
      stored: base,
      activeReference: active?.path ?? null,
      chapter: chapter?.tags ?? null,
      chapterId: chapter?.id ?? null,
      referenceTags: editor.tags() ?? [],
      chapterOrder: overview?.chapters.map((entry) => entry.id) ?? [],
    });
  };

  const pushTags = (): void => {
    merged = mergedTags();
    deps.pushTags(merged);
  };

  const refreshTags = async (): Promise<void> => {
    const overview = deps.overview();
    if (!overview) return;
    const root = overview.root;
    sequence += 1;
    const mine = sequence;
    try {
      const list = await deps.call<TagEntry[]>("list_tags");
      if (mine !== sequence || deps.overview()?.root !== root) return;
      stored = { root, tags: list };
      pushTags();
    } catch (error) {
      deps.notice(`Could not refresh tags: ${String(error)}`, true);
    }
  };

  // The reference whose own saves left the library's preview of it as first read: drawing a
  // long file's preview again after each autosave stalled the writer's typing, and what it
  // would show is what the editor shows. It is drawn again once the editor leaves it.
  let previewBehind: ActiveReference | null = null;
  const ownSave = (path: string): void => {
    const active = editor.active();
    if (active?.path === path) previewBehind = active;
    deps.saved(path, active?.path !== path);
  };

  const onMode = (active: ActiveReference | null): void => {
    // A renamed reference stays the same object, with its new path.
    if (previewBehind && previewBehind !== active) {
      const left = previewBehind;
      previewBehind = null;
      deps.saved(left.path, true);
    }
    deps.closeTagPopup();
    const writing = document.querySelector<HTMLElement>(".writing");
    writing?.classList.toggle("reference-edit-mode", active !== null);
    const chapterEditor = byId("editor");
    if (chapterEditor) chapterEditor.hidden = active !== null;
    byId("toolbar")?.classList.toggle("plain-reference-toolbar", active !== null && !active.rtf);
    const title = byId("chapter-title");
    if (title) title.hidden = active !== null;
    const name = byId("reference-document-title");
    const folder = byId("reference-document-path");
    if (name && folder) {
      name.hidden = active === null;
      folder.hidden = active === null;
      const parts = active ? active.path.split(/[\\/]/) : [];
      name.textContent = parts.at(-1) ?? "";
      folder.textContent = parts.slice(0, -1).join("/");
    }
    const reload = byId("reload-reference");
    if (reload) reload.hidden = active === null;
    for (const id of ["history", "export"]) {
      const control = byId(id);
      if (control) control.hidden = active !== null;
    }
    const back = byId("return-manuscript");
    if (back) back.hidden = active === null || !deps.tabs.list().some((doc) => doc.kind === "chapter");
    const resolve = byId("resolve-external");
    const chapter = deps.chapterMode();
    if (resolve) resolve.hidden = active !== null || !chapter.resolve;
    if (active === null) {
      deps.countChapter();
      deps.status(chapter.dirty ? "Unsaved" : chapter.loaded ? "Saved" : "Ready");
    }
    deps.setChapterEditable(active === null && chapter.editable);
    deps.refreshToolbar();
    pushTags();
    if (active === null) deps.backToChapter?.();
  };

  const editor = referenceEditor({
    call: deps.call,
    getRoot: () => deps.overview()?.root ?? null,
    status: deps.status,
    notice: deps.notice,
    onMode,
    onSaved: (path, own) => {
      if (own) ownSave(path);
      else {
        if (previewBehind?.path === path) previewBehind = null;
        deps.saved(path, true);
      }
      void refreshTags();
    },
    onChanged: pushTags,
    createRichEditor: deps.createRichEditor,
    paper: document.querySelector<HTMLElement>(".paper")!,
    scroller: () => document.querySelector<HTMLElement>(".paper-scroll"),
    wordCount: deps.wordCount,
    storage: deps.storage,
    held: deps.held,
    exportFile: deps.exportFile,
  });
  registerReferenceEditor(editor);

  const openDocument = async (
    root: string,
    path: string,
    owned = false,
    tag?: TagEntry & { root: string },
  ): Promise<void> => {
    if (root !== deps.overview()?.root) throw new Error(OTHER_PROJECT_REFERENCE);
    if (deps.busy()) throw new Error(WAIT_OPENING);
    const doc = referenceRef(path);
    if (!owned && !(await deps.windows.claim(tag ? { ...doc, tag } : doc))) return;
    try {
      let started = false;
      await deps.runDocumentOperation(async () => {
        started = true;
        await deps.saveOpenChapter();
        deps.rememberSession();
        await editor.open(path);
        deps.tabs.open(doc);
      });
      // Another operation began while the claim was asked: nothing was opened.
      if (!started) throw new Error(WAIT_OPENING);
    } catch (error) {
      if (!deps.tabs.list().some((tab) => tab.kind === "reference" && tab.id === path)) {
        void deps.windows.forget(doc).catch(() => {});
      }
      throw error;
    }
    deps.showWindow();
  };

  // The deletion token is the file's revision when the delete was asked; the editor's own
  // save of that file must not make it look changed by someone else.
  const saveWithToken = async (command: string, args: Record<string, unknown>): Promise<void> => {
    const before = editor.active();
    const noted = before ? before.fileRevision : null;
    await deps.saveOpenChapter();
    const after = editor.active();
    if (
      command === "remove_reference" &&
      before &&
      after === before &&
      args.folder !== true &&
      args.path === before.path &&
      args.revision === noted
    ) {
      args.revision = after.fileRevision;
    }
  };

  // A rename moves the drafts of references that are not open too. The tag record names the
  // path, so a draft made against the file as it was takes the moved file's revision; one
  // made against an older version keeps its own, and its save is refused as before.
  const draftsWithin = async (root: string, from: string): Promise<Array<{ path: string; current: boolean }>> => {
    const open = editor.active()?.path;
    const found: Array<{ path: string; current: boolean }> = [];
    for (const path of referenceDraftPaths(deps.storage, root)) {
      if (path === open || !isWithin(path, from)) continue;
      const lookup = readReferenceDraft(deps.storage, root, path, path.toLowerCase().endsWith(".rtf"));
      let current = false;
      if (lookup.kind === "draft") {
        try {
          const loaded = await deps.call<{ revision: string }>("load_reference_text", { root, path });
          current = loaded.revision === lookup.draft.revision;
        } catch {
          // A file that cannot be read now keeps the draft's own revision.
        }
      }
      found.push({ path, current });
    }
    return found;
  };

  const moveDrafts = async (root: string, from: string, to: string, drafts: Array<{ path: string; current: boolean }>) => {
    for (const { path, current } of drafts) {
      const moved = remapPath(path, from, to);
      let revision: string | undefined;
      if (current) {
        try {
          revision = (await deps.call<{ revision: string }>("load_reference_text", { root, path: moved })).revision;
        } catch {
          // The draft moves with its own revision.
        }
      }
      if (!moveReferenceDraft(deps.storage, root, path, moved, revision)) {
        deps.notice(REFERENCE_STORAGE_FULL, true);
        continue;
      }
      if (deps.held?.held(referenceDraftKey(root, path))) {
        deps.held.release(referenceDraftKey(root, path));
        deps.held.hold(referenceDraftKey(root, moved));
      }
    }
  };

  const mutate = async (
    command: string,
    given: Record<string, unknown>,
  ): Promise<{ path: string | null; project: ProjectOverview }> => {
    const args = { ...given };
    const root = deps.overview()?.root;
    if (args.root !== root) throw new Error(PROJECT_CHANGED_SELECT);
    if (deps.busy()) throw new Error(WAIT_OPENING);
    await saveWithToken(command, args);
    await deps.windows.saveAll();
    let started = false;
    const answer = await deps.runDocumentOperation(async () => {
      started = true;
      await saveWithToken(command, args);
      if (deps.overview()?.root !== root) throw new Error(PROJECT_CHANGED_RETRY);
      const from = command === "rename_reference" && typeof args.path === "string" ? args.path : null;
      const drafts = from !== null && root ? await draftsWithin(root, from) : [];
      const path = await deps.call<string | null>(command, args);
      if (from !== null && root && path) await moveDrafts(root, from, path, drafts);
      const project = await deps.call<ProjectOverview>("project_overview");
      return { path: path ?? null, project };
    });
    if (!started || !answer) throw new Error(WAIT_OPENING);
    const record: ReferenceMutation = { command, args, path: answer.path, project: answer.project };
    applyMutation(record);
    await deps.windows.mutation(record).catch((error: unknown) => deps.notice(String(error), true));
    return answer;
  };

  const applyMutation = (record: ReferenceMutation): void => {
    const path = typeof record.args.path === "string" ? record.args.path : null;
    if (record.command === "rename_reference" && path && record.path) {
      editor.rename(path, record.path).catch((error: unknown) => deps.notice(String(error), true));
      deps.tabs.remap(path, record.path);
      editor.clearSessions();
    }
    if (record.command === "remove_reference" && path) {
      const active = editor.active();
      if (active && isWithin(active.path, path)) editor.close();
      for (const doc of deps.tabs.list()) {
        if (doc.kind === "reference" && isWithin(doc.id, path)) {
          deps.tabs.remove(doc);
          editor.forget(doc.id);
        }
      }
    }
    deps.takeOverview(record.project, record);
    void refreshTags();
  };

  const leave = async (): Promise<void> => {
    if (!editor.active()) return;
    await editor.save();
    editor.close();
  };

  const jumpToTag = async (tag: TagEntry & { root: string }): Promise<void> => {
    if (!tag.referencePath) return;
    if (tag.root !== deps.overview()?.root) throw new Error(OTHER_PROJECT_TAG);
    if (deps.busy()) throw new Error(WAIT_TAG);
    const active = editor.active();
    // Claimed with the tag: when another window owns the reference, that window jumps.
    if (!active || active.path !== tag.referencePath) await openDocument(tag.root, tag.referencePath, false, tag);
    const target = editor.tagTarget();
    if (!target || editor.active()?.path !== tag.referencePath) return;
    if (!target.find(tag.id)) {
      await refreshTags();
      throw new Error(TAG_REMOVED);
    }
    deps.showWindow();
    target.focus(tag.id);
    for (const element of target.element.querySelectorAll<HTMLElement>("[data-writing-tag]")) {
      if (element.getAttribute("data-writing-tag") === tag.id) centreInView(element);
    }
    deps.openTagPopup(tag.id);
  };

  byId("reload-reference")?.addEventListener("click", () => {
    editor.reload().catch((error: unknown) => deps.notice(String(error), true));
  });
  byId("return-manuscript")?.addEventListener("click", () => {
    deps.returnToManuscript().catch((error: unknown) => deps.notice(String(error), true));
  });

  return {
    editor,
    openDocument,
    mutate,
    applyMutation,
    leave,
    refreshTags,
    pushTags,
    jumpToTag,
    reset: () => {
      if (editor.active()) editor.close();
      editor.clearSessions();
      stored = null;
    },
    tags: () => merged,
  };
}
