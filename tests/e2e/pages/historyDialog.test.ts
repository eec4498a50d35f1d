// The history dialog in Chromium over the workspace's style sheets: layout, the read-only
// preview under real typing, and the browser's own validation of the interval. Screenshots
// go to tests/e2e/artifacts/ for people to look at; nothing compares their pixels.
import { mkdir } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { openPage, type OpenedPage, servedPagesInChromium } from "./harness";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "../../../web");
const artifacts = path.resolve(here, "../artifacts");

// The test bundles the module on its own and serves it beside the pages (same origin, so
// the pages' policy lets it run); the main page's own dialogs are taken out first.
interface Esbuild {
  build(options: Record<string, unknown>): Promise<{ outputFiles: Array<{ text: string }> }>;
}
const esbuild = createRequire(path.join(web, "package.json"))("esbuild") as Esbuild;

async function bundleDialog(): Promise<string> {
  const result = await esbuild.build({
    stdin: {
      contents:
        'export { historyDialog } from "./main/historyDialog";\n' +
        'export { paragraphLayout } from "./editor/paragraphLayout";\n',
      resolveDir: path.join(web, "src"),
      loader: "ts",
    },
    bundle: true,
    format: "esm",
    target: "es2022",
    write: false,
    logLevel: "silent",
  });
  return result.outputFiles[0]!.text;
}

const served = servedPagesInChromium();
let opened: OpenedPage;
let page: Page;

// Runs inside the page: a fake core with three versions, and the dialog wired to it.
const createDialog = `(() => {
  for (const id of ["history-dialog", "settings-dialog"]) document.getElementById(id)?.remove();
  const paragraph = (text, attrs) => ({ type: "paragraph", attrs, content: [{ type: "text", text }] });
  const chapter = (title, paragraphs) => ({
    version: 1, id: "6f1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", title,
    updated: "2026-03-01T10:00:00.000Z", content: { type: "doc", content: paragraphs },
  });
  const long = "A rather long checkpoint name that goes on and on, to see that it wraps inside the list";
  const entries = [
    { key: "c3", created: Date.UTC(2026, 2, 3, 18, 45), source: "named", label: "<b>Before the AI rewrite</b>",
      data: chapter("The Storm", [
        { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "The Storm" }] },
        paragraph("Rain hammered the roof of the lighthouse all night.", { lineHeight: "2", textIndent: "36pt" }),
        { type: "paragraph", attrs: { lineHeight: "2", textIndent: "36pt" }, content: [
          { type: "text", text: "Mara counted the flashes " },
          { type: "writingTag", attrs: { id: "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a", remark: "check the tide table" } },
          { type: "text", text: "and waited." },
        ] },
      ]) },
    { key: "b2", created: Date.UTC(2026, 2, 2, 9, 5), source: "writing", label: long,
      data: chapter("Storm, second draft", [paragraph("It rained.")]) },
    { key: "a1", created: Date.UTC(2026, 2, 1, 8, 0), source: "initial", label: "Initial version",
      data: chapter("Storm draft", [paragraph("Rain.")]) },
  ];
  const calls = [];
  const notices = [];
  const call = async (command, args = {}) => {
    calls.push({ command, args });
    if (command === "list_history_entries") return entries.map(({ data, ...entry }) => entry);
    if (command === "read_history_version") return entries.find((entry) => entry.key === args.key);
    if (command === "history_settings") return { enabled: true, minutes: 5 };
    if (command === "set_history_settings") return args.settings;
    throw "Command " + command + " not found";
  };
  const settings = document.createElement("dialog");
  settings.id = "settings-dialog";
  const done = document.createElement("button");
  done.id = "settings-done";
  done.type = "button";
  done.textContent = "Done";
  settings.append(done);
  document.body.append(settings);
  const open = chapter("The Storm", [paragraph("Now.")]);
  window.historyTest.dialog = window.historyTest.historyDialog({
    call,
    getChapter: () => open,
    getCurrent: () => open,
    restore: async () => undefined,
    notice: (text, isError) => notices.push([text, Boolean(isError)]),
    settingsDialog: settings,
    paragraphLayout: window.historyTest.paragraphLayout,
  });
  window.historyTest.calls = calls;
  window.historyTest.notices = notices;
})()`;

beforeAll(async () => {
  await mkdir(artifacts, { recursive: true });
  opened = await openPage(served.browser, served.origin, "", { viewport: { width: 1280, height: 860 } });
  page = opened.page;
  await page.waitForFunction(() => document.getElementById("save-state")?.textContent === "Saved");
  const bundle = await bundleDialog();
  await page.route("**/assets/history-dialog-test.js", (route) =>
    route.fulfill({ status: 200, contentType: "text/javascript; charset=utf-8", body: bundle }),
  );
  await page.evaluate('import("/assets/history-dialog-test.js").then((m) => { window.historyTest = { ...m }; })');
  await page.evaluate(createDialog);
});

describe("the history dialog in Chromium", () => {
  it("opens modally with the list beside the reading pane and long labels wrapped", async () => {
    await page.evaluate(() => (window as any).historyTest.dialog.open());
    await page.click('.history-item[data-key="c3"]');
    // The version's text is fetched on selection; it is shown when the item turns active.
    await page.waitForSelector('.history-item.active[data-key="c3"]');
    await page.screenshot({ path: path.join(artifacts, "history-dialog.png") });

    const view = await page.evaluate(() => {
      const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
      const list = document.getElementById("history-list")!;
      return {
        modal: document.getElementById("history-dialog")!.matches(":modal"),
        listRight: box("#history-list").right,
        readingLeft: box(".history-reading").left,
        listTop: Math.round(box("#history-list").top),
        readingTop: Math.round(box(".history-reading").top),
        listOverflows: list.scrollWidth > list.clientWidth,
        label: document.querySelector('.history-item[data-key="c3"] strong')!.textContent,
        title: document.getElementById("history-selection")!.textContent,
        restoreDisabled: (document.getElementById("restore-version") as HTMLButtonElement).disabled,
        tags: document.querySelectorAll("#history-preview [data-writing-tag]").length,
        indent: getComputedStyle(document.querySelector("#history-preview p")!).textIndent,
      };
    });
    expect(view).toMatchObject({
      modal: true,
      listOverflows: false,
      label: "<b>Before the AI rewrite</b>",
      title: "The Storm",
      restoreDisabled: false,
      tags: 1,
      indent: "48px",
    });
    expect(view.listRight).toBeLessThanOrEqual(view.readingLeft);
    expect(view.listTop).toBe(view.readingTop);
    expect(opened.problems).toEqual([]);
  });

  it("keeps the preview unchanged when the user types into it", async () => {
    const before = await page.textContent("#history-preview");
    await page.click("#history-preview p");
    await page.keyboard.type("typed");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Enter");
    expect(await page.textContent("#history-preview")).toBe(before);
  });

  it("takes at most 160 characters of a checkpoint name", async () => {
    await page.click("#checkpoint-name");
    await page.keyboard.type("x".repeat(170));
    expect(await page.inputValue("#checkpoint-name")).toBe("x".repeat(160));
    await page.fill("#checkpoint-name", "");
  });

  it("lets the browser refuse an interval outside 1 to 60 before anything is sent", async () => {
    await page.evaluate(() => document.getElementById("history-dialog")!.querySelector("button")!.click());
    await page.evaluate(() => (document.getElementById("settings-dialog") as HTMLDialogElement).showModal());
    await page.fill("#snapshot-minutes", "61");
    await page.click("#history-settings-save");
    const refused = await page.evaluate(() => ({
      message: (document.getElementById("snapshot-minutes") as HTMLInputElement).validationMessage,
      sent: (window as any).historyTest.calls.filter((c: { command: string }) => c.command === "set_history_settings")
        .length,
    }));
    expect(refused.message).not.toBe("");
    expect(refused.sent).toBe(0);

    await page.fill("#snapshot-minutes", "12");
    await page.click("#history-settings-save");
    await page.waitForFunction(() => document.getElementById("history-settings-status")!.textContent === "Saved");
    await page.screenshot({ path: path.join(artifacts, "history-settings.png") });
    const sent = await page.evaluate(() =>
      (window as any).historyTest.calls.filter((c: { command: string }) => c.command === "set_history_settings"),
    );
    expect(sent).toEqual([{ command: "set_history_settings", args: { settings: { enabled: true, minutes: 12 } } }]);
  });
});
