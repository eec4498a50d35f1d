// Which page module a window runs, and what must be loaded before it starts.

/** The page modules, by the bundle names the build gives them. */
export type PageName = "main" | "reference-window" | "chat-window";
/** The shared modules, each with a style sheet of the same bundle name. */
export type SharedName = "bridge" | "themes" | "notices";

/** The shared modules each page module needs, in load order. */
export const sharedModules: Readonly<Record<PageName, readonly SharedName[]>> = {
  main: ["bridge", "themes", "notices"],
  "reference-window": ["bridge", "themes", "notices"],
  "chat-window": ["bridge", "notices"],
};

/** The style sheets of a page module: those of its shared modules, then its own. */
export function styleSheetsOf(page: PageName): string[] {
  const sheets: string[] = [...sharedModules[page]];
  if (page === "main") sheets.push("main");
  return sheets;
}

/** True when the shell loaded this page again after its process ended by itself. */
export function pageReloaded(search: string = location.search): boolean {
  return new URLSearchParams(search).has("reloaded");
}

/**
 * The page module for a page address's query: `chat` wins over `references`, and only
 * the presence of a parameter counts, not its value.
 */
export function pickPage(search: string): PageName {
  const query = new URLSearchParams(search);
  if (query.has("chat")) return "chat-window";
  if (query.has("references")) return "reference-window";
  return "main";
}
