// The history dialog of a window and the "Writing history" section of its Settings dialog.
//
// The shell creates it once per window when the page starts:
//   const history = historyDialog({ call: invokeCommand, getChapter, getCurrent, restore,
//                                   notice, settingsDialog, paragraphLayout });
// which appends the dialog "history-dialog" to the page body and puts the section (class
// "history-settings") before the Settings dialog's "settings-done" button. The shell then
// calls `history.open()` from its "History" button and `history.loadSettings()` whenever the
// Settings dialog opens with a project open; both reject with the command's failure, which
// the shell shows as an error notice. The shell hides the section while no project is open.
import { Editor, type AnyExtension, type JSONContent } from "@tiptap/core";
import { checkChapterRecord, titleChangeSentence, UNSUPPORTED_CHAPTER } from "../chapterHelpers";
import type { Chapter, HistorySettings, Snapshot } from "../records";
import { editorExtensions } from "../editor/extensions";

/** The shared extensions 1 to 5 without autoformat, with the shell's paragraph layout extension. */
function previewExtensions(paragraphLayout: AnyExtension): AnyExtension[] {
  return editorExtensions().map((extension) =>
    extension.name === paragraphLayout.name ? paragraphLayout : extension,
  );
}

/** The command call of the pages (`invokeCommand`). */
export type CommandCall = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

/** What the shell gives the history dialog. */
export interface HistoryDialogOptions {
  /** Calls a core command. */
  call: CommandCall;
  /** The chapter open in the editor, or null. */
  getChapter: () => Chapter | null;
  /** The record of the text being edited, as the shell would save it. */
  getCurrent: () => Chapter;
  /** The shell's restore of a history entry; answers the titles before and after it, rejects with the failure. */
  restore: (entry: Snapshot) => Promise<RestoredTitles | void>;
  /** The shell's notice; `isError` true for an error. */
  notice: (text: string, isError?: boolean) => void;
  /** The Settings dialog, which gets the "Writing history" section. */
  settingsDialog: HTMLElement;
  /** The paragraph layout extension of the rich editors, for the preview. */
  paragraphLayout: AnyExtension;
}

/** The title the writer had before a restore, and the restored version's. */
export interface RestoredTitles {
  before: string;
  after: string;
}

/** What `historyDialog` answers. */
export interface HistoryDialog {
  /** Loads the open chapter's versions and shows the dialog; does nothing without a chapter. */
  open(): Promise<void>;
  /** Fills the settings section from `history_settings`. */
  loadSettings(): Promise<void>;
}

const EMPTY_LIST = "No versions yet. Save your first checkpoint above.";
const NO_SELECTION = "Select a version";
const DEFAULT_CHECKPOINT = "Named checkpoint";
const CHECKPOINT_SAVED = "Checkpoint saved.";
const VERSION_RESTORED = "Version restored. Your previous draft is preserved in History.";
const INTRO = "Preview any version. Restoring preserves your current draft and all later versions.";
const RESTORE_NOTE = "A Before restore checkpoint makes every restore reversible.";
const SETTINGS_NOTE =
  "Only changed chapters get a snapshot. External changes are always recorded after the file settles, " +
  "even when timed snapshots are off. History is stored in your project folder and kept until you remove it.";

/** Builds an element with an optional id, class and text. */
function make<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: { id?: string; className?: string; text?: string } = {},
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (props.id) element.id = props.id;
  if (props.className) element.className = props.className;
  if (props.text !== undefined) element.textContent = props.text;
  return element;
}

/** Builds a button that does not submit unless asked to. */
function button(
  text: string,
  props: { id?: string; className?: string; type?: "button" | "submit" } = {},
): HTMLButtonElement {
  const element = make("button", { ...props, text });
  element.type = props.type ?? "button";
  return element;
}

/** The failure's text form: a command's rejection as the core wrote it, a page's own as "Error: …". */
function failureText(error: unknown): string {
  return String(error);
}

/** A version as the list shows it: the snapshot without its chapter, fetched on selection. */
type HistoryEntry = Omit<Snapshot, "data">;

/** One version in the list: its label in bold, then its local time and source in small type. */
function entryButton(entry: HistoryEntry): HTMLButtonElement {
  const item = button("", { className: "history-item" });
  item.dataset.key = entry.key;
  const when = new Date(entry.created).toLocaleString();
  item.append(make("strong", { text: entry.label }), make("small", { text: `${when} · ${entry.source}` }));
  return item;
}

/** The dialog's elements, appended to the page body. */
function buildDialog() {
  const dialog = make("dialog", { id: "history-dialog" });
  dialog.setAttribute("aria-labelledby", "history-title");

  const heading = make("div", { className: "settings-heading" });
  const closeButton = button("×", { id: "history-close", className: "icon-btn" });
  closeButton.setAttribute("aria-label", "Close history");
  heading.append(make("h2", { id: "history-title", text: "Chapter history" }), closeButton);

  const form = make("form", { id: "checkpoint-form" });
  const nameField = make("input", { id: "checkpoint-name" });
  nameField.type = "text";
  nameField.maxLength = 160;
  nameField.placeholder = "Before an AI rewrite…";
  nameField.setAttribute("aria-label", "Checkpoint name");
  const checkpointButton = button("Save checkpoint", { type: "submit", className: "primary" });
  form.append(nameField, checkpointButton);

  const list = make("div", { id: "history-list" });
  list.setAttribute("aria-label", "Saved versions");
  const selectionHeading = make("h3", { id: "history-selection", text: NO_SELECTION });
  const previewElement = make("div", { id: "history-preview" });
  const restoreButton = button("Restore this version", { id: "restore-version", className: "primary" });
  restoreButton.disabled = true;
  const reading = make("div", { className: "history-reading" });
  reading.append(
    selectionHeading,
    previewElement,
    restoreButton,
    make("p", { className: "settings-note", text: RESTORE_NOTE }),
  );
  const layout = make("div", { className: "history-layout" });
  layout.append(list, reading);

  dialog.append(heading, make("p", { className: "history-intro", text: INTRO }), form, layout);
  document.body.append(dialog);
  return {
    dialog,
    closeButton,
    form,
    nameField,
    checkpointButton,
    list,
    selectionHeading,
    previewElement,
    restoreButton,
  };
}

/** The "Writing history" section, put before the Settings dialog's "Done" button; answers `loadSettings`. */
function settingsSection(
  call: CommandCall,
  notice: HistoryDialogOptions["notice"],
  settingsDialog: HTMLElement,
): Pick<HistoryDialog, "loadSettings"> {
  const section = make("section", { className: "history-settings" });
  const enabledBox = make("input", { id: "snapshots-enabled" });
  enabledBox.type = "checkbox";
  enabledBox.checked = true;
  const enabledLabel = make("label", { className: "history-enable" });
  enabledLabel.append(enabledBox, " Take automatic snapshots while writing");

  const minutesField = make("input", { id: "snapshot-minutes" });
  minutesField.type = "number";
  minutesField.min = "1";
  minutesField.max = "60";
  minutesField.step = "1";
  minutesField.value = "5";
  minutesField.setAttribute("aria-label", "Snapshot interval in minutes");
  const interval = make("div", { className: "snapshot-interval" });
  interval.append("Snapshot interval ", minutesField, " minutes");

  const saveButton = button("Save history settings", { id: "history-settings-save", className: "outline" });
  const status = make("p", { id: "history-settings-status" });
  status.setAttribute("role", "status");
  section.append(
    make("h3", { text: "Writing history" }),
    enabledLabel,
    interval,
    make("p", { className: "settings-note", text: SETTINGS_NOTE }),
    saveButton,
    status,
  );
  const done = settingsDialog.querySelector("#settings-done");
  if (done) done.before(section);
  else settingsDialog.append(section);

  const save = async (): Promise<void> => {
    if (!minutesField.checkValidity()) {
      minutesField.reportValidity();
      return;
    }
    status.textContent = "";
    // An empty field sends 0, which the core refuses with its own message.
    const settings: HistorySettings = { enabled: enabledBox.checked, minutes: Number(minutesField.value) };
    try {
      await call<HistorySettings>("set_history_settings", { settings });
      status.textContent = "Saved";
    } catch (error) {
      notice(failureText(error), true);
    }
  };
  saveButton.addEventListener("click", () => void save());

  return {
    async loadSettings(): Promise<void> {
      const settings = await call<HistorySettings>("history_settings");
      enabledBox.checked = settings.enabled;
      minutesField.value = String(settings.minutes);
    },
  };
}

/** Creates the history dialog and the settings section; see the top of this file. */
export function historyDialog(options: HistoryDialogOptions): HistoryDialog {
  const { call, getChapter, getCurrent, restore, notice, settingsDialog, paragraphLayout } = options;
  const view = buildDialog();
  const { dialog, list, nameField, checkpointButton, selectionHeading, restoreButton } = view;
  const preview = new Editor({
    element: view.previewElement,
    extensions: previewExtensions(paragraphLayout),
    editable: false,
    content: "",
    injectCSS: false,
  });

  // Dialog state: the entries last loaded, their chapter and the selected entry.
  let listedId: string | null = null;
  let selected: Snapshot | null = null;
  let listRequest = 0;
  let selectRequest = 0;
  let savingCheckpoint = false;

  const clearSelection = (): void => {
    selectRequest += 1;
    selected = null;
    // Emptying a shown version costs a pass over it; an empty preview needs none.
    if (!preview.isEmpty) preview.commands.clearContent(false);
    selectionHeading.textContent = NO_SELECTION;
    restoreButton.disabled = true;
  };

  // Content the editor cannot read would otherwise show as an empty version.
  const showInPreview = (content: JSONContent): void => {
    let shown = false;
    try {
      shown = preview.commands.setContent(content, { emitUpdate: false, errorOnInvalidContent: true });
    } catch {
      shown = false;
    }
    if (!shown) throw new Error(UNSUPPORTED_CHAPTER);
  };

  // Only the selected version's text is fetched and built into the preview.
  const select = async (entry: HistoryEntry, item: HTMLButtonElement): Promise<void> => {
    const request = ++selectRequest;
    const id = listedId;
    let version: Snapshot;
    let title: string;
    try {
      version = await call<Snapshot>("read_history_version", { id, key: entry.key });
      // Another version was selected, or the list reloaded, meanwhile.
      if (request !== selectRequest) return;
      const chapter = checkChapterRecord(version.data);
      showInPreview(chapter.content as JSONContent);
      title = chapter.title;
    } catch (error) {
      if (request === selectRequest) notice(failureText(error), true);
      return;
    }
    selectionHeading.textContent = title;
    selected = version;
    restoreButton.disabled = false;
    for (const other of list.querySelectorAll(".history-item")) {
      other.classList.toggle("active", other === item);
    }
  };

  const render = (entries: HistoryEntry[]): void => {
    if (entries.length === 0) {
      list.replaceChildren(make("p", { className: "small-empty", text: EMPTY_LIST }));
      return;
    }
    list.replaceChildren(
      ...entries.map((entry) => {
        const item = entryButton(entry);
        item.addEventListener("click", () => void select(entry, item));
        return item;
      }),
    );
  };

  const loadList = async (id: string): Promise<void> => {
    const request = ++listRequest;
    const entries = await call<HistoryEntry[]>("list_history_entries", { id });
    // A later load has started meanwhile; its answer is the one to show.
    if (request !== listRequest) return;
    // The id changes only with the list, so a failed load never pairs one chapter's
    // entries with another chapter.
    listedId = id;
    render(entries);
    clearSelection();
  };

  const saveCheckpoint = async (): Promise<void> => {
    const chapter = getChapter();
    if (!chapter || savingCheckpoint) return;
    savingCheckpoint = true;
    checkpointButton.disabled = true;
    try {
      const label = nameField.value || DEFAULT_CHECKPOINT;
      await call<Snapshot>("create_checkpoint", { data: getCurrent(), label });
      nameField.value = "";
      await loadList(getChapter()?.id ?? chapter.id);
      notice(CHECKPOINT_SAVED);
    } catch (error) {
      notice(failureText(error), true);
    } finally {
      savingCheckpoint = false;
      checkpointButton.disabled = false;
    }
  };

  const restoreSelected = async (): Promise<void> => {
    const entry = selected;
    // Another chapter opened meanwhile: this list is not its history.
    if (!entry || getChapter()?.id !== listedId) return;
    restoreButton.disabled = true;
    let titles: RestoredTitles | void;
    try {
      titles = await restore(entry);
    } catch (error) {
      notice(failureText(error), true);
      restoreButton.disabled = false;
      return;
    }
    dialog.close();
    // The restored version may bring back another title: the writer is told which.
    notice(VERSION_RESTORED + (titles ? titleChangeSentence(titles.before, titles.after) : ""));
  };

  view.form.addEventListener("submit", (event) => {
    event.preventDefault();
    void saveCheckpoint();
  });
  restoreButton.addEventListener("click", () => void restoreSelected());
  view.closeButton.addEventListener("click", () => dialog.close());

  const settings = settingsSection(call, notice, settingsDialog);

  return {
    async open(): Promise<void> {
      const chapter = getChapter();
      if (!chapter) return;
      await loadList(chapter.id);
      if (!dialog.open) dialog.showModal();
    },
    loadSettings: settings.loadSettings,
  };
}
