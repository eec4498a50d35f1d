// The chat window: a mirror of the main window's chat bar. It holds no conversation of
// its own; it draws each "chat-view" and sends every input and click back as
// "chat-action". Only the prompt the author is typing is kept locally until the main
// window acknowledges it, so fast typing is never overwritten by an older view. The
// conversation arrives in parts (the messages from the first that changed), and the
// elapsed time of a running request as text of its own.
import { noticeWidget, WINDOW_RELOADED, type NoticeWidget } from "../notices";
import { newUuid } from "../uuid";
import type { ChatEvents } from "../assistant/chatWindowEvents";
import type { ChatView, ConversationPart } from "../assistant/chatWindowPopout";
import { cleanMirror } from "./chatWindowMarkup";

/** Shown when the page runs outside the desktop program. */
export const OUTSIDE_DESKTOP = "Open the ChatGPT popout from the Quenfall desktop editor.";
/** How close to its end the conversation counts as scrolled to the end. */
const NEAR_END_PX = 24;

/** What the chat window answers (for tests). */
export interface ChatWindow {
  draw(view: ChatView): void;
  readonly section: HTMLElement;
  readonly dialog: HTMLDialogElement;
}

// Attributes the window keeps as the author left them: a section's open state is local.
const LOCAL_ATTRIBUTES: Record<string, ReadonlySet<string>> = { details: new Set(["open"]) };

function patchAttributes(target: Element, source: Element): void {
  const local = LOCAL_ATTRIBUTES[target.localName];
  for (const attribute of Array.from(target.attributes)) {
    if (!source.hasAttribute(attribute.name) && !local?.has(attribute.name)) target.removeAttribute(attribute.name);
  }
  for (const attribute of Array.from(source.attributes)) {
    if (local?.has(attribute.name)) continue;
    if (target.getAttribute(attribute.name) !== attribute.value) target.setAttribute(attribute.name, attribute.value);
  }
}

/**
 * Makes `target`'s children equal to `source`'s, changing only what differs: an element of
 * the same name and id is updated in place, so the prompt being typed in (and its caret,
 * selection and text composition) survives every view. A text field's own text is never
 * touched; its value is set by the caller.
 */
function patchChildren(target: Node, source: Node): void {
  const wanted = Array.from(source.childNodes);
  for (const [index, next] of wanted.entries()) {
    const present = target.childNodes[index];
    if (!present) {
      target.appendChild(next);
    } else if (present.nodeType === Node.TEXT_NODE && next.nodeType === Node.TEXT_NODE) {
      if (present.nodeValue !== next.nodeValue) present.nodeValue = next.nodeValue;
    } else if (
      present instanceof Element &&
      next instanceof Element &&
      present.localName === next.localName &&
      present.id === next.id
    ) {
      patchAttributes(present, next);
      // The conversation's messages are drawn from the view's parts, not from the bar's markup.
      if (!(present instanceof HTMLTextAreaElement) && present.id !== "chat-conversation") patchChildren(present, next);
    } else {
      target.replaceChild(next, present);
    }
  }
  while (target.childNodes.length > wanted.length) target.lastChild!.remove();
}

function byId<T extends Element>(root: ParentNode, id: string): T | null {
  for (const node of root.querySelectorAll("[id]")) if (node.id === id) return node as T;
  return null;
}

/** What names a field of the context dialog across redraws: a box's data value, else its id. */
type FieldName = { chapter: string } | { reference: string } | { id: string };

function fieldName(field: Element): FieldName | null {
  if (!(field instanceof HTMLElement)) return null;
  if (field.dataset.chatChapterId !== undefined) return { chapter: field.dataset.chatChapterId };
  if (field.dataset.chatReferencePath !== undefined) return { reference: field.dataset.chatReferencePath };
  return field.id ? { id: field.id } : null;
}

// Found by comparing values, never by a selector built from the mirrored data.
function namedField(dialog: HTMLElement, name: FieldName): HTMLElement | null {
  for (const node of dialog.querySelectorAll<HTMLElement>("input, select, button")) {
    const same =
      "chapter" in name
        ? node.dataset.chatChapterId === name.chapter
        : "reference" in name
          ? node.dataset.chatReferencePath === name.reference
          : node.id === name.id;
    if (same) return node;
  }
  return null;
}

/**
 * Builds the chat window's page in `app` and connects it to the main window; `reloaded`
 * when the shell loaded it again after its process ended by itself.
 */
export function startChatWindow(app: HTMLElement, events: ChatEvents | null, reloaded = false): ChatWindow {
  document.body.classList.add("chat-window");
  const noticeLine = document.createElement("div");
  noticeLine.id = "chat-window-notice";
  noticeLine.className = "notice";
  noticeLine.setAttribute("role", "status");
  noticeLine.hidden = true;
  const section = document.createElement("section");
  section.className = "chat-bar";
  section.setAttribute("aria-label", "ChatGPT writing assistant");
  section.textContent = "Connecting to the editor…";
  app.replaceChildren(noticeLine, section);
  const dialog = document.createElement("dialog");
  dialog.id = "chat-references-dialog";
  document.body.append(dialog);

  const session = newUuid();
  let sequence = 0;
  let key: string | null = null;
  let drawnHtml: string | null = null;
  let drawnDialog: string | null = null;
  let shownVersion = "";
  let drawing = false;
  // The element each mirrored message was drawn as, in main's order.
  let messageNodes: Element[] = [];
  // Whether the whole conversation was asked for again and has not arrived yet.
  let askedWhole = false;
  // The serial of the last part drawn.
  let partSerial = 0;
  // The dialog field the author changed last: its rows are drawn anew after every change,
  // and the focus goes back to it even where a click does not focus a check box.
  let changedField: FieldName | null = null;

  const send = (type: string, members: Record<string, unknown> = {}): void => {
    events?.send("main", "chat-action", { key, type, ...members }).catch((error: unknown) => console.error(error));
  };
  // The conversation and the prompt live in main, which draws them again; only the notice
  // that the page was reloaded is this window's own, and main hears nothing of it.
  let ownNotice = reloaded;
  const notices: NoticeWidget = noticeWidget(noticeLine, () => {
    if (ownNotice) ownNotice = false;
    else send("dismiss-notice", { version: shownVersion });
  });
  // It may crash while the author looks elsewhere: the notice stays until dismissed or replaced.
  if (reloaded) notices.show(WINDOW_RELOADED, false, { stay: true });

  const prompt = (): HTMLTextAreaElement | null => byId(section, "chat-prompt");
  const sendInput = (): void => {
    sequence += 1;
    const scope = byId<HTMLSelectElement>(section, "chat-scope");
    send("input", { session, sequence, prompt: prompt()?.value ?? "", scope: scope?.value ?? "document" });
  };

  // Replaces the mirrored messages from the part's base on; answers whether any changed. A
  // part that does not follow from what this window holds (it missed one) asks main for
  // the whole conversation, once until it comes.
  const drawConversationPart = (view: ChatView): boolean => {
    const log = byId<HTMLElement>(section, "chat-conversation");
    if (!log) return false;
    const part = view.conversation;
    let changed = false;
    const follows = (value: ConversationPart): boolean =>
      value.base === 0 || (value.serial === partSerial + 1 && value.base <= messageNodes.length);
    if (part && Array.isArray(part.items) && Number.isInteger(part.base) && part.base >= 0 && follows(part)) {
      partSerial = part.serial;
      if (part.base === 0) {
        log.replaceChildren();
        askedWhole = false;
      } else {
        for (const node of messageNodes.slice(part.base)) node.remove();
      }
      messageNodes = messageNodes.slice(0, part.base);
      // Each item is one element; they are cleaned in one pass, after a line break so that
      // the markup never starts with an element.
      const items = part.items.filter((item): item is string => typeof item === "string");
      const elements = Array.from(cleanMirror("\n" + items.join("")).children);
      messageNodes.push(...elements);
      log.append(...elements);
      changed = true;
    }
    if ((messageNodes.length !== view.conversationLength || (part && !changed)) && !askedWhole) {
      askedWhole = true;
      events?.send("main", "chat-ready", {}).catch((error: unknown) => console.error(error));
    }
    return changed;
  };

  const draw = (view: ChatView): void => {
    drawing = true;
    try {
      const keyChanged = view.key !== key;
      key = view.key;
      if (ownNotice && (drawnHtml === null || view.notice === "")) {
        // Main's notice of before the crash was seen then; the reload's stays until main has a new one.
        shownVersion = view.noticeVersion;
      } else if (view.noticeVersion !== shownVersion || view.notice === "") {
        shownVersion = view.noticeVersion;
        ownNotice = false;
        notices.show(view.notice, view.noticeError, { repeat: false, key: view.noticeVersion });
      }
      const root = document.documentElement;
      if (view.theme) root.dataset.theme = view.theme;
      else delete root.dataset.theme;
      root.style.colorScheme = view.colorScheme;

      const localPrompt = prompt()?.value ?? "";
      const focused = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      const focusedId = focused && section.contains(focused) ? focused.id : "";
      const range = focused instanceof HTMLTextAreaElement ? [focused.selectionStart, focused.selectionEnd] : null;
      const openSections = Array.from(section.querySelectorAll("details"), (details) => details.open);
      const log = byId<HTMLElement>(section, "chat-conversation");
      const scrollTop = log?.scrollTop ?? 0;
      const nearEnd = !log || log.scrollHeight - log.scrollTop - log.clientHeight <= NEAR_END_PX;

      const barChanged = view.html !== drawnHtml;
      if (barChanged) {
        const first = drawnHtml === null;
        drawnHtml = view.html;
        const markup = cleanMirror(view.html);
        if (first) section.replaceChildren(markup);
        else patchChildren(section, markup);
      }
      const conversationChanged = drawConversationPart(view);
      if (barChanged || conversationChanged) {
        section.querySelectorAll("details").forEach((details, index) => {
          if (index < openSections.length) details.open = openSections[index]!;
        });
      }
      const elapsed = byId<HTMLElement>(section, "chat-elapsed");
      if (elapsed && typeof view.elapsed === "string" && elapsed.textContent !== view.elapsed) elapsed.textContent = view.elapsed;
      const field = prompt();
      if (field) {
        const unacknowledged = sequence > 0 && (view.inputSession !== session || view.inputAck < sequence);
        const value = !keyChanged && unacknowledged ? localPrompt : view.prompt;
        // Setting an equal value would still end a text composition and move the caret.
        if (field.value !== value) field.value = value;
      }
      const setSelect = (id: string, value: string): void => {
        const select = byId<HTMLSelectElement>(section, id);
        if (select && Array.from(select.options).some((option) => option.value === value)) select.value = value;
      };
      setSelect("chat-scope", view.scope);
      setSelect("chat-model", view.model);
      setSelect("chat-effort", view.effort);
      const newLog = byId<HTMLElement>(section, "chat-conversation");
      if (newLog) newLog.scrollTop = nearEnd ? newLog.scrollHeight : scrollTop;

      if (view.dialog !== drawnDialog) {
        const active = document.activeElement;
        const focusedField = active && active !== dialog && dialog.contains(active) ? fieldName(active) : null;
        const focusLost = dialog.open && (!active || active === document.body || active === dialog);
        drawnDialog = view.dialog;
        dialog.replaceChildren(cleanMirror(view.dialog));
        const name = focusedField ?? (focusLost ? changedField : null);
        const again = name ? namedField(dialog, name) : null;
        if (again && !(again as HTMLInputElement).disabled && again !== document.activeElement) again.focus({ preventScroll: true });
      }
      if (view.dialogOpen && !dialog.open) dialog.showModal();
      else if (!view.dialogOpen && dialog.open) dialog.close();

      // An element updated in place keeps its focus; only a replaced one gets it back.
      if (!keyChanged && focusedId && !(focused && focused.isConnected)) {
        const again = byId<HTMLElement>(section, focusedId);
        if (again && !(again as HTMLButtonElement).disabled) {
          again.focus({ preventScroll: true });
          if (again instanceof HTMLTextAreaElement && range) again.setSelectionRange(range[0] ?? null, range[1] ?? null);
        }
      }
    } finally {
      drawing = false;
    }
  };

  // Every effect comes from the main window's next view: the page's own defaults are suppressed.
  section.addEventListener("click", (event) => {
    const button = event.target instanceof Element ? event.target.closest("button") : null;
    if (!(button instanceof HTMLButtonElement) || !section.contains(button)) return;
    event.preventDefault();
    if (button.disabled) return;
    if (button.id === "chat-popout") {
      send("dock");
      return;
    }
    sendInput();
    const members: Record<string, unknown> = { id: button.id };
    if (button.dataset.chatProposal !== undefined) members.proposal = button.dataset.chatProposal;
    send("click", members);
  });
  section.addEventListener("submit", (event) => {
    event.preventDefault();
    sendInput();
    send("click", { id: "chat-send" });
  });
  section.addEventListener("keydown", (event) => {
    const target = event.target;
    if (!(target instanceof HTMLTextAreaElement) || target.id !== "chat-prompt") return;
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      sendInput();
      send("click", { id: "chat-send" });
    }
  });
  section.addEventListener("input", (event) => {
    if (!drawing && event.target instanceof HTMLTextAreaElement && event.target.id === "chat-prompt") sendInput();
  });
  section.addEventListener("change", (event) => {
    const target = event.target;
    if (drawing || !(target instanceof HTMLSelectElement)) return;
    if (target.id === "chat-scope") sendInput();
    else if (target.id === "chat-model" || target.id === "chat-effort") send("setting", { id: target.id, value: target.value });
  });

  dialog.addEventListener("change", (event) => {
    const target = event.target;
    if (drawing) return;
    if (target instanceof Element) changedField = fieldName(target);
    if (target instanceof HTMLInputElement && target.type === "checkbox") {
      if (target.dataset.chatReferencePath !== undefined) send("reference", { path: target.dataset.chatReferencePath, checked: target.checked });
      else if (target.dataset.chatChapterId !== undefined) send("context", { chapterId: target.dataset.chatChapterId, checked: target.checked });
    } else if (
      (target instanceof HTMLSelectElement || target instanceof HTMLInputElement) &&
      (target.id === "chat-chapter-mode" || target.id === "chat-full-text-limit")
    ) {
      send("context", { id: target.id, value: target.value });
    }
  });
  dialog.addEventListener("click", (event) => {
    const button = event.target instanceof Element ? event.target.closest("button") : null;
    if (!(button instanceof HTMLButtonElement)) return;
    event.preventDefault();
    if (button.id === "chat-references-done") {
      dialog.close();
      send("click", { id: "chat-references-done" });
    }
  });
  dialog.addEventListener("cancel", (event) => {
    event.preventDefault();
    dialog.close();
    send("click", { id: "chat-references-done" });
  });
  dialog.addEventListener("submit", (event) => event.preventDefault());

  if (!events) {
    section.textContent = OUTSIDE_DESKTOP;
  } else {
    events
      .listen<ChatView>("chat-view", (view) => {
        if (view && typeof view === "object" && typeof view.html === "string") draw(view);
      })
      .then(() => events.send("main", "chat-ready", {}))
      .catch((error: unknown) => {
        section.textContent = String(error);
      });
  }
  return { draw, section, dialog };
}
