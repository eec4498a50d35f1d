// Edits applied to a plain-text reference's text area in Chromium: one native edit that
// fires an input event, undoes in one step apart from the typing after it, and works while
// the area is read-only for the document operation.
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium } from "./harness";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "../../../web");
let browser: Browser;
let page: Page;

beforeAll(async () => {
  const { build } = createRequire(path.join(web, "package.json"))("esbuild") as {
    build(options: Record<string, unknown>): Promise<{ outputFiles: Array<{ text: string }> }>;
  };
  const bundle = await build({
    stdin: {
      contents: `import { insertIntoTextArea } from "./src/assistant/editApply"; (window as any).insertIntoTextArea = insertIntoTextArea;`,
      resolveDir: web,
      loader: "ts",
    },
    bundle: true,
    format: "iife",
    write: false,
    logLevel: "warning",
  });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setContent('<textarea id="area" cols="60" rows="4"></textarea>');
  await page.addScriptTag({ content: bundle.outputFiles[0]!.text });
});

afterAll(async () => {
  await browser?.close();
});

describe("insertIntoTextArea", () => {
  it("replaces only the changed part as one undo step, with an input event, in a read-only area", async () => {
    const result = await page.evaluate(() => {
      const area = document.getElementById("area") as HTMLTextAreaElement;
      area.value = "The house stood.\nGulls cried.";
      area.readOnly = true;
      const inputs: string[] = [];
      area.addEventListener("input", (event) => inputs.push((event as InputEvent).inputType));
      const done = (window as any).insertIntoTextArea(area, "The houses stood.\nGulls cried.");
      return { done, value: area.value, readOnly: area.readOnly, inputs };
    });
    expect(result).toEqual({ done: true, value: "The houses stood.\nGulls cried.", readOnly: true, inputs: ["insertText"] });

    await page.evaluate(() => {
      const area = document.getElementById("area") as HTMLTextAreaElement;
      area.readOnly = false;
      area.focus();
      area.setSelectionRange(area.value.length, area.value.length);
    });
    await page.keyboard.type(" Later.");
    const value = () => page.evaluate(() => (document.getElementById("area") as HTMLTextAreaElement).value);
    expect(await value()).toBe("The houses stood.\nGulls cried. Later.");
    await page.keyboard.press("Control+z");
    expect(await value()).toBe("The houses stood.\nGulls cried.");
    await page.keyboard.press("Control+z");
    expect(await value()).toBe("The house stood.\nGulls cried.");
  });

  it("deletes a range and reports a change it could not make", async () => {
    const result = await page.evaluate(() => {
      const area = document.getElementById("area") as HTMLTextAreaElement;
      area.value = "Keep this. Drop this.";
      const deleted = (window as any).insertIntoTextArea(area, "Keep this.");
      const afterDelete = area.value;
      area.disabled = true;
      const again = (window as any).insertIntoTextArea(area, "Keep this!");
      return { deleted, afterDelete, again, value: area.value, disabled: area.disabled };
    });
    expect(result).toEqual({ deleted: true, afterDelete: "Keep this.", again: true, value: "Keep this!", disabled: true });
  });
});
