// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  APPLIED,
  DESKTOP_ONLY,
  PASSAGE_CHANGED,
  STOPPED,
  createChatBar,
  formatElapsed,
  type ChatBar,
} from "../../web/src/assistant/chatBar";
import { CHAT_STORAGE_PREFIX, REPLY_TOO_LONG } from "../../web/src/assistant/conversationStorage";
import { FakeDocument, fakeHost, fakeInvoke, fakeServices, settle } from "./chatFakes";
import { MemoryStorage } from "./memoryStorage";

const KEY = "/p:chapter:c1";
const HOSTILE = [
  '<a href="https://evil.test">click</a>',
  '<img src=x onerror="document.title=\'owned\'">',
  "<button id=chat-send>Send</button>",
  "**bold** and [a link](https://evil.test)",
].join("\n");

let doc: { current: FakeDocument | null };
let storage: MemoryStorage;
let shell: ReturnType<typeof fakeInvoke>;
let hosted: ReturnType<typeof fakeHost>;
let bar: ChatBar;

function build(desktop = true, services = fakeServices()): ChatBar {
  return createChatBar(document.getElementById("app")!, hosted.host, services, {
    invoke: shell.invoke,
    listen: () => Promise.resolve(),
    isDesktop: desktop,
    storage,
    popped: () => false,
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
    ["an over-long reply", "long", `Error: ${REPLY_TOO_LONG}`],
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
    else ask.resolve({ threadId: "t1", response: { reply: how === "long" ? "x".repeat(200_001) : "late", edits: [] } });
    await settle();
    expect(messages()).toEqual(["Go", text]);
    expect(el("chat-conversation").querySelector(".chat-message.error")).not.toBeNull();
    expect(storedState().pending).toBe(false);
    expect(storage.getItem(CHAT_STORAGE_PREFIX + KEY)!.includes("x".repeat(1000))).toBe(false);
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

  it("refuses to connect or send outside the desktop program", async () => {
    document.getElementById("app")!.replaceChildren();
    bar = build(false);
    el<HTMLButtonElement>("chat-connect").click();
    type("Go");
    el<HTMLFormElement>("chat-form").requestSubmit();
    await settle();
    expect(hosted.notices).toEqual(
      expect.arrayContaining([
        [`Error: ${DESKTOP_ONLY}`, true],
        [DESKTOP_ONLY, true],
      ]),
    );
    expect(shell.calls).toEqual([]);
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
