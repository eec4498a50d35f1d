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
  | { kind: "draft"; draft: RecoveryDraft; changesUnreadable?: true }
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
 * The prefix of the key that holds a long chapter's blocks changed since its stored draft.
 * It does not begin with DRAFT_PREFIX, so it is never taken for a draft of its own.
 */
export const CHANGES_PREFIX = "quenfall-recovery-changes:";

/** The notice of changes stored over a draft that cannot be used, while the draft itself can. */
export const UNREADABLE_CHANGES =
  "The latest recovered edits of this chapter could not be read, so it opened with the edits before them; the unreadable part stays in browser storage.";

/**
 * Chapter drafts shorter than this (in characters) are written whole on every write. A whole
 * draft of a few thousand words written on every key cost the storage more than the key.
 */
export const WHOLE_DRAFT_CHARS = 8_000;

/** Once the changed blocks pass this share of the stored draft, a new whole draft is written. */
export const REBASE_SHARE = 0.25;

/** The storage key of the changes stored over the draft of chapter `id`. */
export function changesKey(root: string, id: string): string {
  return `${CHANGES_PREFIX}${root}:${id}`;
}

/**
 * A short name of a stored draft's exact text (its length and a 64-bit hash). Changes
 * carry the name of the draft they were made against and apply to no other.
 */
export function draftStamp(text: string): string {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let index = 0; index < text.length; index += 1) {
    const code = text.charCodeAt(index);
    h1 = Math.imul(h1 ^ code, 2654435761);
    h2 = Math.imul(h2 ^ code, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return `${text.length}:${(h2 >>> 0).toString(16).padStart(8, "0")}${(h1 >>> 0).toString(16).padStart(8, "0")}`;
}

/**
 * Moves the unreadable draft of chapter `id`, and the changes stored over it, to keys of
 * their own, so that the chapter's next draft does not overwrite their text; answers whether
 * the text is safe there. The changes can apply to no later draft, yet they hold the newest
 * blocks of a long chapter. When storage refuses a copy nothing is moved.
 */
export function keepUnreadableDraft(storage: Storage, root: string, id: string): boolean {
  const stamp = `${UNREADABLE_PREFIX}${root}:${id}:${Date.now()}`;
  const moves: Array<[from: string, to: string]> = [
    [draftKey(root, id), stamp],
    [changesKey(root, id), `${stamp}:changes`],
  ];
  const copied: string[] = [];
  try {
    for (const [from, to] of moves) {
      const raw = storage.getItem(from);
      if (raw === null) continue;
      storage.setItem(to, raw);
      copied.push(to);
    }
  } catch {
    for (const key of copied) removeDraftKey(storage, key);
    return false;
  }
  for (const [from] of moves) removeDraftKey(storage, from);
  return true;
}

/**
 * Copies the unreadable changes stored over chapter `id`'s draft to a key of their own and
 * removes them, leaving the draft; answers whether their text is safe there.
 */
export function keepUnreadableChanges(storage: Storage, root: string, id: string): boolean {
  try {
    const raw = storage.getItem(changesKey(root, id));
    if (raw === null) return true;
    storage.setItem(`${UNREADABLE_PREFIX}${root}:${id}:${Date.now()}:changes`, raw);
    storage.removeItem(changesKey(root, id));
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

/** Whether the editor can show a chapter's content; a chapter draft it refuses is unreadable. */
export type ContentFits = (content: unknown) => boolean;

/**
 * Reads the draft of chapter `id`, with the changes stored over it applied; a draft that is
 * damaged, names another chapter or holds content the editor refuses (`fits`) is unreadable.
 * Changes made against another draft are ignored, and changes that cannot be read (or give
 * content the editor refuses) leave the draft as it is, flagged.
 */
export function readDraft(storage: Pick<Storage, "getItem">, root: string, id: string, fits: ContentFits): DraftLookup {
  let raw: string | null;
  try {
    raw = storage.getItem(draftKey(root, id));
  } catch {
    return { kind: "none" };
  }
  if (raw === null) return { kind: "none" };
  let draft: RecoveryDraft;
  try {
    const value = JSON.parse(raw) as { data?: unknown; revision?: unknown } | null;
    if (typeof value !== "object" || value === null) return { kind: "unreadable" };
    const data = checkChapterRecord(value.data);
    const revision = value.revision ?? null;
    if (data.id !== id || (revision !== null && typeof revision !== "string")) return { kind: "unreadable" };
    if (!fits(data.content)) return { kind: "unreadable" };
    draft = { data, revision };
  } catch {
    return { kind: "unreadable" };
  }
  let changes: string | null = null;
  try {
    changes = storage.getItem(changesKey(root, id));
  } catch {
    // Unreachable changes: the draft alone is still a whole chapter.
  }
  if (changes === null) return { kind: "draft", draft };
  const applied = applyChanges(raw, draft, changes, fits);
  if (applied === "stale") return { kind: "draft", draft };
  if (applied === null) return { kind: "draft", draft, changesUnreadable: true };
  return { kind: "draft", draft: applied };
}

/**
 * `draft` (stored as `raw`) with the stored `changes` applied: "stale" when they were made
 * against another draft, null when they cannot be read.
 */
function applyChanges(raw: string, draft: RecoveryDraft, changes: string, fits: ContentFits): RecoveryDraft | "stale" | null {
  let value: { base?: unknown; data?: unknown; blocks?: unknown };
  try {
    value = JSON.parse(changes) as typeof value;
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || typeof value.base !== "string") return null;
  if (value.base !== draftStamp(raw)) return "stale";
  const head = value.data as Record<string, unknown> | null;
  if (typeof head !== "object" || head === null) return null;
  const from = draft.data.content as { content?: unknown };
  const blocks = joinBlocks(Array.isArray(from.content) ? from.content : [], value.blocks);
  if (blocks === null) return null;
  try {
    const content = blocks.length > 0 ? { type: "doc", content: blocks } : { type: "doc" };
    const data = checkChapterRecord({ ...head, content });
    if (data.id !== draft.data.id || !fits(data.content)) return null;
    return { data, revision: draft.revision };
  } catch {
    return null;
  }
}

/**
 * The blocks that stored changes name: each item a block of its own, or a run [start, end)
 * of the blocks of `stored`, the document they were made over; null when an item is neither.
 */
export function joinBlocks<T>(stored: readonly T[], items: unknown): Array<T | object> | null {
  if (!Array.isArray(items)) return null;
  const blocks: Array<T | object> = [];
  for (const item of items as unknown[]) {
    if (Array.isArray(item)) {
      const [start, end] = item as unknown[];
      const whole = Number.isSafeInteger(start) && Number.isSafeInteger(end);
      if (item.length !== 2 || !whole || (start as number) < 0 || (start as number) >= (end as number) || (end as number) > stored.length) return null;
      for (let at = start as number; at < (end as number); at += 1) blocks.push(stored[at]!);
    } else if (typeof item === "object" && item !== null) {
      blocks.push(item);
    } else {
      return null;
    }
  }
  return blocks;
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

function blockJson(block: DraftBlock): string {
  let text = blockText.get(block);
  if (text === undefined) {
    text = JSON.stringify(block.toJSON());
    blockText.set(block, text);
  }
  return text;
}

/**
 * The stored text of a draft whose content is a document of `blocks`: the same JSON as
 * `JSON.stringify({ data, revision })` with `data.content` the document.
 */
export function draftText(
  chapter: Omit<Chapter, "content">,
  blocks: readonly DraftBlock[],
  revision: string | null,
): string {
  const parts = blocks.map(blockJson);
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

/**
 * The items of changes that turn the document of `stored` (whose blocks `index` finds by
 * identity) into `blocks`: the JSON text of each block not in it, and runs "[start,end]" of
 * its indices for the rest; null once the blocks' text passes `limit`. The blocks both share
 * at the start and at the end are matched by place first: a key changes one block of tens of
 * thousands, and looking up every block by identity cost a long document milliseconds a key.
 */
export function changedBlocks(
  stored: readonly DraftBlock[],
  index: ReadonlyMap<DraftBlock, number>,
  blocks: readonly DraftBlock[],
  limit = Infinity,
): string[] | null {
  const items: string[] = [];
  let size = 0;
  let runStart = -1;
  let runEnd = -1;
  const endRun = (): void => {
    if (runStart >= 0) items.push(`[${runStart},${runEnd}]`);
    runStart = -1;
  };
  const run = (start: number, end: number): void => {
    if (runStart >= 0 && start === runEnd) {
      runEnd = end;
      return;
    }
    endRun();
    runStart = start;
    runEnd = end;
  };
  const shortest = Math.min(stored.length, blocks.length);
  let head = 0;
  while (head < shortest && blocks[head] === stored[head]) head += 1;
  let tail = 0;
  while (tail < shortest - head && blocks[blocks.length - 1 - tail] === stored[stored.length - 1 - tail]) tail += 1;
  if (head > 0) run(0, head);
  for (let at = head; at < blocks.length - tail; at += 1) {
    const block = blocks[at]!;
    const found = index.get(block);
    if (found !== undefined) {
      run(found, found + 1);
      continue;
    }
    endRun();
    const text = blockJson(block);
    size += text.length;
    if (size > limit) return null;
    items.push(text);
  }
  if (tail > 0) run(stored.length - tail, stored.length);
  endRun();
  return items;
}

/** A chapter's fields besides its content, in the order a draft stores them. */
export type DraftHead = Omit<Chapter, "content">;

/** Stores a chapter's drafts, a long chapter's as the blocks changed since its whole draft. */
export interface BlockDrafts {
  /** Stores the draft of chapter `head.id`; answers false when storage refuses it. */
  write(root: string, head: DraftHead, blocks: readonly DraftBlock[], revision: string | null): boolean;
  /** Stores the whole draft and drops the changes over it; answers false when storage refuses it. */
  writeWhole(root: string, head: DraftHead, blocks: readonly DraftBlock[], revision: string | null): boolean;
  /** Forgets the whole draft written last, so that the next write is a whole one. */
  forget(): void;
  /** Removes chapter `id`'s draft and the changes over it. */
  remove(root: string, id: string): void;
}

/**
 * Drafts through `storage`. A draft of WHOLE_DRAFT_CHARS or more is written whole once, and
 * each later write stores only the blocks that are not in it (unchanged blocks keep their
 * identity, so they are found by it) with runs of its block indices for the rest, under
 * `changesKey`. The changes are folded into a new whole draft once they pass REBASE_SHARE of it.
 */
export function blockDrafts(storage: Pick<Storage, "setItem" | "removeItem">): BlockDrafts {
  interface Whole {
    key: string;
    revision: string | null;
    size: number;
    stamp: string;
    // The blocks of the whole draft and each one's index there; only for a long draft.
    blocks: readonly DraftBlock[];
    index: Map<DraftBlock, number> | null;
    // Whether changes may be stored over it.
    changed: boolean;
  }
  let whole: Whole | null = null;

  const writeWhole = (root: string, head: DraftHead, blocks: readonly DraftBlock[], revision: string | null): boolean => {
    const key = draftKey(root, head.id);
    const text = draftText(head, blocks, revision);
    const before = whole?.key === key ? whole : null;
    whole = null;
    try {
      storage.setItem(key, text);
    } catch {
      return false;
    }
    // The whole draft is stored first: a stop before the changes go leaves changes that
    // name the draft before it, and those are ignored when read.
    if (before === null || before.changed) removeDraftKey(storage, changesKey(root, head.id));
    const long = text.length >= WHOLE_DRAFT_CHARS;
    whole = {
      key,
      revision,
      size: text.length,
      stamp: long ? draftStamp(text) : "",
      blocks: long ? [...blocks] : [],
      index: long ? new Map(blocks.map((block, at) => [block, at])) : null,
      changed: false,
    };
    return true;
  };

  const write = (root: string, head: DraftHead, blocks: readonly DraftBlock[], revision: string | null): boolean => {
    const base = whole;
    if (base === null || base.index === null || base.key !== draftKey(root, head.id) || base.revision !== revision) {
      return writeWhole(root, head, blocks, revision);
    }
    const items = changedBlocks(base.blocks, base.index, blocks, base.size * REBASE_SHARE);
    if (items === null) return writeWhole(root, head, blocks, revision);
    const text = `{"base":${JSON.stringify(base.stamp)},"data":${JSON.stringify(head)},"blocks":[${items.join(",")}]}`;
    try {
      storage.setItem(changesKey(root, head.id), text);
    } catch {
      return false;
    }
    base.changed = true;
    return true;
  };

  return {
    write,
    writeWhole,
    forget(): void {
      whole = null;
    },
    remove(root: string, id: string): void {
      if (whole?.key === draftKey(root, id)) whole = null;
      removeDraft(storage, root, id);
    },
  };
}

/** Removes the draft stored under `key`. */
export function removeDraftKey(storage: Pick<Storage, "removeItem">, key: string): void {
  try {
    storage.removeItem(key);
  } catch {
    // Nothing to do: a draft that stays is offered again, which loses nothing.
  }
}

/** Removes the draft of chapter `id` and the changes stored over it. */
export function removeDraft(storage: Pick<Storage, "removeItem">, root: string, id: string): void {
  removeDraftKey(storage, draftKey(root, id));
  removeDraftKey(storage, changesKey(root, id));
}

/** The ids of every draft of this root whose chapter is not listed, in storage order. */
export function findOrphanDrafts(
  storage: Pick<Storage, "key" | "length">,
  root: string,
  listed: ReadonlySet<string>,
): string[] {
  const found: string[] = [];
  for (let index = 0; index < storage.length; index += 1) {
    const key = storage.key(index);
    if (key === null) continue;
    const id = draftIdOf(key, root);
    if (id !== null && !listed.has(id)) found.push(id);
  }
  return found;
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
