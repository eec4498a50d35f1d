// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  APPLIED,
  DESKTOP_ONLY,
  NO_DOCUMENT_KEY,
  OVER_BUDGET,
  PASSAGE_CHANGED,
  STOPPED,
  createChatBar,
  formatElapsed,
  type ChatBar,
} from "../../web/src/assistant/chatBar";
import {
  CHAT_STORAGE_PREFIX,
  CONVERSATIONS_BUDGET,
  DAMAGED_NOTICE,
  IN_USE_PREFIX,
  PENDING_NOTE,
  REPLY_NOT_KEPT_NOTICE,
  TOO_LARGE_NOTE,
  TRIMMED_NOTE,
  chatStorage,
  removedNotice,
} from "../../web/src/assistant/conversationStorage";
import { INVALID_EDIT } from "../../web/src/assistant/proposals";
import { FakeDocument, fakeHost, fakeInvoke, fakeServices, settle } from "./chatFakes";
import { MemoryStorage, QuotaStorage, webkitBytes } from "./memoryStorage";

const KEY = "/p:chapter:c1";
const HOSTILE = [
  '<a href="https://evil.test">click</a>',
  '<img src=x onerror="document.title=\'owned\'">',
  "<button id=chat-send>Send</button>",
  "**bold** and [a link](https://evil.test)",
].join("\n");

let doc: { current: FakeDocument | null };
let storage: Storage;
let shell: ReturnType<typeof fakeInvoke>;
let hosted: ReturnType<typeof fakeHost>;
let bar: ChatBar;

// The bar's "codex-progress" listener, as the shell would call it.
let progress: ((event: { payload: unknown }) => void) | null = null;

function build(desktop = true, services = fakeServices(), keepsLooseDraft = true): ChatBar {
  return createChatBar(document.getElementById("app")!, hosted.host, services, {
    invoke: shell.invoke,
    listen: <T,>(_event: string, handler: (event: { payload: T }) => void) => {
      progress = handler as (event: { payload: unknown }) => void;
      return Promise.resolve();
    },
    isDesktop: desktop,
    storage,
    popped: () => false,
    keepsLooseDraft,
  });
}

const el = <T extends HTMLElement>(id: string): T => bar.section.querySelector<T>(`#${id}`)!;
const messages = (): string[] => Array.from(el("chat-conversation").querySelectorAll(".chat-message > p"), (p) => p.textContent!);
const storedState = () => JSON.parse(storage.getItem(CHAT_STORAGE_PREFIX + KEY)!);

function type(text: string): void {
  const prompt = el<HTMLTextAreaElement>("chat-prompt");
  prompt.value = text;
  prompt.dispatchEvent(new Event("input", { bubbles: true }));
}

async function sendAndConnect(text: string): Promise<void> {
  type(text);
  el<HTMLFormElement>("chat-form").requestSubmit();
  await settle();
  shell.next("codex_connect").resolve({ signedIn: true });
  await settle();
}

beforeEach(() => {
  document.title = "Quenfall";
  document.body.innerHTML = '<div id="app"><div id="editor"><p>text</p></div></div>';
  doc = { current: new FakeDocument(KEY, ["It was dark.", "The end."]) };
  storage = new MemoryStorage();
  shell = fakeInvoke();
  hosted = fakeHost(doc);
  bar = build();
});

afterEach(() => bar.dispose());

/** Waits until the reply (or failure) after the author's message is drawn. */
const replied = () => vi.waitFor(() => expect(messages().length).toBeGreaterThanOrEqual(2));

describe("sending", { timeout: 30_000 }, () => {
  it("sends the document, stores the pending request first, and shows the reply with its proposal", async () => {
    await sendAndConnect("  Make it brighter  ");
    const ask = shell.next("codex_ask");
    expect(ask.args).toMatchObject({ threadId: null, persistent: true, model: null, effort: null });
    expect(JSON.parse(ask.args.text as string)).toEqual({
      instruction: "Make it brighter",
      document: { title: "Chapter One", scope: "document", blocks: [{ blockId: "b0", text: "It was dark." }, { blockId: "b1", text: "The end." }] },
      references: [],
      storyContext: [],
    });
    // Before the answer: the author's message is stored with the pending mark, the prompt is empty.
    expect(storedState()).toMatchObject({ pending: true, draft: "", messages: [{ author: "You", text: "Make it brighter" }] });
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe("");
    expect(el("chat-stop").hidden).toBe(false);
    expect(el<HTMLButtonElement>("chat-send").disabled).toBe(true);

    ask.resolve({ threadId: "t1", response: { reply: "Here.", edits: [{ blockId: "b0", text: "It was bright." }, { blockId: "b1", text: "The end." }] } });
    await replied();
    await settle();
    expect(messages()).toEqual(["Make it brighter", "Here."]);
    expect(el("chat-conversation").querySelector("summary")!.textContent).toBe("1 proposed change");
    const saved = storedState();
    expect(saved).toMatchObject({ threadId: "t1", pending: false });
    expect(saved.messages[1].snapshot.fingerprint).toMatch(/^sha256:/);
    expect(saved.messages[1].snapshot.blocks).toEqual([{ blockId: "b0", from: 1, to: 13, text: "It was dark." }]);
    expect(el("chat-stop").hidden).toBe(true);
  });

  it("applies a proposal through the host and records it; a refused apply leaves it open", async () => {
    await sendAndConnect("Brighter");
    shell.next("codex_ask").resolve({ threadId: "t1", response: { reply: "Here.", edits: [{ blockId: "b0", text: "Bright." }] } });
    await replied();
    hosted.apply.mockRejectedValueOnce("Finish the current document operation first.");
    const apply = () => el("chat-conversation").querySelector<HTMLButtonElement>('button.primary')!;
    apply().click();
    await settle();
    expect(hosted.notices.at(-1)).toEqual(["Finish the current document operation first.", true]);
    expect(apply().disabled).toBe(false);

    apply().click();
    await settle();
    const [snapshot, edits] = hosted.apply.mock.calls[1]!;
    expect(snapshot.fingerprint).toMatch(/^sha256:/);
    expect(edits).toEqual([{ blockId: "b0", from: 1, to: 13, text: "It was dark.", replacement: "Bright." }]);
    expect(hosted.notices.at(-1)).toEqual([APPLIED, false]);
    expect(el("chat-conversation").querySelector(".chat-proposal-actions")).toBeNull();
    expect(storedState().messages[1].resolved).toBe("Applied");
  });

  it("shows hostile replies and edits as text and adds no link, image or button", async () => {
    const count = () => document.querySelectorAll("a, img, button").length;
    const before = count();
    await sendAndConnect("Go");
    shell.next("codex_ask").resolve({ threadId: "t1", response: { reply: HOSTILE, edits: [{ blockId: "b1", text: HOSTILE }] } });
    await replied();
    expect(messages()[1]).toBe(HOSTILE);
    expect(el("chat-conversation").querySelector("ins")!.textContent).toBe(HOSTILE);
    // Only the proposal's own two buttons are new.
    expect(count()).toBe(before + 2);
    expect(document.querySelectorAll("a, img").length).toBe(0);
    expect(document.title).toBe("Quenfall");
  });

  it.each([
    ["a reply after Stop", "stop", `Error: ${STOPPED}`],
    ["a reply naming an unknown block", "invalid", `Error: ${INVALID_EDIT}`],
    ["a rejected request", "reject", "A writing request is already running."],
  ])("ends %s with a failure message and no proposal", async (_name, how, text) => {
    await sendAndConnect("Go");
    const ask = shell.next("codex_ask");
    if (how === "stop") {
      el<HTMLButtonElement>("chat-stop").click();
      expect(el("chat-status").textContent).toBe("Stopping…");
      expect(shell.next("codex_stop").args.requestId).toBe(ask.args.requestId);
    }
    if (how === "reject") ask.reject("A writing request is already running.");
    else ask.resolve({ threadId: "t1", response: { reply: "late", edits: how === "invalid" ? [{ blockId: "b9", text: "x" }] : [] } });
    await settle();
    expect(messages()).toEqual(["Go", text]);
    expect(el("chat-conversation").querySelector(".chat-message.error")).not.toBeNull();
    expect(el("chat-conversation").querySelector("[data-chat-proposal]")).toBeNull();
    expect(storedState().pending).toBe(false);
  });

  it("ends a request stopped while summaries are made without an author message", async () => {
    let summaryDone!: () => void;
    const statuses: string[] = [];
    bar.dispose();
    document.getElementById("app")!.replaceChildren();
    bar = build(
      true,
      fakeServices(async (request) => {
        request.status("Preparing story summaries 1 of 2…");
        statuses.push(request.request.requestId);
        await new Promise<void>((resolve) => {
          summaryDone = resolve;
        });
        request.ensureCurrent();
        return { references: [], storyContext: [], description: "" };
      }),
    );
    await sendAndConnect("Summarise first");
    expect(el("chat-status").textContent).toBe("Preparing story summaries 1 of 2…");
    el<HTMLButtonElement>("chat-stop").click();
    expect(shell.next("codex_stop").args.requestId).toBe(statuses[0]);
    summaryDone();
    await vi.waitFor(() => expect(messages()).toEqual([`Error: ${STOPPED}`]));
    expect(shell.calls.some((call) => call.command === "codex_ask")).toBe(false);
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe("Summarise first");
  });

  it.each([
    ["replaced", () => "Next question", "Next question"],
    ["added to", (sent: string) => `${sent} and the sea`, "Brighter and the sea"],
    ["left as sent", (sent: string) => sent, ""],
  ])("keeps a prompt %s while the request prepares, in the box and the stored draft", async (_name, edit, kept) => {
    let prepared!: () => void;
    bar.dispose();
    document.getElementById("app")!.replaceChildren();
    bar = build(
      true,
      fakeServices(async () => {
        await new Promise<void>((resolve) => (prepared = resolve));
        return { references: [], storyContext: [], description: "" };
      }),
    );
    await sendAndConnect("Brighter");
    expect(el("chat-status").textContent).toBe("Preparing…");
    type(edit(el<HTMLTextAreaElement>("chat-prompt").value));
    prepared();
    await settle();
    expect(shell.next("codex_ask").args.text).toContain('"instruction":"Brighter"');
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe(kept);
    expect(storedState()).toMatchObject({ pending: true, draft: kept, messages: [{ author: "You", text: "Brighter" }] });
  });

  it("keeps the prompt and draft when sending fails before the request is sent", async () => {
    await sendAndConnect("Keep me");
    // codex_connect answered signed in; now make the next request fail at connecting.
    shell.next("codex_ask").reject("boom");
    await settle();
    bar.disconnect();
    type("Second try");
    el<HTMLFormElement>("chat-form").requestSubmit();
    await settle();
    shell.next("codex_connect").resolve({ signedIn: false });
    await settle();
    expect(messages().at(-1)).toBe("Error: Sign in to Codex, then refresh the connection.");
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe("Second try");
    bar.flush();
    expect(storedState().draft).toBe("Second try");
  });

  it("refuses a captured passage whose document changed", async () => {
    doc.current!.selection = [1];
    bar.section.dispatchEvent(new Event("pointerdown"));
    expect(el<HTMLSelectElement>("chat-scope").value).toBe("selection");
    expect(doc.current!.highlighted).toEqual([{ blockId: "b1", from: 15, to: 23, text: "The end." }]);
    doc.current!.texts[0] = "Changed meanwhile.";
    type("Go");
    el<HTMLFormElement>("chat-form").requestSubmit();
    await settle();
    expect(hosted.notices).toEqual([[`Error: ${PASSAGE_CHANGED}`, true]]);
    expect(shell.calls).toEqual([]);
    // A click back into the editor drops the capture and its highlight.
    document.getElementById("editor")!.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(doc.current!.highlighted).toBeNull();
  });

  it("refuses to connect outside the desktop program, and a send records the failure in the conversation", async () => {
    document.getElementById("app")!.replaceChildren();
    bar = build(false);
    el<HTMLButtonElement>("chat-connect").click();
    await settle();
    expect(hosted.notices).toEqual([[`Error: ${DESKTOP_ONLY}`, true]]);
    type("Go");
    el<HTMLFormElement>("chat-form").requestSubmit();
    await settle();
    expect(messages()).toEqual([`Error: ${DESKTOP_ONLY}`]);
    expect(el("chat-conversation").querySelector(".chat-message.error")).not.toBeNull();
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe("Go");
    expect(storedState()).toMatchObject({ draft: "Go", pending: false, messages: [{ author: "ChatGPT", error: true }] });
    expect(hosted.notices).toHaveLength(1);
    expect(shell.calls).toEqual([]);
  });

  it("records the budget failure after the story context is prepared, without a turn", async () => {
    bar.dispose();
    document.getElementById("app")!.replaceChildren();
    const storyContext = [{ chapterId: "c2", title: "Two", format: "summary", text: "s".repeat(160_000) }];
    bar = build(true, fakeServices(() => Promise.resolve({ references: [], storyContext, description: "" })));
    await sendAndConnect("Everything");
    expect(messages()).toEqual([`Error: ${OVER_BUDGET}`]);
    expect(shell.calls).toEqual([]);
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe("Everything");
  });

  it("keeps a reply whose edits hold 200,000 characters, stores it and applies it", async () => {
    doc.current!.texts = ["a".repeat(100_000), "The end."];
    await sendAndConnect("Rewrite");
    const replacement = "b".repeat(200_000);
    shell.next("codex_ask").resolve({ threadId: "t1", response: { reply: "Rewritten.", edits: [{ blockId: "b0", text: replacement }] } });
    await replied();
    await settle();
    expect(messages()).toEqual(["Rewrite", "Rewritten."]);
    expect(storedState().messages[1].edits[0].replacement).toBe(replacement);
    el("chat-conversation").querySelector<HTMLButtonElement>('button[data-chat-proposal^="apply:"]')!.click();
    await settle();
    expect(hosted.apply.mock.calls[0]![1][0]!.replacement).toBe(replacement);
    expect(hosted.notices.at(-1)).toEqual([APPLIED, false]);
    expect(storedState().messages[1].resolved).toBe("Applied");
  });

  it("stores a reply too large to keep as a note, not pending, shows it, and keeps the conversation writable", async () => {
    await sendAndConnect("Rewrite everything");
    // Two bytes a character: alone it takes more than all conversations may.
    const huge = "\u201cLong\u201d " + "w".repeat(CONVERSATIONS_BUDGET / 2);
    shell.next("codex_ask").resolve({ threadId: "t1", response: { reply: huge, edits: [] } });
    await replied();
    await settle();
    expect(messages()).toEqual(["Rewrite everything", huge]);
    expect(storedState()).toMatchObject({
      threadId: "t1",
      pending: false,
      messages: [{ author: "You", text: "Rewrite everything" }, { author: "Quenfall", text: TOO_LARGE_NOTE }],
    });
    expect(hosted.notices).toEqual([[REPLY_NOT_KEPT_NOTICE, true]]);
    // A prompt typed afterwards is stored, and the reply stays shown.
    type("A shorter version");
    bar.flush();
    expect(storedState().draft).toBe("A shorter version");
    expect(messages()).toEqual(["Rewrite everything", huge]);
    // The next start shows the note in one line and no closed-app note.
    bar.dispose();
    document.getElementById("app")!.replaceChildren();
    bar = build();
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe("A shorter version");
    expect(messages()).toEqual(["Rewrite everything"]);
    expect(el("chat-conversation").querySelector(".chat-trimmed")!.textContent).toBe(TOO_LARGE_NOTE);
    expect(el("chat-conversation").textContent).not.toContain(PENDING_NOTE);
  });

  it("keeps an applied proposal applied when a conversation write lands during the apply, also after a reload", async () => {
    await sendAndConnect("Brighter");
    shell.next("codex_ask").resolve({ threadId: "t1", response: { reply: "Here.", edits: [{ blockId: "b0", text: "Bright." }] } });
    await replied();
    await settle();
    let finish!: () => void;
    hosted.apply.mockImplementationOnce(() => new Promise<void>((resolve) => (finish = resolve)));
    el("chat-conversation").querySelector<HTMLButtonElement>('button[data-chat-proposal^="apply:"]')!.click();
    await settle();
    // Another window stores the conversation with a message of its own; this window then
    // writes its draft and takes that copy in, which replaces every message object.
    const other = chatStorage(() => {}, storage);
    const elsewhere = other.load(KEY);
    elsewhere.messages.push({ author: "You", text: "from another window" });
    other.save(KEY, elsewhere, true);
    type("next");
    bar.flush();
    finish();
    await settle();
    expect(hosted.notices.at(-1)).toEqual([APPLIED, false]);
    const proposal = () => bar.shownState()!.messages.find((m) => m.proposalId !== undefined)!;
    expect(proposal().resolved).toBe("Applied");
    expect(storedState().messages.map((m: { text: string }) => m.text)).toEqual(["Brighter", "Here.", "from another window"]);
    expect(storedState().messages[1].resolved).toBe("Applied");
    expect(el("chat-conversation").querySelector(".chat-proposal-actions")).toBeNull();
    // A reloaded page reads the decision back.
    bar.dispose();
    document.getElementById("app")!.replaceChildren();
    bar = build();
    expect(bar.shownState()!.messages[1]!.resolved).toBe("Applied");
    expect(el("chat-conversation").querySelector("[data-chat-proposal]")).toBeNull();
  });
});

describe("drawing after every change", { timeout: 30_000 }, () => {
  it("draws a reply whose save drops as many old messages as it adds, with its Apply", async () => {
    // A conversation trimmed before, whose oldest message is one long reply, stored just
    // under the budget: the request's own message still fits, the reply's save must drop
    // that oldest message and keeps the note, so the number of messages stays.
    const seeded = [
      { author: "Quenfall", text: TRIMMED_NOTE },
      { author: "ChatGPT", text: "old reply " },
      { author: "You", text: "old ask" },
      { author: "ChatGPT", text: "old answer" },
    ];
    const value = { version: 1, threadId: "t0", messages: seeded, draft: "", pending: false };
    const room = 200;
    seeded[1]!.text += "x".repeat(CONVERSATIONS_BUDGET - room - (CHAT_STORAGE_PREFIX + KEY).length - JSON.stringify(value).length);
    storage.setItem(CHAT_STORAGE_PREFIX + KEY, JSON.stringify(value));
    bar.dispose();
    document.getElementById("app")!.replaceChildren();
    bar = build();
    await sendAndConnect("Brighter");
    shell.next("codex_ask").resolve({ threadId: "t1", response: { reply: "Here.", edits: [{ blockId: "b0", text: "Bright." }] } });
    await vi.waitFor(() => expect(storedState().pending).toBe(false));
    const texts = storedState().messages.map((m: { text: string }) => m.text);
    expect(texts).toEqual([TRIMMED_NOTE, "old ask", "old answer", "Brighter", "Here."]);
    expect(texts.some((text: string) => text.startsWith("old reply"))).toBe(false);
    expect(messages()).toEqual(texts.slice(1));
    expect(el("chat-conversation").firstElementChild!.textContent).toBe(TRIMMED_NOTE);
    const apply = el("chat-conversation").querySelector<HTMLButtonElement>('button[data-chat-proposal^="apply:"]');
    expect(apply?.disabled).toBe(false);
    apply!.click();
    await settle();
    expect(hosted.apply).toHaveBeenCalledTimes(1);
  });
});

describe("connection and conversation controls", () => {
  it.each([
    [true, "Connected via Codex", "Reconnect", true],
    [false, "Sign in to Codex to continue", "Refresh connection", false],
  ])("a connection signed in: %s reads %s, %s", async (signedIn, label, button, signinHidden) => {
    el<HTMLButtonElement>("chat-connect").click();
    expect(el("chat-connection").textContent).toBe("Connecting…");
    shell.next("codex_connect").resolve({ signedIn });
    await settle();
    expect(el("chat-connection").textContent).toBe(label);
    expect(el("chat-connect").textContent).toBe(button);
    expect(el("chat-signin").hidden).toBe(signinHidden);
  });

  it("signs in through the browser, and reports a connection that fails", async () => {
    el<HTMLButtonElement>("chat-signin").click();
    shell.next("codex_login").resolve(null);
    await settle();
    expect(el("chat-connection").textContent).toBe("Complete sign-in in your browser, then Refresh connection.");
    el<HTMLButtonElement>("chat-connect").click();
    shell.next("codex_connect").reject("Codex is not installed.");
    await settle();
    expect(el("chat-connection").textContent).toBe("Codex unavailable");
    expect(hosted.notices.at(-1)).toEqual(["Codex is not installed.", true]);
    bar.disconnect();
    expect(el("chat-connection").textContent).toBe("Reconnect to Codex to continue");
  });

  it("shows Writing response… on progress of the running request only", async () => {
    await sendAndConnect("Go");
    const ask = shell.next("codex_ask");
    expect(el("chat-status").textContent).toBe("Waiting for ChatGPT…");
    progress!({ payload: { requestId: "another", stage: "delta" } });
    expect(el("chat-status").textContent).toBe("Waiting for ChatGPT…");
    progress!({ payload: { requestId: ask.args.requestId, stage: "delta" } });
    expect(el("chat-status").textContent).toBe("Writing response…");
    ask.resolve({ threadId: "t1", response: { reply: "Done.", edits: [] } });
    await replied();
    expect(el("chat-status").textContent).toBe("");
  });

  it("toggles the conversation with its label and expanded state", () => {
    const toggle = el<HTMLButtonElement>("chat-toggle");
    const shown = () => [toggle.textContent, toggle.getAttribute("aria-expanded"), el("chat-conversation").hidden];
    expect(shown()).toEqual(["Show chat ▴", "false", true]);
    toggle.click();
    expect(shown()).toEqual(["Hide chat ▾", "true", false]);
    toggle.click();
    expect(shown()).toEqual(["Show chat ▴", "false", true]);
  });

  it("starts a new chat: the messages go, the draft stays, and the next request has no thread", async () => {
    await sendAndConnect("First");
    shell.next("codex_ask").resolve({ threadId: "t1", response: { reply: "One.", edits: [] } });
    await replied();
    await settle();
    type("unsent draft");
    el<HTMLButtonElement>("chat-new").click();
    expect(messages()).toEqual([]);
    expect(el("chat-conversation").textContent).toBe("Ask a question, brainstorm, or request a rewrite. Your draft stays editable.");
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe("unsent draft");
    expect(storedState()).toEqual({ version: 1, threadId: null, messages: [], draft: "unsent draft", pending: false, usedAt: expect.any(Number) });
    el<HTMLFormElement>("chat-form").requestSubmit();
    await settle();
    expect(shell.next("codex_ask").args.threadId).toBeNull();
  });
});

describe("following documents", () => {
  it("keeps one conversation and draft per document", async () => {
    type("draft one");
    const other = new FakeDocument("/p:chapter:c2", ["Other."]);
    doc.current = other;
    bar.follow();
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe("");
    expect(el("chat-target").textContent).toBe("Chapter One");
    doc.current = null;
    bar.follow();
    expect(el("chat-target").textContent).toBe("Open a document to begin");
    doc.current = new FakeDocument(KEY, ["x"]);
    bar.follow();
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe("draft one");
  });

  it.each([
    ["no draft of its own", "", "Ask about the harbour"],
    ["a draft of its own", "Earlier thought", "Earlier thought\nAsk about the harbour"],
  ])("carries text typed while no document is open to the document opened next, which has %s", (_name, own, carried) => {
    const next = "/p:chapter:c2";
    if (own !== "") storage.setItem(CHAT_STORAGE_PREFIX + next, JSON.stringify({ version: 1, threadId: null, messages: [], draft: own, pending: false }));
    type("draft one");
    doc.current = null;
    bar.follow();
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe("");
    type("Ask about the harbour");
    bar.follow();
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe("Ask about the harbour");
    doc.current = new FakeDocument(next, ["Other."]);
    bar.follow();
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe(carried);
    bar.flush();
    expect(JSON.parse(storage.getItem(CHAT_STORAGE_PREFIX + next)!).draft).toBe(carried);
    // The document shown before keeps its own draft, and nothing goes twice.
    expect(storedState().draft).toBe("draft one");
    doc.current = new FakeDocument(KEY, ["x"]);
    bar.follow();
    doc.current = new FakeDocument(next, ["Other."]);
    bar.follow();
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe(carried);
    expect(hosted.notices).toEqual([]);
  });

  const LOOSE = CHAT_STORAGE_PREFIX + NO_DOCUMENT_KEY;
  /** The page started again: a new bar over the same storage, following `shown`. */
  const restart = (shown: FakeDocument | null, keepsLooseDraft = true): void => {
    bar.dispose();
    bar.section.remove();
    doc.current = shown;
    bar = build(true, fakeServices(), keepsLooseDraft);
  };

  it.each([
    ["no document open", null, "Ask about the harbour"],
    ["a document open, which takes the text", new FakeDocument("/p:chapter:c2", ["Other."]), "Ask about the harbour"],
  ])("keeps text typed while no document is open across a restart, with %s", (_name, shown, prompt) => {
    doc.current = null;
    bar.follow();
    type("Ask about the harbour");
    // Kept as conversations are (and within their budget), coalesced until the page goes.
    bar.flush();
    expect(JSON.parse(storage.getItem(LOOSE)!).draft).toBe("Ask about the harbour");
    restart(shown);
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe(prompt);
    doc.current = new FakeDocument("/p:chapter:c2", ["Other."]);
    bar.follow();
    bar.flush();
    // Once a document's draft holds the text it is no longer kept apart, so it never comes twice.
    expect(JSON.parse(storage.getItem(CHAT_STORAGE_PREFIX + "/p:chapter:c2")!).draft).toBe("Ask about the harbour");
    expect(storage.getItem(LOOSE)).toBeNull();
    restart(null);
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe("");
    expect(hosted.notices).toEqual([]);
  });

  it("in a detached editor window neither keeps nor takes text typed with no document open", () => {
    storage.setItem(LOOSE, JSON.stringify({ version: 1, threadId: null, messages: [], draft: "Main's words", pending: false }));
    restart(null, false);
    expect(el<HTMLTextAreaElement>("chat-prompt").value).toBe("");
    type("Typed in the editor window");
    bar.flush();
    doc.current = new FakeDocument("/p:chapter:c2", ["Other."]);
    bar.follow();
    bar.flush();
    expect(JSON.parse(storage.getItem(LOOSE)!).draft).toBe("Main's words");
    expect(JSON.parse(storage.getItem(CHAT_STORAGE_PREFIX + "/p:chapter:c2")!).draft).toBe("Typed in the editor window");
  });

  it("refuses a stored reply whose edits have no snapshot, so no button is drawn that could do nothing", () => {
    const key = "/p:chapter:c9";
    const edit = { blockId: "b0", from: 1, to: 5, text: "dark", replacement: "bright" };
    const reply = { author: "ChatGPT", text: "Here.", edits: [edit], proposalId: "p1" };
    storage.setItem(CHAT_STORAGE_PREFIX + key, JSON.stringify({ version: 1, threadId: "t", messages: [{ author: "You", text: "go" }, reply], draft: "", pending: false }));
    doc.current = new FakeDocument(key, ["x"]);
    bar.follow();
    expect(hosted.notices).toEqual([[DAMAGED_NOTICE, true]]);
    expect(el("chat-conversation").querySelector("[data-chat-proposal]")).toBeNull();
  });

  it("shows the closed-app note once for a conversation left pending", () => {
    storage.setItem(CHAT_STORAGE_PREFIX + "/p:chapter:c9", '{"version":1,"threadId":"t","messages":[],"draft":"","pending":true}');
    doc.current = new FakeDocument("/p:chapter:c9", ["x"]);
    bar.follow();
    doc.current = new FakeDocument(KEY, ["x"]);
    bar.follow();
    doc.current = new FakeDocument("/p:chapter:c9", ["x"]);
    bar.follow();
    expect(messages()).toEqual(["The app closed before this response finished. Send another message to continue."]);
  });

  it("formats the elapsed time", () => {
    expect([0, 7_400, 59_999, 750_000].map(formatElapsed)).toEqual(["0:00", "0:07", "0:59", "12:30"]);
  });
});

describe("locking", () => {
  it("disables sending, the prompt and the proposals while an update installs", async () => {
    await sendAndConnect("Go");
    expect(bar.isBusy()).toBe(true);
    shell.next("codex_ask").resolve({ threadId: "t", response: { reply: "r", edits: [{ blockId: "b0", text: "new" }] } });
    await replied();
    await settle();
    expect(bar.isBusy()).toBe(false);
    const article = el("chat-conversation").querySelector("article");
    bar.setLocked(true);
    // Only the buttons follow the lock; the drawn messages stay as they are.
    expect(el("chat-conversation").querySelector("article")).toBe(article);
    const disabled = ["chat-send", "chat-connect", "chat-prompt", "chat-new", "chat-scope", "chat-references", "chat-signin"].map(
      (id) => el<HTMLButtonElement>(id).disabled,
    );
    expect(disabled.every(Boolean)).toBe(true);
    expect(el("chat-conversation").querySelector<HTMLButtonElement>("button.primary")!.disabled).toBe(true);
    expect(bar.isBusy()).toBe(false);
    el<HTMLButtonElement>("chat-connect").disabled = false;
    el<HTMLButtonElement>("chat-connect").click();
    await settle();
    expect(hosted.notices.at(-1)).toEqual(["Error: Quenfall is preparing to install an update.", true]);
    bar.setLocked(false);
    expect(el<HTMLButtonElement>("chat-send").disabled).toBe(false);
  });
});

describe("the conversations' budget at a page start", { timeout: 30_000 }, () => {
  it("keeps an idle open proposal with its Apply button and removes the least recently used whole conversations, telling once", async () => {
    // One question and answer in each of 170 chapters of one or more projects, and this
    // chapter's conversation, the least recently used of all, holding an open proposal.
    const quota = new QuotaStorage();
    const block = { blockId: "b0", from: 1, to: 13, text: "It was dark." };
    const snapshot = { key: KEY, title: "One", root: "/p", chapterId: "c1", plain: false, fingerprint: "sha256:" + "0".repeat(64), blocks: [block] };
    const open = {
      version: 1,
      threadId: "t-open",
      messages: [
        { author: "You", text: "Brighten it", context: "0 references" },
        { author: "ChatGPT", text: "\u201cBrighter\u201d " + "r".repeat(10_500), edits: [{ ...block, replacement: "It was bright." }], snapshot, proposalId: "p-open" },
      ],
      draft: "",
      pending: false,
      usedAt: 1,
    };
    quota.setItem(CHAT_STORAGE_PREFIX + KEY, JSON.stringify(open));
    const others: string[] = [];
    for (let i = 0; i < 170; i += 1) {
      const key = `/p${i % 3}:chapter:c-${String(i).padStart(3, "0")}`;
      const value = { version: 1, threadId: `t${i}`, messages: [{ author: "You", text: `ask ${i}` }, { author: "ChatGPT", text: `answer ${i} ` + "a".repeat(4_300) }], draft: "", pending: false, usedAt: 1_000 + i };
      quota.setItem(CHAT_STORAGE_PREFIX + key, JSON.stringify(value));
      others.push(key);
    }
    const sizeOf = (key: string) => webkitBytes(CHAT_STORAGE_PREFIX + key) + webkitBytes(quota.getItem(CHAT_STORAGE_PREFIX + key)!);
    let total = sizeOf(KEY) + others.reduce((sum, key) => sum + sizeOf(key), 0);
    expect(total).toBeGreaterThan(CONVERSATIONS_BUDGET + 150_000);
    // The fewest of the oldest that make room.
    let count = 0;
    while (total > CONVERSATIONS_BUDGET) total -= sizeOf(others[count++]!);

    bar.dispose();
    document.getElementById("app")!.replaceChildren();
    storage = quota;
    hosted.notices.length = 0;
    bar = build();
    expect(hosted.notices).toEqual([[removedNotice(count), true]]);
    expect(hosted.notices[0]![0]).toBe(`${count} older ChatGPT conversations were removed to keep room on this computer for your drafts.`);
    expect(count).toBeGreaterThan(30);
    for (const [index, key] of others.entries()) expect(quota.getItem(CHAT_STORAGE_PREFIX + key) === null).toBe(index < count);
    expect(JSON.parse(quota.getItem(CHAT_STORAGE_PREFIX + KEY)!)).toEqual(open);
    expect(messages()).toEqual(["Brighten it", open.messages[1]!.text]);
    expect(el("chat-conversation").textContent).not.toContain(TOO_LARGE_NOTE);
    const apply = el("chat-conversation").querySelector<HTMLButtonElement>('button[data-chat-proposal="apply:p-open"]');
    expect(apply?.disabled).toBe(false);

    // Another start finds them within the budget and says nothing again.
    bar.dispose();
    document.getElementById("app")!.replaceChildren();
    bar = build();
    expect(hosted.notices).toHaveLength(1);
    el("chat-conversation").querySelector<HTMLButtonElement>('button[data-chat-proposal="apply:p-open"]')!.click();
    await settle();
    expect(hosted.apply).toHaveBeenCalledWith(open.messages[1]!.snapshot, open.messages[1]!.edits);
    expect(storedState().messages[1].resolved).toBe("Applied");
  });
});

describe("the conversation on screen and the budget", { timeout: 30_000 }, () => {
  const inUse = (quota: Storage): string[] => {
    const names = Array.from({ length: quota.length }, (_, i) => quota.key(i)!).filter((name) => name.startsWith(IN_USE_PREFIX));
    expect(names).toHaveLength(1);
    return (JSON.parse(quota.getItem(names[0]!)!) as { keys: string[] }).keys.sort();
  };

  it("keeps the shown conversation at a page start and when a turn in another chapter needs the room, and sending adds to its turns", async () => {
    const quota = new QuotaStorage();
    const turn = (label: string, size = 10) => [
      { author: "You", text: `${label} ask` },
      { author: "ChatGPT", text: `${label} reply` + " r".repeat(size / 2) },
    ];
    const put = (key: string, messages: unknown[], usedAt: number) =>
      quota.setItem(CHAT_STORAGE_PREFIX + key, JSON.stringify({ version: 1, threadId: `t-${key}`, messages, draft: "", pending: false, usedAt }));
    // This chapter's three turns were used longest ago; a large old one puts the whole over the budget.
    put(KEY, [...turn("one"), ...turn("two"), ...turn("three")], 1);
    put("/p:chapter:large", turn("large", 250_000), 5);
    for (let i = 0; i < 4; i += 1) put(`/p:chapter:old-${i}`, turn(`old ${i}`, 100_000), 10 + i);
    const shownTexts = ["one ask", "one reply", "two ask", "two reply", "three ask", "three reply"];
    const strip = (texts: string[]) => texts.map((text) => text.replace(/( r)+$/, ""));

    bar.dispose();
    document.getElementById("app")!.replaceChildren();
    storage = quota;
    hosted.notices.length = 0;
    bar = build();
    expect(hosted.notices).toEqual([[removedNotice(1), true]]);
    expect(quota.getItem(CHAT_STORAGE_PREFIX + "/p:chapter:large")).toBeNull();
    expect(strip(messages())).toEqual(shownTexts);
    expect(strip(storedState().messages.map((m: { text: string }) => m.text))).toEqual(shownTexts);

    // A request in another chapter; this one is shown again while it runs, and the others
    // were used since (in other windows).
    const other = new FakeDocument("/p:chapter:c2", ["Night fell."]);
    doc.current = other;
    bar.follow();
    expect(inUse(quota)).toEqual(["/p:chapter:c2"]);
    await sendAndConnect("Rewrite it all");
    const ask = shell.next("codex_ask");
    const first = doc.current;
    doc.current = new FakeDocument(KEY, ["It was dark.", "The end."]);
    bar.follow();
    // The window's record of what it uses names the shown chapter and the one awaiting a reply.
    expect(inUse(quota)).toEqual([KEY, "/p:chapter:c2"].sort());
    for (let i = 0; i < 4; i += 1) put(`/p:chapter:old-${i}`, turn(`old ${i}`, 100_000), Date.now() + 60_000 + i);
    ask.resolve({ threadId: "t-c2", response: { reply: "Long" + " w".repeat((CONVERSATIONS_BUDGET - 10_000) / 2), edits: [] } });
    await settle();
    expect(first.key).toBe("/p:chapter:c2");
    expect(JSON.parse(quota.getItem(CHAT_STORAGE_PREFIX + "/p:chapter:c2")!).pending).toBe(false);
    expect(strip(messages())).toEqual(shownTexts);
    expect(strip(storedState().messages.map((m: { text: string }) => m.text))).toEqual(shownTexts);
    expect(hosted.notices.at(-1)).toEqual([removedNotice(4), true]);

    // A key typed and a message sent keep the three turns, in storage and on screen.
    type("a");
    bar.flush();
    expect(storedState()).toMatchObject({ threadId: `t-${KEY}`, draft: "a" });
    type("And now?");
    el<HTMLFormElement>("chat-form").requestSubmit();
    await settle();
    shell.next("codex_ask").resolve({ threadId: `t-${KEY}`, response: { reply: "Brighter.", edits: [] } });
    await settle();
    expect(strip(messages())).toEqual([...shownTexts, "And now?", "Brighter."]);
    expect(strip(storedState().messages.map((m: { text: string }) => m.text))).toEqual([...shownTexts, "And now?", "Brighter."]);
  });
});

describe("a conversation in an inactive tab and the budget", { timeout: 30_000 }, () => {
  it("is not counted among those removed, and clicking its tab shows and stores all of it again", async () => {
    const quota = new QuotaStorage();
    const turn = (label: string, size = 10) => [
      { author: "You", text: `${label} ask` },
      { author: "ChatGPT", text: `${label} reply` + " r".repeat(size / 2) },
    ];
    const put = (key: string, messages: unknown[], usedAt: number) =>
      quota.setItem(CHAT_STORAGE_PREFIX + key, JSON.stringify({ version: 1, threadId: `t-${key}`, messages, draft: "", pending: false, usedAt }));
    put(KEY, [...turn("one", 10_000), ...turn("two", 10_000), ...turn("three", 10_000)], 1);
    for (let i = 0; i < 4; i += 1) put(`/p:chapter:old-${i}`, turn(`old ${i}`, 100_000), 10 + i);
    const shownTexts = ["one ask", "one reply", "two ask", "two reply", "three ask", "three reply"];
    const strip = (texts: string[]) => texts.map((text) => text.replace(/( r)+$/, ""));
    const storedTexts = (key: string) => strip(JSON.parse(quota.getItem(CHAT_STORAGE_PREFIX + key)!).messages.map((m: { text: string }) => m.text));

    bar.dispose();
    document.getElementById("app")!.replaceChildren();
    storage = quota;
    hosted.notices.length = 0;
    bar = build();
    expect(strip(messages())).toEqual(shownTexts);

    // Another tab is clicked; a reply there needs the room of every other conversation.
    const tab = doc.current!;
    doc.current = new FakeDocument("/p:chapter:c2", ["Night fell."]);
    bar.follow();
    await sendAndConnect("Rewrite it all");
    const long = "Long" + " w".repeat((CONVERSATIONS_BUDGET - 20_000) / 2);
    shell.next("codex_ask").resolve({ threadId: "t-c2", response: { reply: long, edits: [] } });
    await settle();
    expect(quota.getItem(CHAT_STORAGE_PREFIX + KEY)).toBeNull();
    for (let i = 0; i < 4; i += 1) expect(quota.getItem(CHAT_STORAGE_PREFIX + `/p:chapter:old-${i}`)).toBeNull();
    expect(hosted.notices).toEqual([[removedNotice(4), true]]);

    // Its tab is clicked again: the whole conversation is shown and stored, and nothing more is said.
    doc.current = tab;
    bar.follow();
    bar.flush();
    expect(strip(messages())).toEqual(shownTexts);
    expect(storedTexts(KEY)).toEqual(shownTexts);
    expect(hosted.notices).toHaveLength(1);
    // The long reply, which the two could not share the room with, comes back the same way.
    doc.current = new FakeDocument("/p:chapter:c2", ["Night fell."]);
    bar.follow();
    bar.flush();
    expect(messages()).toEqual(["Rewrite it all", long]);
    expect(storedTexts("/p:chapter:c2")).toEqual(["Rewrite it all", long]);
    expect(hosted.notices).toHaveLength(1);
  });
});
