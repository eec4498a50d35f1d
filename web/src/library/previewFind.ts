// The library's own find panel over the read-only preview of the selected reference.
import { textSearch, type TextSearch } from "../main/textSearch";

/** What the preview's find panel asks the library. */
export interface PreviewFindDeps {
  panel: HTMLElement;
  preview: HTMLElement;
  button: HTMLButtonElement;
  /** Whether the preview now holds text that may be searched. */
  searchable(): boolean;
  /** Changes when another reference or project is shown, so the search restarts at the first match. */
  key(): string;
}

/** Creates the "reference" find panel before the preview and wires its button. */
export function previewFind(deps: PreviewFindDeps): TextSearch {
  const { panel, preview, button } = deps;
  const search = textSearch({
    id: "reference",
    label: "Reference",
    scope: panel,
    before: preview,
    observe: preview,
    // An RTF preview's chunks are the find's blocks: only the matches of chunks near the view
    // are drawn (drawing all of a long file's held the page for seconds, the engine placing
    // every range), and a chunk drawn in full as it comes near is searched again alone.
    getTarget: () => (deps.searchable() ? (preview.querySelector<HTMLElement>(":scope > .preview-rtf") ?? preview) : null),
    getKey: deps.key,
    // In the main window the writing area's own panel takes keys from everywhere else;
    // the references window has no writing area, so every key is meant for this one.
    shortcut: (event) =>
      document.querySelector(".writing") === null || (event.target instanceof Node && panel.contains(event.target)),
  });
  button.addEventListener("click", () => search.open());
  return search;
}
