// Creates a window's chat bar with its popout bridge: the main window's bar can pop
// out into the chat window; a detached editor window's bar stays docked.
import { createChatBar, type ChatBarApi } from "./chatBar";
import type { AssistantHost } from "./chatBarTypes";
import type { ChatServices } from "./chatBarServices";
import { chatEvents } from "./chatWindowEvents";
import { chatPopout, type ChatPopout } from "./chatWindowPopout";

/**
 * Builds the chat bar in `app` with the host and modules; answers what the update flow uses.
 * `windowOpen`: the chat window stayed open while this page was loaded again, and is taken back.
 */
export function mountChatBar(app: HTMLElement, host: AssistantHost, services: ChatServices, windowOpen = false): ChatBarApi {
  let popout: ChatPopout | null = null;
  const canPopOut = !new URLSearchParams(location.search).has("editorWindow");
  const bar = createChatBar(app, host, services, { popped: () => popout?.popped() ?? false, keepsLooseDraft: canPopOut });
  popout = chatPopout(bar, { events: chatEvents(), notice: host.notice, canPopOut });
  if (windowOpen) void popout.resume();
  return { isBusy: bar.isBusy, setLocked: bar.setLocked, disconnect: bar.disconnect };
}
