// The pages inside the desktop program, with a fake of the shell's page interface.
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { exposeBundle, openPage, type OpenedPage, servedPagesInChromium } from "./harness";

// Answers a few commands like the core; anything else is refused as the shell refuses an
// unknown name. "reject_object" rejects with an object, to check that it is passed on as is.
const fakeShell = `
(() => {
  const chapter = {
    version: 1, id: "3f0c2a52-5d4e-4b8a-9a51-2c1f4e0b7d11", title: "The Harbour",
    updated: "2030-01-02T03:04:05.006Z", content: { type: "doc", content: [{ type: "paragraph" }] },
  };
  const answers = {
    project_overview: {
      root: "/home/writer/Novels/Tidewater", references: [], categories: [], folders: [], warnings: [],
      chapters: [{ id: chapter.id, title: chapter.title, updated: chapter.updated }],
    },
    load_chapter: { data: chapter, revision: "ab".repeat(32) },
    save_chapter: "cd".repeat(32),
  };
  const calls = [];
  const rejection = { message: "an object, not text" };
  window.__fakeShell = { calls, rejection };
  window.__QUENFALL__ = {
    invoke(command, args) {
      calls.push({ command, args });
      if (command === "reject_object") return Promise.reject(rejection);
      if (command in answers) return Promise.resolve(answers[command]);
      return Promise.reject("Command " + command + " not found");
    },
    listen: async () => () => {},
    once: async () => () => {},
    emit: async () => {},
    emitTo: async () => {},
    currentWindow: { label: "main" },
    updater: {},
  };
})();
`;

const served = servedPagesInChromium();
let opened: OpenedPage;
let page: Page;

beforeAll(async () => {
  opened = await openPage(served.browser, served.origin, "", { initScript: fakeShell });
  page = opened.page;
  await page.waitForFunction(() => document.getElementById("save-state")?.textContent === "Saved");
  await exposeBundle(page, "bridge");
});

describe("inside the desktop program", () => {
  it("sets the desktop flag and opens the project the core reports", async () => {
    const view = await page.evaluate(() => ({
      isDesktop: (window as any).bridge.isDesktop,
      label: document.getElementById("project-label")!.textContent,
      labelTitle: document.getElementById("project-label")!.title,
      list: [...document.querySelectorAll(".chapter-item")].map((item) => item.textContent),
      title: (document.getElementById("chapter-title") as HTMLInputElement).value,
      openDisabled: (document.getElementById("open-project") as HTMLButtonElement).disabled,
      mode: document.getElementById("mode-label")!.textContent,
      // The chat's record of what this window shows comes with the chat bar, whenever it is built.
      storage: Object.keys(localStorage)
        .filter((key) => !key.startsWith("quenfall-chat-in-use:"))
        .sort(),
    }));
    expect(view).toEqual({
      isDesktop: true,
      label: "Tidewater",
      labelTitle: "/home/writer/Novels/Tidewater",
      list: ["01The Harbour"],
      title: "The Harbour",
      openDisabled: false,
      mode: "Offline · saved on your computer",
      // The layout, and the documents the window holds, which a reloaded page opens again.
      storage: ["marbe-lune-layout", "quenfall-window-documents:main"],
    });
    expect(opened.problems).toEqual([]);
  });

  it("passes name and arguments to the shell unchanged", async () => {
    const result = await page.evaluate(async () => {
      const bridge = (window as any).bridge;
      const fake = (window as any).__fakeShell;
      const args = { data: { id: "x", nested: [1, { deep: true }] }, revision: null };
      const answer = await bridge.invokeCommand("save_chapter", args);
      const passed = fake.calls.at(-1);
      await bridge.invokeCommand("project_overview");
      const withoutArgs = fake.calls.at(-1);
      return { answer, name: passed.command, same: passed.args === args, withoutArgs };
    });
    expect(result).toEqual({
      answer: "cd".repeat(32),
      name: "save_chapter",
      same: true,
      withoutArgs: { command: "project_overview", args: {} },
    });
  });

  it("hands a rejection to the caller unchanged", async () => {
    const result = await page.evaluate(async () => {
      const bridge = (window as any).bridge;
      const fake = (window as any).__fakeShell;
      const text = await bridge.invokeCommand("create_project", { name: "N" }).catch((e: unknown) => e);
      const object = await bridge.invokeCommand("reject_object").catch((e: unknown) => e);
      return { text, sameObject: object === fake.rejection };
    });
    expect(result).toEqual({ text: "Command create_project not found", sameObject: true });
  });
});
