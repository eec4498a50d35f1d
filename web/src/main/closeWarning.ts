// Closing a window: save everything, then close; when saving or closing fails, the window
// stays open with a warning that offers to export the unsaved draft or close anyway.

/** The routines of the shell that the close flow runs. */
export interface CloseWarningDeps {
  /** Saves this window's chapter (and, in main, every editor window's), leaving them locked. */
  save(): Promise<void>;
  /** Closes this window (and, in main, the others); fails when the window stays. */
  close(): Promise<void>;
  /** Undoes the lock of `save` after a failure. */
  unlock(): Promise<void> | void;
  /** Exports the unsaved drafts; answers the status to show once everything was exported, or null. */
  exportDraft(): Promise<string | null>;
  notice(text: string, isError?: boolean): void;
}

/** The close flow's two operations. */
export interface CloseWarning {
  /** Runs a close request: save, then close, or show the warning. */
  request(): Promise<void>;
  /** Whether the page is destroying itself (the unload guard lets it go). */
  allowUnload(): boolean;
  readonly dialog: HTMLDialogElement;
}

const failureMessage = (error: unknown): string => (error instanceof Error ? error.message : String(error));

function make<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}): HTMLElementTagNameMap[K] {
  return Object.assign(document.createElement(tag), props);
}

/** Builds the warning dialog (added to the page body) and answers the close flow. */
export function closeWarning(deps: CloseWarningDeps): CloseWarning {
  const dialog = make("dialog", { id: "close-warning-dialog" });
  dialog.setAttribute("aria-labelledby", "close-warning-title");
  const heading = make("h2", { id: "close-warning-title", textContent: "Your latest changes could not be saved" });
  const text = make("p");
  text.append(
    make("strong", { textContent: "Closing anyway may lose unsaved work." }),
    " Export a copy first if you want to keep your current draft. Recovery drafts will be left on this computer, but they are not a substitute for a saved copy.",
  );
  const errorLine = make("p", { id: "close-warning-error", className: "error-text" });
  errorLine.setAttribute("role", "alert");
  const status = make("p", { id: "close-export-status" });
  const keep = make("button", { id: "close-keep-editing", className: "primary", type: "button", textContent: "Keep writing" });
  const exportDraft = make("button", { id: "close-export-draft", className: "outline", type: "button", textContent: "Export unsaved draft" });
  const retry = make("button", { id: "close-retry-save", className: "outline", type: "button", textContent: "Retry save and close" });
  const anyway = make("button", { id: "close-anyway", className: "quiet", type: "button", textContent: "Close anyway \u2014 discard unsaved changes" });
  const actions = make("div", { className: "dialog-actions" });
  actions.append(keep, exportDraft, retry, anyway);
  dialog.append(heading, text, errorLine, status, actions);
  document.body.append(dialog);

  let running = false;
  let closing = false;
  // The save's failure stays the warning's reason; an export's failure only stands until the next export.
  let saveFailure = "";
  const setRunning = (value: boolean): void => {
    running = value;
    for (const button of [keep, exportDraft, retry, anyway]) button.disabled = value;
    if (!value && dialog.open && document.activeElement === dialog) keep.focus();
  };
  const showFailure = async (error: unknown): Promise<void> => {
    closing = false;
    await deps.unlock();
    saveFailure = failureMessage(error);
    errorLine.textContent = saveFailure;
    if (!dialog.open) dialog.showModal();
    keep.focus();
  };
  const closeStep = async (): Promise<void> => {
    closing = true;
    await deps.close();
    if (dialog.open) dialog.close();
  };

  const request = async (): Promise<void> => {
    if (running) return;
    if (dialog.open) {
      keep.focus();
      return;
    }
    setRunning(true);
    status.textContent = "";
    try {
      await deps.save();
      await closeStep();
    } catch (error) {
      await showFailure(error);
    } finally {
      setRunning(false);
    }
  };

  keep.addEventListener("click", () => dialog.close());
  retry.addEventListener("click", () => {
    dialog.close();
    void request();
  });
  anyway.addEventListener("click", () => {
    if (running) return;
    setRunning(true);
    void closeStep()
      .catch(showFailure)
      .finally(() => setRunning(false));
  });
  exportDraft.addEventListener("click", () => {
    if (running) return;
    setRunning(true);
    status.textContent = "";
    errorLine.textContent = saveFailure;
    void deps
      .exportDraft()
      .then((exported) => {
        if (exported !== null) status.textContent = exported;
      })
      .catch((error: unknown) => {
        const message = `Export failed: ${failureMessage(error)}`;
        errorLine.textContent = message;
        deps.notice(message, true);
      })
      .finally(() => setRunning(false));
  });
  // Escape must not close the warning while a step runs.
  dialog.addEventListener("cancel", (event) => {
    if (running) event.preventDefault();
  });

  return { request, allowUnload: () => closing, dialog };
}
