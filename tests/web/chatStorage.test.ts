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
  TRIMMED_NOTE,
  changeCount,
} from "../../web/src/assistant/conversationStorage";
import type { ChatState, PassageSnapshot } from "../../web/src/assistant/chatBarTypes";
import { MemoryStorage, QuotaStorage } from "./memoryStorage";

const KEY = "/p:chapter:c1";
const stored = (storage: Storage): unknown => JSON.parse(storage.getItem(CHAT_STORAGE_PREFIX + KEY) ?? "null");

/** The characters every stored conversation takes, keys included. */
function sizeOf(storage: Storage): number {
  let size = 0;
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i)!;
    if (key.startsWith(CHAT_STORAGE_PREFIX)) size += key.length + storage.getItem(key)!.length;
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
    for (const message of [reply, { ...reply, resolved: "Applied" }, { author: "ChatGPT", text: "x", error: true }]) {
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
    const chats = chatStorage(() => {}, storage, 300);
    const state = chats.load(KEY);
    for (const draft of ["a", "ab", "abc"]) {
      state.draft = draft;
      chats.save(KEY, state);
    }
    expect(setItem).not.toHaveBeenCalled();
    vi.advanceTimersByTime(300);
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(stored(storage)).toMatchObject({ draft: "abc" });
    state.draft = "abcd";
    chats.save(KEY, state);
    chats.flush();
    expect(setItem).toHaveBeenCalledTimes(2);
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
    expect(stored(storage)).toEqual({ version: 1, threadId: null, messages: [], draft: "keep", pending: false });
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

describe("the storage budget", () => {
  const big = (author: string, size: number, text = author) => ({ author, text: text + "x".repeat(size) });

  it.each<[string, Array<[string, number]>, string[]]>([
    ["a conversation within the budget", [["You", 100], ["ChatGPT", 100]], ["You0", "ChatGPT1"]],
    ["old messages over the budget, oldest first", [["You", 400], ["ChatGPT", 300], ["You", 100], ["ChatGPT", 200]], ["note", "ChatGPT1", "You2", "ChatGPT3"]],
    ["a current turn alone over the budget", [["You", 300], ["ChatGPT", 10], ["You", 10], ["ChatGPT", 2_000]], ["note", "You2", "ChatGPT3"]],
    ["a failure after the last request", [["You", 900], ["You", 10], ["ChatGPT", 900]], ["note", "You1", "ChatGPT2"]],
    ["one note after trimming again", [["Quenfall", 0], ["You", 500], ["ChatGPT", 400], ["You", 10]], ["note", "ChatGPT2", "You3"]],
    ["old messages shorter than the note", [["You", 0], ["You", 1_000]], ["You0", "You1"]],
  ])("keeps %s", (_name, sizes, kept) => {
    const state: ChatState = {
      threadId: "t",
      messages: sizes.map(([author, size], i) => (author === "Quenfall" ? { author, text: TRIMMED_NOTE } : big(author, size, `${author}${i}`))),
      draft: "",
      pending: false,
    };
    const result = withinBudget(state, 1_000);
    expect(result.messages.map((m) => (m.text === TRIMMED_NOTE ? "note" : m.text.replace(/x+$/, "")))).toEqual(kept);
    if (result !== state) expect(serializeState(result)!.length).toBeLessThanOrEqual(Math.max(1_000, serializeState(state)!.length));
  });

  it("drops the oldest stored messages when a large reply arrives, in storage and in the window's copy", () => {
    const storage = new MemoryStorage();
    const chats = chatStorage(() => {}, storage);
    const state = chats.load(KEY);
    for (let i = 0; i < 4; i += 1) {
      state.messages.push(big("You", 10, `ask ${i}`), big("ChatGPT", 200_000, `reply ${i} `));
      chats.save(KEY, state, true);
    }
    const before = changeCount(state);
    state.messages.push(big("You", 10, "ask 4"), big("ChatGPT", 400_000, "reply 4 "));
    chats.save(KEY, state, true);
    const texts = (s: ChatState) => s.messages.map((m) => m.text.slice(0, 8));
    expect(texts(stored(storage) as ChatState)).toEqual(["Older me", "ask 2xxx", "reply 2 ", "ask 3xxx", "reply 3 ", "ask 4xxx", "reply 4 "]);
    expect(sizeOf(storage)).toBeLessThanOrEqual(CONVERSATIONS_BUDGET);
    expect(texts(state)).toEqual(texts(stored(storage) as ChatState));
    expect(changeCount(state)).toBeGreaterThan(before);
  });

  // Two long replies and a short current turn, as a conversation in another document holds them.
  const filled = (size: number): ChatState => ({
    threadId: "t",
    messages: [big("You", 0, "old ask"), big("ChatGPT", size, "old reply "), big("You", 0, "ask"), big("ChatGPT", 1_000, "reply ")],
    draft: "",
    pending: false,
  });
  const seed = (storage: Storage, key: string, state: ChatState) => storage.setItem(CHAT_STORAGE_PREFIX + key, serializeState(state)!);
  const read = (storage: Storage, key: string) => JSON.parse(storage.getItem(CHAT_STORAGE_PREFIX + key)!) as ChatState;
  const asStored = (state: ChatState) => JSON.parse(serializeState(state)!) as ChatState;

  it("shares one budget across documents: a save trims its own old messages, then the largest other conversation's", () => {
    const storage = new QuotaStorage(5_200_000);
    seed(storage, "/p:chapter:a", filled(500_000));
    seed(storage, "/p:chapter:b", filled(300_000));
    const notices: string[] = [];
    const chats = chatStorage((text) => notices.push(text), storage);
    const a = chats.load("/p:chapter:a");
    const c = chats.load("/p:chapter:c");
    c.messages.push(big("You", 0, "mine"), big("ChatGPT", 250_000, "long reply "));
    chats.save("/p:chapter:c", c, true);
    expect(sizeOf(storage)).toBeLessThanOrEqual(CONVERSATIONS_BUDGET);
    expect(read(storage, "/p:chapter:a").messages.map((m) => m.text.slice(0, 9))).toEqual([TRIMMED_NOTE.slice(0, 9), "ask", "reply xxx"]);
    expect(read(storage, "/p:chapter:b")).toEqual(asStored(filled(300_000)));
    expect(read(storage, "/p:chapter:c").messages).toHaveLength(2);
    // The window's copy of the trimmed conversation follows the stored one.
    const count = changeCount(a);
    chats.refresh("/p:chapter:a", a);
    expect(a.messages.map((m) => m.text.slice(0, 9))).toEqual([TRIMMED_NOTE.slice(0, 9), "ask", "reply xxx"]);
    expect(changeCount(a)).toBe(count + 1);
    expect(notices).toEqual([]);

    // A current turn that cannot fit even with every other conversation trimmed is not
    // stored: what storage holds stays, and the writer is told once.
    const held = { a: storage.getItem(CHAT_STORAGE_PREFIX + "/p:chapter:a"), c: storage.getItem(CHAT_STORAGE_PREFIX + "/p:chapter:c") };
    c.messages.push(big("You", 0, "again"), big("ChatGPT", CONVERSATIONS_BUDGET, "too long "));
    chats.save("/p:chapter:c", c, true);
    expect(notices).toEqual([SAVE_FAILED_NOTICE]);
    expect(storage.getItem(CHAT_STORAGE_PREFIX + "/p:chapter:a")).toBe(held.a);
    expect(storage.getItem(CHAT_STORAGE_PREFIX + "/p:chapter:c")).toBe(held.c);
    expect(read(storage, "/p:chapter:b")).toEqual(asStored(filled(300_000)));
  });

  it("brings conversations stored over the budget within it when a page starts, the largest first", () => {
    const storage = new QuotaStorage(5_200_000);
    const sizes = [900_000, 800_000, 700_000, 600_000, 500_000];
    sizes.forEach((size, i) => seed(storage, `/p:chapter:${i}`, filled(size)));
    storage.setItem("marbe-lune-recovery:/p:c9", "draft");
    expect(sizeOf(storage)).toBeGreaterThan(3_500_000);
    chatStorage(() => {}, storage);
    expect(sizeOf(storage)).toBeLessThanOrEqual(CONVERSATIONS_BUDGET);
    // The four largest lost their old reply; the smallest kept everything it could.
    for (let i = 0; i < 4; i += 1) expect(read(storage, `/p:chapter:${i}`).messages[0]!.text).toBe(TRIMMED_NOTE);
    expect(read(storage, "/p:chapter:4")).toEqual(asStored(filled(500_000)));
    expect(storage.getItem("marbe-lune-recovery:/p:c9")).toBe("draft");
    // Room is left for a draft of the largest chapter, in a storage that refuses what does not fit.
    storage.setItem("marbe-lune-recovery:/p:c1", "d".repeat(1_500_000));
  });
});
