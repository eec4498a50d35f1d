// The chat window's page module.
import { chatEvents } from "../assistant/chatWindowEvents";
import { pageReloaded } from "../routes";
import { startChatWindow } from "./chatWindow";

/** Builds the chat window's page in `app`. */
export function start(app: HTMLElement): void {
  startChatWindow(app, chatEvents(), pageReloaded());
}
