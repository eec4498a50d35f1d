// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  CHAT_STORAGE_PREFIX,
  DAMAGED_NOTICE,
  PENDING_NOTE,
  SAVE_FAILED_NOTICE,
  chatStorage,
  compactSnapshot,
  fingerprintHash,
  freshState,
  parseState,
  serializeState,
  withinBudget,
  CONVERSATIONS_BUDGET,
  REPLY_NOT_KEPT_NOTICE,
  TOO_LARGE_NOTE,
  TRIMMED_NOTE,
  changeCount,
  storedBytes,
  IN_USE_EXPIRY_MS,
  IN_USE_PREFIX,
  RECORD_KEPT_MS,
  REMOVED_KEY,
  removedNotice,
} from "../../web/src/assistant/conversationStorage";
import type { ChatState, PassageSnapshot } from "../../web/src/assistant/chatBarTypes";
import { writeDraftText } from "../../web/src/main/recoveryDraft";
import { MemoryStorage, QuotaStorage, WEBKIT_QUOTA, webkitBytes } from "./memoryStorage";

const KEY = "/p:chapter:c1";
const stored = (storage: Storage): unknown => JSON.parse(storage.getItem(CHAT_STORAGE_PREFIX + KEY) ?? "null");

/** The bytes every stored conversation takes in WebKit's storage, keys included. */
function sizeOf(storage: Storage): number {
  let size = 0;
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i)!;
    if (key.startsWith(CHAT_STORAGE_PREFIX)) size += webkitBytes(key) + webkitBytes(storage.getItem(key)!);
  }
  return size;
}

afterEach(() => vi.useRealTimers());

describe("stored form", () => {
  it("writes the five members in order and the message members in theirs", () => {
    const state: ChatState = {
      threadId: "t1",
      messages: [
        { resolved: "Applied", proposalId: "p1", text: "Done.", author: "ChatGPT", edits: [] },
        { context: "0 references", text: "Hi", author: "You" },
        { error: true, text: "Request stopped.", author: "ChatGPT" },
      ],
      draft: "next",
      pending: false,
    };
    expect(serializeState(state)).toBe(
      '{"version":1,"threadId":"t1","messages":[{"author":"ChatGPT","text":"Done.","edits":[],"proposalId":"p1","resolved":"Applied"},' +
        '{"author":"You","text":"Hi","context":"0 references"},{"author":"ChatGPT","text":"Request stopped.","error":true}],"draft":"next","pending":false}',
    );
    expect(serializeState(freshState())).toBeNull();
  });

  it("writes the last-used time after the five members and reads values stored without it", () => {
    const state: ChatState = { threadId: "t1", messages: [], draft: "", pending: false, usedAt: 1_700_000_000_000 };
    expect(serializeState(state)).toBe('{"version":1,"threadId":"t1","messages":[],"draft":"","pending":false,"usedAt":1700000000000}');
    expect(parseState(serializeState(state)!)).toEqual(state);
    for (const text of ['{"version":1,"threadId":"t1","messages":[],"draft":"","pending":false}', '{"version":1,"threadId":"t1","messages":[],"draft":"","pending":false,"usedAt":"soon"}']) {
      expect(parseState(text)).toEqual({ threadId: "t1", messages: [], draft: "", pending: false });
    }
  });

  it.each([
    ["not JSON", "{"],
    ["another version", '{"version":2,"threadId":null,"messages":[],"draft":""}'],
    ["a numeric thread", '{"version":1,"threadId":5,"messages":[],"draft":""}'],
    ["no draft", '{"version":1,"threadId":null,"messages":[]}'],
    ["a message without text", '{"version":1,"threadId":null,"messages":[{"author":"You"}],"draft":""}'],
    ["edits that are no list", '{"version":1,"threadId":null,"messages":[{"author":"You","text":"a","edits":{}}],"draft":""}'],
    ["a list", "[]"],
  ])("counts %s as damaged", (_name, text) => {
    expect(parseState(text)).toBeNull();
  });

  // Each member of a stored message is checked, down to the edits and the snapshot's blocks.
  const block = { blockId: "b0", from: 1, to: 5, text: "dark" };
  const snapshot = { key: KEY, title: "T", root: "/p", chapterId: "c1", plain: false, fingerprint: "sha256:x", blocks: [block] };
  const reply = { author: "ChatGPT", text: "Here.", edits: [{ ...block, replacement: "bright" }], snapshot, proposalId: "p1" };
  const withMessage = (message: unknown): string =>
    JSON.stringify({ version: 1, threadId: "t", messages: [{ author: "You", text: "go" }, message], draft: "", pending: false });

  it("reads a stored reply with its proposal, a decided one and a failure", () => {
    const noEdits = { author: "ChatGPT", text: "Nothing to change.", edits: [] };
    for (const message of [reply, { ...reply, resolved: "Applied" }, { author: "ChatGPT", text: "x", error: true }, noEdits]) {
      expect(parseState(withMessage(message))?.messages[1]).toEqual(message);
    }
  });

  it.each([
    ["an edit that is null", { ...reply, edits: [null] }],
    ["an edit without its replacement", { ...reply, edits: [block] }],
    ["an edit whose range is text", { ...reply, edits: [{ ...block, from: "1", replacement: "x" }] }],
    ["an edit whose marks are no text", { ...reply, edits: [{ ...block, marks: [], replacement: "x" }] }],
    ["a snapshot that is text", { ...reply, snapshot: "snap" }],
    ["a snapshot without blocks", { ...reply, snapshot: { ...snapshot, blocks: undefined } }],
    ["a snapshot block that is null", { ...reply, snapshot: { ...snapshot, blocks: [null] } }],
    ["a snapshot with a numeric chapter", { ...reply, snapshot: { ...snapshot, chapterId: 7 } }],
    ["a numeric context", { author: "You", text: "go", context: 3 }],
    ["an error that is text", { author: "ChatGPT", text: "x", error: "yes" }],
    ["a numeric proposal id", { ...reply, proposalId: 5 }],
    ["an unknown decision", { ...reply, resolved: "Maybe" }],
    ["a message that is null", null],
    // Its Apply and Discard buttons would have nothing to apply to.
    ["edits without the snapshot they apply to", { ...reply, snapshot: undefined }],
  ])("counts a stored message with %s as damaged", (_name, message) => {
    expect(parseState(withMessage(message))).toBeNull();
  });
});

describe("chatStorage", () => {
  it("adds the closed-app note to a pending conversation once, and stores it no longer pending", () => {
    const storage = new MemoryStorage();
    storage.setItem(CHAT_STORAGE_PREFIX + KEY, '{"version":1,"threadId":"t","messages":[{"author":"You","text":"go"}],"draft":"","pending":true}');
    const state = chatStorage(() => {}, storage).load(KEY);
    expect(state.messages.map((m) => m.text)).toEqual(["go", PENDING_NOTE]);
    expect(stored(storage)).toMatchObject({ pending: false, messages: [{ text: "go" }, { author: "Quenfall", text: PENDING_NOTE }] });
    // Another page loading the settled conversation adds nothing.
    expect(chatStorage(() => {}, storage).load(KEY).messages).toHaveLength(2);
  });

  it("gives a fresh conversation for a damaged value, notices once, and overwrites it on the next save", () => {
    const storage = new MemoryStorage();
    storage.setItem(CHAT_STORAGE_PREFIX + KEY, "garbage");
    const notices: string[] = [];
    const chats = chatStorage((text) => notices.push(text), storage);
    const state = chats.load(KEY);
    chats.load(KEY);
    expect(state).toEqual(freshState());
    expect(notices).toEqual([DAMAGED_NOTICE]);
    expect(storage.getItem(CHAT_STORAGE_PREFIX + KEY)).toBe("garbage");
    state.draft = "hello";
    chats.save(KEY, state, true);
    expect(stored(storage)).toMatchObject({ draft: "hello", messages: [] });
  });

  it("coalesces writes until the delay passes or a flush", () => {
    vi.useFakeTimers();
    const storage = new MemoryStorage();
    const setItem = vi.spyOn(storage, "setItem");
    // Writes of the conversation itself (the window's record of what it holds is written beside them).
    const writes = () => setItem.mock.calls.filter(([name]) => name === CHAT_STORAGE_PREFIX + KEY).length;
    const chats = chatStorage(() => {}, storage, 300);
    const state = chats.load(KEY);
    for (const draft of ["a", "ab", "abc"]) {
      state.draft = draft;
      chats.save(KEY, state);
    }
    expect(writes()).toBe(0);
    vi.advanceTimersByTime(300);
    expect(writes()).toBe(1);
    expect(stored(storage)).toMatchObject({ draft: "abc" });
    state.draft = "abcd";
    chats.save(KEY, state);
    chats.flush();
    expect(writes()).toBe(2);
  });

  it("reports a refused write once until a write succeeds", () => {
    const storage = new MemoryStorage();
    const notices: string[] = [];
    const chats = chatStorage((text) => notices.push(text), storage);
    const state = chats.load(KEY);
    const setItem = vi.spyOn(storage, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    state.draft = "x";
    chats.save(KEY, state, true);
    chats.save(KEY, state, true);
    expect(notices).toEqual([SAVE_FAILED_NOTICE]);
    setItem.mockRestore();
    chats.save(KEY, state, true);
    vi.spyOn(storage, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    chats.save(KEY, state, true);
    expect(notices).toEqual([SAVE_FAILED_NOTICE, SAVE_FAILED_NOTICE]);
  });

  it("merges two windows' messages and decisions instead of overwriting them", () => {
    const storage = new MemoryStorage();
    const main = chatStorage(() => {}, storage);
    const editor = chatStorage(() => {}, storage);
    const inMain = main.load(KEY);
    inMain.messages.push({ author: "ChatGPT", text: "proposal", edits: [], proposalId: "p1" });
    main.save(KEY, inMain, true);

    const inEditor = editor.load(KEY);
    inMain.messages.push({ author: "You", text: "from main" });
    inEditor.messages.push({ author: "You", text: "from editor" });
    inEditor.messages[0]!.resolved = "Applied";
    main.save(KEY, inMain, true);
    editor.save(KEY, inEditor, true);

    const texts = (state: unknown) => (state as ChatState).messages.map((m) => m.text);
    expect(texts(stored(storage))).toEqual(["proposal", "from main", "from editor"]);
    expect((stored(storage) as ChatState).messages[0]!.resolved).toBe("Applied");
    // The window's own copy takes in what the other stored.
    expect(texts(inEditor)).toEqual(["proposal", "from main", "from editor"]);
    main.refresh(KEY, inMain);
    expect(texts(inMain)).toEqual(["proposal", "from main", "from editor"]);
  });

  it("lets New chat replace the stored messages and keep the draft", () => {
    const storage = new MemoryStorage();
    const chats = chatStorage(() => {}, storage);
    const state = chats.load(KEY);
    state.threadId = "t1";
    state.messages.push({ author: "You", text: "old" });
    chats.save(KEY, state, true);
    state.threadId = null;
    state.messages.splice(0);
    state.draft = "keep";
    chats.reset(state);
    chats.save(KEY, state, true);
    expect(stored(storage)).toEqual({ version: 1, threadId: null, messages: [], draft: "keep", pending: false, usedAt: expect.any(Number) });
    state.draft = "";
    chats.save(KEY, state, true);
    expect(storage.getItem(CHAT_STORAGE_PREFIX + KEY)).toBeNull();
  });
});

describe("what a reply keeps", () => {
  const snapshot: PassageSnapshot = {
    key: KEY,
    title: "One",
    root: "/p",
    chapterId: "c1",
    plain: false,
    fingerprint: JSON.stringify({ type: "doc", content: ["x".repeat(50_000)] }),
    blocks: Array.from({ length: 100 }, (_, i) => ({ blockId: `b${i}`, from: i * 10, to: i * 10 + 5, text: `text ${i}` })),
  };

  it("keeps a hash of the document and only the edited blocks", async () => {
    const edits = [{ ...snapshot.blocks[3]!, replacement: "new" }];
    const compact = await compactSnapshot(snapshot, edits);
    expect(compact.fingerprint).toBe(await fingerprintHash(snapshot.fingerprint));
    expect(compact.fingerprint).toMatch(/^sha256:[0-9a-f]{64}$/);
    expect(compact.blocks.map((b) => b.blockId)).toEqual(["b3"]);
    expect(Object.keys(compact)).toEqual(["key", "title", "root", "chapterId", "plain", "fingerprint", "blocks"]);
    expect(JSON.stringify(compact).length).toBeLessThan(400);
    expect(await compactSnapshot(compact, edits)).toEqual(compact);
  });

  it("matches the known SHA-256 of a text", async () => {
    expect(await fingerprintHash("abc")).toBe("sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  });

});

// Some cases fill storage with megabytes; a loaded machine needs the room.
describe("the storage budget", { timeout: 30_000 }, () => {
  // A message of `size` characters more than its label; "wide" ones are typographic
  // quotes, which cost two bytes each, and make the whole stored text cost two a character.
  const big = (author: string, size: number, text = author, wide = false) => ({
    author,
    text: text + (wide ? "\u201c" : "x").repeat(size),
  });

  it("counts a text as WebKit does: two bytes a character once one is above U+00FF", () => {
    for (const text of ["", "plain", "caf\u00e9 na\u00efve \u00ff", "\u201cwait\u201d", "x".repeat(9) + "\u2014", "\u{1F600}"]) {
      expect(storedBytes(text)).toBe(webkitBytes(text));
    }
    expect(storedBytes("caf\u00e9")).toBe(4);
    expect(storedBytes("it\u2019s")).toBe(8);
  });

  it.each<[string, Array<[string, number, boolean?]>, string[]]>([
    ["a conversation within the budget", [["You", 100], ["ChatGPT", 100]], ["You0", "ChatGPT1"]],
    ["old messages over the budget, oldest first", [["You", 400], ["ChatGPT", 300], ["You", 100], ["ChatGPT", 200]], ["note", "ChatGPT1", "You2", "ChatGPT3"]],
    ["a current turn alone over the budget", [["You", 300], ["ChatGPT", 10], ["You", 10], ["ChatGPT", 2_000]], ["note", "You2", "ChatGPT3"]],
    ["a failure after the last request", [["You", 900], ["You", 10], ["ChatGPT", 900]], ["note", "You1", "ChatGPT2"]],
    ["one note after trimming again", [["Quenfall", 0], ["You", 500], ["ChatGPT", 400], ["You", 10]], ["note", "ChatGPT2", "You3"]],
    ["old messages shorter than the note", [["You", 0], ["You", 1_000]], ["You0", "You1"]],
    // 700 characters, but 1,400 bytes: the oldest goes.
    ["two-byte text counted twice", [["You", 300, true], ["ChatGPT", 300], ["You", 10]], ["note", "ChatGPT1", "You2"]],
    // Dropping the only two-byte message halves what the rest costs.
    ["the rest in one byte a character", [["ChatGPT", 100, true], ["You", 300], ["ChatGPT", 300], ["You", 10]], ["note", "You1", "ChatGPT2", "You3"]],
  ])("keeps %s", (_name, sizes, kept) => {
    const state: ChatState = {
      threadId: "t",
      messages: sizes.map(([author, size, wide], i) =>
        author === "Quenfall" ? { author, text: TRIMMED_NOTE } : big(author, size, `${author}${i}`, wide),
      ),
      draft: "",
      pending: false,
    };
    const result = withinBudget(state, 1_000);
    expect(result.messages.map((m) => (m.text === TRIMMED_NOTE ? "note" : m.text.replace(/[x\u201c]+$/, "")))).toEqual(kept);
    const bytes = (s: ChatState) => webkitBytes(serializeState(s)!);
    if (result !== state) expect(bytes(result)).toBeLessThanOrEqual(Math.max(1_000, bytes(state)));
    if (kept.includes("note") && bytes(withinBudget(state, 0)) <= 1_000) expect(bytes(result)).toBeLessThanOrEqual(1_000);
  });

  it("drops the oldest stored messages when a large reply arrives, in storage and in the window's copy", () => {
    const storage = new MemoryStorage();
    const chats = chatStorage(() => {}, storage);
    const state = chats.load(KEY);
    for (let i = 0; i < 4; i += 1) {
      state.messages.push(big("You", 10, `ask ${i}`), big("ChatGPT", 120_000, `reply ${i} `));
      chats.save(KEY, state, true);
    }
    const before = changeCount(state);
    state.messages.push(big("You", 10, "ask 4"), big("ChatGPT", 240_000, "reply 4 "));
    chats.save(KEY, state, true);
    const texts = (s: ChatState) => s.messages.map((m) => m.text.slice(0, 8));
    expect(texts(stored(storage) as ChatState)).toEqual(["Older me", "ask 2xxx", "reply 2 ", "ask 3xxx", "reply 3 ", "ask 4xxx", "reply 4 "]);
    expect(sizeOf(storage)).toBeLessThanOrEqual(CONVERSATIONS_BUDGET);
    expect(texts(state)).toEqual(texts(stored(storage) as ChatState));
    expect(changeCount(state)).toBeGreaterThan(before);
  });

  const seed = (storage: Storage, key: string, state: ChatState) => storage.setItem(CHAT_STORAGE_PREFIX + key, serializeState(state)!);
  const read = (storage: Storage, key: string) => JSON.parse(storage.getItem(CHAT_STORAGE_PREFIX + key)!) as ChatState;
  const asStored = (state: ChatState) => JSON.parse(serializeState(state)!) as ChatState;
  const heads = (state: ChatState) => state.messages.map((m) => (m.text === TRIMMED_NOTE ? "note" : m.text.slice(0, 9).replace(/[x\u201c]+$/, "")));
  /** `count` turns of a short request and a reply of `size` characters, in two-byte text unless said. */
  const turns = (count: number, size: number, label: string, wide = true): ChatState => ({
    threadId: "t",
    messages: Array.from({ length: count }, (_, i) => [big("You", 0, `${label} ask ${i}`), big("ChatGPT", size, `${label} ${i} `, wide)]).flat(),
    draft: "",
    pending: false,
  });
  /** An old turn with a reply of `size` two-byte characters and a short current turn. */
  const filled = (size: number, label: string): ChatState => ({
    threadId: "t",
    messages: [big("You", 0, `${label} old`), big("ChatGPT", size, `${label} 0 `, true), big("You", 0, `${label} ask`), big("ChatGPT", 1_000, `${label} 1 `, true)],
    draft: "",
    pending: false,
  });

  /** A conversation last written at `usedAt`. */
  const usedAt = (state: ChatState, time: number): ChatState => ({ ...state, usedAt: time });
  const keysOf = (storage: Storage) =>
    Array.from({ length: storage.length }, (_, i) => storage.key(i)!)
      .filter((name) => name.startsWith(CHAT_STORAGE_PREFIX))
      .map((name) => name.slice(CHAT_STORAGE_PREFIX.length))
      .sort();
  /** A one-turn conversation whose reply proposes an edit, left undecided unless `resolved`. */
  const proposal = (label: string, size: number, resolved?: "Applied"): ChatState => {
    const block = { blockId: "b0", from: 1, to: 5, text: "dark" };
    const snapshot = { key: label, title: "T", root: "/p", chapterId: "c1", plain: false, fingerprint: "sha256:x", blocks: [block] };
    const reply = { ...big("ChatGPT", size, `${label} 0 `), edits: [{ ...block, replacement: "bright" }], snapshot, proposalId: `p-${label}` };
    return { threadId: "t", messages: [big("You", 0, `${label} ask 0`), resolved ? { ...reply, resolved } : reply], draft: "", pending: false };
  };

  it("removes whole conversations, the least recently used first and those with an open proposal last, telling how many once", () => {
    const storage = new QuotaStorage();
    // Eight one-turn conversations of about 70,000 bytes: the oldest holds an open
    // proposal, the next a decided one, the rest were used in order.
    const seeded = new Map<string, ChatState>();
    seeded.set("/p:chapter:open", usedAt(proposal("open", 70_000), 1));
    seeded.set("/p:chapter:decided", usedAt(proposal("decided", 70_000, "Applied"), 2));
    for (let i = 0; i < 6; i += 1) seeded.set(`/p:chapter:old-${i}`, usedAt(turns(1, 70_000, `o${i}`, false), 10 + i));
    for (const [key, state] of seeded) seed(storage, key, state);
    const notices: string[] = [];
    const chats = chatStorage((text) => notices.push(text), storage, 0, () => 1_000);
    expect(notices).toEqual([]);

    // A 200,000-character reply needs the room of three conversations.
    const state = chats.load(KEY);
    state.messages.push(big("You", 0, "ask"), big("ChatGPT", 200_000, "reply "));
    chats.save(KEY, state, true);
    expect(keysOf(storage)).toEqual([KEY, "/p:chapter:old-2", "/p:chapter:old-3", "/p:chapter:old-4", "/p:chapter:old-5", "/p:chapter:open"].sort());
    for (const key of keysOf(storage)) if (key !== KEY) expect(read(storage, key)).toEqual(asStored(seeded.get(key)!));
    expect(read(storage, KEY)).toMatchObject({ usedAt: 1_000, messages: [{ text: "ask" }, { text: state.messages[1]!.text }] });
    expect(sizeOf(storage)).toBeLessThanOrEqual(CONVERSATIONS_BUDGET);
    expect(notices).toEqual(["3 older ChatGPT conversations were removed to keep room on this computer for your drafts."]);

    // Writes that fit remove nothing and say nothing.
    state.draft = "next";
    chats.save(KEY, state, true);
    expect(notices).toHaveLength(1);

    // A reply that needs all but one other conversation's room: every conversation
    // without an open proposal goes, however recently used, before the one with it.
    state.messages.push(big("You", 0, "ask 2"), big("ChatGPT", 300_000, "reply 2 "));
    chats.save(KEY, state, true);
    expect(keysOf(storage)).toEqual([KEY, "/p:chapter:open"].sort());
    expect(read(storage, "/p:chapter:open")).toEqual(asStored(seeded.get("/p:chapter:open")!));
    expect(sizeOf(storage)).toBeLessThanOrEqual(CONVERSATIONS_BUDGET);
    expect(notices).toEqual([
      "3 older ChatGPT conversations were removed to keep room on this computer for your drafts.",
      "4 older ChatGPT conversations were removed to keep room on this computer for your drafts.",
    ]);
    expect(heads(state)).toEqual(["ask", "reply ", "ask 2", "reply 2 "]);
  });

  it("removes values stored before the time was kept first, the largest first, and leaves a damaged one as it is", () => {
    const storage = new QuotaStorage();
    seed(storage, "/p:chapter:a", turns(3, 60_000, "a"));
    seed(storage, "/p:chapter:b", turns(3, 30_000, "b"));
    seed(storage, "/p:chapter:used", usedAt(turns(1, 10_000, "u"), 5));
    storage.setItem(CHAT_STORAGE_PREFIX + "/p:chapter:bad", "d".repeat(50_000));
    const notices: string[] = [];
    const chats = chatStorage((text) => notices.push(text), storage);
    const c = chats.load("/p:chapter:c");
    c.messages.push(big("You", 0, "c ask"), big("ChatGPT", 100_000, "c reply "));
    chats.save("/p:chapter:c", c, true);
    expect(sizeOf(storage)).toBeLessThanOrEqual(CONVERSATIONS_BUDGET);
    expect(storage.getItem(CHAT_STORAGE_PREFIX + "/p:chapter:a")).toBeNull();
    expect(read(storage, "/p:chapter:b")).toEqual(asStored(turns(3, 30_000, "b")));
    expect(read(storage, "/p:chapter:used")).toEqual(asStored(usedAt(turns(1, 10_000, "u"), 5)));
    expect(storage.getItem(CHAT_STORAGE_PREFIX + "/p:chapter:bad")).toBe("d".repeat(50_000));
    expect(notices).toEqual(["One older ChatGPT conversation was removed to keep room on this computer for your drafts."]);
    // A window that still holds the removed conversation follows the stored one.
    expect(chats.load("/p:chapter:a").messages).toEqual([]);
  });

  it("stores the reply not pending when not even its turn fits beside damaged values", () => {
    const storage = new QuotaStorage();
    const notices: string[] = [];
    const chats = chatStorage((text) => notices.push(text), storage, 0, () => 1_000);
    const state = chats.load(KEY);
    state.messages.push(big("You", 0, "Brighten it"));
    state.pending = true;
    chats.save(KEY, state, true);
    expect(stored(storage)).toMatchObject({ pending: true });
    // A damaged value, which is never removed, then leaves ten bytes of the budget.
    const damaged = CHAT_STORAGE_PREFIX + "/p:chapter:bad";
    storage.setItem(damaged, "d".repeat(CONVERSATIONS_BUDGET - 10 - sizeOf(storage) - damaged.length));
    expect(sizeOf(storage)).toBe(CONVERSATIONS_BUDGET - 10);
    const reply = { author: "ChatGPT", text: "Here it is." };
    state.messages.push(reply);
    state.pending = false;
    chats.save(KEY, state, true);
    // A short reply is no larger than the note would be, so it is kept as it is.
    expect(stored(storage)).toMatchObject({ pending: false, messages: [{}, reply] });
    expect(stored(storage)).toEqual({ version: 1, threadId: null, messages: [{ author: "You", text: "Brighten it" }, reply], draft: "", pending: false, usedAt: 1_000 });
    expect(notices).toEqual([]);
    expect(chatStorage(() => {}, storage).load(KEY).messages.map((m) => m.text)).not.toContain(PENDING_NOTE);

    // A long reply in that room is stored as the note, not pending, and the window keeps showing it.
    state.messages.push({ author: "You", text: "Again" });
    state.pending = true;
    chats.save(KEY, state, true);
    const long = big("ChatGPT", 5_000, "Long ");
    state.messages.push(long);
    state.pending = false;
    chats.save(KEY, state, true);
    expect(stored(storage)).toMatchObject({ pending: false, messages: [{}, {}, { text: "Again" }, { author: "Quenfall", text: TOO_LARGE_NOTE }] });
    expect(state.messages.at(-1)).toBe(long);
    expect(storage.getItem(damaged)).not.toBeNull();
  });

  it("stores a reply too large to keep as a one-line note, not pending, and keeps the conversation writable", () => {
    const storage = new QuotaStorage();
    const otherKey = "/p:chapter:other";
    seed(storage, otherKey, turns(3, 50_000, "o"));
    const notices: string[] = [];
    const chats = chatStorage((text) => notices.push(text), storage);
    const state = chats.load(KEY);
    state.messages.push(big("You", 0, "earlier"), big("ChatGPT", 0, "earlier reply"));
    chats.save(KEY, state, true);
    // The request is stored pending before the reply arrives.
    state.messages.push(big("You", 0, "Rewrite it all"));
    state.pending = true;
    chats.save(KEY, state, true);
    const reply = big("ChatGPT", CONVERSATIONS_BUDGET / 2, "Here it is ", true);
    state.messages.push(reply);
    state.pending = false;
    chats.save(KEY, state, true);

    expect(stored(storage)).toMatchObject({
      pending: false,
      messages: [{ text: "earlier" }, { text: "earlier reply" }, { text: "Rewrite it all" }, { author: "Quenfall", text: TOO_LARGE_NOTE }],
    });
    expect(notices).toEqual([REPLY_NOT_KEPT_NOTICE]);
    // The window goes on showing the reply; nothing was taken from the other conversation for it.
    expect(state.messages.at(-1)).toBe(reply);
    expect(read(storage, otherKey)).toEqual(asStored(turns(3, 50_000, "o")));

    // Later saves of the conversation go through, and the reply stays shown.
    state.draft = "Shorter, please";
    chats.save(KEY, state, true);
    state.messages.push(big("You", 0, "Next"), big("ChatGPT", 0, "Short answer"));
    chats.save(KEY, state, true);
    expect(stored(storage)).toMatchObject({ draft: "Shorter, please", pending: false });
    expect(heads(stored(storage) as ChatState)).toEqual(["earlier", "earlier r", "Rewrite i", TOO_LARGE_NOTE.slice(0, 9), "Next", "Short ans"]);
    expect(state.messages[3]).toBe(reply);
    expect(notices).toEqual([REPLY_NOT_KEPT_NOTICE]);

    // The next start finds the note, not a response the app closed before.
    const again = chatStorage(() => {}, storage).load(KEY);
    expect(again.messages.map((m) => m.text)).not.toContain(PENDING_NOTE);
    expect(again.messages[3]).toEqual({ author: "Quenfall", text: TOO_LARGE_NOTE });
  });

  it("stores a long reply as the note, not pending, when storage itself is full", () => {
    const storage = new QuotaStorage(40_000);
    const notices: string[] = [];
    const chats = chatStorage((text) => notices.push(text), storage, 0, () => 1_000);
    const state = chats.load(KEY);
    state.messages.push(big("You", 0, "Rewrite it"));
    state.pending = true;
    chats.save(KEY, state, true);
    // A recovery draft takes all but 200 bytes: the note fits there, the reply does not.
    storage.setItem("quenfall-recovery:/p:c1", "d".repeat(40_000 - 200 - storage.used() - "quenfall-recovery:/p:c1".length));
    const reply = big("ChatGPT", 2_000, "Here ");
    state.messages.push(reply);
    state.pending = false;
    chats.save(KEY, state, true);
    expect(stored(storage)).toMatchObject({ pending: false, messages: [{ text: "Rewrite it" }, { author: "Quenfall", text: TOO_LARGE_NOTE }] });
    expect(notices).toEqual([REPLY_NOT_KEPT_NOTICE]);
    expect(state.messages.at(-1)).toBe(reply);
  });

  it("brings conversations stored over the budget within it when a page starts, whole ones first, with one notice", () => {
    const storage = new QuotaStorage();
    // Stored before the time was kept: the larger goes, and the one left alone is still
    // too large, so it loses its old turn and says so.
    seed(storage, "/p:chapter:0", filled(400_000, "0"));
    seed(storage, "/p:chapter:1", filled(350_000, "1"));
    storage.setItem("marbe-lune-recovery:/p:c9", "draft");
    expect(sizeOf(storage)).toBeGreaterThan(1_500_000);
    const notices: string[] = [];
    chatStorage((text) => notices.push(text), storage);
    expect(sizeOf(storage)).toBeLessThanOrEqual(CONVERSATIONS_BUDGET);
    expect(keysOf(storage)).toEqual(["/p:chapter:1"]);
    expect(heads(read(storage, "/p:chapter:1"))).toEqual(["note", "1 ask", "1 1 "]);
    expect(storage.getItem("marbe-lune-recovery:/p:c9")).toBe("draft");
    expect(notices).toEqual(["One older ChatGPT conversation was removed to keep room on this computer for your drafts."]);
    // The next page finds them within the budget and says nothing.
    chatStorage((text) => notices.push(text), storage);
    expect(notices).toHaveLength(1);
  });

  it("leaves room for the largest chapter's draft twice, in two-byte text, while conversations are at their budget", () => {
    const storage = new QuotaStorage(WEBKIT_QUOTA);
    const chats = chatStorage(() => {}, storage);
    // Conversations in several documents, written until they stand at their budget.
    for (let doc = 0; doc < 12; doc += 1) {
      const key = `/p:chapter:doc-${doc}`;
      const state = chats.load(key);
      for (let turn = 0; turn < 4; turn += 1) {
        state.messages.push(big("You", 0, `ask ${turn}`), big("ChatGPT", 7_500, `reply ${turn} `, true));
        chats.save(key, state, true);
      }
    }
    expect(sizeOf(storage)).toBeGreaterThan(CONVERSATIONS_BUDGET - 100_000);
    expect(sizeOf(storage)).toBeLessThanOrEqual(CONVERSATIONS_BUDGET);
    storage.setItem("quenfall-layout", JSON.stringify({ panel: 280, theme: "dusk" }));
    // A 100,000-word chapter's draft is about 1.08 million characters in the real
    // program, and one typographic quote makes each of them two bytes.
    const draft = `{"data":{"title":"\u201cThe Long One\u201d"},"revision":null,"x":"${"w".repeat(1_100_000)}"}`;
    expect(webkitBytes(draft)).toBeGreaterThan(2_200_000);
    expect(writeDraftText(storage, "/p", "long-1", draft)).toBe(true);
    expect(writeDraftText(storage, "/p", "long-2", draft)).toBe(true);
    expect(storage.used()).toBeLessThanOrEqual(WEBKIT_QUOTA);
  });
});

describe("conversations a window uses", { timeout: 30_000 }, () => {
  const X = "/p:chapter:shown";
  const Y = "/p:chapter:busy";
  const turn = (label: string, size: number) => [
    { author: "You", text: `${label} ask` },
    { author: "ChatGPT", text: `${label} reply ` + "r".repeat(size) },
  ];
  /** Three earlier turns, last used long ago. */
  const shown = (): ChatState => ({ threadId: "t-shown", messages: [...turn("one", 10), ...turn("two", 10), ...turn("three", 10)], draft: "", pending: false, usedAt: 1 });
  const read = (storage: Storage, key: string) => JSON.parse(storage.getItem(CHAT_STORAGE_PREFIX + key) ?? "null") as ChatState | null;
  const texts = (state: ChatState | null) => state?.messages.map((m) => m.text.replace(/ r+$/, "")) ?? null;
  /** Other conversations beside it, used at `from` and after. */
  const seedBusy = (storage: Storage, from = 100) => {
    for (let i = 0; i < 4; i += 1) {
      storage.setItem(CHAT_STORAGE_PREFIX + `/p:chapter:old-${i}`, serializeState({ threadId: "t", messages: turn(`old ${i}`, 100_000), draft: "", pending: false, usedAt: from + i })!);
    }
  };
  /** A reply that needs the room of every other conversation. */
  const longTurn = (chats: ReturnType<typeof chatStorage>, key: string) => {
    const state = chats.load(key);
    state.messages.push(...turn("long", CONVERSATIONS_BUDGET - 5_000));
    chats.save(key, state, true);
    return state;
  };

  it("keeps the conversation a window shows when a turn in another chapter of that window needs the room", () => {
    const storage = new QuotaStorage();
    seedBusy(storage);
    storage.setItem(CHAT_STORAGE_PREFIX + X, serializeState(shown())!);
    const notices: string[] = [];
    const chats = chatStorage((text) => notices.push(text), storage, 0, () => 1_000);
    const state = chats.load(X);
    chats.show(X, state);
    // Showing it counts as using it.
    chats.flush();
    expect(read(storage, X)!.usedAt).toBe(1_000);
    // The others were used since, in other windows: still the shown one stays.
    seedBusy(storage, 2_000);
    longTurn(chats, Y);
    expect(texts(read(storage, X))).toEqual(["one ask", "one reply", "two ask", "two reply", "three ask", "three reply"]);
    expect(read(storage, "/p:chapter:old-0")).toBeNull();
    expect(sizeOf(storage)).toBeLessThanOrEqual(CONVERSATIONS_BUDGET);
    // The older ones made the room, although the shown one was used longest ago.
    expect(texts(read(storage, Y))).toEqual(["long ask", "long reply"]);
    expect(notices).toEqual([removedNotice(4)]);
    // A key typed in the shown conversation's prompt keeps its turns.
    state.draft = "a";
    chats.save(X, state, true);
    expect(read(storage, X)).toMatchObject({ threadId: "t-shown", draft: "a" });
    expect(texts(read(storage, X))).toHaveLength(6);
  });

  it.each([
    // Its record, expired, keeps nothing from the budget but still names what it holds.
    ["a minute", IN_USE_EXPIRY_MS + 1, []],
    // Past the time records are kept, it counts as gone; it finds its record gone when it goes on.
    ["a day", RECORD_KEPT_MS + 1, [removedNotice(1)]],
  ])("keeps what another window shows until that window's record expires; stopped for %s, that window writes its whole copy back", (_name, stopped, told) => {
    const storage = new QuotaStorage();
    seedBusy(storage);
    storage.setItem(CHAT_STORAGE_PREFIX + X, serializeState(shown())!);
    let time = 1_000;
    const clock = () => time;
    const bNotices: string[] = [];
    const a = chatStorage(() => {}, storage, 0, clock, { windowId: "a" });
    const b = chatStorage((text) => bNotices.push(text), storage, 0, clock, { windowId: "b" });
    const state = a.load(X);
    a.show(X, state);
    expect(JSON.parse(storage.getItem(IN_USE_PREFIX + "a")!)).toEqual({ at: 1_000, keys: [X], held: [X] });

    const busy = longTurn(b, Y);
    expect(texts(read(storage, X))).toHaveLength(6);
    expect(bNotices).toEqual([removedNotice(4)]);

    // Window a is stopped: past the expiry its conversation gives way to b's next turn.
    time += stopped;
    busy.messages.push(...turn("again", CONVERSATIONS_BUDGET - 5_000));
    b.save(Y, busy, true);
    expect(read(storage, X)).toBeNull();
    expect(storage.getItem(IN_USE_PREFIX + "a") !== null).toBe(stopped < RECORD_KEPT_MS);
    expect(bNotices).toEqual([removedNotice(4), ...told]);

    // It goes on: a refresh (as a send or showing it does) and the next key typed keep its
    // turns, and the whole copy is stored again instead of an empty conversation.
    a.refresh(X, state);
    expect(texts(state)).toHaveLength(6);
    state.draft = "a";
    a.save(X, state, true);
    expect(read(storage, X)).toMatchObject({ threadId: "t-shown", draft: "a", pending: false });
    expect(texts(read(storage, X))).toEqual(texts(state));
    expect(texts(state)).toHaveLength(6);
    expect(storage.getItem(REMOVED_KEY)).toBeNull();
  });

  it("counts only conversations that stay removed: one a window holds in an inactive tab gives way last and comes back whole", () => {
    const storage = new QuotaStorage();
    // The inactive tab's conversation is the least recently used; four others were used since.
    seedBusy(storage, 2_000);
    storage.setItem(CHAT_STORAGE_PREFIX + X, serializeState(shown())!);
    const notices: string[] = [];
    const chats = chatStorage((text) => notices.push(text), storage, 0, () => 1_000, { windowId: "w" });
    const inactive = chats.load(X);
    const active = chats.load(Y);
    chats.show(Y, active);

    // A turn that needs the room of two: two of the others go, not the oldest, held here.
    active.messages.push(...turn("first", 300_000));
    chats.save(Y, active, true);
    expect(notices).toEqual([removedNotice(2)]);
    expect(texts(read(storage, X))).toHaveLength(6);

    // One that needs all the room: the tab's conversation goes too, and is not counted.
    active.messages.push(...turn("long", CONVERSATIONS_BUDGET - 5_000));
    chats.save(Y, active, true);
    expect(read(storage, X)).toBeNull();
    expect(read(storage, "/p:chapter:old-3")).toBeNull();
    expect(notices).toEqual([removedNotice(2), removedNotice(2)]);

    // Its tab is clicked: every message is shown and stored again.
    chats.refresh(X, inactive);
    chats.show(X, inactive);
    chats.flush();
    expect(texts(inactive)).toHaveLength(6);
    expect(texts(read(storage, X))).toEqual(texts(inactive));
    expect(texts(read(storage, Y))).toEqual(["note", "long ask", "long reply"].map((text) => (text === "note" ? TRIMMED_NOTE : text)));
    expect(notices).toHaveLength(2);
    expect(sizeOf(storage)).toBeLessThanOrEqual(CONVERSATIONS_BUDGET);
  });

  it("writes a conversation back whole after 21 removals, and forgets the removals once no window holds them", () => {
    const storage = new QuotaStorage();
    const key = (i: number) => `/p:chapter:seeded-${i}`;
    const size = 28_000;
    // 21 conversations filling the budget, the first used longest ago.
    for (let i = 0; i < 21; i += 1) {
      storage.setItem(CHAT_STORAGE_PREFIX + key(i), serializeState({ threadId: `t${i}`, messages: [...turn(`one ${i}`, 10), ...turn(`two ${i}`, size)], draft: "", pending: false, usedAt: 1 + i })!);
    }
    const notices: string[] = [];
    const a = chatStorage(() => {}, storage, 0, () => 1_000, { windowId: "a" });
    const b = chatStorage((text) => notices.push(text), storage, 0, () => 1_000, { windowId: "b" });
    const c = chatStorage(() => {}, storage, 0, () => 1_000, { windowId: "c" });
    // Window a holds the first; window c the 20 others.
    const first = a.load(key(0));
    const held = Array.from({ length: 20 }, (_, i) => c.load(key(i + 1)));
    // Each new conversation in window b takes the room of one: 21 removals, one after another.
    for (let i = 0; i < 21; i += 1) {
      const state = b.load(`/p:chapter:new-${i}`);
      state.messages.push(...turn(`new ${i}`, size));
      b.save(`/p:chapter:new-${i}`, state, true);
    }
    for (let i = 0; i < 21; i += 1) expect(read(storage, key(i))).toBeNull();
    // Each comes back when its window writes it: none was counted.
    expect(notices).toEqual([]);

    a.refresh(key(0), first);
    a.flush();
    expect(texts(read(storage, key(0)))).toEqual(["one 0 ask", "one 0 reply", "two 0 ask", "two 0 reply"]);
    expect(texts(first)).toHaveLength(4);
    c.refresh(key(20), held[19]!);
    c.flush();
    expect(texts(read(storage, key(20)))).toHaveLength(4);
    expect(sizeOf(storage)).toBeLessThanOrEqual(CONVERSATIONS_BUDGET);

    // The list of removals lasts only while a window holds what it names.
    expect(JSON.parse(storage.getItem(REMOVED_KEY)!)).not.toHaveLength(0);
    for (const window of [a, b, c]) window.dispose();
    expect(storage.getItem(REMOVED_KEY)).toBeNull();
    expect(Array.from({ length: storage.length }, (_, i) => storage.key(i)!).filter((name) => name.startsWith(IN_USE_PREFIX))).toEqual([]);
  });

  it.each([
    ["stored", false],
    // Both windows held it, so it was listed as one to write back; emptying it ends that.
    ["after the budget removed it", true],
  ])("leaves a conversation emptied by New chat in another window empty: emptied %s", (_name, removedFirst) => {
    const storage = new QuotaStorage();
    storage.setItem(CHAT_STORAGE_PREFIX + X, serializeState({ ...shown(), messages: [...shown().messages, ...turn("four", 5_000)] })!);
    const a = chatStorage(() => {}, storage, 0, () => 1_000, { windowId: "a" });
    const b = chatStorage(() => {}, storage, 0, () => 1_000, { windowId: "b" });
    const inA = a.load(X);
    const inB = b.load(X);
    if (removedFirst) {
      const c = chatStorage(() => {}, storage, 0, () => 1_000, { windowId: "c" });
      const other = c.load(Y);
      other.messages.push(...turn("long", CONVERSATIONS_BUDGET - 2_000));
      c.save(Y, other, true);
      expect(storage.getItem(CHAT_STORAGE_PREFIX + X)).toBeNull();
    }
    inB.threadId = null;
    inB.messages.splice(0);
    b.reset(inB);
    b.save(X, inB, true);
    expect(storage.getItem(CHAT_STORAGE_PREFIX + X)).toBeNull();
    a.refresh(X, inA);
    expect(inA.messages).toEqual([]);
    inA.draft = "new";
    a.save(X, inA, true);
    expect(read(storage, X)).toMatchObject({ threadId: null, messages: [], draft: "new" });
  });

  it("keeps the conversation shown at a page start although it is the oldest, and takes the record back when the page goes", () => {
    const storage = new QuotaStorage();
    seedBusy(storage);
    storage.setItem(CHAT_STORAGE_PREFIX + "/p:chapter:old-9", serializeState({ threadId: "t", messages: turn("big", 250_000), draft: "", pending: false, usedAt: 200 })!);
    storage.setItem(CHAT_STORAGE_PREFIX + X, serializeState(shown())!);
    expect(sizeOf(storage)).toBeGreaterThan(CONVERSATIONS_BUDGET);
    const notices: string[] = [];
    const chats = chatStorage((text) => notices.push(text), storage, 0, () => 1_000, { windowId: "w", shown: X });
    expect(texts(read(storage, X))).toHaveLength(6);
    expect(sizeOf(storage)).toBeLessThanOrEqual(CONVERSATIONS_BUDGET);
    expect(notices).toEqual([removedNotice(1)]);
    expect(read(storage, "/p:chapter:old-0")).toBeNull();
    expect(storage.getItem(IN_USE_PREFIX + "w")).not.toBeNull();
    chats.dispose();
    expect(storage.getItem(IN_USE_PREFIX + "w")).toBeNull();
  });
});

describe("a settled conversation storage refuses", () => {
  // A value stored pending by this version (with its last-used time), or by one before it.
  it.each([
    ["with its last-used time", true, { version: 1, threadId: null, messages: [{ author: "You", text: "Brighten it" }], draft: "", pending: false }],
    ["without it, where the settled form is one byte longer", false, null],
  ])("is never left stored pending: %s", (_name, withTime, after) => {
    const storage = new QuotaStorage(20_000);
    const notices: string[] = [];
    const chats = chatStorage((text) => notices.push(text), storage, 0, () => 1_000);
    const state = chats.load(KEY);
    state.messages.push({ author: "You", text: "Brighten it" });
    state.pending = true;
    chats.save(KEY, state, true);
    if (!withTime) storage.setItem(CHAT_STORAGE_PREFIX + KEY, serializeState({ ...state, usedAt: undefined })!);
    // Recovery drafts take every byte left.
    const draftKey = "quenfall-recovery:/p:c9";
    storage.setItem(draftKey, "d".repeat(20_000 - storage.used() - draftKey.length));
    expect(storage.used()).toBe(20_000);

    const reply = { author: "ChatGPT", text: "Here it is." };
    state.messages.push(reply);
    state.pending = false;
    chats.save(KEY, state, true);
    expect(stored(storage)).toEqual(after);
    expect(notices).toEqual([SAVE_FAILED_NOTICE]);
    expect(state.messages.at(-1)).toBe(reply);
    // The next start adds no note that the app closed before the reply.
    const again = chatStorage(() => {}, storage).load(KEY);
    expect(again.messages.map((m) => m.text)).not.toContain(PENDING_NOTE);
    expect(again.pending).toBe(false);

    // With room again, the window's next write stores the reply after the request, once.
    storage.removeItem(draftKey);
    state.draft = "next";
    chats.save(KEY, state, true);
    expect(stored(storage)).toMatchObject({ messages: [{ text: "Brighten it" }, reply], draft: "next", pending: false });
  });
});
