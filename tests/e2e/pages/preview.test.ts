// The browser preview: the pages outside the desktop program, answered from local storage.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { exposeBundle, openPage, type OpenedPage, servedPagesInChromium } from "./harness";

const CHAPTERS = "marbe-lune-browser-chapters";
const HISTORY = "marbe-lune-browser-history";

const served = servedPagesInChromium();

/** Calls invokeCommand inside the page; answers {ok} or {rejected} as the caller sees it. */
function invoke(page: Page, command: string, args?: Record<string, unknown>) {
  return page.evaluate(
    async ({ command, args }) => {
      const bridge = (window as any).bridge;
      try {
        return { ok: await bridge.invokeCommand(command, args) };
      } catch (error) {
        return { rejected: typeof error === "string" ? error : `not text: ${String(error)}` };
      }
    },
    { command, args },
  );
}

const stored = (page: Page) =>
  page.evaluate(([c, h]) => ({ chapters: localStorage.getItem(c!), history: localStorage.getItem(h!) }), [CHAPTERS, HISTORY]);

/** The main page with empty storage, once it has saved its first chapter. */
async function freshMainPage(): Promise<OpenedPage & { chapterId: string }> {
  const opened = await openPage(served.browser, served.origin);
  await opened.page.locator("#chapter-list .chapter-item.selected").waitFor();
  await opened.page.waitForFunction(() => document.getElementById("save-state")?.textContent === "Saved");
  const chapterId = (await opened.page.locator(".chapter-item").getAttribute("data-id"))!;
  await exposeBundle(opened.page, "bridge");
  return { ...opened, chapterId };
}

describe("the main page with empty storage", () => {
  it("opens the preview project and saves Chapter 1 with its initial version", async () => {
    const { context, page, problems, chapterId } = await freshMainPage();
    const view = await page.evaluate(() => ({
      welcomeHidden: document.getElementById("project-welcome")!.hidden,
      label: document.getElementById("project-label")!.textContent,
      list: [...document.querySelectorAll(".chapter-item")].map((item) => item.textContent),
      title: (document.getElementById("chapter-title") as HTMLInputElement).value,
      openDisabled: (document.getElementById("open-project") as HTMLButtonElement).disabled,
      createDisabled: (document.getElementById("create-project") as HTMLButtonElement).disabled,
      mode: document.getElementById("mode-label")!.textContent,
    }));
    const { chapters, history } = await stored(page);
    const isDesktop = await page.evaluate(() => (window as any).bridge.isDesktop);
    await context.close();

    expect(isDesktop).toBe(false);
    expect(view).toEqual({
      welcomeHidden: true,
      label: "Browser preview — documents stay in this browser",
      list: ["01Chapter 1"],
      title: "Chapter 1",
      openDisabled: true,
      createDisabled: true,
      mode: "Browser preview - browser storage only",
    });
    const chapter = JSON.parse(chapters!)[chapterId];
    expect(chapter).toEqual({
      version: 1,
      id: chapterId,
      title: "Chapter 1",
      updated: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/),
      // The editor's document: one empty paragraph with its layout attributes unset.
      content: { type: "doc", content: [{ type: "paragraph", attrs: expect.any(Object) }] },
    });
    expect(Object.values(chapter.content.content[0].attrs).every((value) => value === null)).toBe(true);
    const snapshots = JSON.parse(history!)[chapterId];
    expect(snapshots).toHaveLength(1);
    expect(snapshots[0]).toMatchObject({ source: "initial", label: "Initial version", data: chapter });
    expect(problems).toEqual([]);
  });

  it("opens the stored chapter on the next load instead of making another", async () => {
    const { context, page, chapterId } = await freshMainPage();
    await page.reload();
    await page.waitForFunction(() => document.getElementById("save-state")?.textContent === "Saved");
    const ids = await page.locator(".chapter-item").evaluateAll((items) => items.map((i) => (i as HTMLElement).dataset.id));
    const { chapters } = await stored(page);
    await context.close();
    expect(ids).toEqual([chapterId]);
    expect(Object.keys(JSON.parse(chapters!))).toEqual([chapterId]);
  });
});

describe("invokeCommand in the preview", () => {
  it("refuses project commands with the desktop message", async () => {
    const { context, page } = await freshMainPage();
    const answer = await invoke(page, "create_project", { name: "Novel" });
    await context.close();
    expect(answer).toEqual({ rejected: "Open the desktop application to use your project folders." });
  });

  it("adds nothing when polled right after the first save", async () => {
    const { context, page } = await freshMainPage();
    const before = await stored(page);
    const answer = await invoke(page, "poll_history");
    const after = await stored(page);
    await context.close();
    expect(answer).toEqual({ ok: [] });
    expect(after).toEqual(before);
  });

  it("refuses to restore an unknown version and changes nothing", async () => {
    const { context, page, chapterId } = await freshMainPage();
    const before = await stored(page);
    const answer = await invoke(page, "restore_history", {
      id: chapterId,
      key: "00000000-0000-4000-8000-000000000000",
      current: JSON.parse(before.chapters!)[chapterId],
      revision: "ignored",
    });
    const after = await stored(page);
    await context.close();
    expect(answer).toEqual({ rejected: "Version not found." });
    expect(after).toEqual(before);
  });

  it("restores a version, keeping the draft before it", async () => {
    const { context, page, chapterId } = await freshMainPage();
    const [initial] = (await invoke(page, "list_history", { id: chapterId })).ok as Array<{ key: string; data: object }>;
    const draft = { ...initial!.data, title: "A draft", updated: "2030-01-01T00:00:00.000Z" };
    await invoke(page, "save_chapter", { data: draft, revision: null });

    const restored = (await invoke(page, "restore_history", { id: chapterId, key: initial!.key, current: draft }))
      .ok as { data: { title: string; updated: string }; revision: string };
    const list = (await invoke(page, "list_history", { id: chapterId })).ok as Array<{ source: string; label: string; data: unknown }>;
    const loaded = (await invoke(page, "load_chapter", { id: chapterId })).ok;
    await context.close();

    expect(restored.data.title).toBe("Chapter 1");
    expect(restored.revision).toBe(restored.data.updated);
    expect(restored.data.updated).not.toBe(draft.updated);
    expect(list.map((s) => [s.source, s.label])).toEqual([
      ["restore", "Restored version"],
      ["before-restore", "Before restore"],
      ["initial", "Initial version"],
    ]);
    expect(list[0]!.data).toEqual(restored.data);
    expect(list[1]!.data).toEqual(draft);
    expect(loaded).toEqual({ data: restored.data, revision: restored.revision });
  });
});
