// Creates a window's chat bar with its popout bridge: the main window's bar can pop
// out into the chat window; a detached editor window's bar stays docked.
import { createChatBar, type ChatBar, type ChatBarApi } from "./chatBar";
import type { AssistantHost } from "./chatBarTypes";
import type { ChatServices } from "./chatBarServices";
import { chatEvents } from "./chatWindowEvents";
import { chatPopout, type ChatPopout } from "./chatWindowPopout";

/** How often a new editor window looks whether its document has arrived. */
export const DOCUMENT_WAIT_MS = 100;

/**
 * Builds the chat bar in `app` with the host and modules; answers what the update flow uses.
 * `windowOpen`: the chat window stayed open while this page was loaded again, and is taken back.
 * A detached editor window opens empty and is then handed the document dragged into it,
 * which takes the core a few commands: its bar is built when that document is there, so it
 * never tells the writer to open a document while one is on its way.
 */
export function mountChatBar(app: HTMLElement, host: AssistantHost, services: ChatServices, windowOpen = false): ChatBarApi {
  let popout: ChatPopout | null = null;
  const canPopOut = !new URLSearchParams(location.search).has("editorWindow");
  let bar: ChatBar | null = null;
  let locked = false;
  let disconnected = false;
  const build = (): void => {
    bar = createChatBar(app, host, services, { popped: () => popout?.popped() ?? false, keepsLooseDraft: canPopOut });
    if (locked) bar.setLocked(true);
    if (disconnected) bar.disconnect();
    popout = chatPopout(bar, { events: chatEvents(), notice: host.notice, canPopOut });
    if (windowOpen) void popout.resume();
  };
  if (canPopOut || host.getDocument() !== null) {
    build();
  } else {
    const wait = setInterval(() => {
      if (host.getDocument() === null) return;
      clearInterval(wait);
      try {
        build();
      } catch (error) {
        host.notice(`Could not start the writing assistant: ${String(error)}`, true);
      }
    }, DOCUMENT_WAIT_MS);
  }
  return {
    isBusy: () => bar?.isBusy() ?? false,
    setLocked: (value) => {
      locked = value;
      bar?.setLocked(value);
    },
    disconnect: () => {
      disconnected = true;
      bar?.disconnect();
    },
  };
}
