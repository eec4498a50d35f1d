// The loader: picks this window's page module from the address, loads its shared
// modules and style sheets, then starts it in the element `app`.
import { pickPage, sharedModules, styleSheetsOf, type PageName, type SharedName } from "./routes";

/** Bundle name -> file name of its style sheet under assets/, filled in by the build. */
declare const __QUENFALL_STYLE_SHEETS__: Record<string, string>;

interface PageModule {
  /** Builds the page inside `app` and starts its work. */
  start(app: HTMLElement): void | Promise<void>;
}

const loadShared: Record<SharedName, () => Promise<unknown>> = {
  bridge: () => import("./bridge"),
  themes: () => import("./themes"),
  notices: () => import("./notices"),
};

const loadPage: Record<PageName, () => Promise<PageModule>> = {
  main: () => import("./main"),
  "reference-window": () => import("./reference-window"),
  "chat-window": () => import("./chat-window"),
};

function loadStyleSheet(bundle: string): Promise<void> {
  const file = __QUENFALL_STYLE_SHEETS__[bundle];
  if (!file) return Promise.reject(new Error(`No style sheet was built for ${bundle}.`));
  return new Promise((resolve, reject) => {
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = new URL(file, import.meta.url).href;
    link.addEventListener("load", () => resolve());
    link.addEventListener("error", () => reject(new Error(`The style sheet ${file} could not be loaded.`)));
    document.head.append(link);
  });
}

async function startPage(app: HTMLElement): Promise<void> {
  const page = pickPage(location.search);
  // The page module loads beside its sheets and shared modules, which it imports as it
  // needs them, but starts only once they are all in. A failure is reported by the await.
  const pageModule = loadPage[page]();
  pageModule.catch(() => {});
  // Sheets load in parallel but are appended in order, so the cascade stays as written.
  await Promise.all([
    ...styleSheetsOf(page).map(loadStyleSheet),
    ...sharedModules[page].map((name) => loadShared[name]()),
  ]);
  const module = await pageModule;
  await module.start(app);
}

function showFailure(app: HTMLElement, error: unknown): void {
  const message = document.createElement("p");
  message.className = "load-failure";
  message.setAttribute("role", "alert");
  message.textContent = `This window could not start: ${String(error)}`;
  app.replaceChildren(message);
}

const app = document.getElementById("app");
if (app) {
  startPage(app).catch((error: unknown) => {
    console.error(error);
    showFailure(app, error);
  });
}
