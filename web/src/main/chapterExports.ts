// The Export dialog: the chapter shown, saved or not, written as RTF, HTML, JSON or plain
// text through the core's save dialog (or as a download in the browser preview).
import type { Chapter, EditorNode } from "../records";
import type { ExportRequest } from "./exportBuilders";
import { htmlExport, jsonExport, rtfExport, textExport } from "./exportBuilders";

/** What the export dialog needs from the shell. */
export interface ChapterExportDeps {
  dialog: HTMLDialogElement;
  /** Whether a chapter is shown. */
  hasChapter(): boolean;
  /** The title field's text, unchanged. */
  title(): string;
  /** The editor's document, tags included. */
  document(): EditorNode;
  /** The chapter record as saving would build it. */
  chapter(): Chapter;
  /** The editor's HTML without tags, style values checked. */
  html(): string;
  /** Writes one export; answers the path, or null when cancelled. */
  write(request: ExportRequest): Promise<string | null>;
  notice(text: string, isError?: boolean): void;
}

/** The export failure notice: "Export failed: " and the failure's text. */
export function exportFailure(error: unknown): string {
  return `Export failed: ${error instanceof Error ? error.message : String(error)}`;
}

/** Writes through "export_file" inside the desktop program; answers the path or null. */
export function desktopWriter(call: <T>(command: string, args: Record<string, unknown>) => Promise<T>) {
  return (request: ExportRequest): Promise<string | null> =>
    call<string | null>("export_file", { name: request.name, content: request.content, extension: request.extension });
}

/** Offers the export as a download in the browser preview; answers null (no path is known). */
export function downloadWriter(request: ExportRequest): Promise<string | null> {
  const url = URL.createObjectURL(new Blob([request.content], { type: request.mime }));
  const link = document.createElement("a");
  link.href = url;
  link.download = request.name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  return Promise.resolve(null);
}

/** Wires the Export button and dialog; answers `open`. */
export function chapterExports(deps: ChapterExportDeps, button: HTMLElement): { open(): void } {
  const { dialog } = deps;
  const byButton: Record<string, () => Promise<ExportRequest> | ExportRequest> = {
    "export-rtf": () => rtfExport(deps.title(), deps.document()),
    "export-html": () => htmlExport(deps.title(), deps.html()),
    "export-json": () => jsonExport(deps.title(), deps.chapter()),
    "export-text": () => textExport(deps.title(), deps.document()),
  };
  let running = false;
  const run = async (id: string): Promise<void> => {
    if (running || !deps.hasChapter()) return;
    running = true;
    try {
      const path = await deps.write(await byButton[id]!());
      if (path !== null) deps.notice(`Exported to ${path}`);
      dialog.close();
    } catch (error) {
      deps.notice(exportFailure(error), true);
    } finally {
      running = false;
    }
  };
  for (const id of Object.keys(byButton)) {
    dialog.querySelector<HTMLButtonElement>(`#${id}`)?.addEventListener("click", () => void run(id));
  }
  dialog.querySelector("#export-cancel")?.addEventListener("click", () => dialog.close());
  const open = (): void => {
    if (deps.hasChapter() && !dialog.open) dialog.showModal();
  };
  button.addEventListener("click", open);
  return { open };
}
