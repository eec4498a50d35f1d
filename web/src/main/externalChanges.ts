// Chapter files changed, removed or damaged by other programs: the history poll, the
// outside-change dialog and restoring a version from the history.
import { choiceDialog } from "../choiceDialog";
import type { LoadedChapter, ProjectOverview } from "../records";
import type { ChapterEditing } from "./chapterEditing";
import { WAIT_OPERATION } from "./chapterEditing";
import { failureText, type ChapterStatus, type DocumentState } from "./documentState";
import { checkChapterRecord, titleChangeSentence } from "./helpers";
import type { RestoredTitles } from "./historyDialog";

export const POLL_MS = 2_000;
export const RESOLVE_BEFORE_RESTORE = "Resolve the external change before restoring a version.";
export const WAITING_FOR_FILE = "Waiting for the external chapter file to become valid. Export your draft if needed.";
export const VALID_AGAIN = "The chapter file is valid again.";
export const CHANGE_RECORDED = "An external change is recorded. Use Resolve change to choose your draft or the incoming version.";
export const CHANGE_LOADED = "External change recorded and loaded. The previous version is in History.";
export const EXTERNAL_LOADED = "External version loaded. Your local draft remains in History.";
export const DRAFT_KEPT = "Continuing with your draft. The external version remains in History.";

/** The outside-change dialog and its buttons. */
export interface ExternalDialog {
  dialog: HTMLDialogElement;
  incoming: HTMLButtonElement;
  local: HTMLButtonElement;
  later: HTMLButtonElement;
}

/** Builds the outside-change dialog (not yet in the page). */
export function externalDialog(): ExternalDialog {
  const { dialog, buttons } = choiceDialog({
    id: "external-dialog",
    title: "This chapter changed outside Quenfall",
    text: "Your draft and the external version are both preserved in History. Choose which version to continue editing.",
    buttons: [
      { id: "external-incoming", label: "Use external version", className: "outline" },
      { id: "external-local", label: "Keep my draft", className: "primary" },
      { id: "external-later", label: "Decide later", className: "quiet" },
    ],
  });
  const [incoming, local, later] = buttons as [HTMLButtonElement, HTMLButtonElement, HTMLButtonElement];
  return { dialog, incoming, local, later };
}

/** What the outside-change handling needs. */
export interface ExternalChangesDeps {
  state: DocumentState;
  editing: ChapterEditing;
  call: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  notice: (text: string, isError?: boolean) => void;
  status: (text: string, isError?: boolean) => void;
  showResolve: (shown: boolean) => void;
  dialog: ExternalDialog;
  /** Whether any dialog of the page is open. */
  anyDialogOpen: () => boolean;
  isMain: boolean;
  /** Hands a poll's answer to the editor windows, one after the other. */
  relay: (list: ChapterStatus[]) => Promise<void>;
  /** Takes a fresh overview and redraws the chapter list. */
  takeOverview: (overview: ProjectOverview) => void;
  /** Whether a reference is shown in the writing area instead of the chapter. */
  referenceActive?: () => boolean;
  /** Asks the core for the project tag list again, then pushes it. */
  refreshTags?: () => Promise<void>;
}

/** What the outside-change handling answers. */
export interface ExternalChanges {
  historyPoll(): Promise<void>;
  handleChapterStatus(entry: ChapterStatus): Promise<void>;
  /** Applies a list relayed by the main window, then checks an unavailable file again. */
  applyRelayed(list: ChapterStatus[]): Promise<void>;
  /** Hands on the statuses that came while a reference was shown (back in the chapter). */
  replayQueued(): void;
  resolve(): void;
  restore(snapshot: { key: string }): Promise<RestoredTitles | void>;
  useExternal(): Promise<void>;
  keepDraft(): Promise<void>;
}

/** Creates the outside-change handling of one window and wires its dialog. */
export function externalChanges(deps: ExternalChangesDeps): ExternalChanges {
  const { state, editing } = deps;
  let polling = false;
  let lastFailure: string | null = null;
  // Statuses of the chapter that came while a reference was shown, by chapter id.
  const queued = new Map<string, ChapterStatus>();

  const openDialog = (): void => {
    if (!deps.dialog.dialog.open) deps.dialog.dialog.showModal();
  };

  const handleChapterStatus = async (entry: ChapterStatus): Promise<void> => {
    if (!state.chapter || entry.id !== state.chapter.id) return;
    // The chapter is hidden behind a reference: its tab, editor and status wait for it.
    if (deps.referenceActive?.()) {
      queued.delete(entry.id);
      queued.set(entry.id, entry);
      return;
    }
    if (entry.status === "missing" || entry.status === "invalid") {
      state.unavailable = true;
      editing.cancelAutosave();
      deps.showResolve(true);
      deps.status("File unavailable", true);
      deps.notice(entry.message ?? "", true);
      return;
    }
    if (entry.status !== "external") return;
    if (entry.revision === state.revision) {
      // This window already shows that version; only a file that was unavailable changes.
      if (state.unavailable && !state.pendingExternal) {
        state.unavailable = false;
        deps.showResolve(false);
        deps.status(state.dirty ? "Unsaved" : "Saved");
      }
      return;
    }
    checkChapterRecord(entry.data);
    if (state.dirty || state.saving || state.pendingExternal) {
      editing.cancelAutosave();
      state.pendingExternal = entry;
      state.unavailable = false;
      deps.showResolve(true);
      deps.status("External change", true);
      await deps.call("create_checkpoint", { data: editing.buildChapter(), label: "Local draft at external change" });
      if (!deps.anyDialogOpen()) openDialog();
      deps.notice(CHANGE_RECORDED);
      return;
    }
    // A clean chapter's title is the one it was saved with; the version on disk may have another.
    const before = state.chapter.title;
    editing.showChapter(entry.data!, entry.revision);
    deps.notice(CHANGE_LOADED + titleChangeSentence(before, entry.data!.title));
  };

  // The core says nothing when an unavailable file becomes valid again, so the window asks.
  const recheckUnavailable = async (): Promise<void> => {
    if (!state.unavailable || !state.chapter || deps.referenceActive?.()) return;
    const id = state.chapter.id;
    try {
      const loaded = await deps.call<LoadedChapter>("load_chapter", { id });
      if (!state.unavailable || state.chapter?.id !== id) return;
      if (loaded.revision === state.revision) {
        state.unavailable = false;
        deps.showResolve(false);
        deps.status(state.dirty ? "Unsaved" : "Saved");
        deps.notice(VALID_AGAIN);
        if (state.dirty) await editing.saveOpenChapter();
      } else {
        await handleChapterStatus({ id, status: "external", message: null, data: loaded.data, revision: loaded.revision });
      }
    } catch {
      // Still unavailable: the next check tries again.
    }
  };

  const historyPoll = async (): Promise<void> => {
    if (!deps.isMain || !state.overview || state.busy || state.saving || polling) return;
    polling = true;
    const root = state.overview.root;
    try {
      const list = (await deps.call<ChapterStatus[] | null>("poll_history")) ?? [];
      await deps.relay(list);
      for (const entry of list) await handleChapterStatus(entry);
      if (list.some((entry) => entry.status === "external")) {
        const overview = await deps.call<ProjectOverview>("project_overview");
        if (overview && overview.root === state.overview?.root) deps.takeOverview(overview);
        await deps.refreshTags?.();
      }
      await recheckUnavailable();
      lastFailure = null;
    } catch (error) {
      const message = `History check failed: ${failureText(error)}`;
      const pair = JSON.stringify([root, message]);
      if (pair !== lastFailure) deps.notice(message, true);
      lastFailure = pair;
    } finally {
      polling = false;
    }
  };

  const applyRelayed = async (list: ChapterStatus[]): Promise<void> => {
    for (const entry of list) await handleChapterStatus(entry);
    await recheckUnavailable();
  };

  const useExternal = async (): Promise<void> => {
    const pending = state.pendingExternal;
    if (!pending || !state.chapter) return;
    try {
      const mine = editing.buildChapter();
      await deps.call("create_checkpoint", { data: mine, label: "Local draft before using external version" });
      editing.removeDraft(pending.id);
      editing.showChapter(pending.data!, pending.revision);
      deps.dialog.dialog.close();
      deps.notice(EXTERNAL_LOADED + titleChangeSentence(mine.title, pending.data!.title));
    } catch (error) {
      deps.notice(failureText(error), true);
    }
  };

  const keepDraft = async (): Promise<void> => {
    const pending = state.pendingExternal;
    if (!pending || !state.chapter) return;
    try {
      await deps.call("create_checkpoint", {
        data: editing.buildChapter(),
        label: "Local draft before resolving external change",
      });
      state.revision = pending.revision;
      state.pendingExternal = null;
      state.unavailable = false;
      state.dirty = true;
      state.edits += 1;
      await editing.saveOpenChapter();
      deps.showResolve(false);
      deps.dialog.dialog.close();
      deps.notice(DRAFT_KEPT);
    } catch (error) {
      state.pendingExternal = pending;
      deps.showResolve(true);
      deps.status("External change", true);
      deps.notice(failureText(error), true);
    }
  };

  const restore = async (snapshot: { key: string }): Promise<RestoredTitles | void> => {
    if (state.pendingExternal || state.unavailable) throw new Error(RESOLVE_BEFORE_RESTORE);
    if (state.busy) throw new Error(WAIT_OPERATION);
    let titles: RestoredTitles | undefined;
    await editing.runDocumentOperation(() =>
      // A waiting autosave would race the restore; the text it would save goes to the core
      // as the version before the restore instead.
      editing.withoutSaves(async () => {
        const shown = state.chapter;
        if (!shown) return;
        const current = editing.buildChapter();
        const answer = await deps.call<LoadedChapter>("restore_history", {
          id: shown.id,
          key: snapshot.key,
          current,
          revision: state.revision,
        });
        titles = { before: current.title, after: answer.data.title };
        editing.removeDraft(shown.id);
        // The restored version replaces the text, and with it the kept editor state.
        state.sessions.delete(shown.id);
        editing.showChapter(answer.data, answer.revision);
        const overview = await deps.call<ProjectOverview>("project_overview");
        if (overview && overview.root === state.overview?.root) deps.takeOverview(overview);
      }),
    );
    return titles;
  };

  deps.dialog.incoming.addEventListener("click", () => void useExternal());
  deps.dialog.local.addEventListener("click", () => void keepDraft());
  deps.dialog.later.addEventListener("click", () => deps.dialog.dialog.close());

  return {
    historyPoll,
    handleChapterStatus,
    applyRelayed,
    resolve(): void {
      if (state.pendingExternal) openDialog();
      else if (state.unavailable) deps.notice(WAITING_FOR_FILE, true);
    },
    restore,
    useExternal,
    keepDraft,
    replayQueued(): void {
      const entries = [...queued.values()];
      queued.clear();
      for (const entry of entries) {
        handleChapterStatus(entry).catch((error: unknown) => deps.notice(failureText(error), true));
      }
    },
  };
}
