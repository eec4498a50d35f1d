// What the shell needs of the tab strip and the window coordinator.
import type { DocumentTabs } from "../documents/documentTabs";
import type { DocumentWindows } from "../documents/documentWindows";
import type { ChapterStatus } from "./documentState";

export { documentKey as keyOf, type DocumentRef } from "../documents/documentRef";

/** The tab strip of one window. */
export type TabStrip = Pick<DocumentTabs, "open" | "select" | "remove" | "updateTitles" | "list" | "active" | "reset">;

/** The window coordinator, as far as the shell calls it. */
export type WindowCoordinator = Pick<
  DocumentWindows<ChapterStatus>,
  "claim" | "forget" | "ready" | "closed" | "lockAll" | "history" | "resetAll"
>;
