// The stored conversations: one local-storage value per document, shared by every
// window. Writes are coalesced, and each write re-reads the stored value and merges
// it, so two windows chatting about the same document never drop each other's
// messages. Stored replies keep a hash of the document and only the edited blocks, and
// all conversations together keep within one budget in bytes, so they cannot crowd out
// the recovery drafts: past it, whole conversations go, the least recently used first
// and those holding an open proposal last, and the writer is told how many went. The
// conversation being written is never removed: it gives up its own oldest messages,
// headed by a one-line note saying so, and a reply of its current turn that alone is
// larger than the budget, or that storage itself has no room for, is stored as a
// one-line note in its place. Nor is a conversation that any window shows or waits on a
// reply for: each window keeps a small record of those in storage, renewed while it lives.
// The record also names every conversation the window holds a copy of: one of those that
// the budget removes comes back whole when that window shows or writes it again, so it
// gives way only after the others and is not counted among those the writer is told went.
import { newUuid } from "../uuid";
import type { ChatMessage, ChatState, EditableBlock, PassageSnapshot, ProposedEdit } from "./chatBarTypes";

/** Local-storage key prefix of a conversation, followed by its document key. */
export const CHAT_STORAGE_PREFIX = "quenfall-chat:";
/** The note added to a conversation found pending when a page first loads it. */
export const PENDING_NOTE = "The app closed before this response finished. Send another message to continue.";
/** Shown when a stored conversation cannot be read. */
export const DAMAGED_NOTICE =
  "The saved chat for this document could not be restored. Other documents and chats are unaffected.";
/** Shown when a conversation cannot be written. */
export const SAVE_FAILED_NOTICE =
  "This chat could not be saved on this computer. Keep the app open and copy any messages you want to keep.";
/** Shown when a reply is stored only as the note that it was too large to keep. */
export const REPLY_NOT_KEPT_NOTICE =
  "This reply is too large to keep on this computer. Copy what you need from it before closing Quenfall.";
/** Tells how many whole conversations were removed to keep within the budget. */
export function removedNotice(count: number): string {
  return count === 1
    ? "One older ChatGPT conversation was removed to keep room on this computer for your drafts."
    : `${count} older ChatGPT conversations were removed to keep room on this computer for your drafts.`;
}
/**
 * The most bytes all stored conversations may take together, keys included, counted as
 * local storage counts them (`storedBytes`). Local storage holds 5,242,880 bytes for the
 * whole program. The largest chapter planned for, 100,000 words, has a recovery draft of
 * about 1.08 million characters (2,162,240 bytes measured with its key, two bytes a
 * character once one typographic quote is in it; 2.2 MB planned). Two such drafts, two
 * windows' or one with the blocks changed over it, take 4,400,000 bytes; these 600,000
 * leave 242,880 for settings and short drafts.
 */
export const CONVERSATIONS_BUDGET = 600_000;
/** The first message of a conversation that lost older messages to the budget. */
export const TRIMMED_NOTE = "Older messages were removed to keep room on this computer for your drafts.";
/** What a conversation stores in place of a reply too large to keep within the budget. */
export const TOO_LARGE_NOTE = "ChatGPT's reply was too large to keep on this computer.";
/** How long writes of one conversation are held back to be coalesced. */
export const SAVE_DELAY_MS = 300;
/** Local-storage key prefix of a window's record of the conversations it uses, followed by its id. */
export const IN_USE_PREFIX = "quenfall-chat-in-use:";
/**
 * Local-storage key of the documents whose conversations the budget removed while a window
 * held a copy of them: that window writes its copy back instead of merging it into nothing.
 * A document stays listed while some window's record names it as held.
 */
export const REMOVED_KEY = "quenfall-chat-removed";
/** How often a living window renews its record. */
export const IN_USE_BEAT_MS = 15_000;
/** A record not renewed for this long no longer keeps what its window shows from the budget. */
export const IN_USE_EXPIRY_MS = 60_000;
/**
 * A record not renewed for this long belongs to a window that went without taking it back
 * (its page crashed) and is removed. A window stopped for longer finds its record gone and
 * writes back every copy it holds that storage lacks.
 */
export const RECORD_KEPT_MS = 24 * 60 * 60 * 1000;
/** The prefix of a stored snapshot's fingerprint hash. */
export const HASH_PREFIX = "sha256:";

/** Whether a message is the note that older messages were removed. */
export function isTrimmedNote(message: ChatMessage): boolean {
  return message.author === "Quenfall" && message.text === TRIMMED_NOTE;
}

/** Whether a message is the note stored in place of a reply too large to keep. */
export function isTooLargeNote(message: ChatMessage): boolean {
  return message.author === "Quenfall" && message.text === TOO_LARGE_NOTE;
}

const WIDE = /[^\u0000-\u00ff]/;

/**
 * The bytes local storage takes for a key or a value: one a character, or two a
 * character when any of them is above U+00FF (WebKit then keeps the text as UTF-16).
 */
export function storedBytes(text: string): number {
  return WIDE.test(text) ? 2 * text.length : text.length;
}

/** A conversation with nothing in it. */
export function freshState(): ChatState {
  return { threadId: null, messages: [], draft: "", pending: false };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A message rebuilt with its members in the stored order. */
export function orderedMessage(message: ChatMessage): ChatMessage {
  const out: ChatMessage = { author: message.author, text: message.text };
  if (message.context !== undefined) out.context = message.context;
  if (message.edits !== undefined) out.edits = message.edits;
  if (message.snapshot !== undefined) out.snapshot = message.snapshot;
  if (message.error) out.error = true;
  if (message.proposalId !== undefined) out.proposalId = message.proposalId;
  if (message.resolved !== undefined) out.resolved = message.resolved;
  return out;
}

/** The stored text of a state, or null when the state is empty and its key is removed. */
export function serializeState(state: ChatState): string | null {
  if (state.threadId === null && state.messages.length === 0 && state.draft === "") return null;
  return JSON.stringify({
    version: 1,
    threadId: state.threadId,
    messages: state.messages.map(orderedMessage),
    draft: state.draft,
    pending: state.pending,
    ...(state.usedAt !== undefined ? { usedAt: state.usedAt } : {}),
  });
}

const isText = (value: unknown): value is string => typeof value === "string";
const absentOr = (value: unknown, check: (value: unknown) => boolean): boolean => value === undefined || check(value);
const isNumber = (value: unknown): boolean => typeof value === "number" && Number.isFinite(value);

function isBlock(value: unknown): value is EditableBlock {
  return (
    isRecord(value) &&
    isText(value.blockId) &&
    isNumber(value.from) &&
    isNumber(value.to) &&
    isText(value.text) &&
    absentOr(value.marks, isText)
  );
}

function isEdit(value: unknown): value is ProposedEdit {
  return isBlock(value) && isText((value as unknown as Record<string, unknown>).replacement);
}

function isSnapshot(value: unknown): value is PassageSnapshot {
  return (
    isRecord(value) &&
    isText(value.key) &&
    isText(value.title) &&
    isText(value.root) &&
    absentOr(value.reference, isText) &&
    (value.chapterId === null || isText(value.chapterId)) &&
    typeof value.plain === "boolean" &&
    isText(value.fingerprint) &&
    Array.isArray(value.blocks) &&
    value.blocks.every(isBlock)
  );
}

// Every member a message may have is checked, so a stored message can never make the
// conversation fail to draw or a proposal fail to apply by its shape: proposed edits
// come with the snapshot they apply to, or their buttons could do nothing.
function isMessage(value: unknown): value is ChatMessage {
  return (
    isRecord(value) &&
    isText(value.author) &&
    isText(value.text) &&
    absentOr(value.context, isText) &&
    absentOr(value.edits, (edits) => Array.isArray(edits) && edits.every(isEdit)) &&
    absentOr(value.snapshot, isSnapshot) &&
    (value.snapshot !== undefined || !Array.isArray(value.edits) || value.edits.length === 0) &&
    absentOr(value.error, (error) => error === true) &&
    absentOr(value.proposalId, isText) &&
    absentOr(value.resolved, (resolved) => resolved === "Applied" || resolved === "Discarded")
  );
}

/** The state in a stored text, or null when the text is damaged. */
export function parseState(text: string): ChatState | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(value) || value.version !== 1) return null;
  if (value.threadId !== null && typeof value.threadId !== "string") return null;
  if (typeof value.draft !== "string" || !Array.isArray(value.messages)) return null;
  const messages: ChatMessage[] = [];
  for (const item of value.messages) {
    if (!isMessage(item)) return null;
    messages.push(item);
  }
  const state: ChatState = { threadId: value.threadId, messages, draft: value.draft, pending: value.pending === true };
  // A value stored before the time was kept, or with a time that is no number, counts as never used.
  if (typeof value.usedAt === "number" && Number.isFinite(value.usedAt)) state.usedAt = value.usedAt;
  return state;
}

/** Whether a conversation holds a proposal that was neither applied nor discarded. */
export function hasOpenProposal(state: ChatState): boolean {
  return state.messages.some((message) => message.edits !== undefined && message.edits.length > 0 && message.resolved === undefined);
}

/** Lowercase hex SHA-256 of a text's UTF-8 bytes, behind "sha256:". */
export async function fingerprintHash(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  const hex = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
  return HASH_PREFIX + hex;
}

/**
 * The snapshot as a conversation keeps it: the document's fingerprint as a hash and
 * only the blocks the edits change.
 */
export async function compactSnapshot(snapshot: PassageSnapshot, edits: ProposedEdit[]): Promise<PassageSnapshot> {
  const edited = new Set(edits.map((edit) => edit.blockId));
  const blocks: EditableBlock[] = snapshot.blocks.filter((block) => edited.has(block.blockId));
  const fingerprint = snapshot.fingerprint.startsWith(HASH_PREFIX)
    ? snapshot.fingerprint
    : await fingerprintHash(snapshot.fingerprint);
  // Members in the snapshot's own order; `reference` only for a reference.
  return {
    key: snapshot.key,
    title: snapshot.title,
    root: snapshot.root,
    ...(snapshot.reference !== undefined ? { reference: snapshot.reference } : {}),
    chapterId: snapshot.chapterId,
    plain: snapshot.plain,
    fingerprint,
    blocks,
  };
}

/** Where a conversation's current turn begins: at its last request (after a heading note). */
function currentTurn(messages: readonly ChatMessage[]): number {
  const first = messages.length > 0 && isTrimmedNote(messages[0]!) ? 1 : 0;
  let current = messages.length - 1;
  while (current > first && messages[current]!.author !== "You") current -= 1;
  return Math.max(current, first);
}

/**
 * The state with its oldest messages dropped until its stored text fits `budget`
 * bytes, headed by the note that they were removed (one note, however often it is
 * trimmed). The current turn (the last author's message and what followed it) is always
 * kept, so the result may still be larger; the state itself is returned when nothing is
 * dropped.
 */
export function withinBudget(state: ChatState, budget: number): ChatState {
  const text = serializeState(state);
  if (text === null) return state;
  const before = storedBytes(text);
  if (before <= budget) return state;
  const messages = state.messages;
  const first = messages.length > 0 && isTrimmedNote(messages[0]!) ? 1 : 0;
  const current = currentTurn(messages);
  // The stored text is the state without messages, each message's JSON, and a comma
  // between two messages; all of it takes two bytes a character while one part has a
  // character above U+00FF.
  const bare = JSON.stringify({ version: 1, threadId: state.threadId, messages: [], draft: state.draft, pending: state.pending });
  const note: ChatMessage = { author: "Quenfall", text: TRIMMED_NOTE };
  const noteSize = JSON.stringify(note).length;
  const parts = messages.map((message) => JSON.stringify(orderedMessage(message)));
  const wide = parts.map((part) => WIDE.test(part));
  let kept = 0;
  let wideKept = WIDE.test(bare) ? 1 : 0;
  for (let index = first; index < parts.length; index += 1) {
    kept += parts[index]!.length;
    if (wide[index]) wideKept += 1;
  }
  let bytes = before;
  let dropped = first;
  while (dropped < current && bytes > budget) {
    kept -= parts[dropped]!.length;
    if (wide[dropped]) wideKept -= 1;
    dropped += 1;
    bytes = (bare.length + noteSize + kept + (messages.length - dropped)) * (wideKept > 0 ? 2 : 1);
  }
  // Dropping only messages shorter than the note would make the text longer.
  if (dropped === first || bytes >= before) return state;
  return { ...state, messages: [note, ...messages.slice(dropped)] };
}

/** The state with each reply of its current turn that is larger than the too-large note stored as that note. */
function withRepliesNoted(state: ChatState): { state: ChatState; replaced: ChatMessage[] } {
  const noteSize = JSON.stringify({ author: "Quenfall", text: TOO_LARGE_NOTE }).length;
  const current = currentTurn(state.messages);
  const replaced: ChatMessage[] = [];
  const messages = state.messages.map((message, index) => {
    if (index < current || message.author === "You" || message.author === "Quenfall") return message;
    if (JSON.stringify(orderedMessage(message)).length <= noteSize) return message;
    replaced.push(message);
    return { author: "Quenfall", text: TOO_LARGE_NOTE };
  });
  return { state: { ...state, messages }, replaced };
}

/** What the living windows use: the conversations kept from the budget, and those they hold a copy of. */
interface WindowsUse {
  pinned: ReadonlySet<string>;
  held: ReadonlySet<string>;
}

/** One stored conversation as the budget sees it. */
interface Stored {
  key: string;
  /** The bytes of its storage key and of its stored text. */
  keyBytes: number;
  bytes: number;
  /** Its stored text, read when the budget needs it. */
  text: string;
  /** Its state once read; null when damaged (it is then left as it is). */
  state?: ChatState | null;
  /** Whether it is written again, or removed. */
  changed: boolean;
  removed?: boolean;
}

const stateOf = (entry: Stored): ChatState | null => {
  if (entry.state === undefined) entry.state = parseState(entry.text);
  return entry.state;
};

const textBytes = (state: ChatState): number => storedBytes(serializeState(state) ?? "");

/**
 * The conversations in the order they give way: those no window holds a copy of before
 * those one holds (a held one comes back when its window writes it), then those without
 * an open proposal before those with one, each the least recently used first; among
 * equally old ones (stored before the time was kept) the largest first, so fewer go.
 * Damaged values are left out: they stay until their document's conversation is written
 * over them; so are those in `pinned`, which a window shows or waits on a reply for.
 */
function evictionOrder(entries: Stored[], pinned: ReadonlySet<string>, held: ReadonlySet<string>): Stored[] {
  const ranked = entries.flatMap((entry) => {
    if (pinned.has(entry.key)) return [];
    const state = stateOf(entry);
    return state ? [{ entry, held: held.has(entry.key), open: hasOpenProposal(state), used: state.usedAt ?? 0 }] : [];
  });
  ranked.sort(
    (a, b) => Number(a.held) - Number(b.held) || Number(a.open) - Number(b.open) || a.used - b.used || b.entry.bytes - a.entry.bytes,
  );
  return ranked.map((item) => item.entry);
}

/**
 * Brings the stored conversations `entries` within `budget` bytes together, changing the
 * states of those that give way. A reply of the current turn of `active` (the one being
 * written; at a page start, the last to give way) that alone leaves that turn larger
 * than the budget is stored as the too-large note, the largest first. Then whole
 * conversations other than `active` are removed in eviction order; when `active` is
 * still too large it loses its oldest messages, keeping its current turn, and when not
 * even that turn fits beside damaged values, its replies become the note too. Answers
 * whether they fit, how many conversations were removed and the replies of `active`
 * that gave way.
 */
function fitBudget(
  entries: Stored[],
  active: Stored | null,
  budget: number,
  windows: WindowsUse = { pinned: new Set(), held: new Set() },
): { fits: boolean; removed: number; replaced: ChatMessage[] } {
  const replaced: ChatMessage[] = [];
  let removed = 0;
  let total = entries.reduce((sum, entry) => sum + entry.keyBytes + entry.bytes, 0);
  if (total <= budget) return { fits: true, removed, replaced };
  const order = evictionOrder(entries.filter((entry) => entry !== active), windows.pinned, windows.held);
  const kept = active ?? order.pop() ?? null;
  const state = kept ? stateOf(kept) : null;
  const update = (next: ChatState): void => {
    const bytes = textBytes(next);
    total += bytes - kept!.bytes;
    kept!.state = next;
    kept!.bytes = bytes;
    kept!.changed = true;
  };
  // The current turn's replies larger than the note, largest first, each swapped for the
  // note while `over` holds.
  const note: ChatMessage = { author: "Quenfall", text: TOO_LARGE_NOTE };
  const noteSize = JSON.stringify(note).length;
  const replaceReplies = (over: () => boolean): void => {
    const messages = kept!.state!.messages;
    const replies = messages
      .slice(currentTurn(messages))
      .filter((message) => message.author !== "You" && message.author !== "Quenfall")
      .map((message) => ({ message, size: JSON.stringify(orderedMessage(message)).length }))
      .filter((reply) => reply.size > noteSize)
      .sort((a, b) => b.size - a.size);
    for (const { message } of replies) {
      if (!over()) break;
      const current = kept!.state!;
      update({ ...current, messages: current.messages.map((item) => (item === message ? { ...note } : item)) });
      replaced.push(message);
    }
  };
  if (kept && state) replaceReplies(() => kept.keyBytes + textBytes(withinBudget(kept.state!, 0)) > budget);
  for (const entry of order) {
    if (total <= budget) break;
    total -= entry.keyBytes + entry.bytes;
    entry.removed = true;
    entry.changed = true;
    removed += 1;
  }
  if (total > budget && kept && state) {
    const trimmed = withinBudget(kept.state!, kept.bytes - (total - budget));
    if (trimmed !== kept.state) update(trimmed);
    replaceReplies(() => total > budget);
  }
  return { fits: total <= budget, removed, replaced: kept === active ? replaced : [] };
}

// What a window knows of the stored value it last read or wrote for one state.
interface SyncMark {
  messages: number;
  threadId: string | null;
  reset: boolean;
  /** That stored text, or null when none is known. */
  text?: string | null;
}

const changes = new WeakMap<ChatState, number>();

/** Counts a change of a conversation's messages; a view drawn from it is drawn again. */
export function markChanged(state: ChatState): void {
  changes.set(state, (changes.get(state) ?? 0) + 1);
}

/** How many changes of its messages a conversation has had in this page. */
export function changeCount(state: ChatState): number {
  return changes.get(state) ?? 0;
}

/**
 * Merges the stored conversation into a window's copy: the stored messages come first,
 * then the messages this window added since it last synchronised; decisions on
 * proposals are carried over by proposal id. After "New chat" the window's copy wins.
 */
export function mergeStates(stored: ChatState, local: ChatState, mark: SyncMark): ChatState {
  let messages: ChatMessage[];
  if (mark.reset) {
    messages = local.messages;
  } else {
    const decided = new Map<string, ChatMessage["resolved"]>();
    for (const message of local.messages) {
      if (message.proposalId !== undefined && message.resolved !== undefined) decided.set(message.proposalId, message.resolved);
    }
    messages = stored.messages.map((message) => {
      const resolved = message.proposalId === undefined ? undefined : decided.get(message.proposalId);
      return resolved !== undefined && message.resolved === undefined ? { ...message, resolved } : message;
    });
    messages.push(...local.messages.slice(mark.messages));
  }
  const threadId = mark.reset || local.threadId !== mark.threadId ? local.threadId : stored.threadId;
  const merged: ChatState = { threadId, messages, draft: local.draft, pending: local.pending };
  const usedAt = Math.max(stored.usedAt ?? 0, local.usedAt ?? 0);
  if (usedAt > 0) merged.usedAt = usedAt;
  return merged;
}

/** What `chatStorage` answers. */
export interface ChatStorage {
  /** The conversation of a document key; a pending one gets the note and is saved at once. */
  load(key: string): ChatState;
  /** Schedules a merged write of the state; `immediate` writes now. */
  save(key: string, state: ChatState, immediate?: boolean): void;
  /** Merges what other windows stored into the state, without writing. */
  refresh(key: string, state: ChatState): void;
  /** Marks the state as cleared by "New chat": its next write replaces the stored messages. */
  reset(state: ChatState): void;
  /** Writes every scheduled state now. */
  flush(): void;
  /**
   * Tells which conversation this window shows (null for none): it is kept from the
   * budget while shown, and showing it counts as using it.
   */
  show(key: string | null, state: ChatState | null): void;
  /** Writes every scheduled state and takes back this window's record of what it uses. */
  dispose(): void;
}

/** What a window's record of the conversations it uses holds. */
interface InUseRecord {
  at: number;
  /** What it shows or awaits a reply for. */
  keys: string[];
  /** What it holds a copy of (a record written before these were named holds its `keys`). */
  held: string[];
}

function parseInUse(text: string | null): InUseRecord | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (!isRecord(value) || !isNumber(value.at) || !Array.isArray(value.keys)) return null;
    const keys = value.keys.filter(isText);
    const held = Array.isArray(value.held) ? value.held.filter(isText) : [];
    return { at: value.at as number, keys, held: [...new Set([...keys, ...held])] };
  } catch {
    return null;
  }
}

/** Whether a window's copy of a conversation holds anything it would write back. */
const hasContent = (state: ChatState): boolean => state.threadId !== null || state.messages.length > 0 || state.draft !== "";

/** Options of `chatStorage`. */
export interface ChatStorageOptions {
  /** Names this window's record; a new one for each page. */
  windowId?: string;
  /** The conversation the window shows as its page starts, kept when stored ones are fitted to the budget. */
  shown?: string | null;
}

/** Makes the conversation store over a storage area; failures go to `notice` once per key. */
export function chatStorage(
  notice: (text: string, isError?: boolean) => void,
  storage: Storage = localStorage,
  delayMs: number = SAVE_DELAY_MS,
  now: () => number = Date.now,
  options: ChatStorageOptions = {},
): ChatStorage {
  const marks = new WeakMap<ChatState, SyncMark>();
  const recordKey = IN_USE_PREFIX + (options.windowId ?? newUuid());
  let shownKey: string | null = options.shown ?? null;
  // Conversations this window stored pending: their reply is awaited here.
  const awaited = new Set<string>();
  let recorded = "";
  let beat: ReturnType<typeof setInterval> | undefined;
  const scheduled = new Map<string, ChatState>();
  const silenced = new Set<string>();
  let timer: ReturnType<typeof setTimeout> | undefined;

  const report = (key: string, text: string): void => {
    if (silenced.has(key)) return;
    silenced.add(key);
    notice(text, true);
  };
  const markOf = (state: ChatState): SyncMark => {
    let mark = marks.get(state);
    if (!mark) {
      mark = { messages: 0, threadId: null, reset: true };
      marks.set(state, mark);
    }
    return mark;
  };
  const readText = (key: string): string | null => storage.getItem(CHAT_STORAGE_PREFIX + key);
  const parseStored = (text: string | null): ChatState | null => (text === null ? freshState() : parseState(text));
  // Replies this window shows that storage keeps only as the too-large note, oldest first.
  const held = new WeakMap<ChatState, ChatMessage[]>();
  // The messages as this window shows them: the notes of its held replies give way to
  // the replies, paired from the end (older notes may have been trimmed away since).
  const withHeld = (state: ChatState, messages: ChatMessage[]): ChatMessage[] => {
    const replies = held.get(state);
    if (!replies || replies.length === 0) return messages;
    const shown = messages.slice();
    let next = replies.length - 1;
    for (let index = shown.length - 1; index >= 0 && next >= 0; index -= 1) {
      if (isTooLargeNote(shown[index]!)) shown[index] = replies[next--]!;
    }
    replies.splice(0, next + 1);
    return shown;
  };
  // The merged copy replaces the window's messages. It differs from them only when another
  // window stored something since (the stored text is not the one last seen) or when
  // messages were dropped; only then does the conversation count as changed.
  const adopt = (state: ChatState, merged: ChatState, seen: string | null, text: string | null, dropped: boolean): void => {
    if (dropped || seen !== markOf(state).text) markChanged(state);
    state.messages.splice(0, state.messages.length, ...withHeld(state, merged.messages));
    state.threadId = merged.threadId;
    marks.set(state, { messages: merged.messages.length, threadId: merged.threadId, reset: false, text });
  };

  // Every stored conversation but the one of `except`, with the bytes of its key and text.
  const storedEntries = (except: string | null): Stored[] => {
    const entries: Stored[] = [];
    for (let index = 0; index < storage.length; index += 1) {
      const name = storage.key(index);
      if (name === null || !name.startsWith(CHAT_STORAGE_PREFIX)) continue;
      const key = name.slice(CHAT_STORAGE_PREFIX.length);
      const text = key === except ? null : storage.getItem(name);
      if (text === null) continue;
      entries.push({ key, keyBytes: storedBytes(name), bytes: storedBytes(text), text, changed: false });
    }
    return entries;
  };
  // The budget left for the conversations themselves: the windows' records and the list of
  // removed documents are kept within it too.
  const budgetLeft = (): number => {
    let bytes = 0;
    for (let index = 0; index < storage.length; index += 1) {
      const name = storage.key(index);
      if (name === null || (!name.startsWith(IN_USE_PREFIX) && name !== REMOVED_KEY)) continue;
      bytes += storedBytes(name) + storedBytes(storage.getItem(name) ?? "");
    }
    return CONVERSATIONS_BUDGET - bytes;
  };
  // Writes the conversations that gave way; answers how many of those removed stay removed.
  // One that a window holds a copy of is listed first, so that window writes all of it back.
  const writeChanged = (entries: Stored[], held: ReadonlySet<string>): number => {
    const removed = entries.filter((entry) => entry.removed);
    const comeBack = removed.filter((entry) => held.has(entry.key)).map((entry) => entry.key);
    if (comeBack.length > 0) noteRemoved(comeBack, null, held);
    for (const entry of entries) {
      if (entry.removed) storage.removeItem(CHAT_STORAGE_PREFIX + entry.key);
      else if (entry.changed && entry.state) storage.setItem(CHAT_STORAGE_PREFIX + entry.key, serializeState(entry.state)!);
    }
    return removed.length - comeBack.length;
  };
  // The documents whose conversations the budget removed while a window held them: that
  // window writes its copy back, while one emptied by "New chat" elsewhere stays empty.
  const removedKeys = (): string[] => {
    try {
      const value: unknown = JSON.parse(storage.getItem(REMOVED_KEY) ?? "[]");
      return Array.isArray(value) ? value.filter(isText) : [];
    } catch {
      return [];
    }
  };
  // Lists `added`, takes `stored` (written again) off the list, and keeps only documents
  // that some window holds: no other window can write one back.
  const noteRemoved = (added: readonly string[], stored: string | null, held: ReadonlySet<string>): void => {
    const keys = removedKeys();
    const next = [...keys.filter((key) => key !== stored && !added.includes(key)), ...added].filter((key) => held.has(key));
    if (next.length === keys.length && next.every((key, index) => key === keys[index])) return;
    try {
      if (next.length === 0) storage.removeItem(REMOVED_KEY);
      else storage.setItem(REMOVED_KEY, JSON.stringify(next));
    } catch {
      // Without the note a window that still shows it merges into what is stored.
    }
  };
  // Documents this window held when it found its record gone: it was stopped longer than
  // records are kept, and what the budget removed meanwhile may no longer be listed.
  const orphaned = new Set<string>();
  // Whether a conversation this window read or wrote has since been removed by the budget.
  const wentToBudget = (key: string, state: ChatState, seen: string | null): boolean => {
    if (seen !== null) {
      orphaned.delete(key);
      return false;
    }
    const mark = markOf(state);
    return !mark.reset && typeof mark.text === "string" && (orphaned.has(key) || removedKeys().includes(key));
  };
  // Told once for each time conversations were removed, with how many went then.
  const tellRemoved = (count: number): void => {
    if (count > 0) notice(removedNotice(count), true);
  };

  // The conversations this window holds a copy of, by document.
  const copies = new Map<string, ChatState>();
  const heldKeys = (): string[] => [...copies].filter(([, state]) => hasContent(state)).map(([key]) => key);
  // What this window uses: the conversation it shows, those awaiting a reply here and those
  // with writes still to come.
  const ownInUse = (): string[] => {
    const keys = new Set(awaited);
    if (shownKey !== null) keys.add(shownKey);
    return [...keys];
  };
  const checkRecord = (): void => {
    if (recorded === "") return;
    try {
      if (storage.getItem(recordKey) !== null) return;
    } catch {
      return;
    }
    for (const key of heldKeys()) orphaned.add(key);
    recorded = "";
  };
  // Renewed while the page lives, so a window that went without taking it back (its page
  // crashed) pins nothing once the record has expired, and holds nothing once it is removed.
  const writeRecord = (force = false): void => {
    checkRecord();
    const keys = ownInUse();
    const held = heldKeys();
    try {
      if (keys.length === 0 && held.length === 0) {
        if (recorded !== "") storage.removeItem(recordKey);
        recorded = "";
        return;
      }
      const text = JSON.stringify([keys, held]);
      if (!force && text === recorded) return;
      storage.setItem(recordKey, JSON.stringify({ at: now(), keys, held }));
      recorded = text;
    } catch {
      // Storage full: this window's own writes still keep what it uses.
    }
    if (beat === undefined && typeof setInterval === "function") beat = setInterval(() => writeRecord(true), IN_USE_BEAT_MS);
  };
  // What the windows use, this one's included: an expired record keeps nothing from the
  // budget but still names what its window holds; one kept past its time is removed.
  const windowsUse = (): WindowsUse => {
    const pinned = new Set<string>([...ownInUse(), ...scheduled.keys()]);
    const held = new Set<string>(heldKeys());
    const gone: string[] = [];
    try {
      for (let index = 0; index < storage.length; index += 1) {
        const name = storage.key(index);
        if (name === null || !name.startsWith(IN_USE_PREFIX) || name === recordKey) continue;
        const record = parseInUse(storage.getItem(name));
        const age = record ? Math.abs(now() - record.at) : Infinity;
        if (!record || age > RECORD_KEPT_MS) {
          gone.push(name);
          continue;
        }
        for (const key of record.held) held.add(key);
        if (age <= IN_USE_EXPIRY_MS) for (const key of record.keys) pinned.add(key);
      }
      for (const name of gone) storage.removeItem(name);
    } catch {
      // What could be read is kept.
    }
    return { pinned, held };
  };

  // Conversations stored before they shared one budget, or by two windows at once, are
  // brought within it when a page starts, before the drafts need the room.
  const fitStored = (): void => {
    let removed = 0;
    try {
      const entries = storedEntries(null);
      const use = windowsUse();
      fitBudget(entries, null, budgetLeft(), use);
      // Smaller texts first: their room is what the others are written into.
      removed = writeChanged(entries.filter((entry) => entry.removed), use.held);
      writeChanged(entries.filter((entry) => !entry.removed), use.held);
    } catch {
      // A smaller text is refused only by a storage that refuses everything.
    }
    tellRemoved(removed);
  };

  // Stores the value found in storage again without its pending mark (and without its
  // last-used time, so it is smaller than before), or removes it when even that is
  // refused; the window's next write then adds what it holds beyond it.
  const settleStored = (key: string, state: ChatState, stored: ChatState): void => {
    const settled: ChatState = { threadId: stored.threadId, messages: stored.messages, draft: stored.draft, pending: false };
    const text = serializeState(settled);
    try {
      if (text === null) throw new Error("Nothing to keep.");
      storage.setItem(CHAT_STORAGE_PREFIX + key, text);
      marks.set(state, { messages: stored.messages.length, threadId: stored.threadId, reset: false, text });
    } catch {
      try {
        storage.removeItem(CHAT_STORAGE_PREFIX + key);
      } catch {
        return;
      }
      marks.set(state, { messages: 0, threadId: null, reset: true });
    }
    awaited.delete(key);
    writeRecord();
  };

  const write = (key: string, state: ChatState): void => {
    // Named as held before the budget is reckoned, with the record's own bytes.
    copies.set(key, state);
    writeRecord();
    let seen: string | null = null;
    let stored: ChatState | null = null;
    let others: Stored[] = [];
    try {
      seen = readText(key);
      stored = parseStored(seen);
      others = storedEntries(key);
    } catch {
      stored = null;
    }
    // A damaged stored value is replaced by this window's copy, and so is one the budget
    // removed while this window held it, however long ago: merging into nothing would
    // leave only what was added since.
    const gone = wentToBudget(key, state, seen);
    const mark = markOf(state);
    const whole = mergeStates(stored ?? freshState(), state, stored && !gone ? mark : { ...mark, reset: true });
    whole.usedAt = Math.max(now(), whole.usedAt ?? 0);
    let merged = whole;
    let text = serializeState(whole);
    let replaced: ChatMessage[] = [];
    let removed = 0;
    const use = windowsUse();
    if (text !== null) {
      const own: Stored = { key, keyBytes: storedBytes(CHAT_STORAGE_PREFIX + key), bytes: storedBytes(text), text, state: whole, changed: true };
      // When even this conversation's current turn does not fit beside damaged values that
      // fill the room, it is still written in that smallest form: the stored value must
      // not stay as the send left it, pending, after the reply was shown.
      const fitted = fitBudget([...others, own], own, budgetLeft(), use);
      merged = own.state!;
      text = serializeState(merged);
      replaced = fitted.replaced;
    }
    try {
      // The others give up their room before this conversation takes it.
      removed = writeChanged(others, use.held);
      if (text === null) storage.removeItem(CHAT_STORAGE_PREFIX + key);
      else storage.setItem(CHAT_STORAGE_PREFIX + key, text);
    } catch {
      // Storage itself is full (the drafts hold it). A settled conversation is still
      // written with the large replies of its current turn as the note, so the stored
      // value does not stay pending after the reply was shown.
      const noted = text !== null && !merged.pending ? withRepliesNoted(merged) : null;
      try {
        if (!noted || noted.replaced.length === 0) throw new Error("No smaller form.");
        storage.setItem(CHAT_STORAGE_PREFIX + key, serializeState(noted.state)!);
        merged = noted.state;
        text = serializeState(merged);
        replaced = [...replaced, ...noted.replaced];
      } catch {
        // Not even that fits: a settled conversation must not stay stored pending, or the
        // next start would say the app closed before a reply that was shown.
        if (!merged.pending && stored?.pending === true) settleStored(key, state, stored);
        tellRemoved(removed);
        report(key, SAVE_FAILED_NOTICE);
        return;
      }
    }
    if (merged.pending) awaited.add(key);
    else awaited.delete(key);
    writeRecord();
    // Written again, or emptied here by "New chat": either way no longer one to write back.
    orphaned.delete(key);
    noteRemoved([], key, use.held);
    tellRemoved(removed);
    silenced.delete(key);
    if (replaced.length > 0) {
      held.set(state, [...(held.get(state) ?? []), ...replaced]);
      notice(REPLY_NOT_KEPT_NOTICE, true);
    }
    adopt(state, merged, seen, text, merged !== whole);
  };

  const flush = (): void => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    const due = [...scheduled];
    scheduled.clear();
    for (const [key, state] of due) write(key, state);
  };

  const load = (key: string): ChatState => {
    let text: string | null = null;
    let stored: ChatState | null;
    try {
      text = readText(key);
      stored = parseStored(text);
    } catch {
      stored = null;
    }
    if (!stored) {
      report(key, DAMAGED_NOTICE);
      const state = freshState();
      // The damaged value stays until this conversation is next written over it.
      marks.set(state, { messages: 0, threadId: null, reset: true });
      return state;
    }
    marks.set(stored, { messages: stored.messages.length, threadId: stored.threadId, reset: false, text });
    copies.set(key, stored);
    if (stored.pending) {
      stored.pending = false;
      stored.messages.push({ author: "Quenfall", text: PENDING_NOTE });
      write(key, stored);
    }
    // The record names it at once: from now on this window writes it back if the budget takes it.
    writeRecord();
    return stored;
  };

  const save = (key: string, state: ChatState, immediate = false): void => {
    const other = scheduled.get(key);
    if (other && other !== state) write(key, other);
    scheduled.set(key, state);
    if (immediate) {
      flush();
      return;
    }
    if (timer === undefined) timer = setTimeout(flush, delayMs);
  };

  const refresh = (key: string, state: ChatState): void => {
    copies.set(key, state);
    if (scheduled.has(key)) return;
    checkRecord();
    let text: string | null;
    let stored: ChatState | null;
    try {
      text = readText(key);
      stored = parseStored(text);
    } catch {
      return;
    }
    if (!stored) return;
    if (wentToBudget(key, state, text)) {
      // Kept as this window holds it, and written back.
      markOf(state).reset = true;
      save(key, state);
      return;
    }
    adopt(state, mergeStates(stored, state, markOf(state)), text, text, false);
  };

  const reset = (state: ChatState): void => {
    markOf(state).reset = true;
  };

  let touched: string | null = null;
  const show = (key: string | null, state: ChatState | null): void => {
    if (key !== shownKey) {
      shownKey = key;
      writeRecord();
    }
    if (key === touched) return;
    touched = key;
    // Showing counts as using: the write renews the conversation's last-used time.
    if (key !== null && state !== null && serializeState(state) !== null) save(key, state);
  };

  const dispose = (): void => {
    flush();
    if (beat !== undefined) clearInterval(beat);
    beat = undefined;
    shownKey = null;
    awaited.clear();
    copies.clear();
    writeRecord();
    // What only this window held need no longer be listed.
    noteRemoved([], null, windowsUse().held);
  };

  writeRecord();
  fitStored();
  if (typeof addEventListener === "function") addEventListener("pagehide", dispose);
  return { load, save, refresh, reset, flush, show, dispose };
}
