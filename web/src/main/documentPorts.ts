// What the shell needs of the tab strip and the window coordinator, and the stand-ins
// it uses while a window runs without them (one window, no visible tabs).
import type { ChapterEntry, TagEntry } from "../records";

/** A document as tabs and windows pass it. */
export interface DocumentRef {
  kind: "chapter" | "reference";
  id: string;
  title: string;
  tag?: TagEntry & { root: string };
}

/** The key of a document in the owner table and the tab strip. */
export function keyOf(doc: Pick<DocumentRef, "kind" | "id">): string {
  return `${doc.kind}:${doc.id}`;
}

/** The tab strip of one window. */
export interface TabStrip {
  open(doc: DocumentRef): void;
  select(doc: DocumentRef | null): void;
  remove(doc: DocumentRef): void;
  updateTitles(chapters: ChapterEntry[]): void;
  list(): DocumentRef[];
  active(): DocumentRef | null;
  reset(): void;
}

/** The window coordinator, as far as the shell calls it. */
export interface WindowCoordinator {
  claim(doc: DocumentRef): Promise<boolean>;
  forget(doc: DocumentRef): Promise<void>;
  ready(): Promise<void>;
  closed(): Promise<void>;
  lockAll(locked: boolean): Promise<void>;
  history(list: unknown[]): Promise<void>;
  resetAll(): Promise<void>;
}

/** A tab list without a strip: keeps the open documents so closing and selecting work. */
export function listOnlyTabs(): TabStrip {
  let docs: DocumentRef[] = [];
  let activeKey: string | null = null;
  return {
    open(doc) {
      const at = docs.findIndex((d) => keyOf(d) === keyOf(doc));
      if (at >= 0) docs[at] = doc;
      else docs.push(doc);
      activeKey = keyOf(doc);
    },
    select(doc) {
      activeKey = doc ? keyOf(doc) : null;
    },
    remove(doc) {
      docs = docs.filter((d) => keyOf(d) !== keyOf(doc));
      if (activeKey === keyOf(doc)) activeKey = null;
    },
    updateTitles(chapters) {
      docs = docs.map((d) => {
        const listed = d.kind === "chapter" ? chapters.find((c) => c.id === d.id) : undefined;
        return listed ? { ...d, title: listed.title } : d;
      });
    },
    list: () => docs.slice(),
    active: () => docs.find((d) => keyOf(d) === activeKey) ?? null,
    reset() {
      docs = [];
      activeKey = null;
    },
  };
}

/** A coordinator for a window that is alone: it owns every document. */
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
