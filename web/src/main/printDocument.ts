// Printing the active document alone: its content (without writing tags) goes into a print
// article that the print style sheet shows instead of the workspace.
import { invokeCommand, isDesktop } from "../bridge";

/** The document to print: a plain text, or an editor's tag-free HTML. */
export type PrintSource = { title: string; plain: string } | { title: string; html: string };

/** What printing takes from the shell. */
export interface PrintDeps {
  /** Whether a document can be printed now; cheap, as the button follows it after every operation. */
  ready(): boolean;
  /** The active document, or null while none can be printed; built only when printing. */
  getDocument(): PrintSource | null;
  notice(text: string, isError?: boolean): void;
  /** The "Print" button. */
  button: HTMLButtonElement;
  /**
   * Opens the system's print dialog (by default `defaultPrint`). A promise keeps the
   * printout prepared until it settles.
   */
  print?(): void | Promise<unknown>;
}

/**
 * The desktop program under WebDriver ignores `window.print()`, so there the shell prints
 * the page to a PDF file itself; everywhere else the system's print dialog opens.
 */
export function defaultPrint(): void | Promise<unknown> {
  if (isDesktop && navigator.webdriver) return invokeCommand("plugin:printing|to_file");
  window.print();
}

/** Builds the print article, wires the button, Ctrl+P and the print events; answers `update`. */
export function printDocument(deps: PrintDeps): { update(): void; print(): void } {
  const article = document.createElement("article");
  article.id = "print-document";
  document.body.append(article);
  let savedTitle: string | null = null;

  const prepare = (): boolean => {
    article.replaceChildren();
    const source = deps.getDocument();
    if (!source) return false;
    const content = document.createElement("div");
    content.className = "tiptap";
    if ("plain" in source) {
      content.classList.add("print-plain");
      content.textContent = source.plain;
    } else {
      // Tag-free HTML serialised by the editor from checked style values, parsed inertly.
      const inert = new DOMParser().parseFromString(`<!doctype html><body>${source.html}</body>`, "text/html");
      for (const removed of Array.from(inert.body.querySelectorAll("script, style, [data-writing-tag]"))) removed.remove();
      content.append(...Array.from(inert.body.childNodes, (node) => document.importNode(node, true)));
    }
    article.append(content);
    // The printout carries no title line; the title comes back afterwards.
    savedTitle ??= document.title;
    document.title = "";
    return true;
  };
  const cleanUp = (): void => {
    article.replaceChildren();
    if (savedTitle !== null) document.title = savedTitle;
    savedTitle = null;
  };
  // `ours`: this module's print call is running; `awaiting`: the shell's printout is under way
  // and keeps the article until it answers, whatever print events it raises meanwhile.
  let ours = false;
  let awaiting = false;
  const failed = (error: unknown): void => {
    cleanUp();
    deps.notice(`Could not open printing: ${error instanceof Error ? error.message : String(error)}`, true);
  };
  const print = (): void => {
    if (awaiting || !prepare()) return;
    ours = true;
    let pending: void | Promise<unknown>;
    try {
      pending = (deps.print ?? defaultPrint)();
    } catch (error) {
      failed(error);
      return;
    } finally {
      ours = false;
    }
    if (!(pending instanceof Promise)) return;
    awaiting = true;
    pending.then(
      () => {
        awaiting = false;
        cleanUp();
      },
      (error: unknown) => {
        awaiting = false;
        failed(error);
      },
    );
  };
  addEventListener("beforeprint", () => {
    if (!ours && !awaiting) prepare();
  });
  addEventListener("afterprint", () => {
    if (!awaiting) cleanUp();
  });
  deps.button.addEventListener("click", print);
  document.addEventListener("keydown", (event) => {
    if (event.defaultPrevented || !(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
    if (event.key.toLowerCase() !== "p") return;
    event.preventDefault();
    print();
  });
  const update = (): void => {
    deps.button.disabled = !deps.ready();
  };
  return { update, print };
}
