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
  CONVERSATION_BUDGET,
} from "../../web/src/assistant/conversationStorage";
import type { ChatState, PassageSnapshot } from "../../web/src/assistant/chatBarTypes";
import { MemoryStorage } from "./memoryStorage";

const KEY = "/p:chapter:c1";
const stored = (storage: Storage): unknown => JSON.parse(storage.getItem(CHAT_STORAGE_PREFIX + KEY) ?? "null");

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
    ["old messages over the budget, oldest first", [["You", 400], ["ChatGPT", 400], ["You", 100], ["ChatGPT", 300]], ["ChatGPT1", "You2", "ChatGPT3"]],
    ["a current turn alone over the budget", [["You", 300], ["ChatGPT", 10], ["You", 10], ["ChatGPT", 2_000]], ["You2", "ChatGPT3"]],
    ["a failure after the last request", [["You", 900], ["You", 10], ["ChatGPT", 900]], ["You1", "ChatGPT2"]],
  ])("keeps %s", (_name, sizes, kept) => {
    const state: ChatState = {
      threadId: "t",
      messages: sizes.map(([author, size], i) => big(author, size, `${author}${i}`)),
      draft: "",
      pending: false,
    };
    const result = withinBudget(state, 1_000);
    expect(result.messages.map((m) => m.text.replace(/x+$/, ""))).toEqual(kept);
  });

  it("drops the oldest stored messages when a large reply arrives, in storage and in the window's copy", () => {
    const storage = new MemoryStorage();
    const chats = chatStorage(() => {}, storage);
    const state = chats.load(KEY);
    for (let i = 0; i < 4; i += 1) {
      state.messages.push(big("You", 10, `ask ${i}`), big("ChatGPT", 200_000, `reply ${i} `));
      chats.save(KEY, state, true);
    }
    state.messages.push(big("You", 10, "ask 4"), big("ChatGPT", 400_000, "reply 4 "));
    chats.save(KEY, state, true);
    const texts = (s: ChatState) => s.messages.map((m) => m.text.slice(0, 8));
    expect(texts(stored(storage) as ChatState)).toEqual(["ask 2xxx", "reply 2 ", "ask 3xxx", "reply 3 ", "ask 4xxx", "reply 4 "]);
    expect(storage.getItem(CHAT_STORAGE_PREFIX + KEY)!.length).toBeLessThanOrEqual(CONVERSATION_BUDGET);
    expect(texts(state)).toEqual(texts(stored(storage) as ChatState));
  });
});
