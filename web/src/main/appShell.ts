// The workspace of the main window and of each detached editor window: builds the
// page, creates the modules, opens projects and wires the controls.
import { whenIdle } from "../pageTurn";
import { afterNextPaint } from "../editor/caretAfterPaint";
import { currentWindow, emitTo, invokeCommand, isDesktop, listen } from "../bridge";
import { noticeWidget } from "../notices";
import type { Chapter, LoadedChapter, ProjectOverview } from "../records";
import { pageReloaded } from "../routes";
import { followStoredTheme } from "../themes";
import { newUuid } from "../uuid";
import { RECOVERED_NOTICE, RESOLVE_BEFORE_SAVE, WAIT_OPERATION, chapterEditing, type ChapterEditing } from "./chapterEditing";
import { renderChapterList } from "./chapterList";
import { createDocumentTabs } from "../documents/documentTabs";
import { createDocumentWindows, type ReferenceMutation } from "../documents/documentWindows";
import { documentKey, type DocumentRef } from "../documents/documentRef";
import { paragraphLayout } from "../editor/paragraphLayout";
import { tagPopup as createTagPopup } from "../editor/tagPopup";
import { centreInView } from "../editor/settleScroll";
import { formatToolbar } from "./toolbar";
import { historyDialog } from "./historyDialog";
import { emptyDocumentState, failureText, type ChapterStatus } from "./documentState";
import { createManuscriptEditor } from "./editorPort";
import { externalChanges, externalDialog, POLL_MS } from "./externalChanges";
import { chooseChapter, readLayout, writeLayout, type LayoutState } from "./layoutState";
import { workspaceMarkup } from "./layout";
import { panelControls, shellShortcut } from "./panel";
import { findOrphanDrafts, readDraft } from "./recoveryDraft";
import { heldDrafts, keptDraftsOffer, placeKeptDrafts, type KeptDraftsOffer } from "./keptDrafts";
import { endedDocuments, endedDraftKey, endedName, leftBehind, storedDraftExports, storedToExport, type EndedDocument } from "./endedWindows";
import { forgetEditorWindowDocuments, openDocumentsKeeper, readOpenDocuments } from "../documents/openDocuments";
import { missingReferenceDrafts } from "../references/referenceDraft";
import { settingsDialog } from "./settingsDialog";
// exports: find, printing, autoformat, exports and the close flow
import { notExportedText, unsavedDrafts, windowDraftSources, wireExportsAndClose } from "./exportWiring";
import { naming, namedForWriter } from "./writerNames";
import { wireFindAndPrint } from "./toolsWiring";
import { autoformatApplies, windowAutoformat } from "../autoformat/autoformatWiring";
import { mountDockedLibrary } from "../library/dockedLibrary";
import { createAssistantHost } from "../assistant/assistantHost";
import { referenceWorkspace, type ReferenceWorkspace } from "../references/referenceWorkspace";
import { createReferenceRichEditor } from "../references/richEditor";
import { referencesWindowLink, remapView, type ReferencesWindowLink } from "../references/referencesWindowLink";
import { mountChatBar } from "../assistant/chatBarMount";
import { assistantServices } from "../assistant/chatBarAssembly";
import { reportWorkspaceStarted, wireUpdates } from "./updatesInstall";

/** The last component of a project root, split at "/" and "\". */
export function rootName(root: string): string {
  const parts = root.split(/[\\/]/).filter((part) => part !== "");
  return parts.at(-1) ?? root;
}

function element<T extends HTMLElement = HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`The page has no element ${id}.`);
  return found as T;
}

/** Runs `work` when the page is idle, or within 400 ms. */
const soonIdle = (work: () => void): void => whenIdle(work, 400);

/** Runs `work` once the next frame is painted and the page is idle. */
function afterPaint(work: () => void): void {
  requestAnimationFrame(() => soonIdle(work));
}

// Modules that come later plug in here: the references window, which follows the theme
// chosen in the Settings dialog. (The chapter exports are wired by wireExportsAndClose.)
let referencesWindow: ReferencesWindowLink | null = null;
function tellReferencesWindowTheme(): void {
  referencesWindow?.sendTheme();
}

/** The notice of a window whose page stopped and was loaded again. */
export const PAGE_RELOADED =
  "This window stopped unexpectedly and was reloaded; review any recovered edits, then Save.";

/** Builds the workspace in `app` and opens the current project. */
export async function startWorkspace(app: HTMLElement): Promise<void> {
  // The core reads the project while the page builds the workspace; a failure is
  // reported where the answer is awaited.
  const firstOverview = invokeCommand<ProjectOverview | null>("project_overview");
  firstOverview.catch(() => {});
  const ownLabel = new URLSearchParams(location.search).get("editorWindow") || "main";
  const isMain = ownLabel === "main";
  const storage = localStorage;
  let layout: LayoutState = readLayout(storage);
  followStoredTheme();

  app.innerHTML = workspaceMarkup;
  if (!isMain) document.body.classList.add("editor-detached");
  const notices = noticeWidget(element("notice"));
  // The shell loads the page again, marked `reloaded`, when its process ended by itself;
  // what was typed comes back from the recovery drafts, and the notice says why.
  const reloadedPage = pageReloaded();
  let reloaded = reloadedPage;
  // A core message names a chapter's files by their id paths; every notice names them by
  // the chapters' titles (set once the document state is made).
  let named = (message: string): string => message;
  const notice = (text: string, isError = false): void => {
    if (reloaded && text === RECOVERED_NOTICE) {
      reloaded = false;
      showReloaded();
      return;
    }
    notices.show(named(text), isError);
  };
  // A writer who looked away must still learn why the page started over; the chat window,
  // which did not, does not show it.
  const showReloaded = (): void => notices.show(PAGE_RELOADED, false, { stay: true, local: true });
  // The references and chat windows outlive a crash of this page; they stay this page's.
  const sideWindows =
    isMain && reloadedPage && isDesktop ? invokeCommand<string[]>("side_windows").catch((): string[] => []) : Promise.resolve([]);

  const saveState = element("save-state");
  const status = (text: string, isError = false): void => {
    if (saveState.textContent !== text) saveState.textContent = text;
    if (saveState.classList.contains("error-text") !== isError) saveState.classList.toggle("error-text", isError);
  };
  const wordCountElement = element("word-count");
  const wordCount = (text: string): void => {
    if (wordCountElement.textContent !== text) wordCountElement.textContent = text;
  };
  const titleField = element<HTMLInputElement>("chapter-title");
  const chapterList = element("chapter-list");
  const resolveButton = element<HTMLButtonElement>("resolve-external");
  const workspace = element("workspace");
  const state = emptyDocumentState();
  named = (message) => {
    const overview = state.overview;
    if (!overview) return message;
    const shown = state.chapter ? [{ id: state.chapter.id, title: titleField.value }] : [];
    return namedForWriter(message, [...shown, ...overview.chapters], overview.root);
  };
  const held = heldDrafts();
  const endedDocs = endedDocuments(storage);
  // What this window held before its page started over, taken by the first project opened;
  // at a fresh start no editor window of an earlier run comes back.
  let heldBefore = reloadedPage ? readOpenDocuments(storage, ownLabel) : null;
  if (isMain && !reloadedPage) forgetEditorWindowDocuments(storage);
  const keepOpenDocuments = openDocumentsKeeper(storage, ownLabel);

  // Until the start-up document is shown, the library's tag list waits: the core answers
  // one command at a time, and listing every chapter's tags would hold up the chapter.
  let startingUp = true;
  let tagsAfterStart = false;

  const storeLayout = (): void => writeLayout(storage, layout);
  // The kept-drafts card, made once the window's coordinator is.
  let keptOfferRef: KeptDraftsOffer | null = null;
  const reportFailure = (error: unknown): void => notice(failureText(error), true);
  let editing!: ChapterEditing;
  const tabs = createDocumentTabs({
    host: document.querySelector<HTMLElement>(".writing")!,
    onSelect: (doc) => editing.selectDocument(doc),
    onClose: (doc) => editing.closeDocument(doc),
    onDrop: (doc, point) => windows.drop(doc, point).then(() => undefined),
    notice,
    changed: () => keepOpenDocuments(state.overview?.root ?? null, tabs.list(), tabs.active()),
  });
  const drawChapterList = (): void => {
    if (!state.overview) return;
    renderChapterList(chapterList, state.overview.chapters, state.chapter?.id ?? null);
    tabs.updateTitles(state.overview.chapters);
  };

  // Controls that a document operation must not meet.
  const operationControls = (): Array<HTMLButtonElement | HTMLInputElement | HTMLSelectElement> => [
    ...document.querySelectorAll<HTMLButtonElement | HTMLSelectElement>(".toolbar button, .toolbar select"),
    titleField,
    element<HTMLButtonElement>("new-chapter"),
    element<HTMLButtonElement>("open-project"),
    element<HTMLButtonElement>("create-project"),
    element<HTMLButtonElement>("save"),
    element<HTMLButtonElement>("print"),
    ...chapterList.querySelectorAll<HTMLButtonElement>("button"),
  ];
  const disableControls = (): (() => void) => {
    const disabled = operationControls().filter((control) => !control.disabled);
    for (const control of disabled) control.disabled = true;
    return () => {
      for (const control of disabled) control.disabled = false;
    };
  };
  let tools: ReturnType<typeof wireFindAndPrint> | null = null;
  const afterOperation = (): void => {
    tools?.printer.update();
    autoformat.update();
    if (!isDesktop) {
      element<HTMLButtonElement>("open-project").disabled = true;
      element<HTMLButtonElement>("create-project").disabled = true;
    }
  };

  const dialogs = externalDialog();
  document.body.append(dialogs.dialog);
  const paperScroll = (): HTMLElement | null => document.querySelector<HTMLElement>(".paper-scroll");

  let toolbar: { refresh(): void } | null = null;
  // The toolbar follows the selection once a frame, just after that frame is painted: its
  // reads of the selection's format then never stand between a key and the frame showing it.
  let refreshWaits = false;
  const refreshToolbar = (): void => {
    if (refreshWaits) return;
    refreshWaits = true;
    afterNextPaint(() => {
      refreshWaits = false;
      toolbar?.refresh();
      autoformat.update();
    });
  };
  // exports: autoformat of the main editor while a chapter is shown and nothing else runs
  let refs!: ReferenceWorkspace;
  const earlyRefs = (): ReferenceWorkspace | undefined => refs as ReferenceWorkspace | undefined;
  // The same extension serves the rich reference editor while an RTF reference is shown.
  let mainTiptap: unknown = null;
  const autoformat = windowAutoformat(storage, (target) =>
    autoformatApplies(
      { busy: state.busy, loading: state.loading, chapterShown: state.chapter !== null, reference: earlyRefs()?.editor.active() ?? null },
      target === undefined ? undefined : target === mainTiptap ? "main" : "reference",
    ),
  );
  const editor = createManuscriptEditor(element("editor"), {
    onEdit: () => editing.recordEdit(),
    onRefresh: refreshToolbar,
    autoformat: autoformat.extension,
  });
  mainTiptap = editor.tiptap;
  // Created after the toolbar and the popup, which may ask for it before then.
  const popup = createTagPopup({
    editor: editor.tiptap,
    getTarget: () => earlyRefs()?.editor.tagTarget() ?? popup.manuscript,
    canEdit: () =>
      !state.busy && (earlyRefs()?.editor.active() != null || (state.chapter !== null && editor.isEditable())),
    notice,
  });
  toolbar = formatToolbar(element("toolbar"), {
    getEditor: () => earlyRefs()?.editor.formatEditor() ?? editor.tiptap,
    addTag: () => popup.insert(),
  });

  const findTagElement = (id: string): HTMLElement | null => {
    for (const tag of popup.manuscript.element.querySelectorAll<HTMLElement>("[data-writing-tag]")) {
      if (tag.getAttribute("data-writing-tag") === id) return tag;
    }
    return null;
  };

  let changes!: ReturnType<typeof externalChanges>;
  editing = chapterEditing({
    state,
    call: invokeCommand,
    editor,
    tabs: () => tabs,
    windows: () => windows,
    storage,
    held,
    clock: {
      now: () => performance.timeOrigin + performance.now(),
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      whenIdle: (run) => {
        if (typeof requestIdleCallback === "function") requestIdleCallback(() => run(), { timeout: 100 });
        else setTimeout(run, 0);
      },
    },
    defer: soonIdle,
    beforeFrame: (work) => requestAnimationFrame(() => work()),
    notice,
    status,
    title: titleField,
    wordCount,
    scroller: paperScroll,
    disableControls,
    afterOperation,
    renderChapterList: () => {
      drawChapterList();
      // A save removes the draft of an ended window's document: the card lets it go.
      keptOfferRef?.refreshIfGone();
    },
    storeLayout: (chapterId) => {
      layout = { ...layout, chapter: chapterId, root: state.overview?.root ?? "" };
      storeLayout();
    },
    showResolve: (shown) => {
      resolveButton.hidden = !shown;
    },
    closeTagPopup: () => popup.close(),
    outsideChange: (entry) => changes.handleChapterStatus(entry),
    findTag: (id) => popup.manuscript.find(id) !== null,
    focusTag: (id) => {
      popup.manuscript.focus(id);
      const element = findTagElement(id);
      if (element) centreInView(element);
    },
    openTagPopup: (id) => popup.open(id, true),
    showWindow: () => {
      const own = currentWindow();
      if (own) void own.show().then(() => own.setFocus()).catch(() => {});
    },
    references: {
      active: () => refs.editor.active() !== null,
      save: () => refs.editor.save(),
      leave: () => refs.leave(),
      open: (doc, owned) => refs.openDocument(state.overview?.root ?? "", doc.id, owned),
      close: (doc) => {
        if (refs.editor.active()?.path === doc.id) refs.editor.close();
        refs.editor.forget(doc.id);
      },
      setBusy: (busy) => refs.editor.setBusy(busy),
      reset: () => refs.reset(),
    },
    pushTags: () => earlyRefs()?.pushTags(),
    refreshTags: async () => earlyRefs()?.refreshTags(),
  });

  const settings = settingsDialog({
    dialog: element<HTMLDialogElement>("settings-dialog"),
    choices: element("theme-choices"),
    storage,
    notice,
    themeChosen: () => tellReferencesWindowTheme(),
    opened: () => {
      if (state.overview) history.loadSettings().catch(reportFailure);
    },
  });

  // ---- reference library (docked panel) ----
  let library: ReturnType<typeof mountDockedLibrary> | null = null;
  const takeOverview = (overview: ProjectOverview): void => {
    state.overview = overview;
    drawChapterList();
    library?.update(overview);
  };
  library = mountDockedLibrary(element("reference-panel"), {
    call: invokeCommand,
    takeOverview,
    jumpToTag: (tag) => (tag.referencePath ? refs.jumpToTag(tag) : editing.jumpToTag(tag)),
    notice,
    onEdit: (root, path) => refs.openDocument(root, path),
    manage: (command, args) => refs.mutate(command, args),
    refreshTags: () => {
      if (startingUp) tagsAfterStart = true;
      else void refs.refreshTags();
    },
    refresh: async () => {
      await editing.saveOpenChapter();
      const shown = state.overview?.root;
      const overview = await invokeCommand<ProjectOverview | null>("project_overview");
      if (!overview || overview.root !== shown) return;
      takeOverview(overview);
      referencesWindow?.sendContext();
      await refs.refreshTags();
      notice(overview.warnings.join(" · "));
    },
    onChange: () => referencesWindow?.sendContext(),
  });
  // ---- end reference library ----

  // ---- reference editor ----
  refs = referenceWorkspace({
    call: invokeCommand,
    storage,
    held,
    status,
    notice,
    wordCount,
    createRichEditor: (host, options) =>
      createReferenceRichEditor(host, { ...options, onRefresh: refreshToolbar, autoformat: autoformat.extension }),
    exportFile: (draft) => invokeCommand<string | null>("export_file", { ...draft }),
    overview: () => state.overview,
    busy: () => state.busy,
    runDocumentOperation: (operation) => editing.runDocumentOperation(operation),
    saveOpenChapter: () => editing.saveOpenChapter(),
    rememberSession: () => editing.rememberSession(),
    shownChapterTags: () => editing.shownTags(),
    chapterMode: () => ({
      resolve: state.pendingExternal !== null || state.unavailable,
      dirty: state.dirty,
      loaded: state.chapter !== null,
      editable: state.chapter !== null && !state.busy,
    }),
    countChapter: () => editing.countNow(),
    setChapterEditable: (editable) => editor.setEditable(editable),
    tabs: {
      open: (doc) => tabs.open(doc),
      remove: (doc) => tabs.remove(doc),
      remap: (from, to) => tabs.remap(from, to),
      list: () => tabs.list(),
    },
    windows: {
      claim: (doc) => windows.claim(doc),
      forget: (doc) => windows.forget(doc),
      saveAll: () => windows.saveAll(),
      mutation: (record) => windows.mutation(record),
    },
    closeTagPopup: () => popup.close(),
    refreshToolbar,
    pushTags: (list) => {
      library?.setTags(list);
      referencesWindow?.sendTags(list);
    },
    saved: (path, redraw) => {
      const shown = library?.library.state();
      if (redraw && shown && shown.selectedRef === path && shown.category === "References") void library?.library.show(path);
      referencesWindow?.sendContext();
    },
    takeOverview: (overview, record) => {
      if (record) referencesWindow?.remapView(record);
      const from = typeof record?.args.path === "string" ? record.args.path : null;
      if (record?.command === "rename_reference" && from && record.path && library) {
        // The docked library keeps its view: the selection and open groups take the new name.
        state.overview = overview;
        drawChapterList();
        library.library.update(overview, remapView(library.library.state(), from, record.path));
        return;
      }
      takeOverview(overview);
    },
    showWindow: () => {
      const own = currentWindow();
      if (own) void own.show().then(() => own.setFocus()).catch(() => {});
    },
    openTagPopup: (id) => popup.open(id, true),
    returnToManuscript: async () => {
      const first = tabs.list().find((doc) => doc.kind === "chapter");
      if (first) await editing.selectDocument(first, true);
    },
    backToChapter: () => changes?.replayQueued(),
  });
  popup.bind(refs.editor.tagTargets().rich);
  popup.bind(refs.editor.tagTargets().plain);
  // ---- end reference editor ----

  // ---- references window (main only) ----
  if (isMain) {
    const referencePanel = element("reference-panel");
    referencesWindow = referencesWindowLink({
      isDesktop,
      call: invokeCommand,
      emitTo,
      listen,
      notice,
      overview: () => state.overview,
      takeOverview,
      dockedState: () => library?.library.state() ?? null,
      restoreDocked: (overview, view) => {
        state.overview = overview;
        library?.library.update(overview, view ?? undefined);
      },
      showDocked: (shown) => {
        referencePanel.hidden = !shown;
        element("panel-handle").hidden = !shown;
      },
      refreshTags: () => refs.refreshTags(),
      tags: () => refs.tags(),
      pushTags: () => refs.pushTags(),
      openDocument: (root, path) => refs.openDocument(root, path),
      mutate: (command, args) => refs.mutate(command, args),
      jumpToTag: (tag) => (tag.referencePath ? refs.jumpToTag(tag) : editing.jumpToTag(tag)),
      toggle: element<HTMLButtonElement>("toggle-ref"),
    });
    referencePanel.querySelector("#reference-popout")?.addEventListener("click", () => {
      void referencesWindow?.popOut();
    });
  }
  // ---- end references window ----

  changes = externalChanges({
    state,
    editing,
    call: invokeCommand,
    notice,
    status,
    showResolve: (shown) => {
      resolveButton.hidden = !shown;
    },
    dialog: dialogs,
    anyDialogOpen: () => document.querySelector("dialog[open]") !== null,
    isMain,
    relay: (list: ChapterStatus[]) => windows.history(list),
    takeOverview,
    referenceActive: () => refs.editor.active() !== null,
    refreshTags: () => refs.refreshTags(),
  });

  // Wired before the history dialog: each settings section goes in before Done, so the
  // autoformat section comes first.
  autoformat.wire(editor.tiptap, notice, {
    get: () => refs.editor.formatEditor() ?? editor.tiptap,
    others: [refs.editor.richEditor()],
  });
  const history = historyDialog({
    // The dialog shows the core's failures itself: they name chapters by their titles too.
    call: <T,>(command: string, args?: Record<string, unknown>) => naming(() => invokeCommand<T>(command, args), named),
    getChapter: () => state.chapter,
    getCurrent: () => editing.buildChapter(),
    restore: (entry) => naming(() => changes.restore(entry), named),
    notice,
    settingsDialog: element("settings-dialog"),
    paragraphLayout,
  });
  const historySection = (): HTMLElement | null => document.querySelector<HTMLElement>("#settings-dialog .history-settings");

  const selectForced = (doc: DocumentRef): Promise<void> => editing.selectDocument(doc, true);
  // Main's close warning shows the failure of a save it asked for: the chapter is named by its title.
  const saveShown = (): Promise<void> => naming(() => editing.saveOpenChapter(), named);
  const windows = createDocumentWindows<ChapterStatus>({
    getRoot: () => state.overview?.root ?? null,
    isEmpty: () => tabs.list().length === 0,
    accept: async (doc) => {
      const overview = await invokeCommand<ProjectOverview>("project_overview");
      if (overview.root !== state.overview?.root) await openOverview(overview);
      else takeOverview(overview);
      await selectForced(doc);
    },
    release: (doc) => editing.closeDocument(doc, true),
    focus: async (doc) => {
      await selectForced(doc);
      if (doc.tag?.referencePath) await refs.jumpToTag(doc.tag);
      else if (doc.tag) await editing.jumpToTag(doc.tag, true);
    },
    save: () => saveShown(),
    reset: async () => {
      const overview = await invokeCommand<ProjectOverview | null>("project_overview");
      if (overview) await openOverview(overview);
    },
    lock: async (locked) => {
      // Locked before the save, so nothing typed meanwhile misses it.
      workspace.inert = locked;
      if (locked) {
        await saveShown();
        popup.close();
      }
    },
    mutation: (record: ReferenceMutation) => refs.applyMutation(record),
    history: (list) => changes.applyRelayed(list),
    notice,
    held: () => tabs.list(),
    drafts: () => unsavedDrafts(windowDraftSources(state, titleField, editor)),
    discard: (doc) => discardUnsaved(doc),
    ended: (docs) => {
      const root = state.overview?.root;
      if (!root) return;
      endedDocs.remember(root, docs);
      // The card shows what that window left at once, and again at every start until it is dealt with.
      held.changed();
    },
  });
  // updates: the Updates section goes in last, and is there from the start, so that its
  // first check comes 3 s after the page started however long the project takes to open.
  wireUpdates({ ownLabel, state, editing, windows, assistant: () => chatBar });

  const panel = panelControls({
    panel: element("reference-panel"),
    handle: element("panel-handle"),
    toggle: element<HTMLButtonElement>("toggle-ref"),
    changed: () => {
      layout = { ...layout, panel: panel.isShown(), width: panel.width() };
      storeLayout();
    },
  });

  const heldByAWindow = (doc: EndedDocument): boolean => windows.owner({ kind: doc.kind, id: doc.id, title: "" }) !== null;
  /** Drops the unsaved words of a document open here: it shows its file's text again. */
  const discardUnsaved = async (doc: DocumentRef): Promise<void> => {
    if (doc.kind === "chapter") {
      await editing.discardUnsaved(doc.id);
      return;
    }
    if (refs.editor.active()?.path !== doc.id) return;
    if (state.busy) throw new Error(WAIT_OPERATION);
    await editing.runDocumentOperation(() => refs.editor.discardUnsaved());
  };
  const chapterTitle = (id: string): string | null => state.overview?.chapters.find((entry) => entry.id === id)?.title || null;
  const keptOffer: KeptDraftsOffer = keptDraftsOffer({
    storage,
    held,
    root: () => state.overview?.root ?? null,
    chapterTitle,
    exportFile: (draft) => invokeCommand<string | null>("export_file", { ...draft }),
    notice,
    // Main's card offers every one, also when a window shows its document again (a start
    // reopens the chapter last shown): until it is saved the draft holds the only copy.
    ended: isMain
      ? (root) => endedDocs.list(root).map((doc) => ({ key: endedDraftKey(doc), kind: doc.kind, id: doc.id, changes: false, ended: true }))
      : undefined,
    endedFile: async (draft) => {
      const root = state.overview?.root ?? "";
      const { exports, failed } = await storedDraftExports(storage, [{ root, kind: draft.kind, id: draft.id }], chapterTitle, editor.fits);
      const found = exports[0];
      if (!found) throw new Error(failed.length > 0 ? notExportedText(failed) : "The draft is no longer in browser storage.");
      const extension = found.extension === "rtf" ? "rtf" : "txt";
      return { name: found.name.replace(/\.[^.]*$/, ""), extension, content: found.content };
    },
    forgetEnded: (draft) => endedDocs.forget({ root: state.overview?.root ?? "", kind: draft.kind, id: draft.id }),
    // A window that shows the document shows its draft's words: they go back to its file's.
    discardOpen: (draft) => windows.discard({ kind: draft.kind, id: draft.id, title: "" }),
  });
  keptOfferRef = keptOffer;
  // Detached editor windows show no library.
  placeKeptDrafts(keptOffer.element, isMain ? element("reference-panel") : null, document.querySelector<HTMLElement>(".document-heading")!);

  const showWelcome = (): void => {
    workspace.hidden = true;
    element("project-welcome").hidden = false;
    element("project-label").textContent = "Choose a writing project";
    element<HTMLButtonElement>("toggle-ref").disabled = true;
    const section = historySection();
    if (section) section.hidden = true;
    keptOffer.refresh();
  };

  /** Loads the chapter chosen when a project opens, with its recovery draft. */
  const loadChosen = async (id: string): Promise<void> => {
    const loaded = await invokeCommand<LoadedChapter>("load_chapter", { id });
    await editing.presentLoaded(id, loaded);
  };

  const openOverview = async (overview: ProjectOverview): Promise<void> => {
    if (isMain && state.overview) await windows.resetAll();
    editing.resetDocumentState();
    state.overview = overview;
    wordCount("0 words");
    status("Ready");
    workspace.hidden = false;
    element("project-welcome").hidden = true;
    element<HTMLButtonElement>("toggle-ref").disabled = false;
    const section = historySection();
    if (section) section.hidden = false;
    const label = element("project-label");
    label.textContent = rootName(overview.root);
    label.title = overview.root;
    drawChapterList();
    library?.update(overview);
    referencesWindow?.sendContext();
    // Kept until dismissed: a warning may say where words set aside at recovery are.
    notices.show(overview.warnings.join(" · "), false, { stay: true });
    if (!isMain) {
      await reopenHeld(overview);
      await windows.ready();
      return;
    }
    const chosen = chooseChapter(layout, overview.root, overview.chapters.map((c) => c.id));
    // When the documents of the page that ended come back, they are what this window shows.
    if (!(await reopenHeld(overview))) {
      if (chosen) {
        const claimed = windows.claim(editing.chapterRef(chosen)).catch(() => true);
        // After a crash an editor window may still hold the chapter, and shows it itself.
        if (!reloadedPage || (await claimed)) await loadChosen(chosen);
      } else {
        const first: Chapter = {
          version: 1,
          id: newUuid(),
          title: "Chapter 1",
          updated: new Date().toISOString(),
          content: { type: "doc", content: [{ type: "paragraph" }] },
        };
        await windows.claim(editing.chapterRef(first.id)).catch(() => false);
        editing.showChapter(first, null);
        editing.recordEdit();
        await editing.saveOpenChapter();
      }
    }
    await recoverOrphans(overview.root);
    endedDocs.prune();
    keptOffer.refresh();
    await offerMissingReferenceDrafts(overview);
  };

  /**
   * Opens again the documents this window held before its page started over: each gets its
   * tab back, and the one that was active opens with its recovery draft (the others do when
   * they are chosen). Answers whether any came back.
   */
  const reopenHeld = async (overview: ProjectOverview): Promise<boolean> => {
    const before = heldBefore;
    heldBefore = null;
    if (!before || before.root !== overview.root) return false;
    const chapters = new Set(overview.chapters.map((entry) => entry.id));
    const back: DocumentRef[] = [];
    for (const doc of before.docs) {
      if (doc.kind === "chapter" && !chapters.has(doc.id)) continue;
      // Main's records started over with its page; an editor window's stay main's, and main
      // takes the rest from the documents it names when it reports ready.
      if (isMain && !(await windows.claim(doc).catch(() => false))) continue;
      tabs.open(doc);
      back.push(doc);
    }
    const activeKey = before.active ? documentKey(before.active) : null;
    const active = activeKey !== null ? back.find((doc) => documentKey(doc) === activeKey) : undefined;
    const order = active ? [active, ...back.filter((doc) => doc !== active).reverse()] : [...back].reverse();
    for (const doc of order) {
      try {
        if (doc.kind === "chapter") {
          await loadChosen(doc.id);
        } else {
          await refs.editor.open(doc.id);
          tabs.open(doc);
        }
        return true;
      } catch (error) {
        // A reference whose file went stays in storage, offered when the project is open.
        notice(failureText(error), true);
        tabs.remove(doc);
        void windows.forget(doc).catch(() => {});
      }
    }
    return false;
  };

  /**
   * Offers the drafts of references whose file is gone (moved, renamed or removed outside
   * the program): no opening finds them any more. A file the library does not list may still
   * be there, below the depth it reads, so each is looked for.
   */
  const offerMissingReferenceDrafts = async (overview: ProjectOverview): Promise<void> => {
    const { root } = overview;
    const missing = await missingReferenceDrafts(storage, root, new Set(overview.references.map((entry) => entry.path)), (path) =>
      invokeCommand("load_reference_text", { root, path }).then(
        () => true,
        () => false,
      ),
    );
    if (state.overview?.root === root) keptOffer.setMissing(root, missing);
  };

  /**
   * Offers the drafts of chapters that are not in the project: unreadable ones are kept aside,
   * and each readable one is shown in turn (the chapter shown is saved before the next).
   */
  const recoverOrphans = async (root: string): Promise<void> => {
    const listed = new Set(state.overview?.chapters.map((c) => c.id) ?? []);
    if (state.chapter) listed.add(state.chapter.id);
    const readable: Array<{ data: Chapter; revision: string | null }> = [];
    for (const id of findOrphanDrafts(storage, root, listed)) {
      const lookup = readDraft(storage, root, id, editor.fits);
      if (lookup.kind === "unreadable") editing.keepUnreadable(id);
      else if (lookup.kind === "draft") readable.push(lookup.draft);
    }
    for (const draft of readable) {
      if (state.overview?.root !== root) return;
      try {
        await editing.saveOpenChapter();
      } catch {
        // The save has told why; the drafts not shown yet are offered at the next opening.
        return;
      }
      editing.rememberSession();
      try {
        editing.showChapter(draft.data, draft.revision, true);
      } catch {
        // Opening the project never fails on a draft: one the editor refuses is kept aside.
        editing.keepUnreadable(draft.data.id);
      }
    }
  };

  /** Opens an overview as one document operation and puts the focus in the editor. */
  const openAsOperation = async (overview: ProjectOverview): Promise<void> => {
    await editing.runDocumentOperation(() => openOverview(overview));
    if (state.chapter) editor.focus();
  };

  // ---- controls ----
  const openProject = async (): Promise<void> => {
    let chosen: ProjectOverview | null = null;
    await editing.runDocumentOperation(async () => {
      await editing.saveOpenChapter();
      try {
        await windows.lockAll(true);
        chosen = await invokeCommand<ProjectOverview | null>("choose_project");
      } finally {
        await windows.lockAll(false);
      }
    });
    if (chosen) await openAsOperation(chosen);
  };

  const createDialog = element<HTMLDialogElement>("create-project-dialog");
  const createError = element("create-project-error");
  const projectName = element<HTMLInputElement>("project-name");
  const createSubmit = element<HTMLButtonElement>("create-project-submit");
  element("create-project").addEventListener("click", () => {
    createError.textContent = "";
    if (!createDialog.open) createDialog.showModal();
    projectName.focus();
  });
  element("create-project-cancel").addEventListener("click", () => createDialog.close());
  element<HTMLFormElement>("create-project-form").addEventListener("submit", (event) => {
    event.preventDefault();
    createSubmit.disabled = true;
    createError.textContent = "";
    let created: ProjectOverview | null = null;
    void editing
      .runDocumentOperation(async () => {
        await editing.saveOpenChapter();
        try {
          // Windows that locked before one refused are unlocked again below.
          await windows.lockAll(true);
          created = await invokeCommand<ProjectOverview | null>("create_project", { name: projectName.value.trim() });
        } finally {
          await windows.lockAll(false);
        }
      })
      .then(async () => {
        if (!created) return;
        createDialog.close();
        // The dialog is gone, so a failure to open the new project goes to the notices.
        await openAsOperation(created).catch((error: unknown) => notice(failureText(error), true));
      })
      .catch((error: unknown) => {
        createError.textContent = failureText(error);
      })
      .finally(() => {
        createSubmit.disabled = false;
      });
  });
  element("open-project").addEventListener("click", () => {
    openProject().catch((error: unknown) => notice(failureText(error), true));
  });
  element("welcome-create").addEventListener("click", () => element("create-project").click());
  element("welcome-open").addEventListener("click", () => element("open-project").click());
  element("settings").addEventListener("click", () => settings.open());

  // Saves the open documents: the reference shown, if any, and then the chapter.
  const save = (): void => {
    editing.saveOpenChapter().catch((error: unknown) => {
      // The save reports the core's refusals itself; a refusal before it started is told here.
      if (error instanceof Error && error.message === RESOLVE_BEFORE_SAVE) notice(failureText(error), true);
    });
  };
  element("save").addEventListener("click", save);
  element("new-chapter").addEventListener("click", () => {
    editing.newChapter().catch((error: unknown) => notice(failureText(error), true));
  });
  titleField.addEventListener("input", () => editing.recordEdit());
  titleField.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      editor.focus();
    }
  });
  chapterList.addEventListener("click", (event) => {
    const item = (event.target as Element).closest<HTMLElement>(".chapter-item");
    const id = item?.dataset.id;
    if (!id) return;
    editing.openChapter(id).catch((error: unknown) => notice(failureText(error), true));
  });
  resolveButton.addEventListener("click", () => changes.resolve());
  element("history").addEventListener("click", () => {
    history.open().catch(reportFailure);
  });
  // ---- writing assistant: the host the chat bar is given ----
  const assistantHost = createAssistantHost({
    state,
    editor: editor.tiptap,
    title: titleField,
    references: () => refs.editor,
    invoke: invokeCommand,
    notice,
    runDocumentOperation: (operation) => editing.runDocumentOperation(operation),
    saveOpenChapter: () => editing.saveOpenChapter(),
    buildChapter: () => editing.buildChapter(),
    closeTagPopup: () => popup.close(),
  });
  // Mounted once the start-up document is painted (see the end of start-up).
  let chatBar: ReturnType<typeof mountChatBar> | null = null;
  // ---- end writing assistant ----
  // exports: the Export dialog, the close flow, the find panel and printing
  wireExportsAndClose({
    state,
    editing,
    editor,
    titleField,
    workspace,
    isMain,
    windows,
    notice,
    saveShown,
    // What windows that went (or do not answer) held is exported from its recovery drafts,
    // unless a window holds the document again and hands over its words itself.
    left: async (unanswered) => {
      const root = state.overview?.root;
      if (!root) return { exports: [], failed: [] };
      return storedDraftExports(storage, storedToExport(unanswered, root, endedDocs, heldByAWindow), chapterTitle, editor.fits);
    },
    leftBehind: () => {
      const root = state.overview?.root;
      return root ? leftBehind(endedDocs, root, heldByAWindow).map((doc) => endedName(doc, chapterTitle)) : [];
    },
  });
  tools = wireFindAndPrint({ state, editor, titleField, notice, reference: refs.editor });
  element("toggle-ref").addEventListener("click", () => {
    if (referencesWindow?.isOpen()) referencesWindow.bringForward();
    else if (state.overview) panel.setShown();
  });
  document.addEventListener("keydown", (event) => {
    shellShortcut(event, {
      save,
      togglePanel: () => {
        if (referencesWindow?.isOpen()) referencesWindow.bringForward();
        else if (state.overview) panel.setShown();
      },
      addTag: () => popup.insert(),
    });
  });

  // Nothing typed may wait in memory when the page goes away.
  addEventListener("pagehide", () => {
    editing.flushDraft();
    void windows.closed();
  });

  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") editing.flushDraft();
    else if (isMain) void changes.historyPoll();
  });
  if (isMain) setInterval(() => void changes.historyPoll(), POLL_MS);

  // ---- start ----
  if (layout.width) element("reference-panel").style.width = layout.width;
  const panelShown = layout.panel !== false;
  element("reference-panel").hidden = !panelShown;
  element("panel-handle").hidden = !panelShown;
  element("toggle-ref").setAttribute("aria-expanded", String(panelShown));
  if (!isDesktop) {
    element<HTMLButtonElement>("open-project").disabled = true;
    element<HTMLButtonElement>("create-project").disabled = true;
    element("mode-label").textContent = "Browser preview - browser storage only";
  }

  let taken = false;
  try {
    const answer = await firstOverview;
    if (answer) {
      taken = true;
      await openAsOperation(answer);
    } else {
      showWelcome();
    }
    // An editor window gets its documents back after this; their recovered drafts say
    // the same again through `notice`.
    if (reloaded) showReloaded();
  } catch (error) {
    if (!taken) showWelcome();
    notice(`Could not open the project: ${failureText(error)}`, true);
  }
  // Taken back once the project is open, so the window keeps its own view of the library.
  const openSideWindows = await sideWindows;
  if (openSideWindows.includes("references")) await referencesWindow?.resume().catch((error: unknown) => console.error(error));
  startingUp = false;
  // Kept until dismissed: the writer learns why the version they installed is gone.
  if (isMain) reportWorkspaceStarted((text) => notices.show(text, false, { stay: true, local: true }));
  // A chapter shown has refreshed the tag list already.
  if (tagsAfterStart && state.chapter === null) void refs.refreshTags();
  // What the first document does not need waits until it is painted: the chat bar.
  afterPaint(() => {
    // A chat bar that fails to build costs the assistant only, never the rest of the page.
    try {
      chatBar = mountChatBar(app, assistantHost, assistantServices(), openSideWindows.includes("chat"));
    } catch (error) {
      notice(`Could not start the writing assistant: ${failureText(error)}`, true);
    }
  });
}
