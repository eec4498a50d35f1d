// Draws a conversation from its messages. Everything a message holds is model output
// or typed text, so it is only ever set as text: a reply holding HTML, Markdown or a
// link shows those characters and can make no element, link or button.
import type { ChatMessage } from "./chatBarTypes";
import { isTooLargeNote, isTrimmedNote } from "./conversationStorage";

/** The line shown in an empty conversation. */
export const EMPTY_CONVERSATION = "Ask a question, brainstorm, or request a rewrite. Your draft stays editable.";

/** What the drawing needs besides the messages. */
export interface ConversationOptions {
  /** Whether the "Apply changes" buttons are disabled (a request runs or the bar is locked). */
  applyDisabled: boolean;
}

function textElement(tag: string, text: string, className?: string): HTMLElement {
  const node = document.createElement(tag);
  if (className) node.className = className;
  node.textContent = text;
  return node;
}

/** The count line of a proposal: "1 proposed change", "3 proposed changes". */
export function proposalSummary(count: number): string {
  return `${count} proposed change${count === 1 ? "" : "s"}`;
}

function proposalSection(message: ChatMessage): HTMLElement {
  const edits = message.edits ?? [];
  const details = document.createElement("details");
  details.className = "chat-proposal";
  details.append(textElement("summary", proposalSummary(edits.length)));
  for (const edit of edits) {
    const block = document.createElement("div");
    block.className = "chat-edit";
    block.append(
      textElement("del", edit.text === "" ? "(Empty paragraph)" : edit.text),
      textElement("ins", edit.replacement === "" ? "(Remove text)" : edit.replacement),
    );
    details.append(block);
  }
  return details;
}

function proposalActions(message: ChatMessage, options: ConversationOptions): HTMLElement {
  const row = document.createElement("div");
  row.className = "chat-proposal-actions";
  const apply = textElement("button", "Apply changes", "primary") as HTMLButtonElement;
  apply.type = "button";
  apply.dataset.chatProposal = `apply:${message.proposalId}`;
  apply.disabled = options.applyDisabled;
  const discard = textElement("button", "Discard", "outline") as HTMLButtonElement;
  discard.type = "button";
  discard.dataset.chatProposal = `discard:${message.proposalId}`;
  row.append(apply, discard);
  return row;
}

/** One message as an article: author, text, and its context or proposal. */
export function messageElement(message: ChatMessage, options: ConversationOptions): HTMLElement {
  // The notes that older messages were removed, or a reply too large to keep, are one
  // quiet line each, not messages.
  if (isTrimmedNote(message) || isTooLargeNote(message)) {
    const line = textElement("p", message.text, "chat-status chat-trimmed");
    line.title = message.text;
    return line;
  }
  const article = document.createElement("article");
  article.className = message.error ? "chat-message error" : "chat-message";
  article.append(textElement("strong", message.author), textElement("p", message.text));
  if (message.context !== undefined) article.append(textElement("small", `Context: ${message.context}`, "chat-used-context"));
  if (message.edits && message.edits.length > 0) {
    article.append(proposalSection(message));
    if (message.resolved !== undefined) article.append(textElement("small", message.resolved, "chat-resolved"));
    else if (message.proposalId !== undefined) article.append(proposalActions(message, options));
  }
  return article;
}

/** Replaces the container's content with the conversation and scrolls to its end. */
export function drawConversation(container: HTMLElement, messages: readonly ChatMessage[], options: ConversationOptions): void {
  if (messages.length === 0) {
    container.replaceChildren(textElement("p", EMPTY_CONVERSATION, "chat-status"));
  } else {
    const fragment = document.createDocumentFragment();
    for (const message of messages) fragment.append(messageElement(message, options));
    container.replaceChildren(fragment);
  }
  // Scrolled in the next frame, with its layout: reading the height now would lay out the
  // whole page at once, the chapter just shown included.
  requestAnimationFrame(() => {
    container.scrollTop = container.scrollHeight;
  });
}
