// Installing an update safely from the main window: refuse while a document
// operation or an assistant reply runs, save every open document and lock every
// window, let the core end the assistant's connection, and only then start the
// installer. The windows stay locked until this program ends, or the install fails.
import { invokeCommand, isDesktop } from "../bridge";
import type { DocumentState } from "./documentState";
import type { ChapterEditing } from "./chapterEditing";
import { packageInfo, updatePanel } from "./updates";

export const OPERATION_RUNNING = "Finish the current document operation before installing.";
export const ASSISTANT_RUNNING = "Finish or stop the ChatGPT response before installing.";

/** The writing assistant's controls that an install needs. */
export interface AssistantControls {
  isBusy(): boolean;
  setLocked(locked: boolean): void;
  disconnect(): void;
}

export interface SafeInstallDeps {
  isBusy: () => boolean;
  runDocumentOperation: <T>(operation: () => Promise<T>) => Promise<T | undefined>;
  saveOpenChapter: () => Promise<void>;
  /** Every editor window saves and locks (true), one after the other, or unlocks (false). */
  lockAll: (locked: boolean) => Promise<void>;
  call: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  assistant: () => AssistantControls | null;
  inDesktop: boolean;
}

/** The main page's install routine: saves all work, then runs `install`, or fails with why not. */
export function safeInstaller(deps: SafeInstallDeps): (install: () => Promise<void>) => Promise<void> {
  return async (install) => {
    if (deps.isBusy()) throw new Error(OPERATION_RUNNING);
    const assistant = deps.assistant();
    if (assistant?.isBusy()) throw new Error(ASSISTANT_RUNNING);
    assistant?.setLocked(true);
    let ran = false;
    try {
      await deps.runDocumentOperation(async () => {
        ran = true;
        await deps.saveOpenChapter();
        try {
          // The final save: from here until the program ends nothing can be typed in
          // any window (main is held by this operation), so nothing is left unsaved.
          await deps.lockAll(true);
          await deps.call("prepare_update");
          assistant?.disconnect();
          try {
            await install();
          } catch (error) {
            if (deps.inDesktop) await deps.call("focus_editor").catch(() => {});
            throw error;
          }
        } catch (error) {
          // Windows that locked before one failed are given back too.
          await deps.lockAll(false).catch(() => {});
          throw error;
        }
      });
      // Another operation started between the check above and this one.
      if (!ran) throw new Error(OPERATION_RUNNING);
    } finally {
      assistant?.setLocked(false);
    }
  };
}

/**
 * Main window, desktop program: the workspace has started (the project opened or the
 * welcome card shown). A program that an update started tells the one it replaces
 * that it works. The shell answers, once, the sentence saying that a new version was
 * given up for the previous one, which `show` puts before the writer.
 */
export function reportWorkspaceStarted(show: (text: string) => void): void {
  if (!isDesktop) return;
  invokeCommand<unknown>("plugin:updater|started").then(
    (notice) => {
      if (typeof notice === "string" && notice !== "") show(notice);
    },
    () => {},
  );
}

/** Creates the update panel of a workspace window; active only in "main" inside the program. */
export function wireUpdates(deps: {
  ownLabel: string;
  state: DocumentState;
  editing: ChapterEditing;
  windows: { lockAll(locked: boolean): Promise<void> };
  assistant?: () => AssistantControls | null;
}): void {
  updatePanel({
    enabled: deps.ownLabel === "main" && isDesktop,
    version: packageInfo.version,
    installSafely: safeInstaller({
      isBusy: () => deps.state.busy,
      runDocumentOperation: (operation) => deps.editing.runDocumentOperation(operation),
      saveOpenChapter: () => deps.editing.saveOpenChapter(),
      lockAll: (locked) => deps.windows.lockAll(locked),
      call: (command, args) => invokeCommand(command, args),
      assistant: deps.assistant ?? (() => null),
      inDesktop: isDesktop,
    }),
  });
}
