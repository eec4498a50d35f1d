// Chapter editing in one window: showing chapters, recording edits, recovery drafts,
// saves and the one-at-a-time document operations.
import type { Chapter, ChapterEntry, LoadedChapter, TagEntry } from "../records";
import { newUuid } from "../uuid";
import { afterPause, FOLLOW_PAUSE_MS } from "../pageTurn";
import { keyOf, type DocumentRef, type TabStrip, type WindowCoordinator } from "./documentPorts";
import { failureText, type ChapterStatus, type DocumentState } from "./documentState";
import type { ManuscriptEditor } from "./editorPort";
import { restoreScrollPlace, scrollPlace, TOP_PLACE, type ScrollPlace } from "../editor/settleScroll";
import { heldDrafts, type HeldDrafts } from "./keptDrafts";
import { checkChapterRecord, nextChapterTitle } from "./helpers";
import {
  STORAGE_FULL,
  UNREADABLE_CHANGES,
  UNREADABLE_DRAFT,
  blockDrafts,
  changesKey,
  draftKey,
  draftWriter,
  keepUnreadableChanges,
  keepUnreadableDraft,
  readDraft,
  removeDraftKey,
  writeDraft,
  type WriterClock,
} from "./recoveryDraft";
import { chapterTagEntries, OTHER_PROJECT_TAG, TAG_REMOVED, WAIT_TAG } from "../tagHelpers";

export const WAIT_OPERATION = "Wait for the current document operation to finish.";
export { OTHER_PROJECT_TAG, TAG_REMOVED, WAIT_TAG };
export const RESOLVE_BEFORE_SAVE = "Resolve the external file change before saving. Your current draft is preserved.";
export const RECOVERED_NOTICE =
  "Recovered unsaved edits. Review them, then Save. If the file changed elsewhere, export before reloading.";

/** How long after the last edit the chapter is saved. */
export const AUTOSAVE_MS = 850;

/** The fallback title of a chapter without one. */
export const UNTITLED = "Untitled chapter";

/** What chapter editing needs from the page around it. */
export interface ChapterEditingDeps {
  state: DocumentState;
  call: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  editor: ManuscriptEditor;
  tabs: () => TabStrip;
  windows: () => WindowCoordinator;
  storage: Storage;
  /** Draft keys that hold unreadable text storage could not move aside; nothing is written there. */
  held?: HeldDrafts;
  clock: WriterClock;
  /** Runs `work` off the typing path (idle time or the next frame). */
  defer: (work: () => void) => void;
  /** Runs `work` before the next frame is drawn, with that frame's layout (at once when absent). */
  beforeFrame?: (work: () => void) => void;
  notice: (text: string, isError?: boolean) => void;
  status: (text: string, isError?: boolean) => void;
  title: HTMLInputElement;
  wordCount: (text: string) => void;
  scroller: () => HTMLElement | null;
  /** Disables the controls a document operation must not meet; answers the undo of it. */
  disableControls: () => () => void;
  /** Called after a document operation with the controls given back. */
  afterOperation: () => void;
  renderChapterList: () => void;
  /** Remembers the chapter shown in the stored layout. */
  storeLayout: (chapterId: string) => void;
  showResolve: (shown: boolean) => void;
  closeTagPopup: () => void;
  /** Hands an outside change found when a chapter opens to the outside-change flow. */
  outsideChange: (status: ChapterStatus) => Promise<void>;
  /** The manuscript's tag target: finds and focuses a tag by id. */
  findTag: (id: string) => boolean;
  focusTag: (id: string) => void;
  openTagPopup: (id: string) => void;
  showWindow: () => void;
  /** The window's reference editor, when it has one. */
  references?: ReferenceSide;
  /** Gives the project tag list, merged with the chapter's current tags, to the tag lists. */
  pushTags?: () => void;
  /** Asks the core for the project tag list again, then pushes it. */
  refreshTags?: () => Promise<void>;
}

/** What chapter editing asks of the window's reference editor. */
export interface ReferenceSide {
  /** Whether a reference is shown instead of the chapter. */
  active(): boolean;
  /** Saves the reference shown (it is saved before the chapter). */
  save(): Promise<void>;
  /** Saves and closes the reference shown, back to chapter mode. */
  leave(): Promise<void>;
  /** Opens a reference tab's document (already owned by this window when `owned`). */
  open(doc: DocumentRef, owned: boolean): Promise<void>;
  /** Closes the reference of a tab that is being closed, when it is the one shown. */
  close(doc: DocumentRef): void;
  setBusy(busy: boolean): void;
  /** Closes the editor and drops kept views. */
  reset(): void;
}

/** The operations of chapter editing. */
export interface ChapterEditing {
  recordEdit(): void;
  saveOpenChapter(): Promise<void>;
  runDocumentOperation<T>(operation: () => Promise<T>): Promise<T | undefined>;
  /** Waits for a save in flight, then runs `work` (a restore) with no save started meanwhile. */
  withoutSaves<T>(work: () => Promise<T>): Promise<T>;
  openChapter(id: string, force?: boolean): Promise<void>;
  presentLoaded(id: string, loaded: LoadedChapter): Promise<void>;
  /** Keeps chapter `id`'s unreadable draft out of the way of new drafts, until the writer deals with it. */
  keepUnreadable(id: string): void;
  showChapter(data: Chapter, revision: string | null, recovered?: boolean): void;
  rememberSession(): void;
  newChapter(): Promise<void>;
  selectDocument(doc: DocumentRef, force?: boolean): Promise<void>;
  closeDocument(doc: DocumentRef, keepClaim?: boolean): Promise<void>;
  resetDocumentState(): void;
  jumpToTag(tag: TagEntry & { root: string }, force?: boolean): Promise<void>;
  buildChapter(): Chapter;
  /** The chapter shown and its tags as they stand in the editor, or null. */
  shownTags(): { id: string; tags: TagEntry[] } | null;
  /** Writes a waiting draft now (before leaving the page). */
  flushDraft(): void;
  cancelAutosave(): void;
  removeDraft(id: string): void;
  /**
   * Drops chapter `id`'s unsaved words, its recovery draft with them: when it is the chapter
   * shown, it shows its file's text again, clean; fails saying why it cannot.
   */
  discardUnsaved(id: string): Promise<void>;
  /** Puts the shown chapter's current word count in the footer. */
  countNow(): void;
  chapterRef(id: string): DocumentRef;
}

const emptyContent = () => ({ type: "doc", content: [{ type: "paragraph" }] });

/** Creates chapter editing over the shared state. */
export function chapterEditing(deps: ChapterEditingDeps): ChapterEditing {
  const { state, editor, title } = deps;
  let autosave: unknown = null;
  const status = deps.status;

  const shownTitle = (): string => title.value.trim() || UNTITLED;

  const chapterHead = (shown: Chapter): Omit<Chapter, "content"> => ({
    version: 1,
    id: shown.id,
    title: shownTitle(),
    updated: new Date(deps.clock.now()).toISOString(),
  });

  const buildChapter = (): Chapter => {
    const shown = state.chapter;
    if (!shown) throw new Error("No chapter is open.");
    return { ...chapterHead(shown), content: editor.json() };
  };

  // As `collectChapterTags(buildChapter())` finds them, from the editor's document itself.
  const shownTags = (): { id: string; tags: TagEntry[] } | null => {
    const shown = state.chapter;
    if (!shown) return null;
    return { id: shown.id, tags: chapterTagEntries(shown.id, shownTitle(), editor.tags()) };
  };

  const stored = blockDrafts(deps.storage);
  const held = deps.held ?? heldDrafts();

  // Unreadable text held under a chapter's keys is the writer's until they export or
  // discard it: no draft is written over it and no save removes it.
  const isHeld = (root: string, id: string): boolean =>
    held.held(draftKey(root, id)) || held.held(changesKey(root, id));
  const removeStored = (root: string, id: string): void => {
    if (!isHeld(root, id)) stored.remove(root, id);
  };

  // The draft written is always that of the chapter shown at the time of writing.
  const drafts = draftWriter(
    () => {
      const root = state.overview?.root;
      const shown = state.chapter;
      if (!root || !shown) return true;
      if (isHeld(root, shown.id)) return false;
      return stored.write(root, chapterHead(shown), editor.blocks(), state.revision);
    },
    () => {
      deps.notice(STORAGE_FULL, true);
      // The draft could not be kept, so the file is the only place left for the text.
      if (!state.pendingExternal && !state.unavailable) void saveOpenChapter().catch(() => {});
    },
    deps.clock,
  );

  const cancelAutosave = (): void => {
    if (autosave !== null) deps.clock.clearTimeout(autosave);
    autosave = null;
  };

  const countNow = (): void => {
    deps.wordCount(state.chapter ? `${editor.words()} words` : "0 words");
  };

  // The count and merging the chapter's tags read the whole document, so they follow the
  // edits once the writer pauses.
  const followEdits = afterPause(deps.clock, FOLLOW_PAUSE_MS, deps.defer, () => {
    countNow();
    deps.pushTags?.();
  });

  const chapterRef = (id: string): DocumentRef => {
    const listed = state.overview?.chapters.find((entry) => entry.id === id);
    const shownTitle = state.chapter?.id === id ? state.chapter.title : undefined;
    return { kind: "chapter", id, title: listed?.title || shownTitle || UNTITLED };
  };

  const startAutosave = (): void => {
    status("Unsaved");
    cancelAutosave();
    autosave = deps.clock.setTimeout(() => {
      autosave = null;
      void saveChapter(false).catch(() => {});
    }, AUTOSAVE_MS);
  };

  const recordEdit = (): void => {
    if (!state.chapter || state.loading) return;
    state.dirty = true;
    state.edits += 1;
    followEdits();
    drafts.request();
    // While the file and the text disagree, saving waits for the writer's choice.
    if (state.pendingExternal || state.unavailable) return;
    startAutosave();
  };

  // Set while a restore runs: the core must never meet a save and a restore against the
  // same revision, so no save starts then; the restore sends the text as it stands.
  let savesHeld = false;

  const withoutSaves = async <T>(work: () => Promise<T>): Promise<T> => {
    savesHeld = true;
    try {
      cancelAutosave();
      if (state.saving) await state.saving.catch(() => {});
      cancelAutosave();
      return await work();
    } finally {
      savesHeld = false;
      // A restore that did not happen leaves the edits unsaved; the autosave takes them up.
      if (state.chapter && state.dirty && !state.pendingExternal && !state.unavailable) startAutosave();
    }
  };

  const putInOverview = (chapter: Chapter): void => {
    const overview = state.overview;
    if (!overview) return;
    const entry: ChapterEntry = { id: chapter.id, title: chapter.title, updated: chapter.updated };
    const at = overview.chapters.findIndex((c) => c.id === chapter.id);
    if (at >= 0) overview.chapters[at] = entry;
    else overview.chapters.push(entry);
    deps.renderChapterList();
  };

  // The draft of a chapter that left the editor while its save ran was written against the
  // revision that save replaced, and would later read as a change made elsewhere. It goes
  // when it holds just what was saved; otherwise it moves to the new revision.
  const settleLeftDraft = (root: string, saved: Chapter, base: string | null, revision: string): void => {
    if (isHeld(root, saved.id)) return;
    const lookup = readDraft(deps.storage, root, saved.id, editor.fits);
    if (lookup.kind !== "draft" || lookup.draft.revision !== base) return;
    const { data } = lookup.draft;
    if (data.title === saved.title && JSON.stringify(data.content) === JSON.stringify(saved.content)) {
      stored.remove(root, saved.id);
    } else if (writeDraft(deps.storage, root, { data, revision })) {
      removeDraftKey(deps.storage, changesKey(root, saved.id));
    } else {
      deps.notice(STORAGE_FULL, true);
    }
  };

  const saveOnce = async (): Promise<void> => {
    const built = buildChapter();
    const root = state.overview?.root ?? "";
    const counter = state.edits;
    const base = state.revision;
    status("Saving…");
    let revision: string;
    try {
      revision = await deps.call<string>("save_chapter", { data: built, revision: base });
    } catch (error) {
      status("Save failed", true);
      deps.notice(failureText(error), true);
      throw error;
    }
    // The project or the chapter may have changed while the core saved.
    if (state.overview?.root !== root || state.chapter?.id !== built.id) {
      settleLeftDraft(root, built, base, revision);
      return;
    }
    state.revision = revision;
    state.chapter = built;
    if (state.edits === counter) {
      state.dirty = false;
      drafts.cancel();
      removeStored(root, built.id);
      status("Saved");
    } else {
      drafts.cancel();
      const head = chapterHead(built);
      if (isHeld(root, built.id) || !stored.writeWhole(root, head, editor.blocks(), revision)) deps.notice(STORAGE_FULL, true);
      status("Unsaved");
    }
    putInOverview(built);
    // Not awaited: a save that says "Saved" has ended, and no operation waits on the list.
    void deps.refreshTags?.();
  };

  // An explicit save goes on until the chapter is clean. The autosave saves once: edits made
  // while it runs mean the writer is still typing, and they wait for the next pause (each
  // restarts the timer); going on at once saved a long chapter back to back for as long as
  // the typing lasted, and on a busy machine the keys backed up behind the saves.
  const saveChapter = async (untilClean: boolean): Promise<void> => {
    await deps.references?.save();
    for (;;) {
      cancelAutosave();
      if (state.pendingExternal || state.unavailable) {
        drafts.flush();
        throw new Error(RESOLVE_BEFORE_SAVE);
      }
      if (state.saving) {
        await state.saving;
        if (state.dirty) continue;
        return;
      }
      if (!state.chapter || !state.dirty || savesHeld) return;
      drafts.flush();
      const running = saveOnce();
      state.saving = running;
      try {
        await running;
      } finally {
        if (state.saving === running) state.saving = null;
      }
      if (!state.dirty || !untilClean) return;
    }
  };

  const saveOpenChapter = (): Promise<void> => saveChapter(true);

  const runDocumentOperation = async <T>(operation: () => Promise<T>): Promise<T | undefined> => {
    if (state.busy) return undefined;
    state.busy = true;
    // Input is held rather than the editor made read-only: each switch of `contenteditable`
    // restyles and lays out the whole chapter.
    editor.holdInput(true);
    deps.references?.setBusy(true);
    const giveBack = deps.disableControls();
    try {
      return await operation();
    } finally {
      state.busy = false;
      giveBack();
      deps.references?.setBusy(false);
      editor.setEditable(state.chapter !== null && !deps.references?.active());
      editor.holdInput(false);
      title.disabled = state.chapter === null;
      deps.afterOperation();
    }
  };

  const rememberSession = (): void => {
    const shown = state.chapter;
    if (!shown) return;
    state.sessions.set(shown.id, {
      state: editor.keep(),
      revision: state.revision,
      scroll: pendingScroll ?? scrollPlace(deps.scroller(), editor.tiptap.view.dom),
    });
  };

  // A chapter brought back goes to its kept position with the frame that first shows it:
  // placing it sooner lays the whole chapter out at once. Anything that scrolls the chapter
  // before that frame (a tag jump) drops it.
  let pendingScroll: ScrollPlace | null = null;
  const keepScrollBeforeFrame = (scroller: HTMLElement, scroll: ScrollPlace): void => {
    pendingScroll = scroll;
    const place = (): void => {
      if (pendingScroll === null) return;
      restoreScrollPlace(scroller, editor.tiptap.view.dom, pendingScroll);
      pendingScroll = null;
    };
    if (deps.beforeFrame) deps.beforeFrame(place);
    else place();
  };

  // Set while an open shows its chapter (see `showChapter`).
  let focusOnShow = false;

  const showChapter = (data: Chapter, revision: string | null, recovered = false): void => {
    drafts.flush();
    // The blocks shown next are new, so the next draft is written whole.
    stored.forget();
    const chapter = checkChapterRecord(data);
    deps.closeTagPopup();
    cancelAutosave();
    const kept = recovered ? undefined : state.sessions.get(chapter.id);
    const keptScroll = kept && kept.revision === revision ? kept.scroll : TOP_PLACE;
    pendingScroll = null;
    // Scrolled to the top while the page still holds the laid-out chapter it replaces: once
    // the new one is in, reading or writing the position would lay it out before its frame.
    const scroller = deps.scroller();
    const previousScroll = scroller?.scrollTop ?? 0;
    if (scroller && keptScroll.scroll === 0 && previousScroll !== 0) scroller.scrollTop = 0;
    // Made editable before the chapter is put in (input stays held while busy), so the
    // switch restyles the document being replaced, not the new one.
    const wasEditable = editor.isEditable();
    editor.setEditable(true);
    // An open ends with the focus in the chapter: it is taken while the chapter it replaces
    // is still shown, so the new one is laid out only by the frame that shows it.
    if (focusOnShow) {
      focusOnShow = false;
      editor.focusBeforeShow();
    }
    state.loading = true;
    try {
      if (kept && kept.revision === revision) {
        editor.restore(kept.state);
      } else {
        state.sessions.delete(chapter.id);
        editor.show(chapter.content);
      }
    } catch (error) {
      editor.setEditable(wasEditable);
      if (scroller && scroller.scrollTop !== previousScroll) scroller.scrollTop = previousScroll;
      throw error;
    } finally {
      state.loading = false;
    }
    state.pendingExternal = null;
    state.unavailable = false;
    deps.showResolve(false);
    state.chapter = chapter;
    state.revision = revision;
    state.dirty = recovered;
    state.edits += 1;
    title.value = chapter.title;
    title.disabled = state.busy;
    if (scroller && keptScroll.scroll !== 0) keepScrollBeforeFrame(scroller, keptScroll);
    deps.tabs().open(chapterRef(chapter.id));
    countNow();
    status(recovered ? "Recovered edits" : "Saved");
    deps.renderChapterList();
    deps.storeLayout(chapter.id);
    deps.pushTags?.();
    void deps.refreshTags?.();
    if (recovered) deps.notice(RECOVERED_NOTICE);
    if (recovered) keepDamagedChanges(chapter.id);
  };

  // A recovered draft whose stored changes could not be read was shown without them: their
  // text moves aside, where the next draft (written whole) cannot replace it.
  const keepDamagedChanges = (id: string): void => {
    const root = state.overview?.root;
    if (!root) return;
    let stored: string | null = null;
    try {
      stored = deps.storage.getItem(changesKey(root, id));
    } catch {
      return;
    }
    if (stored === null) return;
    const lookup = readDraft(deps.storage, root, id, editor.fits);
    if (lookup.kind !== "draft" || !lookup.changesUnreadable) return;
    deps.notice(UNREADABLE_CHANGES, true);
    if (keepUnreadableChanges(deps.storage, root, id)) held.changed();
    else holdUnreadable(changesKey(root, id));
  };

  // Storage refused to move unreadable text aside: it stays under its key, no draft of the
  // chapter is written until the writer deals with it, and the autosave keeps the file current.
  const holdUnreadable = (key: string): void => {
    held.hold(key);
    deps.notice(STORAGE_FULL, true);
  };

  // The unreadable draft's text, and the changes stored over it, move to keys of their own,
  // where the chapter's next draft cannot replace them.
  const keepUnreadable = (id: string): void => {
    const root = state.overview?.root ?? "";
    if (keepUnreadableDraft(deps.storage, root, id)) {
      held.changed();
      return;
    }
    // Both stay where they are, and both are offered.
    let changes: string | null = null;
    try {
      changes = deps.storage.getItem(changesKey(root, id));
    } catch {
      // Unreachable changes are nothing to offer.
    }
    holdUnreadable(draftKey(root, id));
    if (changes !== null) held.hold(changesKey(root, id));
  };

  const presentLoaded = async (id: string, loaded: LoadedChapter): Promise<void> => {
    const root = state.overview?.root ?? "";
    const lookup = readDraft(deps.storage, root, id, editor.fits);
    if (lookup.kind === "unreadable") {
      showChapter(loaded.data, loaded.revision);
      deps.notice(UNREADABLE_DRAFT, true);
      keepUnreadable(id);
      return;
    }
    if (lookup.kind === "none") {
      showChapter(loaded.data, loaded.revision);
      return;
    }
    const { draft } = lookup;
    try {
      showChapter(draft.data, draft.revision, true);
    } catch {
      // A draft the editor refuses after all never keeps the chapter closed.
      showChapter(loaded.data, loaded.revision);
      deps.notice(UNREADABLE_DRAFT, true);
      keepUnreadable(id);
      return;
    }
    if (draft.revision === loaded.revision) return;
    // The file moved on since the draft was written: saving the draft would be refused
    // forever, so the writer chooses between the two, as for any outside change.
    try {
      await deps.outsideChange({ id, status: "external", message: null, data: loaded.data, revision: loaded.revision });
    } catch (error) {
      deps.notice(failureText(error), true);
    }
  };

  const clearShown = (): void => {
    drafts.flush();
    cancelAutosave();
    pendingScroll = null;
    state.chapter = null;
    state.revision = null;
    state.dirty = false;
    state.loading = true;
    try {
      editor.clear();
    } finally {
      state.loading = false;
    }
    editor.setEditable(false);
    title.value = "";
    title.disabled = true;
  };

  const openChapter = async (id: string, force = false): Promise<void> => {
    if (state.busy) throw new Error(WAIT_OPERATION);
    const doc = chapterRef(id);
    if (!force && !(await deps.windows().claim(doc))) return;
    if (state.chapter?.id === id) {
      if (deps.references?.active()) await runDocumentOperation(() => deps.references!.leave());
      deps.tabs().open(doc);
      editor.focus();
      return;
    }
    try {
      await runDocumentOperation(async () => {
        await saveOpenChapter();
        await deps.references?.leave();
        // Asked first: reading the place in the chapter shown lays the page out, and the core
        // reads the file meanwhile.
        const loading = deps.call<LoadedChapter>("load_chapter", { id });
        loading.catch(() => {});
        rememberSession();
        const loaded = await loading;
        checkChapterRecord(loaded.data);
        focusOnShow = true;
        try {
          await presentLoaded(id, loaded);
        } finally {
          focusOnShow = false;
        }
      });
    } catch (error) {
      if (!deps.tabs().list().some((tab) => keyOf(tab) === keyOf(doc))) void deps.windows().forget(doc).catch(() => {});
      throw error;
    }
    // At once: keys pressed as soon as the chapter shows belong to it.
    if (state.chapter?.id === id) editor.focus();
  };

  const newChapter = async (): Promise<void> => {
    const overview = state.overview;
    if (!overview) return;
    await runDocumentOperation(async () => {
      await saveOpenChapter();
      await deps.references?.leave();
      rememberSession();
      const chapter: Chapter = {
        version: 1,
        id: newUuid(),
        title: nextChapterTitle(overview.chapters),
        updated: new Date(deps.clock.now()).toISOString(),
        content: emptyContent(),
      };
      await deps.windows().claim(chapterRef(chapter.id)).catch(() => false);
      showChapter(chapter, null);
      recordEdit();
      await saveOpenChapter();
    });
    if (state.chapter) editor.focus();
  };

  const selectDocument = async (doc: DocumentRef, force = false): Promise<void> => {
    if (doc.kind === "chapter") await openChapter(doc.id, force);
    else if (deps.references) await deps.references.open(doc, force);
  };

  const resetDocumentState = (): void => {
    drafts.flush();
    drafts.cancel();
    cancelAutosave();
    state.sessions.clear();
    deps.references?.reset();
    deps.tabs().reset();
    clearShown();
    state.pendingExternal = null;
    state.unavailable = false;
    deps.showResolve(false);
    status("Ready");
  };

  const closeDocument = async (doc: DocumentRef, keepClaim = false): Promise<void> => {
    if (state.busy) throw new Error(WAIT_OPERATION);
    const active = deps.tabs().active();
    const wasActive = active !== null && keyOf(active) === keyOf(doc);
    await runDocumentOperation(async () => {
      await saveOpenChapter();
      if (doc.kind === "chapter" && state.chapter?.id === doc.id) clearShown();
      if (doc.kind === "reference") deps.references?.close(doc);
      deps.tabs().remove(doc);
      state.sessions.delete(doc.id);
    });
    if (!keepClaim) await deps.windows().forget(doc).catch(() => {});
    if (!wasActive) return;
    const last = deps.tabs().list().at(-1);
    if (last) {
      await selectDocument(last, true);
    } else {
      resetDocumentState();
      deps.wordCount("0 words");
    }
  };

  const discardUnsaved = async (id: string): Promise<void> => {
    // A kept state of a chapter in another tab holds its words as they stood.
    if (state.chapter?.id !== id) {
      state.sessions.delete(id);
      return;
    }
    if (state.busy) throw new Error(WAIT_OPERATION);
    await runDocumentOperation(() =>
      withoutSaves(async () => {
        const loaded = await deps.call<LoadedChapter>("load_chapter", { id });
        checkChapterRecord(loaded.data);
        if (state.chapter?.id !== id) return;
        await deps.references?.leave();
        drafts.cancel();
        state.sessions.delete(id);
        showChapter(loaded.data, loaded.revision);
        removeStored(state.overview?.root ?? "", id);
      }),
    );
  };

  const jumpToTag = async (tag: TagEntry & { root: string }, force = false): Promise<void> => {
    if (tag.root !== state.overview?.root) throw new Error(OTHER_PROJECT_TAG);
    if (state.busy) throw new Error(WAIT_TAG);
    if (!tag.chapterId) return;
    const doc: DocumentRef = { ...chapterRef(tag.chapterId), tag };
    if (!force && !(await deps.windows().claim(doc))) return;
    if (state.chapter?.id !== tag.chapterId || deps.references?.active()) await openChapter(tag.chapterId, true);
    if (!deps.findTag(tag.id)) {
      await deps.refreshTags?.();
      throw new Error(TAG_REMOVED);
    }
    deps.showWindow();
    pendingScroll = null;
    deps.focusTag(tag.id);
    deps.openTagPopup(tag.id);
  };

  return {
    recordEdit,
    saveOpenChapter,
    runDocumentOperation,
    withoutSaves,
    openChapter,
    presentLoaded,
    keepUnreadable,
    showChapter,
    rememberSession,
    newChapter,
    selectDocument,
    closeDocument,
    resetDocumentState,
    jumpToTag,
    buildChapter,
    shownTags,
    flushDraft: () => {
      drafts.flush();
    },
    cancelAutosave,
    discardUnsaved,
    removeDraft: (id) => {
      if (state.chapter?.id === id) drafts.cancel();
      removeStored(state.overview?.root ?? "", id);
    },
    countNow,
    chapterRef,
  };
}
