// Serves the built pages on 127.0.0.1 under the desktop shell's content security policy
// and opens them in headless Chromium.
import { createServer } from "node:http";
import { readFile, readdir } from "node:fs/promises";
import { createRequire } from "node:module";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";

/** The built pages, as the shell embeds them. */
export const distDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../web/dist");

/** The policy the shell serves every page under. */
export const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "connect-src ipc: http://ipc.localhost",
  "font-src 'self'",
  "object-src 'none'",
  "frame-src 'none'",
].join("; ");

const contentTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

/** A static server of web/dist; answers 404 for anything outside it. */
export async function serveDist(): Promise<{ origin: string; close(): Promise<void> }> {
  const server = createServer(async (request, response) => {
    try {
      const pathname = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
      const file = path.resolve(distDir, "." + (pathname === "/" ? "/index.html" : pathname));
      if (!file.startsWith(distDir + path.sep)) throw new Error("outside the pages");
      const body = await readFile(file);
      response.writeHead(200, {
        "Content-Type": contentTypes[path.extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": CONTENT_SECURITY_POLICY,
        "X-Content-Type-Options": "nosniff",
      });
      response.end(body);
    } catch {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("not found");
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

/** Debian's Chromium, headless, with a fresh profile of its own. */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/**
 * Serves the pages and launches Chromium once for the calling test file, closing both
 * after its tests; hooks the file registers later run after these have started.
 */
export function servedPagesInChromium(): { readonly browser: Browser; readonly origin: string } {
  let browser: Browser | undefined;
  let server: Awaited<ReturnType<typeof serveDist>> | undefined;
  beforeAll(async () => {
    server = await serveDist();
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    get browser() {
      if (!browser) throw new Error("Chromium has not been launched yet");
      return browser;
    },
    get origin() {
      if (!server) throw new Error("the pages are not served yet");
      return server.origin;
    },
  };
}

/** The address of a built bundle under /assets/, such as ("bridge", ".js"). */
export async function assetUrl(bundle: string, extension: string): Promise<string> {
  const pattern = new RegExp(`^${bundle}-[A-Z0-9]+\\${extension}$`);
  const matches = (await readdir(path.join(distDir, "assets"))).filter((name) => pattern.test(name));
  if (matches.length !== 1) throw new Error(`expected one ${bundle}${extension}, found ${matches.join(", ")}`);
  return `/assets/${matches[0]}`;
}

export interface OpenedPage {
  context: BrowserContext;
  page: Page;
  /** Console errors, uncaught exceptions and policy violations seen so far. */
  problems: string[];
  /** Paths under /assets/ that the page requested, in order. */
  requested: string[];
}

export interface OpenOptions {
  /** Local storage to put in place before the page's scripts run on the first load. */
  storage?: Record<string, string>;
  /** A script run before the page's own, such as a fake of the shell's interface. */
  initScript?: string;
  colorScheme?: "light" | "dark";
  viewport?: { width: number; height: number };
}

/** Opens the pages at `search` in a new browser context and waits until a page module drew. */
export async function openPage(
  browser: Browser,
  origin: string,
  search = "",
  options: OpenOptions = {},
): Promise<OpenedPage> {
  const context = await browser.newContext({
    colorScheme: options.colorScheme ?? "light",
    viewport: options.viewport ?? { width: 1440, height: 960 },
  });
  if (options.storage) {
    await context.addInitScript((items: Record<string, string>) => {
      if (sessionStorage.getItem("test-storage-seeded")) return;
      sessionStorage.setItem("test-storage-seeded", "1");
      for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
    }, options.storage);
  }
  if (options.initScript) await context.addInitScript({ content: options.initScript });
  const page = await context.newPage();
  const problems: string[] = [];
  const requested: string[] = [];
  page.on("console", (message) => {
    // Failed loads are reported with their address below.
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
      problems.push(message.text());
    }
  });
  page.on("response", (response) => {
    // Chromium asks for a favicon on its own; the pages never do.
    const url = new URL(response.url());
    if (response.status() >= 400 && url.pathname !== "/favicon.ico") {
      problems.push(`${response.status()} for ${url.pathname}`);
    }
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith("/assets/")) requested.push(url.pathname);
  });
  await page.goto(`${origin}/${search}`);
  await page.waitForFunction(() => (document.getElementById("app")?.childElementCount ?? 0) > 0);
  return { context, page, problems, requested };
}

/**
 * Imports a built bundle, such as "bridge", inside the page (the same module instance the
 * page uses) and keeps it as `window[bundle]`. The import is written as text: the test
 * runner would rewrite an import() inside a function passed to evaluate.
 */
export async function exposeBundle(page: Page, bundle: string): Promise<void> {
  const url = await assetUrl(bundle, ".js");
  await page.evaluate(`import(${JSON.stringify(url)}).then((m) => { window[${JSON.stringify(bundle)}] = m; })`);
}

/**
 * A new page of `browser` holding `html` and the page modules that `source` imports (a
 * TypeScript module text resolved from web/, bundled with esbuild), run as a script.
 */
export async function pageWithModules(browser: Browser, source: string[], html: string): Promise<Page> {
  const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../web");
  const { build } = createRequire(path.join(web, "package.json"))("esbuild") as {
    build(options: Record<string, unknown>): Promise<{ outputFiles: Array<{ text: string }> }>;
  };
  const bundle = await build({
    stdin: { contents: source.join("\n"), resolveDir: web, loader: "ts" },
    bundle: true,
    format: "iife",
    write: false,
    logLevel: "warning",
  });
  const page = await browser.newPage();
  await page.setContent(html);
  await page.addScriptTag({ content: bundle.outputFiles[0]!.text });
  return page;
}
