// The main window's side of the chat window: while the chat is popped out, the docked
// bar is hidden and mirrored to the chat window as "chat-view", and the chat window's
// inputs and clicks come back as "chat-action" and are replayed on the hidden bar.
// A view carries what changed: the bar's copy without the conversation when the bar
// changed, the conversation's messages from the first one that changed, and the
// elapsed time of a running request as text of its own, so a long conversation is not
// copied and sent again four times a second.
// Replayed actions find their target by comparing values (ids from a fixed list,
// proposal and data values compared one by one), never by a selector from the payload.
import { invokeCommand, isDesktop } from "../bridge";
import type { ChatBar } from "./chatBar";
import { failureText } from "./chatBar";
import type { ChatEvents } from "./chatWindowEvents";

/** The notice shown when an action names another document than the open one. */
export const OTHER_DOCUMENT = "The open document changed. Review the chat target before sending or applying changes.";
/** How often an unchanged view is checked for changes. */
export const VIEW_INTERVAL_MS = 250;

/** The payload of "chat-view". */
export interface ChatView {
  inputSession: string | null;
  inputAck: number;
  notice: string;
  noticeError: boolean;
  noticeVersion: string;
  key: string | null;
  /** The bar's markup, its conversation empty. */
  html: string;
  /** The elapsed time of the running request. */
  elapsed: string;
  /** The conversation's messages from `base` on, when they changed since the last view sent. */
  conversation: ConversationPart | null;
  /** How many messages the conversation draws now. */
  conversationLength: number;
  prompt: string;
  scope: string;
  model: string;
  effort: string;
  dialog: string;
  dialogOpen: boolean;
  theme: string;
  colorScheme: string;
}

/**
 * Part of the conversation's markup: the elements from index `base` on, one markup text
 * each; `serial` counts the parts sent (1, 2, …), so a window that missed one can tell.
 */
export interface ConversationPart {
  base: number;
  items: string[];
  serial: number;
}

/** The payload of "chat-action". */
export interface ChatAction {
  key: string | null;
  type: string;
  [member: string]: unknown;
}

/** The buttons of the bar and dialog a "click" action may name. */
export const CLICKABLE_IDS: readonly string[] = [
  "chat-connect",
  "chat-signin",
  "chat-new",
  "chat-toggle",
  "chat-send",
  "chat-stop",
  "chat-references",
  "chat-references-done",
];

/** What the bridge needs of its window. */
export interface PopoutOptions {
  events: ChatEvents | null;
  invoke?<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  notice(text: string, isError?: boolean): void;
  /** False in a detached editor window, which never pops out. */
  canPopOut: boolean;
  desktop?: boolean;
}

/** What the bridge answers. */
export interface ChatPopout {
  popped(): boolean;
  /** Builds the view now (for tests and measurements). */
  buildView(): ChatView;
  /** The text an unchanged view is compared by (for measurements). */
  viewKey(): string;
  /** Replays one action as the chat window sent it. */
  replay(action: ChatAction): void;
  /** Sends the view when it changed (or always when forced). */
  sendView(force: boolean): Promise<void>;
  /** Takes back the chat window that stayed open while this page was loaded again. */
  resume(): Promise<void>;
  /** Stops the view loop. */
  dispose(): void;
}

const PLACEHOLDER_MARKUP = `<strong>ChatGPT is in a separate window</strong><span class="chat-spacer"></span
  ><button id="chat-show-window" type="button" class="outline">Show chat window</button
  ><button id="chat-dock" type="button" class="quiet">Dock chat</button>`;

function byId<T extends Element>(root: ParentNode, id: string): T | null {
  for (const node of root.querySelectorAll("[id]")) if (node.id === id) return node as T;
  return null;
}

/**
 * The bar's markup as the chat window shows it: the pop-out button reads "Dock chat",
 * and the conversation is empty (it travels in parts of its own).
 */
export function barMarkup(section: HTMLElement): string {
  const copy = section.cloneNode(false) as HTMLElement;
  for (const child of section.childNodes) copy.append(child.cloneNode(!(child instanceof Element && child.id === "chat-conversation")));
  copy.hidden = false;
  const popout = byId<HTMLButtonElement>(copy, "chat-popout");
  if (popout) {
    popout.textContent = "Dock chat";
    popout.setAttribute("aria-label", "Dock chat");
    popout.title = "Return chat to the main window";
    popout.disabled = false;
  }
  const prompt = byId<HTMLTextAreaElement>(copy, "chat-prompt");
  if (prompt) prompt.textContent = "";
  return copy.innerHTML;
}

/** The dialog's markup with every field's current state written as attributes. */
export function dialogMarkup(dialog: HTMLDialogElement): string {
  const copy = dialog.cloneNode(true) as HTMLDialogElement;
  const sources = dialog.querySelectorAll<HTMLInputElement | HTMLSelectElement>("input, select");
  const copies = copy.querySelectorAll<HTMLInputElement | HTMLSelectElement>("input, select");
  sources.forEach((source, index) => {
    const target = copies[index]!;
    if (source instanceof HTMLSelectElement) {
      const options = (target as HTMLSelectElement).options;
      for (let i = 0; i < source.options.length; i += 1) options[i]!.toggleAttribute("selected", source.options[i]!.selected);
    } else if (source.type === "checkbox" || source.type === "radio") {
      target.toggleAttribute("checked", source.checked);
    } else {
      target.setAttribute("value", source.value);
    }
  });
  copy.removeAttribute("open");
  copy.style.removeProperty("display");
  return copy.innerHTML;
}

/** Creates the popout bridge of a chat bar. */
export function chatPopout(bar: ChatBar, options: PopoutOptions): ChatPopout {
  const invoke = options.invoke ?? ((command: string, args?: Record<string, unknown>) => invokeCommand(command, args ?? {}));
  const desktop = options.desktop ?? isDesktop;
  const events = options.events;
  const section = bar.section;
  const find = <T extends HTMLElement>(id: string): T => byId<T>(section, id)!;
  const popoutButton = find<HTMLButtonElement>("chat-popout");
  const prompt = find<HTMLTextAreaElement>("chat-prompt");
  const scope = find<HTMLSelectElement>("chat-scope");
  const conversation = find<HTMLElement>("chat-conversation");
  const dialog = bar.context.dialog;

  const placeholder = document.createElement("section");
  placeholder.className = "chat-docked-placeholder";
  placeholder.hidden = true;
  placeholder.innerHTML = PLACEHOLDER_MARKUP;
  section.after(placeholder);

  let poppedOut = false;
  let lastSent = "";
  let sending = false;
  let opening = false;
  let acceptedSession: string | null = null;
  let acceptedSequence = 0;
  // The bar's copy is rebuilt only after the bar outside the conversation changed, the
  // elapsed time aside; the conversation's markup only after the conversation changed.
  // The dialog's is taken every time: its fields' states are properties, which make no
  // mutation records.
  const elapsed = find<HTMLElement>("chat-elapsed");
  let dirty = true;
  let cachedHtml = "";
  let htmlGeneration = 0;
  let logChanged = true;
  // Whether the next view carries the whole conversation (the chat window may hold none).
  let whole = true;
  // The markup of each message as last built, and the first index the chat window has
  // not been sent since (null: it holds them all).
  let builtItems: string[] = [];
  let unsentFrom: number | null = null;
  let partsSent = 0;
  if (typeof MutationObserver === "function") {
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        const node = record.target;
        if (elapsed.contains(node)) continue;
        if (node === conversation ? record.type === "childList" : conversation.contains(node)) logChanged = true;
        else dirty = true;
      }
    });
    const watch = { subtree: true, childList: true, attributes: true, characterData: true };
    observer.observe(section, watch);
  }

  const noticeElement = (): HTMLElement | null => document.getElementById("notice");

  // The messages changed since the chat window was last sent them, from the first that differs.
  const conversationPart = (): ConversationPart | null => {
    if (logChanged || whole) {
      logChanged = false;
      const items = Array.from(conversation.children, (child) => child.outerHTML);
      let base = 0;
      if (!whole) while (base < items.length && base < builtItems.length && items[base] === builtItems[base]) base += 1;
      if (whole || base < Math.max(items.length, builtItems.length)) unsentFrom = Math.min(base, unsentFrom ?? base);
      whole = false;
      builtItems = items;
    }
    return unsentFrom === null ? null : { base: unsentFrom, items: builtItems.slice(unsentFrom), serial: partsSent + 1 };
  };

  const buildView = (): ChatView => {
    const key = bar.follow();
    if (dirty) {
      dirty = false;
      cachedHtml = barMarkup(section);
      htmlGeneration += 1;
    }
    const part = conversationPart();
    const notice = noticeElement();
    // A notice of main alone, such as that its own page was reloaded, is not the chat's.
    const shown = notice !== null && !notice.hidden && !notice.hasAttribute("data-notice-local");
    const root = document.documentElement;
    const select = (id: string): string => byId<HTMLSelectElement>(section, id)?.value ?? "";
    return {
      inputSession: acceptedSession,
      inputAck: acceptedSequence,
      notice: shown ? (notice.querySelector(".notice-message")?.textContent ?? "") : "",
      noticeError: shown && notice.classList.contains("error"),
      noticeVersion: notice?.dataset.noticeVersion ?? "",
      key,
      html: cachedHtml,
      elapsed: elapsed.textContent ?? "",
      conversation: part,
      conversationLength: builtItems.length,
      prompt: prompt.value,
      scope: scope.value,
      model: select("chat-model"),
      effort: select("chat-effort"),
      dialog: dialogMarkup(dialog),
      dialogOpen: bar.context.isOpen(),
      theme: root.dataset.theme ?? "",
      colorScheme: getComputedStyle(root).colorScheme || root.style.colorScheme || "",
    };
  };

  // Views go one at a time; a forced send that finds one under way is made right after it.
  let forceQueued = false;
  const sendView = async (force: boolean): Promise<void> => {
    if (!poppedOut || !events) return;
    if (sending) {
      forceQueued ||= force;
      return;
    }
    sending = true;
    try {
      const view = buildView();
      // The bar's copy is compared by its generation, so an idle tick never serialises it.
      const text = JSON.stringify({ ...view, html: htmlGeneration });
      if (force || view.conversation !== null || text !== lastSent) {
        lastSent = text;
        // Sent, the part is the chat window's; a failed send leaves it unknown.
        if (view.conversation) {
          unsentFrom = null;
          partsSent = view.conversation.serial;
        }
        await events.send("chat", "chat-view", view);
      }
    } catch (error) {
      console.error(error);
      whole = true;
    } finally {
      sending = false;
    }
    if (forceQueued) {
      forceQueued = false;
      await sendView(true);
    }
  };

  const setPopped = (value: boolean): void => {
    if (!value && poppedOut && bar.context.isOpen()) bar.context.close();
    poppedOut = value;
    section.hidden = value;
    placeholder.hidden = !value;
    dialog.classList.toggle("chat-dialog-mirrored", value);
    lastSent = "";
    whole = true;
  };

  const dock = (): void => {
    if (!desktop) {
      setPopped(false);
      return;
    }
    invoke("close_chat_window", {}).catch((error: unknown) => options.notice(failureText(error), true));
  };

  const dispatch = (node: HTMLElement, type: string): void => {
    node.dispatchEvent(new Event(type, { bubbles: true }));
  };

  const replayInput = (action: ChatAction): void => {
    const { session, sequence } = action;
    if (typeof session !== "string" || typeof sequence !== "number" || !Number.isInteger(sequence) || sequence < 1) return;
    if (session === acceptedSession && sequence <= acceptedSequence) return;
    acceptedSession = session;
    acceptedSequence = sequence;
    if (typeof action.prompt === "string" && action.prompt.length <= 12_000 && action.prompt !== prompt.value) {
      prompt.value = action.prompt;
      dispatch(prompt, "input");
    }
    if ((action.scope === "document" || action.scope === "selection") && action.scope !== scope.value) {
      scope.value = action.scope;
      dispatch(scope, "change");
    }
  };

  const replaySetting = (action: ChatAction): void => {
    if ((action.id !== "chat-model" && action.id !== "chat-effort") || typeof action.value !== "string") return;
    const select = byId<HTMLSelectElement>(section, action.id);
    if (!select || select.disabled) return;
    if (!Array.from(select.options).some((option) => option.value === action.value)) return;
    select.value = action.value;
    dispatch(select, "change");
  };

  const replayContext = (action: ChatAction): void => {
    if (action.id === "chat-chapter-mode" || action.id === "chat-full-text-limit") {
      const field = byId<HTMLInputElement | HTMLSelectElement>(dialog, action.id);
      if (field && !field.disabled && typeof action.value === "string") {
        field.value = action.value;
        dispatch(field, "change");
      }
      return;
    }
    if (typeof action.chapterId !== "string") return;
    for (const box of dialog.querySelectorAll<HTMLInputElement>("input[type=checkbox]")) {
      if (box.dataset.chatChapterId === action.chapterId && !box.disabled) {
        box.checked = action.checked === true;
        dispatch(box, "change");
        return;
      }
    }
  };

  const replayReference = (action: ChatAction): void => {
    if (typeof action.path !== "string") return;
    for (const box of dialog.querySelectorAll<HTMLInputElement>("input[type=checkbox]")) {
      if (box.dataset.chatReferencePath === action.path && !box.disabled) {
        box.checked = action.checked === true;
        dispatch(box, "change");
        return;
      }
    }
  };

  const replayClick = (action: ChatAction): void => {
    let target: HTMLButtonElement | null = null;
    if (typeof action.proposal === "string") {
      for (const button of conversation.querySelectorAll<HTMLButtonElement>("button[data-chat-proposal]")) {
        if (button.dataset.chatProposal === action.proposal) target = button;
      }
    } else if (typeof action.id === "string" && CLICKABLE_IDS.includes(action.id)) {
      target = byId<HTMLButtonElement>(section, action.id) ?? byId<HTMLButtonElement>(dialog, action.id);
    }
    if (target && !target.disabled) target.click();
  };

  const replay = (action: ChatAction): void => {
    if (action.type === "dismiss-notice") {
      const notice = noticeElement();
      if (notice && String(action.version) === (notice.dataset.noticeVersion ?? "")) {
        (document.getElementById("notice-close") as HTMLButtonElement | null)?.click();
      }
      void sendView(true);
      return;
    }
    if (action.key !== bar.follow()) {
      options.notice(OTHER_DOCUMENT, true);
      void sendView(true);
      return;
    }
    if (action.type === "dock") {
      dock();
      return;
    }
    if (action.type === "input") replayInput(action);
    else if (action.type === "setting") replaySetting(action);
    else if (action.type === "context") replayContext(action);
    else if (action.type === "reference") replayReference(action);
    else if (action.type === "click") replayClick(action);
    void sendView(true);
  };

  const listening: Promise<unknown> = events
    ? Promise.all([
        // A chat window that is ready holds no conversation yet, or asks for it whole again.
        events.listen("chat-ready", () => {
          whole = true;
          void sendView(true);
        }),
        events.listen("chat-closed", () => setPopped(false)),
        events.listen<ChatAction>("chat-action", (action) => {
          if (poppedOut && action && typeof action === "object") replay(action);
        }),
      ])
    : Promise.resolve();

  // A chat window that is open already only needs the bar hidden and a view.
  const popOut = async (alreadyOpen = false): Promise<void> => {
    if (opening) return;
    opening = true;
    try {
      await listening;
      bar.captureSelection();
      bar.expand();
      setPopped(true);
      if (!alreadyOpen) await invoke("open_chat_window", {});
      await sendView(true);
    } catch (error) {
      setPopped(false);
      options.notice(failureText(error), true);
    } finally {
      opening = false;
    }
  };

  let viewTimer: ReturnType<typeof setInterval> | undefined;
  if (!options.canPopOut) {
    popoutButton.hidden = true;
  } else {
    popoutButton.disabled = !desktop;
    popoutButton.addEventListener("click", () => void popOut());
    byId<HTMLButtonElement>(placeholder, "chat-dock")!.addEventListener("click", dock);
    byId<HTMLButtonElement>(placeholder, "chat-show-window")!.addEventListener("click", () => {
      invoke("open_chat_window", {}).catch((error: unknown) => options.notice(failureText(error), true));
    });
    addEventListener("blur", () => {
      if (poppedOut) bar.captureSelection();
    });
    if (events) viewTimer = setInterval(() => void sendView(false), VIEW_INTERVAL_MS);
  }

  return {
    popped: () => poppedOut && options.canPopOut,
    buildView,
    viewKey: () => JSON.stringify({ ...buildView(), html: htmlGeneration }),
    replay,
    sendView,
    resume: async () => {
      if (options.canPopOut && desktop && !poppedOut) await popOut(true);
    },
    dispose: () => clearInterval(viewTimer),
  };
}
