// The "Chat context" dialog: per project, which chapters go along with a request as
// background and which references are included, with each chapter's full-text or summary
// state; and the request preparation that uses the same choice.
import { backgroundChapters, chooseFullText, FULL_TEXT_BUDGET } from "./contextBudget";
import { CONTEXT_KEY_PREFIX, ContextSettingsStore, isFullTextLimit, type ContextMode, type ContextSettings } from "./contextSettings";
import { isContextReference } from "./referenceText";
import { prepareContext, type ContextEntry, type PrepareArgs, type PreparedContext } from "./storyContext";
import type { DocumentHandle, Invoke, Story } from "./types";

export const UNREADABLE_CONTEXT = "Unable to read chapter context.";
export const LIMIT_INVALID = "Choose a whole number from 0 to 100.";
const NOTE =
  "The open document or selected passage is always included at full text and is the only editable target. Nearest earlier chapters get full text first; chapters beyond the limit use saved summaries. Long chapters may also use summaries to fit the text budget.";
const REFERENCE_NOTE = "Only checked references are included. Text, Markdown, HTML, RTF, and Word documents are supported.";
const MODES: ReadonlyArray<[ContextMode, string]> = [
  ["current", "Current chapter only"],
  ["earlier", "Earlier chapters"],
  ["all", "Entire manuscript"],
  ["custom", "Custom"],
];

/** What the chat bar gives the context module. */
export interface ContextDialogOptions {
  /** The chat bar, holding the context button `chat-references` (or give the button itself). */
  bar?: HTMLElement;
  /** The context button, whose label `update` keeps. */
  button?: HTMLButtonElement;
  /** Whether a click on the button opens the dialog here (default true); false when the bar calls `open` itself. */
  openOnClick?: boolean;
  getStory: () => Story | null;
  getDocument: () => DocumentHandle | null;
  invoke: Invoke;
  notice: (text: string, isError?: boolean) => void;
  /** True while the chat is in the popout window. */
  isPopped: () => boolean;
  /** A request runs, a connection attempt runs, or the bar is locked. */
  isBusy: () => boolean;
  /** Redraws the conversation. */
  onChange: () => void;
  storage?: Storage;
}

/** The context module: its dialog, the button refresh and the request preparation. */
export interface ContextDialog {
  dialog: HTMLDialogElement;
  update(): void;
  prepare(args: PrepareArgs): Promise<PreparedContext>;
  /** Opens the dialog as the context button does. */
  open(): void;
  close(): void;
  /** True while the dialog is open, in this window or (popped out) in the chat window. */
  isOpen(): boolean;
}

function make<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}, ...children: Array<Node | string>): HTMLElementTagNameMap[K] {
  const element = Object.assign(document.createElement(tag), props);
  element.append(...children);
  return element;
}

/** Creates the context module and adds its dialog to the page's body. */
export function contextDialog(options: ContextDialogOptions): ContextDialog {
  const settingsStore = new ContextSettingsStore(options.storage ?? localStorage, options.notice);
  const entryCache = new Map<string, ContextEntry[]>();
  let loads = 0;
  let markedOpen = false;

  const modeSelect = make("select", { id: "chat-chapter-mode" });
  modeSelect.setAttribute("aria-label", "Chapter context");
  for (const [value, label] of MODES) modeSelect.append(make("option", { value }, label));
  const limitField = make("input", { id: "chat-full-text-limit", type: "number", min: "0", max: "100", step: "1" });
  limitField.setAttribute("aria-label", "Maximum full-text chapters");
  const chapterOptions = make("div", { id: "chat-chapter-options" });
  const referenceOptions = make("div", { id: "chat-reference-options" });
  const count = make("p", { id: "chat-context-count" });
  count.setAttribute("role", "status");
  const errorLine = make("p", { id: "chat-context-error", className: "error-text" });
  errorLine.setAttribute("role", "status");
  const done = make("button", { id: "chat-references-done", type: "button" }, "Done");
  const dialog = make(
    "dialog",
    { id: "chat-references-dialog" },
    make("h2", { id: "chat-context-title" }, "Chat context"),
    make(
      "div",
      { className: "story-context-settings" },
      make("label", {}, "Include chapters", modeSelect),
      make("label", {}, "Maximum background chapters at full text", limitField),
    ),
    make("p", { className: "chat-reference-note" }, NOTE),
    make("h3", {}, "Chapters"),
    chapterOptions,
    make("h3", {}, "References"),
    referenceOptions,
    make("p", { className: "chat-reference-note" }, REFERENCE_NOTE),
    count,
    errorLine,
    done,
  );
  dialog.setAttribute("aria-labelledby", "chat-context-title");
  document.body.append(dialog);

  const button = (): HTMLButtonElement | null =>
    options.button ?? options.bar?.querySelector<HTMLButtonElement>("#chat-references") ?? null;
  const isOpen = (): boolean => dialog.open || markedOpen;
  const supportedReferences = (story: Story) => story.references.filter((entry) => isContextReference(entry.path));
  const chosenReferences = (story: Story, settings: ContextSettings): number => {
    const chosen = new Set(settings.references);
    return supportedReferences(story).filter((entry) => chosen.has(entry.path)).length;
  };
  const kinds = (story: Story, settings: ContextSettings) => {
    const cached = new Map((entryCache.get(story.root) ?? []).map((entry) => [entry.id, entry]));
    return {
      cached,
      chosen: chooseFullText(story.chapters, story.chapterId, settings, (id) => cached.get(id)?.text.length ?? 0, FULL_TEXT_BUDGET),
    };
  };

  const update = (): void => {
    const target = button();
    if (!target) return;
    const story = options.getStory();
    if (!story) {
      target.textContent = "Context";
      target.title = "";
      return;
    }
    const settings = settingsStore.get(story.root);
    const background = backgroundChapters(story.chapters, story.chapterId, settings).length;
    const references = chosenReferences(story, settings);
    target.textContent = `Context (${background + references})`;
    target.title = `${background} background chapters · ${references} references`;
  };

  const chapterRow = (id: string, title: string, checked: boolean, note: string | null, disabled: boolean): HTMLElement => {
    const box = make("input", { type: "checkbox", id: `chat-context-chapter-${id}`, checked, disabled });
    box.dataset.chatChapterId = id;
    const row = make("label", { className: "chat-context-option" }, box, make("span", {}, title));
    if (note !== null) row.append(make("small", {}, note));
    return row;
  };

  const draw = (): void => {
    const story = options.getStory();
    if (!story) return;
    // Whether the focus was in the dialog is asked now: the redrawn rows replace the element.
    const focused = document.activeElement;
    const focusedInDialog = focused instanceof HTMLElement && focused !== document.body && dialog.contains(focused);
    const settings = settingsStore.get(story.root);
    modeSelect.value = settings.mode;
    limitField.value = String(settings.fullTextLimit);
    const { cached, chosen } = kinds(story, settings);
    const kindOf = new Map(chosen.map((chapter) => [chapter.id, chapter.kind]));
    if (story.chapters.length === 0) {
      chapterOptions.replaceChildren("No manuscript chapters in this project.");
    } else {
      chapterOptions.replaceChildren(
        ...story.chapters.map((chapter) => {
          if (chapter.id === story.chapterId) {
            return chapterRow(chapter.id, chapter.title, true, "Editable document · always full text", true);
          }
          const kind = kindOf.get(chapter.id);
          const summary = cached.get(chapter.id)?.summary?.text;
          const note =
            kind === undefined
              ? null
              : kind === "full"
                ? "Full text"
                : typeof summary === "string" && /\S/.test(summary)
                  ? "Summary ready"
                  : "Summary needed";
          return chapterRow(chapter.id, chapter.title, kind !== undefined, note, false);
        }),
      );
    }
    const references = supportedReferences(story);
    if (references.length === 0) {
      referenceOptions.replaceChildren("No supported reference documents in this project.");
    } else {
      const chosenPaths = new Set(settings.references);
      referenceOptions.replaceChildren(
        ...references.map((entry, index) => {
          const box = make("input", { type: "checkbox", id: `chat-context-reference-${index}`, checked: chosenPaths.has(entry.path) });
          box.dataset.chatReferencePath = entry.path;
          return make("label", { className: "chat-context-option" }, box, make("span", {}, entry.path));
        }),
      );
    }
    const full = chosen.filter((chapter) => chapter.kind === "full").length;
    const summaries = chosen.length - full;
    count.textContent =
      `${chosen.length} background chapters: ${full} full text, ${summaries}${summaries === 1 ? " summary" : " summaries"}` +
      ` · ${chosenReferences(story, settings)} references`;
    update();
    if (focusedInDialog && !focused.isConnected) {
      const again = focused.id ? Array.from(dialog.querySelectorAll<HTMLElement>("[id]")).find((node) => node.id === focused.id) : null;
      if (again && !(again as HTMLInputElement).disabled) again.focus({ preventScroll: true });
    }
  };

  const loadEntries = (): void => {
    const number = ++loads;
    const story = options.getStory();
    if (!story) return;
    const key = options.getDocument()?.key ?? null;
    const ids = backgroundChapters(story.chapters, story.chapterId, settingsStore.get(story.root)).map((chapter) => chapter.id);
    const stale = (): boolean =>
      number !== loads || options.getStory()?.root !== story.root || (options.getDocument()?.key ?? null) !== key || !isOpen();
    const answer: Promise<unknown> = ids.length === 0 ? Promise.resolve([]) : options.invoke<unknown>("chapter_context", { root: story.root, ids });
    answer
      .then((entries) => {
        if (stale()) return;
        if (!Array.isArray(entries)) throw new Error(UNREADABLE_CONTEXT);
        entryCache.set(story.root, entries as ContextEntry[]);
        errorLine.textContent = "";
        draw();
      })
      .catch((error: unknown) => {
        if (stale()) return;
        errorLine.textContent = error instanceof Error && error.message === UNREADABLE_CONTEXT ? UNREADABLE_CONTEXT : String(error);
      });
  };

  const change = (next: (settings: ContextSettings) => ContextSettings, reload: boolean, refocus = (): void => {}): void => {
    const story = options.getStory();
    if (!story) return;
    settingsStore.set(story.root, next(settingsStore.copy(story.root)));
    draw();
    refocus();
    options.onChange();
    if (reload) loadEntries();
  };

  // A toggled box is drawn again as a new element; the focus goes to it, found by its data
  // (a click on a check box does not focus it in every engine, so it is not taken from the page).
  const focusBox = (container: HTMLElement, matches: (box: HTMLInputElement) => boolean) => (): void => {
    for (const box of container.querySelectorAll<HTMLInputElement>("input[type=checkbox]")) {
      if (matches(box)) {
        if (!box.disabled) box.focus({ preventScroll: true });
        return;
      }
    }
  };

  const open = (): void => {
    if (options.isBusy() || !options.getDocument()) return;
    draw();
    errorLine.textContent = "";
    if (options.isPopped()) markedOpen = true;
    else if (!dialog.open) dialog.showModal();
    loadEntries();
  };
  const close = (): void => {
    markedOpen = false;
    if (dialog.open) dialog.close();
  };

  if (options.openOnClick !== false) {
    // The bar may be drawn after this module is made, so its clicks are taken as they bubble.
    (options.button ?? options.bar)?.addEventListener("click", (event) => {
      if (options.button || (event.target as Element | null)?.closest?.("#chat-references")) open();
    });
  }
  modeSelect.addEventListener("change", () => {
    if (options.isBusy()) return draw();
    change((settings) => ({ ...settings, mode: modeSelect.value as ContextMode }), true);
  });
  limitField.addEventListener("change", () => {
    if (options.isBusy()) return draw();
    // An empty or non-numeric field is no number at all, never 0.
    const raw = limitField.value.trim();
    const value = raw === "" ? Number.NaN : Number(raw);
    if (!isFullTextLimit(value)) {
      errorLine.textContent = LIMIT_INVALID;
      return;
    }
    errorLine.textContent = "";
    change((settings) => ({ ...settings, fullTextLimit: value }), true);
  });
  chapterOptions.addEventListener("change", (event) => {
    const box = event.target as HTMLInputElement;
    const id = box.dataset.chatChapterId;
    const story = options.getStory();
    if (id === undefined || !story) return;
    const refocus = focusBox(chapterOptions, (candidate) => candidate.dataset.chatChapterId === id);
    if (options.isBusy()) {
      draw();
      return refocus();
    }
    const chosen = new Set(backgroundChapters(story.chapters, story.chapterId, settingsStore.get(story.root)).map((c) => c.id));
    if (box.checked) chosen.add(id);
    else chosen.delete(id);
    change(
      (settings) => ({ ...settings, mode: "custom", chapters: story.chapters.map((c) => c.id).filter((c) => chosen.has(c)) }),
      true,
      refocus,
    );
  });
  referenceOptions.addEventListener("change", (event) => {
    const box = event.target as HTMLInputElement;
    const path = box.dataset.chatReferencePath;
    if (path === undefined) return;
    const refocus = focusBox(referenceOptions, (candidate) => candidate.dataset.chatReferencePath === path);
    if (options.isBusy()) {
      draw();
      return refocus();
    }
    change(
      (settings) => {
        const references = settings.references.filter((chosen) => chosen !== path);
        if (box.checked) references.push(path);
        return { ...settings, references };
      },
      false,
      refocus,
    );
  });
  done.addEventListener("click", () => {
    close();
    options.onChange();
  });
  dialog.addEventListener("close", () => {
    markedOpen = false;
  });
  // A choice made in another window shows here at once: on the button and in an open dialog.
  addEventListener("storage", (event) => {
    if (event.key !== null && !event.key.startsWith(CONTEXT_KEY_PREFIX)) return;
    update();
    if (isOpen()) draw();
  });

  update();
  return {
    dialog,
    update,
    open,
    close,
    isOpen,
    prepare: (args) => prepareContext({ invoke: options.invoke, getStory: options.getStory, settings: settingsStore, entryCache, refreshButton: update }, args),
  };
}
