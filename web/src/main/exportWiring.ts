// Connects the chapter exports and the close flow to the workspace of one window.
import { currentWindow, invokeCommand, isDesktop } from "../bridge";
import type { ManuscriptEditor } from "./editorPort";
import type { ChapterEditing } from "./chapterEditing";
import { chapterExports, desktopWriter, downloadWriter } from "./chapterExports";
import { closeWarning, type CloseWarning } from "./closeWarning";
import type { DocumentState } from "./documentState";
import { documentHtml, recoveredRtfExport, type ExportRequest } from "./exportBuilders";
import { windowReferenceEditor } from "../references/registry";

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
  };
  notice(text: string, isError?: boolean): void;
}

/** What the close warning's draft export reads. */
export interface DraftSources {
  /** The chapter shown (its title field's text and document), or null. */
  chapter: { title: string; document: unknown; dirty: boolean } | null;
  /** The window's reference editor, when it has one. */
  reference: { dirty(): boolean; exportDraft(): Promise<{ name: string; extension: string; content: string } | null> } | null;
}

/**
 * The exports of "Export unsaved draft", in order: the reference draft first, then the chapter
 * when there is no reference draft or the chapter itself has unsaved edits.
 */
export async function draftExportRequests(sources: DraftSources): Promise<ExportRequest[]> {
  const requests: ExportRequest[] = [];
  const reference = sources.reference?.dirty() ? await sources.reference.exportDraft() : null;
  if (reference) {
    const rtf = reference.extension === "rtf";
    requests.push({ ...reference, extension: rtf ? "rtf" : "txt", mime: rtf ? "application/rtf" : "text/plain" });
  }
  const chapter = sources.chapter;
  if (chapter && (!reference || chapter.dirty)) {
    requests.push(await recoveredRtfExport(chapter.title, chapter.document as never));
  }
  return requests;
}

/**
 * "Export unsaved draft": writes each draft export in order; answers false when the writer
 * cancelled one (nothing after it is written).
 */
export async function exportUnsavedDrafts(
  sources: DraftSources,
  write: (request: ExportRequest) => Promise<string | null>,
  notice: (text: string, isError?: boolean) => void,
): Promise<boolean> {
  const requests = await draftExportRequests(sources);
  if (requests.length === 0) throw new Error(NO_DRAFT);
  for (const request of requests) {
    const path = await write(request);
    if (path === null) return false;
    notice(`Exported to ${path}`);
  }
  return true;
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
    save: async () => {
      await editing.saveOpenChapter();
      // From here until the window goes, no keystroke may land unsaved.
      workspace.inert = true;
      if (isMain) await windows.lockAll(true);
    },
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
        {
          chapter: state.chapter ? { title: titleField.value, document: editor.json(), dirty: state.dirty } : null,
          reference: windowReferenceEditor(),
        },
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
        own.onCloseRequested((event) => {
          event.preventDefault();
          void flow.request();
        }),
      )
      .catch(() => {});
  }
  addEventListener("beforeunload", (event) => {
    if (!flow.allowUnload() && (state.dirty || windowReferenceEditor()?.dirty())) event.preventDefault();
  });
  return flow;
}
