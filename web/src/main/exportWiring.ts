// Connects the chapter exports and the close flow to the workspace of one window.
import { currentWindow, invokeCommand, isDesktop } from "../bridge";
import { afterWaitingInput } from "../waitingInput";
import type { ManuscriptEditor } from "./editorPort";
import type { ChapterEditing } from "./chapterEditing";
import { chapterExports, desktopWriter, downloadWriter } from "./chapterExports";
import { closeWarning, type CloseWarning } from "./closeWarning";
import type { DocumentState } from "./documentState";
import { documentHtml, recoveredRtfExport, type ExportRequest } from "./exportBuilders";
import { windowReferenceEditor } from "../references/registry";
import type { DocumentRef } from "../documents/documentRef";
import type { WindowDraftsAnswer } from "../documents/documentWindows";
import type { StoredExports } from "./endedWindows";
import { chapterName } from "./writerNames";

/** The message when the close warning has nothing to export. */
export const NO_DRAFT = "There is no open draft to export.";
/** How long closing waits for the references window to go. */
export const REFERENCE_CLOSE_WAIT_MS = 2000;

/** What the wiring takes from the shell. */
export interface ExportWiringDeps {
  state: DocumentState;
  editing: ChapterEditing;
  editor: ManuscriptEditor;
  titleField: HTMLInputElement;
  workspace: HTMLElement;
  isMain: boolean;
  windows: {
    closed(): Promise<void>;
    lockAll(locked: boolean): Promise<void>;
    shutdown(): Promise<void>;
    unsavedDrafts(): Promise<WindowDrafts[]>;
  };
  /** Main: the stored drafts of documents whose windows went or do not answer (see `DraftSources.left`). */
  left?: DraftSources["left"];
  /**
   * Main: the documents, as the writer knows them, whose words windows that went left in
   * their recovery drafts alone (no window holds them again to save them).
   */
  leftBehind?: () => string[];
  /** Saves the chapter in view; a failure names the chapters' files by their titles. */
  saveShown(): Promise<void>;
  notice(text: string, isError?: boolean): void;
}

/** One export of "Export unsaved draft", with the document it holds as the writer knows it. */
export interface DraftExport extends ExportRequest {
  /** The chapter's title, or the reference's path. */
  document: string;
}

/** What an editor window answered when main asked for its unsaved drafts. */
export type WindowDrafts = WindowDraftsAnswer;

/** What the close warning's draft export reads. */
export interface DraftSources {
  /** The chapter shown (its title field's text and document), or null. */
  chapter: { title: string; document: unknown; dirty: boolean } | null;
  /** The window's reference editor, when it has one. */
  reference: {
    dirty(): boolean;
    active(): { path: string } | null;
    exportDraft(): Promise<{ name: string; extension: string; content: string } | null>;
  } | null;
  /** Main: asks the editor windows for the drafts they could not save. */
  others?: () => Promise<WindowDrafts[]>;
  /**
   * Main: the exports, from their recovery drafts in storage, of the documents of windows
   * that went while holding them and of `unanswered` (held by windows that did not answer).
   */
  left?: (unanswered: DocumentRef[]) => Promise<StoredExports>;
}

/** When an editor window does not hand over its words: they are still only there. */
export const OTHER_WINDOW_DRAFT =
  "An editor window did not hand over its unsaved draft, so export it from that window.";
/** The failure naming the documents whose stored words could not be exported. */
export function notExportedText(names: readonly string[]): string {
  return `The unsaved words of ${nameList(names)} could not be exported; they stay in this computer's recovery drafts.`;
}
/**
 * Why the window stays open when documents of windows that went hold words in no file:
 * their recovery drafts are the only copy.
 */
export function leftBehindText(names: readonly string[]): string {
  const whose = names.length === 1 ? "its window" : "their windows";
  return `The unsaved words of ${nameList(names)} are in no saved file, only in this computer's recovery drafts, because ${whose} closed before they were saved.`;
}

/** What the close flow's save runs. */
export interface CloseSaveSteps {
  /** Saves this window's documents. */
  save(): Promise<void>;
  /** Main: every editor window saves and locks. */
  lockOthers?(): Promise<void>;
  /** Main: the documents whose words windows that went left in their recovery drafts alone. */
  leftBehind?(): string[];
}

/**
 * The close flow's save: this window's documents, then (main) every editor window's. It
 * fails, whether or not any save did, while documents of windows that went hold words in
 * no file, so that the warning names them and offers their export.
 */
export async function saveForClose(steps: CloseSaveSteps): Promise<void> {
  await steps.save();
  await steps.lockOthers?.();
  const behind = steps.leftBehind?.() ?? [];
  if (behind.length > 0) throw new Error(leftBehindText(behind));
}

/** The status after everything was exported. */
export const DRAFT_EXPORTED = "Draft exported. You can keep writing or close anyway.";

/** The drafts of this window that hold unsaved words: the reference's, then the chapter's. */
export async function unsavedDrafts(sources: DraftSources): Promise<DraftExport[]> {
  const drafts: DraftExport[] = [];
  const editor = sources.reference;
  const path = editor?.active()?.path;
  const reference = editor?.dirty() && path !== undefined ? await editor.exportDraft() : null;
  if (reference && path !== undefined) {
    const rtf = reference.extension === "rtf";
    drafts.push({ ...reference, extension: rtf ? "rtf" : "txt", mime: rtf ? "application/rtf" : "text/plain", document: path });
  }
  const chapter = sources.chapter;
  if (chapter?.dirty) drafts.push({ ...(await recoveredRtfExport(chapter.title, chapter.document as never)), document: chapterName(chapter.title) });
  return drafts;
}

/** The drafts another window sent, checked member by member; null when they are not drafts. */
export function readDrafts(value: unknown): DraftExport[] | null {
  if (!Array.isArray(value)) return null;
  const drafts: DraftExport[] = [];
  for (const item of value as unknown[]) {
    const draft = item as Partial<DraftExport> | null;
    if (typeof draft !== "object" || draft === null) return null;
    const { name, content, extension, document } = draft;
    if (typeof name !== "string" || typeof content !== "string" || typeof document !== "string") return null;
    if (extension !== "rtf" && extension !== "txt") return null;
    drafts.push({ name, content, extension, document, mime: extension === "rtf" ? "application/rtf" : "text/plain" });
  }
  return drafts;
}

/** The exports of "Export unsaved draft", and whether an editor window's words are missing from them. */
export interface DraftPlan {
  exports: DraftExport[];
  /** Whether any of them comes from another window. */
  fromOthers: boolean;
  /** Whether an editor window did not hand over its drafts. */
  missing: boolean;
  /** The documents whose stored drafts could not be exported. */
  failed: string[];
}

/**
 * The exports of "Export unsaved draft", in order: this window's reference draft, its chapter
 * when that has unsaved edits, then what each editor window could not save. The chapter
 * shown is exported though clean when nothing else is.
 */
export async function draftExportRequests(sources: DraftSources): Promise<DraftPlan> {
  const exports = await unsavedDrafts(sources);
  let fromOthers = false;
  let missing = false;
  const unanswered: DocumentRef[] = [];
  for (const answer of sources.others ? await sources.others() : []) {
    const drafts = answer.error === undefined ? readDrafts(answer.drafts) : null;
    // A window that does not answer: what it held is read from its recovery drafts. One
    // that went holding nothing left nothing to hand over.
    if (drafts === null) {
      if (sources.left && answer.held && answer.held.length > 0) unanswered.push(...answer.held);
      else if (!(answer.closed === true && answer.held?.length === 0)) missing = true;
    } else if (drafts.length > 0) {
      exports.push(...drafts);
      fromOthers = true;
    }
  }
  const left = sources.left ? await sources.left(unanswered) : { exports: [], failed: [] };
  if (left.exports.length > 0) {
    exports.push(...left.exports);
    fromOthers = true;
  }
  const chapter = sources.chapter;
  if (exports.length === 0 && chapter && !missing && left.failed.length === 0) {
    exports.push({ ...(await recoveredRtfExport(chapter.title, chapter.document as never)), document: chapterName(chapter.title) });
  }
  return { exports, fromOthers, missing, failed: left.failed };
}

/** "“A”", "“A” and “B”", "“A”, “B” and “C”". */
function nameList(names: readonly string[]): string {
  const quoted = names.map((name) => `\u201c${name}\u201d`);
  return quoted.length < 2 ? (quoted[0] ?? "") : `${quoted.slice(0, -1).join(", ")} and ${quoted.at(-1)}`;
}

/** The status after the export: drafts of other windows are named, since they are not the one in view. */
export function exportedStatus(plan: DraftPlan): string {
  if (!plan.fromOthers) return DRAFT_EXPORTED;
  const names = plan.exports.map((draft) => draft.document);
  return `${names.length === 1 ? "Draft" : "Drafts"} exported: ${nameList(names)}. You can keep writing or close anyway.`;
}

/**
 * "Export unsaved draft": writes each draft export in order; answers the status to show, or
 * null when the writer cancelled one (nothing after it is written). Words an editor window
 * did not hand over fail the export once the others are written.
 */
export async function exportUnsavedDrafts(
  sources: DraftSources,
  write: (request: ExportRequest) => Promise<string | null>,
  notice: (text: string, isError?: boolean) => void,
): Promise<string | null> {
  const plan = await draftExportRequests(sources);
  const unexported = (): Error | null =>
    plan.missing ? new Error(OTHER_WINDOW_DRAFT) : plan.failed.length > 0 ? new Error(notExportedText(plan.failed)) : null;
  if (plan.exports.length === 0) throw unexported() ?? new Error(NO_DRAFT);
  for (const { document: _document, ...request } of plan.exports) {
    const path = await write(request);
    if (path === null) return null;
    notice(`Exported to ${path}`);
  }
  const failure = unexported();
  if (failure) throw failure;
  return exportedStatus(plan);
}

/** The draft sources of this window's page. */
export function windowDraftSources(
  state: DocumentState,
  titleField: HTMLInputElement,
  editor: ManuscriptEditor,
  others?: () => Promise<WindowDrafts[]>,
  left?: DraftSources["left"],
): DraftSources {
  return {
    chapter: state.chapter ? { title: titleField.value, document: editor.json(), dirty: state.dirty } : null,
    reference: windowReferenceEditor(),
    others,
    left,
  };
}

/** Wires the Export dialog and, inside the desktop program, the window's close request. */
export function wireExportsAndClose(deps: ExportWiringDeps): CloseWarning {
  const { state, editing, editor, titleField, workspace, isMain, windows, notice } = deps;
  const write = isDesktop ? desktopWriter(invokeCommand) : downloadWriter;
  chapterExports(
    {
      dialog: document.getElementById("export-dialog") as HTMLDialogElement,
      hasChapter: () => state.chapter !== null,
      title: () => titleField.value,
      document: () => editor.json(),
      chapter: () => editing.buildChapter(),
      html: () => documentHtml(editor.tiptap.schema, editor.json()),
      write,
      notice,
    },
    document.getElementById("export")!,
  );

  const flow = closeWarning({
    save: () =>
      saveForClose({
        save: async () => {
          await deps.saveShown();
          // From here until the window goes, no keystroke may land unsaved.
          workspace.inert = true;
        },
        lockOthers: isMain ? () => windows.lockAll(true) : undefined,
        leftBehind: deps.leftBehind,
      }),
    unlock: () => {
      workspace.inert = false;
      // The warning does not wait for a window that no longer answers.
      if (isMain) void windows.lockAll(false).catch(() => {});
    },
    close: async () => {
      await windows.closed();
      if (isMain && isDesktop) await windows.shutdown();
      if (isMain) {
        await Promise.race([
          invokeCommand("close_reference_window").catch(() => {}),
          new Promise((resolve) => setTimeout(resolve, REFERENCE_CLOSE_WAIT_MS)),
        ]);
      }
      const own = currentWindow();
      if (own) await own.destroy();
    },
    exportDraft: () =>
      exportUnsavedDrafts(
        // Main's warning may name another window's failed save: its words are asked for too.
        windowDraftSources(state, titleField, editor, isMain ? () => windows.unsavedDrafts() : undefined, isMain ? deps.left : undefined),
        write,
        notice,
      ),
    notice,
  });

  const own = currentWindow();
  if (own) {
    // A shell that cannot hold the close back leaves the window to close as it would anyway.
    void Promise.resolve()
      .then(() =>
        own.onCloseRequested(
          afterWaitingInput((event) => {
            event.preventDefault();
            void flow.request();
          }),
        ),
      )
      .catch(() => {});
  }
  addEventListener(
    "beforeunload",
    afterWaitingInput((event: BeforeUnloadEvent) => {
      if (!flow.allowUnload() && (state.dirty || windowReferenceEditor()?.dirty())) event.preventDefault();
    }),
  );
  return flow;
}
