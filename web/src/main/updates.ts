// The Updates section of the Settings dialog and the update banner: scheduled checks,
// the background download with its progress, and "Install and restart".
import { shellUpdater } from "../bridge";
import type { UpdateHandle } from "../shell-interface";

/** The page build's package constants; the version is the one the updater compares. */
export const packageInfo = { name: "quenfall", version: "0.1.108" } as const;

const FIRST_CHECK_MS = 3_000;
const CHECK_EVERY_MS = 14_400_000;
const CHECK_TIMEOUT_MS = 20_000;
const DOWNLOAD_TIMEOUT_MS = 300_000;
const NOTES_LIMIT = 12_000;

export interface UpdatePanelOptions {
  enabled: boolean;
  version: string;
  /** Saves all work, then runs `install`; fails with the reason when it must not install. */
  installSafely: (install: () => Promise<void>) => Promise<void>;
  /** The updater's check; the shell's when not given. */
  checkForUpdate?: (options: { timeout: number; headers: Record<string, string> }) => Promise<UpdateHandle | null>;
  autoStart?: boolean;
}

/** A failure as the status line shows it: command rejections are their text alone. */
export function updateFailureText(error: unknown): string {
  return String(error);
}

/** The download progress: whole percent of a known size, else megabytes with one decimal. */
export function progressText(received: number, total: number): string {
  if (total !== 0) return `${Math.min(100, Math.floor((received / total) * 100))}%`;
  return `${(received / 1_048_576).toFixed(1)} MB`;
}

function make<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  Object.assign(node, props);
  return node;
}

/** Builds the Updates section and the banner and starts the check schedule. */
export function updatePanel(options: UpdatePanelOptions): { check: () => Promise<void> } {
  const autoStart = options.autoStart ?? true;
  const updater = shellUpdater();
  const checkForUpdate =
    options.checkForUpdate ??
    ((args: { timeout: number; headers: Record<string, string> }) =>
      updater ? updater.check(args) : Promise.reject(new Error("The updater is not available.")));

  // ---- elements ----
  const section = make("section", { className: "update-settings" });
  const versionLine = make("p", { id: "update-version", textContent: `Quenfall ${options.version}` });
  const statusLine = make("p", { id: "update-status" });
  statusLine.setAttribute("role", "status");
  const checkButton = make("button", { id: "update-check", className: "outline", type: "button", textContent: "Check for updates" });
  const notes = make("details", { id: "update-notes", hidden: true });
  const notesText = make("p");
  notes.append(make("summary", { textContent: "Release notes" }), notesText);
  section.append(
    make("h3", { textContent: "Updates" }),
    versionLine,
    make("p", {
      textContent:
        "Automatically checks at startup and every four hours. Updates download in the background; install and restart when you are ready.",
    }),
    statusLine,
    checkButton,
    notes,
  );
  const done = document.querySelector("#settings-dialog #settings-done");
  done?.parentElement?.insertBefore(section, done);

  const banner = make("div", { className: "update-banner", hidden: true });
  const summary = make("span", { id: "update-summary" });
  summary.setAttribute("role", "status");
  const installButton = make("button", { id: "update-install", className: "primary", type: "button", hidden: true, textContent: "Install and restart" });
  banner.append(summary, installButton);
  const app = document.getElementById("app");
  const chatBar = app ? [...app.children].find((child) => child.classList.contains("chat-bar")) : undefined;
  if (chatBar) app!.insertBefore(banner, chatBar);
  else (app ?? document.body).append(banner);

  // ---- state ----
  let found: UpdateHandle | null = null;
  let checking = false;
  let downloaded = false;
  let installing = false;
  let received = 0;
  let total = 0;

  const applyControls = (): void => {
    checkButton.disabled = !options.enabled || checking || installing || downloaded;
    installButton.disabled = installing;
    installButton.hidden = !downloaded;
  };
  const status = (text: string): void => {
    statusLine.textContent = text;
  };
  const both = (text: string): void => {
    status(text);
    summary.textContent = text;
  };
  const release = (): void => {
    const handle = found;
    found = null;
    if (handle) void Promise.resolve().then(() => handle.close()).catch(() => {});
  };

  status(options.enabled ? "Automatic checks and downloads are enabled." : "Automatic updates are available in installed release builds.");
  applyControls();

  const check = async (): Promise<void> => {
    if (!options.enabled || checking || installing || downloaded) return;
    checking = true;
    applyControls();
    status("Checking for updates…");
    try {
      found = await checkForUpdate({ timeout: CHECK_TIMEOUT_MS, headers: { "Cache-Control": "no-cache" } });
      if (!found) {
        status("You have the latest version of Quenfall.");
        return;
      }
      const version = found.version;
      banner.hidden = false;
      summary.textContent = `Downloading Quenfall ${version}…`;
      received = 0;
      total = 0;
      await found.download(
        (event) => {
          if (event.event === "Started") {
            received = 0;
            total = event.data?.contentLength ?? 0;
          } else if (event.event === "Progress") {
            received += event.data.chunkLength;
          }
          both(`Downloading Quenfall ${version}… ${progressText(received, total)}`);
        },
        { timeout: DOWNLOAD_TIMEOUT_MS },
      );
      downloaded = true;
      both(`Quenfall ${version} is downloaded and ready.`);
      const body = found.body ?? "";
      notes.hidden = body === "";
      // Text only: release notes never become markup.
      notesText.textContent = body.slice(0, NOTES_LIMIT);
    } catch (error) {
      downloaded = false;
      banner.hidden = true;
      status(`Unable to ${found ? "download" : "check for"} updates. ${updateFailureText(error)}`);
      release();
    } finally {
      checking = false;
      applyControls();
    }
  };

  const install = async (): Promise<void> => {
    if (!downloaded || !found || installing) return;
    const handle = found;
    installing = true;
    applyControls();
    let started = false;
    both("Saving your work before installing…");
    try {
      await options.installSafely(async () => {
        started = true;
        both("Starting the installer…");
        await handle.install({ restartAfterInstall: true });
      });
    } catch (error) {
      both(`Update postponed: ${updateFailureText(error)}`);
      if (started) {
        downloaded = false;
        banner.hidden = true;
        release();
      }
    } finally {
      installing = false;
      applyControls();
    }
  };

  checkButton.addEventListener("click", () => void check());
  installButton.addEventListener("click", () => void install());
  if (options.enabled && autoStart) {
    // Counted from the page's start, however long the project took to open before this.
    setTimeout(() => void check(), Math.max(0, FIRST_CHECK_MS - performance.now()));
    setInterval(() => void check(), CHECK_EVERY_MS);
    window.addEventListener("online", () => void check());
  }
  return { check };
}
