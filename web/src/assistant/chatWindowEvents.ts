// The event link between the main window's chat bar and the chat window.
import { emitTo, isDesktop, listen as shellListen } from "../bridge";

/** The two operations of the event link. */
export interface ChatEvents {
  /** Listens to an event addressed to this window; the handler gets the payload. */
  listen<T>(name: string, handler: (payload: T) => void): Promise<unknown>;
  /** Sends an event to "main", or to the chat window for any other target. */
  send(target: string, name: string, payload: unknown): Promise<void>;
}

/** The event link, or null outside the desktop program. */
export function chatEvents(): ChatEvents | null {
  if (!isDesktop) return null;
  return {
    listen: (name, handler) => shellListen(name, (event) => handler(event.payload as never)),
    send: (target, name, payload) => emitTo(target === "main" ? "main" : "chat", name, payload),
  };
}
