// The chat window's page module. For now it draws the window's frame and its notice
// line; the chat bar's mirror fills it.
import { noticeWidget } from "./notices";

/** Builds the chat window's page in `app`. */
export function start(app: HTMLElement): void {
  document.body.classList.add("chat-window");
  app.innerHTML = `
    <div id="chat-window-notice" class="notice" role="status" hidden></div>
    <section class="chat-bar" aria-label="ChatGPT writing assistant">Connecting to the editor…</section>`;
  const dialog = document.createElement("dialog");
  dialog.id = "chat-references-dialog";
  document.body.append(dialog);
  noticeWidget(document.getElementById("chat-window-notice")!);
}
