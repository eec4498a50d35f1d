// Stand-ins for the page around chapter editing: the window coordinator of a window
// that is alone, and the writing area with its editor, tabs and chapter editing.
import { chapterEditing, type ChapterEditingDeps } from "../../web/src/main/chapterEditing";
import { createDocumentTabs } from "../../web/src/documents/documentTabs";
import { emptyDocumentState } from "../../web/src/main/documentState";
import type { WindowCoordinator } from "../../web/src/main/documentPorts";
import { createManuscriptEditor } from "../../web/src/main/editorPort";

/** A coordinator for a window that owns every document. */
export function soleWindow(): WindowCoordinator {
  return {
    claim: () => Promise.resolve(true),
    forget: () => Promise.resolve(),
    ready: () => Promise.resolve(),
    closed: () => Promise.resolve(),
    lockAll: () => Promise.resolve(),
    history: () => Promise.resolve(),
    resetAll: () => Promise.resolve(),
  };
}

/** What a test gives the writing area: the core, the storage and where messages go. */
export type EditingShell = Pick<
  ChapterEditingDeps,
  "call" | "storage" | "notice" | "status" | "showResolve" | "outsideChange"
> &
  Partial<Pick<ChapterEditingDeps, "scroller" | "beforeFrame" | "findTag" | "focusTag" | "wordCount" | "pushTags">> & { root: string };

/**
 * The main window's writing area on a happy-dom page with chapter editing in it, its
 * clock on the global timers (so vitest's fake timers drive it): answers the document
 * state, chapter editing, the editor and tabs, and `type` / `text` for the editor.
 */
export function editingArea({ root, ...shell }: EditingShell) {
  document.body.innerHTML = `<input id="title"><section class="writing"><div id="editor"></div></section>`;
  const state = emptyDocumentState();
  state.overview = { root, chapters: [], references: [], categories: [], warnings: [] };
  let editing!: ReturnType<typeof chapterEditing>;
  const editor = createManuscriptEditor(document.getElementById("editor")!, { onEdit: () => editing.recordEdit() });
  const tabs = createDocumentTabs({
    host: document.querySelector<HTMLElement>(".writing")!,
    onSelect: () => {},
    onClose: () => {},
    onDrop: () => {},
    notice: () => {},
  });
  editing = chapterEditing({
    ...shell,
    state,
    editor,
    tabs: () => tabs,
    windows: () => soleWindow(),
    clock: { now: () => Date.now(), setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (h) => clearTimeout(h as never) },
    defer: (work) => work(),
    title: document.getElementById("title") as HTMLInputElement,
    wordCount: shell.wordCount ?? (() => {}),
    scroller: shell.scroller ?? (() => null),
    disableControls: () => () => {},
    afterOperation: () => {},
    renderChapterList: () => {},
    storeLayout: () => {},
    closeTagPopup: () => {},
    findTag: shell.findTag ?? (() => false),
    focusTag: shell.focusTag ?? (() => {}),
    openTagPopup: () => {},
    showWindow: () => {},
  });
  const type = (text: string) => editor.tiptap.chain().focus("end").insertContent(text).run();
  const text = () => editor.text();
  return { state, editing, editor, tabs, type, text };
}
