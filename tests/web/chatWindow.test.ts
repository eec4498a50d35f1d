// @vitest-environment happy-dom
// The main window's popout bridge and the chat window, linked by an in-memory event
// link in one page: each side looks up its elements only inside its own section.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createChatBar, type ChatBar } from "../../web/src/assistant/chatBar";
import { CHAT_STORAGE_PREFIX } from "../../web/src/assistant/conversationStorage";
import type { ChatEvents } from "../../web/src/assistant/chatWindowEvents";
import { OTHER_DOCUMENT, chatPopout, type ChatAction, type ChatPopout, type ChatView } from "../../web/src/assistant/chatWindowPopout";
import { startChatWindow, type ChatWindow } from "../../web/src/chat-window/chatWindow";
import { WINDOW_RELOADED, noticeWidget, type NoticeWidget } from "../../web/src/notices";
import { FakeDocument, fakeHost, fakeInvoke, fakeServices, settle } from "./chatFakes";
import { MemoryStorage } from "./memoryStorage";

const KEY = "/p:chapter:c1";
const HOSTILE = '<a href="https://evil.test">x</a> <img src=x onerror="document.title=1"> [l](https://e.test) **b**';

/** Events between the two sides; views can be held back to arrive late. */
function link() {
  const handlers = new Map<string, ((payload: unknown) => void)[]>();
  const held: unknown[] = [];
  let holdViews = false;
  const events: ChatEvents = {
    listen: (name, handler) => {
      handlers.set(name, [...(handlers.get(name) ?? []), handler as (payload: unknown) => void]);
      return Promise.resolve();
    },
    send: (_target, name, payload) => {
      const copy = JSON.parse(JSON.stringify(payload));
      if (name === "chat-view" && holdViews) held.push(copy);
      else queueMicrotask(() => handlers.get(name)?.forEach((handler) => handler(copy)));
      return Promise.resolve();
    },
  };
  return {
    events,
    hold: (value: boolean) => {
      holdViews = value;
    },
    release: () => held.splice(0).forEach((view) => handlers.get("chat-view")?.forEach((handler) => handler(view))),
    /** Loses the views held back, as a window that was not listening would. */
    drop: () => held.splice(0),
  };
}

let doc: { current: FakeDocument | null };
let storage: MemoryStorage;
let shell: ReturnType<typeof fakeInvoke>;
let hosted: ReturnType<typeof fakeHost>;
let bar: ChatBar;
let popout: ChatPopout;
let chat: ChatWindow;
let events: ReturnType<typeof link>;
let mainNotices: NoticeWidget;

const inBar = <T extends HTMLElement>(id: string): T => bar.section.querySelector<T>(`#${id}`)!;
const inChat = <T extends HTMLElement>(id: string): T => chat.section.querySelector<T>(`#${id}`)!;

async function popOut(): Promise<void> {
  inBar<HTMLButtonElement>("chat-popout").click();
  await settle();
  shell.next("open_chat_window").resolve(null);
  await settle();
}

async function withProposal(reply: string): Promise<void> {
  inBar<HTMLTextAreaElement>("chat-prompt").value = "Go";
  inBar<HTMLFormElement>("chat-form").requestSubmit();
  await settle();
  shell.next("codex_connect").resolve({ signedIn: true });
  await settle();
  shell.next("codex_ask").resolve({ threadId: "t", response: { reply, edits: [{ blockId: "b0", text: reply }] } });
  await vi.waitFor(() => expect(bar.section.querySelector("button[data-chat-proposal]")).not.toBeNull());
}

beforeEach(async () => {
  document.title = "Quenfall";
  document.body.innerHTML = '<div id="notice" class="notice" hidden></div><div id="app"></div><div id="chat-app"></div>';
  mainNotices = noticeWidget(document.getElementById("notice")!);
  doc = { current: new FakeDocument(KEY, ["It was dark.", "The end."]) };
  storage = new MemoryStorage();
  shell = fakeInvoke();
  hosted = fakeHost(doc);
  hosted.host.notice = (text, isError = false) => {
    hosted.notices.push([text, isError]);
    mainNotices.show(text, isError);
  };
  events = link();
  let popped: ChatPopout | null = null;
  bar = createChatBar(document.getElementById("app")!, hosted.host, fakeServices(), {
    invoke: shell.invoke,
    listen: () => Promise.resolve(),
    isDesktop: true,
    storage,
    popped: () => popped?.popped() ?? false,
  });
  popout = chatPopout(bar, { events: events.events, invoke: shell.invoke, notice: hosted.host.notice, canPopOut: true, desktop: true });
  popped = popout;
  chat = startChatWindow(document.getElementById("chat-app")!, events.events);
  await settle();
});

afterEach(() => {
  bar.dispose();
  popout.dispose();
});

// Each case runs a whole exchange between the two sides; a loaded machine needs the room.
describe("the popped-out chat", { timeout: 30_000 }, () => {
  it("hides the docked bar, shows the placeholder and mirrors the bar with Dock chat", async () => {
    await popOut();
    expect(bar.section.hidden).toBe(true);
    expect(document.querySelector<HTMLElement>(".chat-docked-placeholder")!.hidden).toBe(false);
    const dock = inChat<HTMLButtonElement>("chat-popout");
    expect([dock.textContent, dock.getAttribute("aria-label"), dock.title]).toEqual(["Dock chat", "Dock chat", "Return chat to the main window"]);
    expect(inChat("chat-target").textContent).toBe("Chapter One");
    expect(chat.section.hidden).toBe(false);
  });

  it("shows a hostile reply as text in the chat window and adds no link or image", async () => {
    await popOut();
    await withProposal(HOSTILE);
    await popout.sendView(true);
    await settle();
    const texts = Array.from(chat.section.querySelectorAll(".chat-message > p"), (p) => p.textContent);
    expect(texts).toEqual(["Go", HOSTILE]);
    expect(chat.section.querySelector("ins")!.textContent).toBe(HOSTILE);
    expect(document.querySelectorAll("a, img").length).toBe(0);
    expect(document.title).toBe("Quenfall");
  });

  it("keeps every character typed fast while older views arrive", async () => {
    await popOut();
    const text = "The quick brown fox jumps over the lazy dog. ".repeat(7).slice(0, 300);
    const field = () => inChat<HTMLTextAreaElement>("chat-prompt");
    for (let i = 0; i < text.length; i += 1) {
      // Views sent meanwhile are held back and arrive only every tenth character, out of date.
      events.hold(i % 10 !== 0);
      field().value += text[i];
      field().dispatchEvent(new Event("input", { bubbles: true }));
      if (i % 10 === 0) {
        await Promise.resolve();
        events.release();
      }
      if (i % 7 === 0) await settle();
    }
    events.hold(false);
    await settle();
    events.release();
    await popout.sendView(true);
    await settle();
    expect(inBar<HTMLTextAreaElement>("chat-prompt").value).toBe(text);
    expect(field().value).toBe(text);
    bar.flush();
    expect(JSON.parse(storage.getItem(CHAT_STORAGE_PREFIX + KEY)!).draft).toBe(text);
  });

  it("updates the mirror in place while a request runs, keeping the prompt being typed, its focus and caret", async () => {
    await popOut();
    inBar<HTMLTextAreaElement>("chat-prompt").value = "Go";
    inBar<HTMLFormElement>("chat-form").requestSubmit();
    await settle();
    shell.next("codex_connect").resolve({ signedIn: true });
    await settle();
    expect(shell.calls.some((call) => call.command === "codex_ask")).toBe(true);
    await popout.sendView(true);
    await settle();
    const field = inChat<HTMLTextAreaElement>("chat-prompt");
    const heading = chat.section.querySelector(".chat-heading");
    field.focus();
    const text = "Keep the gulls, brighten the sea; ".repeat(3).slice(0, 100);
    const elapsedSeen = new Set<string>();
    for (const [i, character] of Array.from(text).entries()) {
      field.value += character;
      field.setSelectionRange(i + 1, i + 1);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      // Views of the running request arrive between the keys, four a second.
      await new Promise((resolve) => setTimeout(resolve, 12));
      elapsedSeen.add(inChat("chat-elapsed").textContent!);
    }
    await vi.waitFor(() => expect(inBar<HTMLTextAreaElement>("chat-prompt").value).toBe(text), { timeout: 5_000 });
    await new Promise((resolve) => setTimeout(resolve, 300));
    await settle();
    expect(elapsedSeen.size).toBeGreaterThan(1);
    expect(inChat("chat-prompt")).toBe(field);
    expect(chat.section.querySelector(".chat-heading")).toBe(heading);
    expect(document.activeElement).toBe(field);
    expect([field.value, field.selectionStart, field.selectionEnd]).toEqual([text, 100, 100]);
  });

  it("sends during a request only what changed: the elapsed time alone, and the conversation from its first changed message", async () => {
    await popOut();
    await withProposal("It was bright.");
    await popout.sendView(true);
    await settle();
    const views: ChatView[] = [];
    const send = events.events.send;
    events.events.send = (target, name, payload) => {
      if (name === "chat-view") views.push(JSON.parse(JSON.stringify(payload)));
      return send(target, name, payload);
    };
    const chatTexts = () => Array.from(chat.section.querySelectorAll(".chat-message > p"), (p) => p.textContent);
    const barTexts = () => Array.from(bar.section.querySelectorAll(".chat-message > p"), (p) => p.textContent);
    inBar<HTMLTextAreaElement>("chat-prompt").value = "Once more";
    inBar<HTMLFormElement>("chat-form").requestSubmit();
    await settle();
    // Signed in already: the request waits for its reply while the time runs.
    await vi.waitFor(() => expect(shell.calls.some((call) => call.command === "codex_ask" && call.args?.text?.toString().includes("Once more"))).toBe(true));
    // The next view carries the request's message; the ones after it, the time alone.
    await vi.waitFor(() => expect(chatTexts()).toEqual(["Go", "It was bright.", "Once more"]));
    const start = views.length;
    await new Promise((resolve) => setTimeout(resolve, 2_300));
    const during = views.slice(start);
    expect(new Set(during.map((view) => view.elapsed)).size).toBeGreaterThan(1);
    // The bar's copy stays as it was and the conversation is not sent again.
    expect(new Set(during.map((view) => view.html)).size).toBe(1);
    expect(during.every((view) => view.conversation === null)).toBe(true);
    expect(inChat("chat-elapsed").textContent).toBe(inBar("chat-elapsed").textContent);
    expect(chatTexts()).toEqual(["Go", "It was bright.", "Once more"]);
    // Each part began at the first message that changed: the request's own message, or
    // the earlier proposal whose Apply button was disabled for the request.
    const parts = views.flatMap((view) => (view.conversation ? [view.conversation] : []));
    expect(parts.length).toBeGreaterThan(0);
    expect(parts.every((part) => part.base >= 1)).toBe(true);

    shell.next("codex_ask").resolve({ threadId: "t", response: { reply: "Brighter still.", edits: [] } });
    await vi.waitFor(() => expect(chatTexts()).toEqual(["Go", "It was bright.", "Once more", "Brighter still."]));
    expect(chatTexts()).toEqual(barTexts());
    const last = views.flatMap((view) => (view.conversation ? [view.conversation] : [])).at(-1)!;
    expect(last.base).toBeGreaterThanOrEqual(1);
    expect(chat.section.querySelector<HTMLButtonElement>('button[data-chat-proposal^="apply:"]')!.disabled).toBe(false);
  });

  it("asks for the whole conversation again when a part does not follow from what it holds", async () => {
    await popOut();
    await withProposal("It was bright.");
    await popout.sendView(true);
    await settle();
    // Views made while the chat window was not listening are lost.
    events.hold(true);
    popout.replay({ key: KEY, type: "click", proposal: chat.section.querySelector<HTMLButtonElement>('button[data-chat-proposal^="discard:"]')!.dataset.chatProposal });
    await settle();
    await popout.sendView(true);
    expect(events.drop().some((view) => (view as ChatView).conversation !== null)).toBe(true);
    events.hold(false);
    inBar<HTMLTextAreaElement>("chat-prompt").value = "Again";
    inBar<HTMLFormElement>("chat-form").requestSubmit();
    await settle();
    shell.next("codex_ask").resolve({ threadId: "t", response: { reply: "Done again.", edits: [] } });
    await vi.waitFor(() => expect(bar.section.querySelectorAll(".chat-message").length).toBe(4));
    await popout.sendView(false);
    await settle();
    await popout.sendView(false);
    await settle();
    const html = (section: HTMLElement) => section.querySelector("#chat-conversation")!.innerHTML;
    expect(html(chat.section)).toBe(html(bar.section));
    expect(chat.section.querySelector("[data-chat-proposal]")).toBeNull();
  });

  it("applies a proposal in the main window when Apply is clicked in the chat window", async () => {
    await popOut();
    await withProposal("It was bright.");
    await popout.sendView(true);
    await settle();
    chat.section.querySelector<HTMLButtonElement>("button.primary")!.click();
    await settle();
    expect(hosted.apply).toHaveBeenCalledTimes(1);
    expect(hosted.apply.mock.calls[0]![1]).toMatchObject([{ blockId: "b0", replacement: "It was bright." }]);
    // The notice reaches the chat window with the next unforced view.
    await new Promise((resolve) => setTimeout(resolve, 300));
    await settle();
    expect(document.querySelector("#chat-window-notice .notice-message")!.textContent).toBe(
      "ChatGPT changes applied. The previous draft is preserved.",
    );
  });

  it("drops an action for another document with the notice", async () => {
    await popOut();
    doc.current = new FakeDocument("/p:chapter:c2", ["Other."]);
    inChat<HTMLTextAreaElement>("chat-prompt").value = "lost";
    inChat<HTMLTextAreaElement>("chat-prompt").dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    expect(hosted.notices).toContainEqual([OTHER_DOCUMENT, true]);
    expect(inBar<HTMLTextAreaElement>("chat-prompt").value).toBe("");
  });

  it("carries text typed in the chat window while no document is open to the document opened next", async () => {
    await popOut();
    // The bar follows the document on its own timer; the next view mirrors it.
    doc.current = null;
    bar.follow();
    await settle();
    await popout.sendView(true);
    await settle();
    expect(inChat("chat-target").textContent).toBe("Open a document to begin");
    inChat<HTMLTextAreaElement>("chat-prompt").value = "Ask about the harbour";
    inChat<HTMLTextAreaElement>("chat-prompt").dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    expect(inBar<HTMLTextAreaElement>("chat-prompt").value).toBe("Ask about the harbour");
    doc.current = new FakeDocument("/p:chapter:c2", ["Other."]);
    await popout.sendView(true);
    await settle();
    expect(inChat<HTMLTextAreaElement>("chat-prompt").value).toBe("Ask about the harbour");
    bar.flush();
    expect(JSON.parse(storage.getItem(CHAT_STORAGE_PREFIX + "/p:chapter:c2")!).draft).toBe("Ask about the harbour");
    expect(hosted.notices).toEqual([]);
  });

  it.each([
    ["a selector in a proposal", { type: "click", proposal: '"],#chat-send,[x="' }],
    ["an id outside the list", { type: "click", id: "chat-popout" }],
    ["a model that is not offered", { type: "setting", id: "chat-model", value: "evil" }],
    ["a stale input sequence", { type: "input", session: "s", sequence: 0, prompt: "x" }],
  ])("replays nothing for %s", async (_name, action) => {
    await popOut();
    await withProposal("It was bright.");
    const clicked: string[] = [];
    bar.section.addEventListener("click", (event) => clicked.push((event.target as HTMLElement).id), true);
    popout.replay({ key: KEY, ...action } as ChatAction);
    await settle();
    expect(clicked).toEqual([]);
    expect(hosted.apply).not.toHaveBeenCalled();
    expect(inBar<HTMLTextAreaElement>("chat-prompt").value).toBe("");
  });

  it("replays context changes on the main window's dialog by data value", async () => {
    await popOut();
    const changes: string[] = [];
    bar.context.dialog.addEventListener("change", (event) => changes.push((event.target as HTMLInputElement).outerHTML.slice(0, 40)));
    popout.replay({ key: KEY, type: "reference", path: "Notes/a.md", checked: true });
    popout.replay({ key: KEY, type: "context", chapterId: "c2", checked: true });
    popout.replay({ key: KEY, type: "context", id: "chat-full-text-limit", value: "7" });
    const boxes = bar.context.dialog.querySelectorAll<HTMLInputElement>("input[type=checkbox]");
    expect(Array.from(boxes, (box) => box.checked)).toEqual([true, true]);
    expect(bar.context.dialog.querySelector<HTMLInputElement>("#chat-full-text-limit")!.value).toBe("7");
    expect(changes).toHaveLength(3);
    await popout.sendView(true);
    await settle();
    expect(Array.from(chat.dialog.querySelectorAll<HTMLInputElement>("input[type=checkbox]"), (box) => box.checked)).toEqual([true, true]);
  });

  it("gives the focus back to the box toggled in the chat window's dialog when its rows are drawn again", async () => {
    await popOut();
    bar.context.open();
    await popout.sendView(true);
    await settle();
    expect(chat.dialog.open).toBe(true);
    const box = () => Array.from(chat.dialog.querySelectorAll<HTMLInputElement>("input[type=checkbox]")).find((b) => b.dataset.chatChapterId === "c2")!;
    // Focused and clicked, then clicked without the focus (as some engines click a box).
    for (const [focused, checked] of [[true, true], [false, false]] as const) {
      const before = box();
      if (focused) before.focus();
      else (document.activeElement as HTMLElement | null)?.blur();
      before.click();
      await vi.waitFor(() => expect(box()).not.toBe(before));
      expect(box().checked).toBe(checked);
      expect(document.activeElement).toBe(box());
    }
  });

  it("closes the main notice only for the version the chat window dismissed", async () => {
    await popOut();
    hosted.host.notice("first", true);
    const version = document.getElementById("notice")!.dataset.noticeVersion;
    hosted.host.notice("second", true);
    popout.replay({ key: null, type: "dismiss-notice", version: Number(version) });
    expect(document.getElementById("notice")!.hidden).toBe(false);
    popout.replay({ key: null, type: "dismiss-notice", version: Number(version) + 1 });
    expect(document.getElementById("notice")!.hidden).toBe(true);
  });

  it("takes back a chat window that stayed open while main's page was loaded again", async () => {
    await popout.resume();
    await settle();
    expect(shell.calls.map((call) => call.command)).not.toContain("open_chat_window");
    expect(bar.section.hidden).toBe(true);
    expect(document.querySelector<HTMLElement>(".chat-docked-placeholder")!.hidden).toBe(false);
    expect(inChat("chat-target").textContent).toBe("Chapter One");
    // The chat window's controls reach the bar again.
    inChat<HTMLButtonElement>("chat-popout").click();
    await settle();
    expect(shell.next("close_chat_window")).toBeTruthy();
  });

  it("leaves out a notice of main alone, and mirrors the next one", async () => {
    await popOut();
    const chatNotice = (): string => document.querySelector("#chat-window-notice .notice-message")!.textContent ?? "";
    mainNotices.show("Main's own page was reloaded.", false, { stay: true, local: true });
    await popout.sendView(true);
    await settle();
    expect(popout.buildView().notice).toBe("");
    expect(chatNotice()).toBe("");
    mainNotices.show("Shared news.");
    await popout.sendView(true);
    await settle();
    expect(chatNotice()).toBe("Shared news.");
  });

  it("docks again when the chat window closes", async () => {
    await popOut();
    inChat<HTMLButtonElement>("chat-popout").click();
    await settle();
    expect(shell.next("close_chat_window")).toBeTruthy();
    await events.events.send("main", "chat-closed", null);
    await settle();
    expect(bar.section.hidden).toBe(false);
    expect(document.querySelector<HTMLElement>(".chat-docked-placeholder")!.hidden).toBe(true);
  });
});

describe("the chat window's page", () => {
  it("says where to open it outside the desktop program", () => {
    document.body.innerHTML = '<div id="app"></div>';
    const page = startChatWindow(document.getElementById("app")!, null);
    expect(page.section.textContent).toBe("Open the ChatGPT popout from the Quenfall desktop editor.");
    expect(document.body.classList.contains("chat-window")).toBe(true);
  });

  it("loaded again after a crash, says so over main's views until main shows a new notice; main hears nothing of it", () => {
    document.body.innerHTML = '<div id="app"></div>';
    const sent: string[] = [];
    const quiet: ChatEvents = {
      listen: () => Promise.resolve(),
      send: (_target, name, payload) => {
        sent.push(`${name} ${(payload as { type?: string }).type ?? ""}`);
        return Promise.resolve();
      },
    };
    const page = startChatWindow(document.getElementById("app")!, quiet, true);
    const line = document.getElementById("chat-window-notice")!;
    const shows = (text: string): void => {
      expect(line.hidden).toBe(false);
      expect(line.querySelector(".notice-message")!.textContent).toBe(text);
    };
    const view = (notice: string, noticeVersion: string): ChatView => ({
      inputSession: null, inputAck: 0, notice, noticeError: false, noticeVersion, key: KEY, html: "<p>Hello there.</p>",
      elapsed: "0:00", conversation: null, conversationLength: 0, prompt: "", scope: "document", model: "", effort: "", dialog: "", dialogOpen: false, theme: "", colorScheme: "light",
    });
    shows(WINDOW_RELOADED);
    // Main's notice of before the crash was seen then; its views without one keep the reload's.
    page.draw(view("Saved before the crash.", "3"));
    page.draw(view("", "3"));
    shows(WINDOW_RELOADED);
    line.querySelector<HTMLButtonElement>(".notice-close")!.click();
    expect(line.hidden).toBe(true);
    expect(sent.filter((entry) => entry.includes("dismiss-notice"))).toEqual([]);
    // Main's next notice shows, and its dismissal goes back to main.
    page.draw(view("A new notice.", "4"));
    shows("A new notice.");
    line.querySelector<HTMLButtonElement>(".notice-close")!.click();
    expect(sent.filter((entry) => entry.includes("dismiss-notice"))).toEqual(["chat-action dismiss-notice"]);
  });

  it("takes the mirrored theme and colour scheme", () => {
    const view: ChatView = {
      inputSession: null, inputAck: 0, notice: "", noticeError: false, noticeVersion: "", key: KEY, html: "<p>x</p>",
      elapsed: "0:00", conversation: null, conversationLength: 0, prompt: "", scope: "document", model: "", effort: "", dialog: "", dialogOpen: false, theme: "midnight", colorScheme: "dark",
    };
    chat.draw(view);
    expect(document.documentElement.dataset.theme).toBe("midnight");
    expect(document.documentElement.style.colorScheme).toBe("dark");
  });

});
