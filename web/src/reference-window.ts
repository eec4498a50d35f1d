// The references window's page module. For now it draws the window's frame in the
// window's theme; the library panel fills it.
import { followStoredTheme } from "./themes";

/** Builds the references window's page in `app`. */
export function start(app: HTMLElement): void {
  followStoredTheme();
  document.body.classList.add("reference-window");
  app.innerHTML = `
    <div id="reference-project" class="reference-project"></div>
    <aside id="reference-panel" class="reference-panel" aria-label="Reference library"></aside>`;
}
