import { readFile, readdir } from "node:fs/promises";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { distDir, openPage, servedPagesInChromium } from "./harness";

const served = servedPagesInChromium();

describe("the built pages", () => {
  it("are index.html and hashed files under assets/", async () => {
    expect((await readdir(distDir)).sort()).toEqual(["assets", "index.html"]);
    for (const name of await readdir(path.join(distDir, "assets"))) {
      expect(name).toMatch(/^[a-z-]+-[A-Z0-9]{8}\.(js|css)$/);
    }
  });

  it("have a page with one module script, no inline script and one empty app", async () => {
    const html = await readFile(path.join(distDir, "index.html"), "utf8");
    const { context, page } = await openPage(served.browser, served.origin);
    const shape = await page.evaluate((text) => {
      const doc = new DOMParser().parseFromString(text, "text/html");
      const scripts = [...doc.scripts];
      return {
        lang: doc.documentElement.lang,
        charset: doc.characterSet,
        viewport: doc.querySelector('meta[name="viewport"]')?.getAttribute("content"),
        title: doc.title,
        scripts: scripts.map((s) => ({ type: s.type, src: s.getAttribute("src"), text: s.textContent })),
        body: [...doc.body.children].map((e) => [e.id, e.childNodes.length]),
      };
    }, html);
    await context.close();
    expect(shape).toEqual({
      lang: "en",
      charset: "UTF-8",
      viewport: "width=device-width, initial-scale=1.0",
      title: "Quenfall",
      scripts: [{ type: "module", src: expect.stringMatching(/^\.\/assets\/router-[A-Z0-9]+\.js$/), text: "" }],
      body: [["app", 0]],
    });
  });
});

describe("routing", () => {
  it.each([
    ["?chat&references", "chat-window", ["bridge", "notices"]],
    ["?references=0", "reference-window", ["bridge", "themes", "notices"]],
    ["?references", "reference-window", ["bridge", "themes", "notices"]],
    ["", "main", ["bridge", "themes", "notices", "main"]],
    ["?editorWindow=editor-1", "main", ["bridge", "themes", "notices", "main"]],
  ])("%j loads %s with its style sheets", async (search, module, sheets) => {
    const { context, page, problems, requested } = await openPage(served.browser, served.origin, search);
    const pageModules = requested
      .map((p) => /^\/assets\/(main|reference-window|chat-window)-[A-Z0-9]+\.js$/.exec(p)?.[1])
      .filter(Boolean);
    const styleSheets = await page.evaluate(() =>
      [...document.querySelectorAll('link[rel="stylesheet"]')].map(
        (link) => /\/assets\/([a-z-]+)-[A-Z0-9]+\.css$/.exec(link.getAttribute("href") ?? "")?.[1],
      ),
    );
    const drawn = await page.evaluate(() => ({
      workspace: document.querySelector(".topbar") !== null,
      references: document.body.classList.contains("reference-window"),
      chat: document.querySelector(".chat-window .chat-bar")?.textContent ?? null,
    }));
    await context.close();

    expect(pageModules).toEqual([module]);
    expect(styleSheets).toEqual(sheets);
    expect(drawn).toEqual({
      workspace: module === "main",
      references: module === "reference-window",
      // Outside the desktop program the chat window says where to open it.
      chat: module === "chat-window" ? "Open the ChatGPT popout from the Quenfall desktop editor." : null,
    });
    expect(problems).toEqual([]);
  });

  it("reports a page module that cannot be loaded in the window", async () => {
    const context = await served.browser.newContext();
    await context.route(/\/assets\/reference-window-[A-Z0-9]+\.js$/, (route) => route.abort());
    const page = await context.newPage();
    await page.goto(`${served.origin}/?references`);
    const failure = page.locator("#app .load-failure");
    await failure.waitFor();
    const shown = { text: await failure.textContent(), role: await failure.getAttribute("role") };
    await context.close();
    expect(shown.text).toMatch(/^This window could not start: /);
    expect(shown.role).toBe("alert");
  });
});
