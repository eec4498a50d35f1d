// Connects the find panel and printing to the workspace of one window.
import type { Editor } from "@tiptap/core";
import { htmlWithoutTags } from "../editor/tagTarget";
import type { DocumentState } from "./documentState";
import type { ManuscriptEditor } from "./editorPort";
import { printDocument } from "./printDocument";
import { textSearch, type TextSearch } from "./textSearch";
import { documentFindKey, documentFindTarget } from "./referenceFind";

/** What the wiring takes from the shell. */
export interface ToolsWiringDeps {
  state: DocumentState;
  editor: ManuscriptEditor;
  titleField: HTMLInputElement;
  notice(text: string, isError?: boolean): void;
  /** The window's reference editor: the active reference is the document to print. */
  reference?: {
    active(): { path: string; rtf: boolean } | null;
    plainArea(): HTMLTextAreaElement | null;
    richEditor(): Editor;
  };
}

/** Creates the document's find panel and the printer; answers them. */
export function wireFindAndPrint(deps: ToolsWiringDeps): { search: TextSearch; printer: { update(): void } } {
  const { state, editor, titleField } = deps;
  const writing = document.querySelector<HTMLElement>(".writing")!;
  const editorElement = (): HTMLElement | null => (state.chapter ? (editor.tiptap.view.dom as HTMLElement) : null);
  const search = textSearch({
    id: "document",
    label: "Document",
    scope: writing,
    before: writing.querySelector<HTMLElement>(".paper-scroll")!,
    observe: writing.querySelector<HTMLElement>(".paper")!,
    getTarget: () => documentFindTarget(editorElement),
    getKey: () => documentFindKey(state.overview?.root ?? null, state.chapter?.id ?? null),
    shortcut: (event) => !(event.target instanceof Node && document.getElementById("reference-panel")?.contains(event.target)),
  });
  const find = document.createElement("button");
  Object.assign(find, { id: "find-document", type: "button", className: "quiet", textContent: "\u{1F50D}\uFE0E", title: "Find in document (Ctrl+F)" });
  find.setAttribute("aria-label", "Find in document");
  find.addEventListener("click", () => search.open());
  document.getElementById("toolbar")!.append(find);

  // Serialising a long chapter takes a while, so only printing itself does it.
  const ready = (): boolean => !state.busy && !state.loading && (state.chapter !== null || !!deps.reference?.active());
  const printer = printDocument({
    button: document.getElementById("print") as HTMLButtonElement,
    notice: deps.notice,
    ready,
    getDocument: () => {
      if (!ready()) return null;
      const reference = deps.reference?.active();
      if (reference) {
        if (!reference.rtf) return { title: reference.path, plain: deps.reference!.plainArea()?.value ?? "" };
        return { title: reference.path, html: htmlWithoutTags(deps.reference!.richEditor()) };
      }
      if (!state.chapter) return null;
      return { title: titleField.value.trim() || "Untitled chapter", html: htmlWithoutTags(editor.tiptap) };
    },
  });
  return { search, printer };
}
