// Recovery drafts: every unsaved chapter edit kept in browser storage until it is saved.
import type { Chapter } from "../records";
import { checkChapterRecord } from "./helpers";

/** A chapter's unsaved text and the revision it was based on. */
export interface RecoveryDraft {
  data: Chapter;
  revision: string | null;
}

/** What reading a stored draft found. */
export type DraftLookup =
  | { kind: "none" }
  | { kind: "draft"; draft: RecoveryDraft }
  | { kind: "unreadable" };

/** The prefix of every recovery draft key. */
export const DRAFT_PREFIX = "marbe-lune-recovery:";

/** The failure shown when storage refuses a draft. */
export const STORAGE_FULL = "Recovery storage is full. Save or export this chapter now.";

/** The notice of a stored draft that cannot be used. */
export const UNREADABLE_DRAFT =
  "A recovery draft of this chapter could not be read, so the chapter opened from its file; the draft stays in browser storage.";

/** The prefix under which unreadable drafts are kept, out of the way of new drafts. */
export const UNREADABLE_PREFIX = "marbe-lune-unreadable-recovery:";

/**
 * Copies the unreadable draft of chapter `id` to a key of its own, so that the chapter's next
 * draft does not overwrite its text; answers whether the text is safe there.
 */
export function keepUnreadableDraft(storage: Storage, root: string, id: string): boolean {
  try {
    const raw = storage.getItem(draftKey(root, id));
    if (raw === null) return true;
    const kept = `${UNREADABLE_PREFIX}${root}:${id}:${Date.now()}`;
    storage.setItem(kept, raw);
    storage.removeItem(draftKey(root, id));
    return true;
  } catch {
    return false;
  }
}

/** The storage key of the draft of chapter `id` in the project at `root`. */
export function draftKey(root: string, id: string): string {
  return `${DRAFT_PREFIX}${root}:${id}`;
}

/**
 * The chapter id of `key` when it is a draft key of exactly this root. Roots may hold
 * ":", so the rest after the root must be a whole id: non-empty and without ":".
 */
export function draftIdOf(key: string, root: string): string | null {
  const prefix = `${DRAFT_PREFIX}${root}:`;
  if (!key.startsWith(prefix)) return null;
  const id = key.slice(prefix.length);
  return id !== "" && !id.includes(":") ? id : null;
}

/** Reads the draft of chapter `id`; a draft that is damaged or names another chapter is unreadable. */
export function readDraft(storage: Pick<Storage, "getItem">, root: string, id: string): DraftLookup {
  let raw: string | null;
  try {
    raw = storage.getItem(draftKey(root, id));
  } catch {
    return { kind: "none" };
  }
  if (raw === null) return { kind: "none" };
  try {
    const value = JSON.parse(raw) as { data?: unknown; revision?: unknown } | null;
    if (typeof value !== "object" || value === null) return { kind: "unreadable" };
    const data = checkChapterRecord(value.data);
    const revision = value.revision ?? null;
    if (data.id !== id || (revision !== null && typeof revision !== "string")) return { kind: "unreadable" };
    return { kind: "draft", draft: { data, revision } };
  } catch {
    return { kind: "unreadable" };
  }
}

/** Stores a draft; answers false when storage refuses it. */
export function writeDraft(storage: Pick<Storage, "setItem">, root: string, draft: RecoveryDraft): boolean {
  try {
    storage.setItem(draftKey(root, draft.data.id), JSON.stringify(draft));
    return true;
  } catch {
    return false;
  }
}

/** A top-level block of an editor document: immutable, so its JSON text can be kept. */
export interface DraftBlock {
  toJSON(): unknown;
}

// The JSON text of each block already written; an edit replaces only the blocks it
// touches, so a long chapter's draft is mostly put together from kept pieces.
const blockText = new WeakMap<DraftBlock, string>();

/**
 * The stored text of a draft whose content is a document of `blocks`: the same JSON as
 * `JSON.stringify({ data, revision })` with `data.content` the document.
 */
export function draftText(
  chapter: Omit<Chapter, "content">,
  blocks: readonly DraftBlock[],
  revision: string | null,
): string {
  const parts = blocks.map((block) => {
    let text = blockText.get(block);
    if (text === undefined) {
      text = JSON.stringify(block.toJSON());
      blockText.set(block, text);
    }
    return text;
  });
  const content = parts.length > 0 ? `{"type":"doc","content":[${parts.join(",")}]}` : `{"type":"doc"}`;
  const head = JSON.stringify({ version: chapter.version, id: chapter.id, title: chapter.title, updated: chapter.updated });
  return `{"data":${head.slice(0, -1)},"content":${content}},"revision":${JSON.stringify(revision)}}`;
}

/** Stores a draft already written as text; answers false when storage refuses it. */
export function writeDraftText(storage: Pick<Storage, "setItem">, root: string, id: string, text: string): boolean {
  try {
    storage.setItem(draftKey(root, id), text);
    return true;
  } catch {
    return false;
  }
}

/** Removes the draft stored under `key`. */
export function removeDraftKey(storage: Pick<Storage, "removeItem">, key: string): void {
  try {
    storage.removeItem(key);
  } catch {
    // Nothing to do: a draft that stays is offered again, which loses nothing.
  }
}

/** The id of the first draft of this root whose chapter is not listed, or null. */
export function findOrphanDraft(
  storage: Pick<Storage, "key" | "length">,
  root: string,
  listed: ReadonlySet<string>,
): string | null {
  for (let index = 0; index < storage.length; index += 1) {
    const key = storage.key(index);
    if (key === null) continue;
    const id = draftIdOf(key, root);
    if (id !== null && !listed.has(id)) return id;
  }
  return null;
}

/** Timers and a clock, so the draft writer can be tested without waiting. */
export interface WriterClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /**
   * Runs `run` once the page is idle after painting (soon in any case). A gathered
   * write waits for it, so it never falls between a key and the frame that shows it.
   */
  whenIdle?(run: () => void): void;
}

/** Writes longer than this (in ms) make the writer coalesce drafts. */
export const CHEAP_WRITE_MS = 4;
/**
 * How many recent writes must all have been costly: one slow write is more often the
 * machine being busy than the draft being long, and gathering then delays the draft.
 */
export const COSTLY_WRITES = 3;
/** At most one coalesced draft write per this many ms. */
export const COALESCE_MS = 300;

/** What `draftWriter` answers. */
export interface DraftWriter {
  /** Asks for a draft of the current text; written at once while writes are cheap. */
  request(): void;
  /** Writes a requested draft now, if one waits; answers false when storage refused it. */
  flush(): boolean;
  /** Forgets a waiting request (the draft is no longer wanted). */
  cancel(): void;
  /** Whether a request waits. */
  readonly pending: boolean;
}

/**
 * Writes drafts through `write` (which answers false when storage refuses). While a
 * write costs little every request writes at once; once each of the last COSTLY_WRITES
 * writes took longer than CHEAP_WRITE_MS, requests are gathered and written at most once
 * per COALESCE_MS.
 * `refused` runs when storage refuses a draft.
 */
export function draftWriter(write: () => boolean, refused: () => void, clock: WriterClock): DraftWriter {
  const costs: number[] = [];
  let lastWrite = -Infinity;
  let waiting = false;
  let timer: unknown = null;
  // Set while a gathered write waits for its timer or for idle time.
  let scheduled = false;
  // Tells a wait for idle time that a write or a cancel came first.
  let round = 0;

  const stopTimer = (): void => {
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
    scheduled = false;
    round += 1;
  };

  const writeNow = (): boolean => {
    stopTimer();
    waiting = false;
    const began = clock.now();
    const stored = write();
    const ended = clock.now();
    costs.push(ended - began);
    if (costs.length > COSTLY_WRITES) costs.shift();
    lastWrite = ended;
    if (!stored) refused();
    return stored;
  };

  return {
    request(): void {
      if (costs.length < COSTLY_WRITES || Math.min(...costs) <= CHEAP_WRITE_MS) {
        writeNow();
        return;
      }
      waiting = true;
      if (scheduled) return;
      scheduled = true;
      const wait = Math.max(0, lastWrite + COALESCE_MS - clock.now());
      timer = clock.setTimeout(() => {
        timer = null;
        const mine = round;
        const write = (): void => {
          if (mine === round && waiting) writeNow();
        };
        if (clock.whenIdle) clock.whenIdle(write);
        else write();
      }, wait);
    },
    flush(): boolean {
      return waiting ? writeNow() : true;
    },
    cancel(): void {
      waiting = false;
      stopTimer();
    },
    get pending(): boolean {
      return waiting;
    },
  };
}
