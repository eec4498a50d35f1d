// The chat bar: the writing assistant's panel at the foot of an editor window. It
// follows the open document, keeps one conversation per document, sends requests
// through the core's assistant commands and hands proposed edits to the host.
import { invokeCommand, isDesktop as shellIsDesktop, listen as shellListen } from "../bridge";
import { newUuid } from "../uuid";
import type { AssistantHost, ChatMessage, ChatState, DocumentHandle, PassageSnapshot } from "./chatBarTypes";
import type { ChatServices, ContextModule, ModelControls, ModelSelection, RunningRequest } from "./chatBarServices";
import { changeCount, chatStorage, compactSnapshot, markChanged, type ChatStorage } from "./conversationStorage";
import { drawConversation } from "./conversationView";
import { REQUEST_LIMIT } from "./storyContext";

/** The prompt's largest length. */
export const PROMPT_LIMIT = 12_000;

export const NO_DOCUMENT = "Open a document before sending a message.";
export const PASSAGE_CHANGED = "The selected passage changed. Select it again before sending.";
export const SIGN_IN_FIRST = "Sign in to Codex, then refresh the connection.";
export const STOPPED = "Request stopped.";
export const DOCUMENT_CHANGED = "The open document changed while preparing context. Send a new request.";
export const OVER_BUDGET =
  "The selected story context exceeds the text budget. Include fewer chapters or references, or select a smaller passage.";
export const LOCKED = "Quenfall is preparing to install an update.";
export const DESKTOP_ONLY = "ChatGPT is available in the Quenfall desktop application.";
export const APPLIED = "ChatGPT changes applied. The previous draft is preserved.";
const NO_TARGET = "Open a document to begin";
/**
 * The conversation key under which text typed while no document is open is kept; no
 * document's key looks like it (theirs name a chapter or a reference).
 */
export const NO_DOCUMENT_KEY = "no-document";

/** What the bar answers to the workspace's update flow. */
export interface ChatBarApi {
  /** True while a request or a connection attempt runs. */
  isBusy(): boolean;
  /** Locks or unlocks the bar while an update is installed. */
  setLocked(locked: boolean): void;
  /** Forgets the signed-in connection after the core ended it. */
  disconnect(): void;
}

/** The bar as its popout bridge and its tests see it. */
export interface ChatBar extends ChatBarApi {
  readonly section: HTMLElement;
  readonly context: ContextModule;
  readonly models: ModelControls;
  /** Follows the open document and answers the current key. */
  follow(): string | null;
  /** Captures the selection of the open document when none is captured yet. */
  captureSelection(): void;
  /** Shows the conversation. */
  expand(): void;
  /** The conversation shown now, or null without a document. */
  shownState(): ChatState | null;
  /** Writes every scheduled conversation now. */
  flush(): void;
  /** Stops following the document (the page is going away, or a test ends). */
  dispose(): void;
}

/** What the bar needs of its window; the defaults are the shell's. */
export interface ChatBarEnvironment {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (event: { payload: T }) => void): Promise<unknown>;
  isDesktop: boolean;
  storage: Storage;
  /** Whether the chat is popped out now (the main window's bridge says). */
  popped(): boolean;
  /**
   * Whether this bar keeps text typed while no document is open across a restart (the main
   * window's does; one bar alone, so no two windows write over each other's).
   */
  keepsLooseDraft: boolean;
}

interface AskAnswer {
  response: { reply: string; edits: { blockId: string; text: string }[] };
  threadId: string;
}

/** Elapsed time as whole minutes, a colon and two-digit seconds ("0:07", "12:30"). */
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

/** A failure as the bar shows it: a command's rejection as given, a page failure as "Error: …". */
export function failureText(error: unknown): string {
  return String(error);
}

const BAR_MARKUP = `
  <div class="chat-heading"><strong>ChatGPT</strong><span id="chat-connection">Via local Codex</span><span class="chat-spacer"></span
  ><button id="chat-connect" type="button" class="outline">Connect</button
  ><button id="chat-signin" type="button" class="outline" hidden>Sign in</button
  ><button id="chat-new" type="button" class="quiet">New chat</button
  ><button id="chat-popout" type="button" class="quiet" aria-label="Pop out ChatGPT" title="Pop out ChatGPT">Pop out ↗</button
  ><button id="chat-toggle" type="button" class="quiet" aria-expanded="false" aria-controls="chat-conversation">Show chat ▴</button></div>
  <div id="chat-conversation" class="chat-conversation" role="log" aria-label="Writing conversation" hidden></div>
  <form id="chat-form" class="chat-composer">
    <textarea id="chat-prompt" rows="2" maxlength="12000" aria-label="ChatGPT instructions"
      placeholder="Ask about your draft, or describe a change…"></textarea>
    <button id="chat-stop" type="button" class="outline" hidden>Stop</button>
    <button id="chat-send" type="submit" class="primary">Send</button>
  </form>
  <div class="chat-context">
    <label>Use <select id="chat-scope" aria-label="ChatGPT document scope"
      ><option value="document">Open document</option><option value="selection">Selected passage</option></select></label>
    <span id="chat-target" class="chat-target">${NO_TARGET}</span>
    <button id="chat-references" type="button" class="quiet">Context</button>
    <span id="chat-wait" class="chat-wait" hidden><span class="chat-spinner" aria-hidden="true"></span
      ><span id="chat-elapsed" aria-label="Elapsed request time" aria-live="off">0:00</span></span>
    <span id="chat-status" class="chat-status" role="status"></span>
    <span class="chat-private">Sends chosen text to ChatGPT · review edits before applying</span>
  </div>`;

function defaultEnvironment(): ChatBarEnvironment {
  return {
    invoke: (command, args) => invokeCommand(command, args ?? {}),
    listen: (event, handler) => shellListen(event, handler),
    isDesktop: shellIsDesktop,
    storage: localStorage,
    popped: () => false,
    keepsLooseDraft: true,
  };
}

/** Builds the chat bar as the last child of `app` and starts following the open document. */
export function createChatBar(
  app: HTMLElement,
  host: AssistantHost,
  services: ChatServices,
  environment: Partial<ChatBarEnvironment> = {},
): ChatBar {
  const env: ChatBarEnvironment = { ...defaultEnvironment(), ...environment };
  const section = document.createElement("section");
  section.className = "chat-bar";
  section.setAttribute("aria-label", "ChatGPT writing assistant");
  section.innerHTML = BAR_MARKUP;
  app.append(section);

  const find = <T extends HTMLElement>(id: string): T => section.querySelector<T>(`#${id}`)!;
  const connection = find<HTMLElement>("chat-connection");
  const connectButton = find<HTMLButtonElement>("chat-connect");
  const signinButton = find<HTMLButtonElement>("chat-signin");
  const newButton = find<HTMLButtonElement>("chat-new");
  const toggle = find<HTMLButtonElement>("chat-toggle");
  const conversation = find<HTMLElement>("chat-conversation");
  const form = find<HTMLFormElement>("chat-form");
  const prompt = find<HTMLTextAreaElement>("chat-prompt");
  const stopButton = find<HTMLButtonElement>("chat-stop");
  const sendButton = find<HTMLButtonElement>("chat-send");
  const scope = find<HTMLSelectElement>("chat-scope");
  const target = find<HTMLElement>("chat-target");
  const referencesButton = find<HTMLButtonElement>("chat-references");
  const wait = find<HTMLElement>("chat-wait");
  const elapsed = find<HTMLElement>("chat-elapsed");
  const status = find<HTMLElement>("chat-status");

  const notice = (text: string, isError = false): void => host.notice(text, isError);
  // The document shown as the bar starts is in use before the stored conversations are fitted to their budget.
  const storage: ChatStorage = chatStorage(notice, env.storage, undefined, undefined, { shown: host.getDocument()?.key ?? null });
  const states = new Map<string, ChatState>();
  // Text typed while no document is open, stored like a conversation's draft (and within
  // their budget) so that closing the program or a crash of the page does not lose it.
  const loose: ChatState | null = env.keepsLooseDraft ? storage.load(NO_DOCUMENT_KEY) : null;
  if (loose) prompt.value = loose.draft;

  let signedIn = false;
  let connecting = false;
  let locked = false;
  let running: RunningRequest | null = null;
  let currentKey: string | null = null;
  let state: ChatState | null = null;
  let captured: PassageSnapshot | null = null;
  let elapsedTimer: ReturnType<typeof setInterval> | undefined;

  const busy = (): boolean => running !== null || connecting || locked;
  const moduleOptions = {
    host,
    bar: section,
    invoke: env.invoke,
    notice,
    busy,
    locked: () => locked,
    popped: () => env.popped(),
    redraw: () => draw(),
  };
  const context = services.createContext(moduleOptions);
  const models = services.createModelControls(moduleOptions);
  wait.before(models.element);

  const setStatus = (text: string): void => {
    status.textContent = text;
  };

  const stateOf = (key: string): ChatState => {
    let found = states.get(key);
    if (found) {
      storage.refresh(key, found);
    } else {
      found = storage.load(key);
      states.set(key, found);
    }
    return found;
  };

  // What the conversation was last drawn from: a redraw happens after every change of the
  // shown conversation's messages (counted, so a change that keeps their number counts
  // too), or when another conversation is shown; otherwise only the Apply buttons follow
  // the busy state.
  let drawnState: ChatState | null | undefined;
  let drawnChanges = -1;
  const draw = (): void => {
    const applyDisabled = running !== null || locked;
    const messages = state?.messages ?? [];
    for (const message of messages) {
      if (message.edits && message.edits.length > 0 && message.proposalId === undefined) message.proposalId = newUuid();
    }
    const changes = state ? changeCount(state) : 0;
    if (state === drawnState && changes === drawnChanges) {
      for (const button of conversation.querySelectorAll<HTMLButtonElement>('button[data-chat-proposal^="apply:"]')) {
        if (button.disabled !== applyDisabled) button.disabled = applyDisabled;
      }
    } else {
      drawnState = state;
      drawnChanges = changes;
      drawConversation(conversation, messages, { applyDisabled });
    }
    context.update();
    newButton.disabled = running !== null || locked;
  };

  const updateControls = (): void => {
    const requestRuns = running !== null;
    wait.hidden = !requestRuns;
    stopButton.hidden = !requestRuns;
    sendButton.disabled = requestRuns || connecting || locked;
    connectButton.disabled = requestRuns || connecting || locked;
    newButton.disabled = requestRuns || locked;
    scope.disabled = requestRuns || locked;
    referencesButton.disabled = requestRuns || locked;
    prompt.disabled = locked;
    signinButton.disabled = locked;
    models.update();
    draw();
  };

  const showConversation = (shown: boolean): void => {
    conversation.hidden = !shown;
    toggle.textContent = shown ? "Hide chat ▾" : "Show chat ▴";
    toggle.setAttribute("aria-expanded", String(shown));
  };

  const clearCapture = (doc: DocumentHandle | null): void => {
    if (captured === null) return;
    captured = null;
    doc?.highlight(null);
  };

  const follow = (): string | null => {
    const doc = host.getDocument();
    const key = doc?.key ?? null;
    if (key !== currentKey) {
      if (context.isOpen()) context.close();
      if (captured && captured.key !== key) {
        captured = null;
        doc?.highlight(null);
      }
      // Text typed while no document was open goes with the document opened next.
      const typed = currentKey === null ? prompt.value : "";
      currentKey = key;
      state = key === null ? null : stateOf(key);
      if (key !== null && state !== null && typed.trim() !== "") {
        state.draft = state.draft === "" ? typed : `${state.draft}${state.draft.endsWith("\n") ? "" : "\n"}${typed}`;
        storage.save(key, state);
      }
      // Removed after the document's draft took the text: writes go in the order they were asked.
      if (key !== null && loose !== null && loose.draft !== "") {
        loose.draft = "";
        storage.save(NO_DOCUMENT_KEY, loose);
      }
      storage.show(key, state);
      prompt.value = state?.draft ?? "";
      if (state && state.messages.length > 0) showConversation(true);
      draw();
    }
    const title = doc ? doc.title : NO_TARGET;
    if (target.textContent !== title) target.textContent = title;
    return currentKey;
  };

  const captureSelection = (): void => {
    const doc = host.getDocument();
    if (!doc || (captured !== null && captured.key === doc.key)) return;
    try {
      const snapshot = doc.capture(true);
      captured = snapshot;
      doc.highlight(snapshot.blocks);
      scope.value = "selection";
    } catch {
      // No selection: the scope stays as it was.
    }
  };

  const connect = async (): Promise<void> => {
    if (locked) throw new Error(LOCKED);
    if (!env.isDesktop) throw new Error(DESKTOP_ONLY);
    connecting = true;
    updateControls();
    connection.textContent = "Connecting…";
    try {
      const result = await env.invoke<{ signedIn: boolean }>("codex_connect", {});
      signedIn = result.signedIn === true;
      connection.textContent = signedIn ? "Connected via Codex" : "Sign in to Codex to continue";
      connectButton.textContent = signedIn ? "Reconnect" : "Refresh connection";
      signinButton.hidden = signedIn;
      if (signedIn) await models.load();
    } catch (error) {
      signedIn = false;
      connection.textContent = "Codex unavailable";
      throw error;
    } finally {
      connecting = false;
      updateControls();
    }
  };

  const takeSnapshot = (doc: DocumentHandle): PassageSnapshot => {
    if (scope.value === "selection" && captured !== null) {
      const whole = doc.capture(false);
      if (whole.key !== captured.key || whole.fingerprint !== captured.fingerprint) throw new Error(PASSAGE_CHANGED);
      return { ...captured, title: doc.title };
    }
    return doc.capture(scope.value === "selection");
  };

  const send = async (): Promise<void> => {
    if (running !== null || connecting || locked) return;
    follow();
    const doc = host.getDocument();
    if (!doc) {
      notice(NO_DOCUMENT, true);
      return;
    }
    const instruction = prompt.value.trim();
    if (instruction === "") return;
    let snapshot: PassageSnapshot;
    try {
      snapshot = takeSnapshot(doc);
    } catch (error) {
      notice(failureText(error), true);
      return;
    }

    const kept = stateOf(snapshot.key);
    const request: RunningRequest = { requestId: newUuid(), cancelled: false, startedAt: performance.now() };
    running = request;
    elapsed.textContent = "0:00";
    elapsedTimer = setInterval(() => {
      elapsed.textContent = formatElapsed(performance.now() - request.startedAt);
    }, 250);
    updateControls();
    showConversation(true);
    setStatus("Preparing…");

    const ensureCurrent = (): void => {
      if (request.cancelled) throw new Error(STOPPED);
      if (host.getDocument()?.key !== snapshot.key) throw new Error(DOCUMENT_CHANGED);
    };
    try {
      if (!signedIn) {
        await connect();
        if (!signedIn) throw new Error(SIGN_IN_FIRST);
      }
      const settings: ModelSelection = models.selection();
      ensureCurrent();
      const documentPart = {
        title: host.getDocument()?.title ?? snapshot.title,
        scope: scope.value === "selection" ? "selection" : "document",
        blocks: snapshot.blocks.map((block) => ({ blockId: block.blockId, text: block.text })),
      };
      const baseSize = JSON.stringify({ instruction, document: documentPart }).length;
      const prepared = await context.prepare({ snapshot, settings, request, ensureCurrent, status: setStatus, baseSize });
      ensureCurrent();
      const text = JSON.stringify({
        instruction,
        document: documentPart,
        references: prepared.references,
        storyContext: prepared.storyContext,
      });
      if (text.length > REQUEST_LIMIT) throw new Error(OVER_BUDGET);

      kept.messages.push({ author: "You", text: instruction, context: prepared.description });
      markChanged(kept);
      // Only the instruction just sent is cleared: text typed while the request prepared stays.
      if (kept.draft.trim() === instruction) kept.draft = "";
      kept.pending = true;
      // The pending mark must reach storage before the turn starts, so a restart sees it.
      storage.save(snapshot.key, kept, true);
      if (state === kept && prompt.value.trim() === instruction) prompt.value = "";
      draw();
      setStatus("Waiting for ChatGPT…");

      const answer = await env.invoke<AskAnswer>("codex_ask", {
        requestId: request.requestId,
        threadId: kept.threadId,
        text,
        persistent: true,
        model: settings.model,
        effort: settings.effort,
      });
      if (request.cancelled) throw new Error(STOPPED);
      kept.threadId = answer.threadId;
      const edits = services.validateEdits(snapshot, answer.response.edits);
      const reply: ChatMessage = { author: "ChatGPT", text: answer.response.reply };
      if (edits.length > 0) {
        reply.edits = edits;
        reply.snapshot = await compactSnapshot(snapshot, edits);
        reply.proposalId = newUuid();
      } else {
        reply.edits = [];
        reply.snapshot = await compactSnapshot(snapshot, []);
      }
      kept.messages.push(reply);
      markChanged(kept);
    } catch (error) {
      kept.messages.push({ author: "ChatGPT", text: failureText(error), error: true });
      markChanged(kept);
    } finally {
      kept.pending = false;
      storage.save(snapshot.key, kept, true);
      clearInterval(elapsedTimer);
      elapsedTimer = undefined;
      running = null;
      setStatus("");
      updateControls();
    }
  };

  const stop = (): void => {
    if (!running) return;
    running.cancelled = true;
    setStatus("Stopping…");
    env.invoke("codex_stop", { requestId: running.requestId }).catch((error: unknown) => notice(failureText(error), true));
  };

  const applying = new Set<string>();
  const decide = async (button: HTMLButtonElement): Promise<void> => {
    const value = button.dataset.chatProposal ?? "";
    const split = value.indexOf(":");
    const action = value.slice(0, split);
    const proposalId = value.slice(split + 1);
    const key = currentKey;
    const drawn = state;
    if (key === null || drawn === null) return;
    const message = drawn.messages.find((item) => item.proposalId === proposalId);
    if (!message || message.resolved !== undefined || !message.snapshot || !message.edits) return;
    if (action === "discard") {
      message.resolved = "Discarded";
      markChanged(drawn);
      storage.save(key, drawn, true);
      draw();
      return;
    }
    if (action !== "apply" || running !== null || locked || applying.has(proposalId)) return;
    button.disabled = true;
    // A redraw during the apply draws the button enabled again; a second click is ignored.
    applying.add(proposalId);
    try {
      await host.apply(message.snapshot, message.edits);
    } catch (error) {
      notice(failureText(error), true);
      button.disabled = false;
      return;
    } finally {
      applying.delete(proposalId);
    }
    // A conversation write during the apply replaces the message objects with fresh copies:
    // the decision goes on the copy the conversation holds now.
    const current = drawn.messages.find((item) => item.proposalId === proposalId);
    if (current) current.resolved = "Applied";
    markChanged(drawn);
    storage.save(key, drawn, true);
    notice(APPLIED);
    draw();
  };

  // The selection is taken before a click inside the bar moves the focus out of the editor.
  section.addEventListener("pointerdown", captureSelection, true);
  section.addEventListener("focusin", captureSelection);
  const editingSurface = (node: EventTarget | null): boolean =>
    node instanceof Element &&
    node.closest("#editor, #reference-rich-editor, #reference-text-editor") !== null &&
    !section.contains(node);
  const dropCapture = (event: Event): void => {
    if (editingSurface(event.target)) clearCapture(host.getDocument());
  };
  document.addEventListener("pointerdown", dropCapture, true);
  document.addEventListener("focusin", dropCapture, true);
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.key === "Tab" && editingSurface(event.target)) captureSelection();
    },
    true,
  );

  connectButton.addEventListener("click", () => {
    connect().catch((error: unknown) => notice(failureText(error), true));
  });
  signinButton.addEventListener("click", () => {
    env
      .invoke("codex_login", {})
      .then(() => {
        connection.textContent = "Complete sign-in in your browser, then Refresh connection.";
      })
      .catch((error: unknown) => notice(failureText(error), true));
  });
  newButton.addEventListener("click", () => {
    if (running !== null) return;
    follow();
    if (currentKey === null || state === null) return;
    state.threadId = null;
    state.messages.splice(0);
    markChanged(state);
    storage.reset(state);
    storage.save(currentKey, state, true);
    draw();
  });
  toggle.addEventListener("click", () => showConversation(conversation.hidden));
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    // Outside the desktop program the send fails at connecting and records that failure.
    void send();
  });
  prompt.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      form.requestSubmit();
    }
  });
  prompt.addEventListener("focus", () => follow());
  prompt.addEventListener("input", () => {
    follow();
    if (currentKey === null || state === null) {
      if (loose === null) return;
      loose.draft = prompt.value;
      storage.save(NO_DOCUMENT_KEY, loose);
      return;
    }
    state.draft = prompt.value;
    storage.save(currentKey, state);
  });
  stopButton.addEventListener("click", stop);
  // The context module opens its dialog on this button; the document is followed first.
  section.addEventListener(
    "click",
    (event) => {
      if (event.target instanceof Element && event.target.closest("#chat-references")) follow();
    },
    true,
  );
  conversation.addEventListener("click", (event) => {
    const button = event.target instanceof Element ? event.target.closest("button[data-chat-proposal]") : null;
    if (button instanceof HTMLButtonElement && !button.disabled) void decide(button);
  });

  if (env.isDesktop) {
    env
      .listen<{ requestId?: unknown; stage?: unknown }>("codex-progress", (event) => {
        const payload = event.payload;
        if (!running || running.cancelled || payload?.requestId !== running.requestId) return;
        if (status.textContent?.startsWith("Preparing story summaries")) return;
        setStatus("Writing response…");
      })
      .catch((error: unknown) => console.error(error));
  }

  // Followed once before the timer starts: a bar that fails to draw its first document
  // leaves no timer failing behind it.
  follow();
  updateControls();
  const followTimer = setInterval(() => {
    if (context.isOpen() && !env.popped()) return;
    follow();
  }, 500);

  return {
    section,
    context,
    models,
    follow,
    captureSelection,
    expand: () => showConversation(true),
    shownState: () => state,
    flush: () => storage.flush(),
    dispose: () => {
      clearInterval(followTimer);
      clearInterval(elapsedTimer);
      storage.dispose();
    },
    isBusy: () => running !== null || connecting,
    setLocked: (value: boolean) => {
      locked = value;
      updateControls();
    },
    disconnect: () => {
      signedIn = false;
      connection.textContent = "Reconnect to Codex to continue";
    },
  };
}
